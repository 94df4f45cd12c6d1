/*
 * Tests SystemClipboard against the real X clipboard, reading it back through xclip, so each test
 * is skipped without an xcb display or without xclip. setScreenshot offers the PNG bytes, and a
 * decoded picture adds further image types; tests poll TARGETS until the expected format appears.
 * settle waits for the pool's decodes to finish and delivers their results, which lets the
 * later-text and destroyed-adapter cases check that a late decode changes nothing.
 */
#include "shell/SystemClipboard.h"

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

// TARGETS lists the formats the clipboard owner offers, one per line; empty lines are dropped.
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
            GTEST_SKIP() << "needs an X display";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "xclip is not installed";
    }
    // Every decode started so far has finished and handed its result to the main thread.
    static void settle()
    {
        // Blocks until every task on the global pool has finished, and then delivers any results
        // those tasks queued for the main thread.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(SystemClipboardTest, aPictureGoesOnAsThePngBytesAndAsAPicture)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    const QByteArray png = test::makePng(64, 48);
    clipboard.setScreenshot(png);
    ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
    // The decoded picture lets programs that want another image type have one.
    EXPECT_TRUE(targets().contains(QStringLiteral("image/bmp"))) << targets().join(u' ').toStdString();
}

TEST_F(SystemClipboardTest, bytesThatDoNotDecodeGoOnAsPngAlone)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    // Starts with the PNG signature so it passes for a PNG, but cannot be decoded into a picture.
    const QByteArray bytes = test::pngSignature() + QByteArray("not a picture");
    clipboard.setScreenshot(bytes);
    ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), bytes);
    // No image format other than image/png may be offered when decoding fails.
    for (const QString &target : targets())
        EXPECT_FALSE(target.startsWith(QStringLiteral("image/")) && target != QStringLiteral("image/png"))
            << target.toStdString();
}

TEST_F(SystemClipboardTest, aTextReplacesEverythingAndTheLatestCallWins)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    // The picture is still being decoded when the text comes: the text must stay.
    clipboard.setScreenshot(test::makePng(1600, 1200));
    clipboard.setText(QStringLiteral("Grüße <b>&</b>"));
    // Lets the decode finish and deliver its result before the check, so that the late picture's
    // failure to replace the text is actually tested.
    settle();
    ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == QStringLiteral("Grüße <b>&</b>").toUtf8(); }));
    EXPECT_FALSE(targets().contains(QStringLiteral("image/png")));
}

TEST_F(SystemClipboardTest, callsFromOtherThreadsReachTheClipboard)
{
    SystemClipboard clipboard(QGuiApplication::clipboard());
    const QByteArray png = test::makePng(32, 32);
    // setText is called from a pool thread rather than the main thread.
    QFuture<void> fromWorker = QtConcurrent::run([&] { clipboard.setText(QStringLiteral("from a worker")); });
    ASSERT_TRUE(spinUntil([&] { return fromWorker.isFinished(); }));
    ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == "from a worker"; }));
    fromWorker = QtConcurrent::run([&] { clipboard.setScreenshot(png); });
    ASSERT_TRUE(spinUntil([] { return targets().contains(QStringLiteral("image/png")); }));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
}

TEST_F(SystemClipboardTest, anAdapterGoneBeforeItsPictureIsDecodedSetsNothing)
{
    {
        SystemClipboard clipboard(QGuiApplication::clipboard());
        clipboard.setText(QStringLiteral("kept"));
        ASSERT_TRUE(spinUntil([] { return xclipOut(QStringLiteral("UTF8_STRING")) == "kept"; }));
        clipboard.setScreenshot(test::makePng(1600, 1200));
    }
    // The decode finishes only after the adapter is gone, and it must leave the earlier text in
    // place.
    settle();
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), "kept");
    EXPECT_FALSE(targets().contains(QStringLiteral("image/png")));
}
