#include "platform/SystemClipboard.h"

#include "DesktopSkip.h"
#include "TestAsync.h"
#include "TestPng.h"
#include "XClip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;

namespace {

using kelvandrum::test::xclipOut;

QStringList targets()
{
    return QString::fromUtf8(xclipOut(QStringLiteral("TARGETS"))).split(u'\n', Qt::SkipEmptyParts);
}

class SystemClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("needs an X display");
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("xclip is not installed");
    }
    // Every call made so far has reached the main thread.
    static void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(SystemClipboardTest, aPictureGoesOnAsThePngBytesAsTheyCameWithoutBeingDecoded)
{
    // A peer's PNG of about a megabyte whose picture would take a gigabyte decoded.
    const QByteArray rows[] = {test::makePng(64, 48), test::zeroPng(16'384, 16'384, 8, 6)};
    SystemClipboard clipboard(QGuiApplication::clipboard());
    for (const QByteArray &png : rows) {
        clipboard.setText(QStringLiteral("before"));
        ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == "before"; }));
        clipboard.setScreenshot(png);
        ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
        EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
        // Only the bytes: no decoded picture behind other image types.
        for (const QString &target : targets())
            EXPECT_FALSE(target.startsWith(QStringLiteral("image/")) && target != QStringLiteral("image/png"))
                << target.toStdString();
        EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
    }
}

TEST_F(SystemClipboardTest, bytesThatDoNotDecodeGoOnAsPngAlone)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    const QByteArray bytes = test::pngSignature() + QByteArray("not a picture");
    clipboard.setScreenshot(bytes);
    ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), bytes);
    for (const QString &target : targets())
        EXPECT_FALSE(target.startsWith(QStringLiteral("image/")) && target != QStringLiteral("image/png"))
            << target.toStdString();
}

TEST_F(SystemClipboardTest, aTextReplacesEverythingAndTheLatestCallWins)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    // The picture, from a worker, is still on its way to the main thread when the text comes: the
    // text must stay.
    QtConcurrent::run([&] { clipboard.setScreenshot(test::makePng(1600, 1200)); }).waitForFinished();
    clipboard.setText(QStringLiteral("Grüße <b>&</b>"));
    settle();
    ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == QStringLiteral("Grüße <b>&</b>").toUtf8(); }));
    EXPECT_FALSE(targets().contains(QStringLiteral("image/png")));
}

TEST_F(SystemClipboardTest, callsFromOtherThreadsReachTheClipboard)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    const QByteArray png = test::makePng(32, 32);
    QFuture<void> fromWorker = QtConcurrent::run([&] { clipboard.setText(QStringLiteral("from a worker")); });
    ASSERT_TRUE(spinUntil([&] { return fromWorker.isFinished(); }));
    ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == "from a worker"; }));
    fromWorker = QtConcurrent::run([&] { clipboard.setScreenshot(png); });
    // The worker uses the adapter and the picture: the test ends after it has.
    ASSERT_TRUE(spinUntil([&] { return fromWorker.isFinished(); }));
    ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
}

TEST_F(SystemClipboardTest, anAdapterGoneBeforeItsPictureIsSetSetsNothing)
{
    {
        SystemClipboard clipboard(QGuiApplication::clipboard());
        clipboard.setText(QStringLiteral("kept"));
        ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == "kept"; }));
        // From a worker: the call waits for the main thread, which takes it only after the adapter went.
        QtConcurrent::run([&] { clipboard.setScreenshot(test::makePng(1600, 1200)); }).waitForFinished();
    }
    settle();
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), "kept");
    EXPECT_FALSE(targets().contains(QStringLiteral("image/png")));
}
