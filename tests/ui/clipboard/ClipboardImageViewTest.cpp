#include "clipboard/ClipboardImageView.h"
#include "clipboard/ClipboardImageViewModel.h"
#include "clipboard/ClipboardText.h"
#include "clipboard/ClipboardWindowState.h"
#include "platform/SystemClipboard.h"
#include "shell/Theme.h"

#include "LogCapture.h"
#include "TestAsync.h"
#include "XClip.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;
using kelvandrum::test::xclipOut;

namespace {

// Run a second time with QT_FONT_DPI=144: the fonts' dpi without Qt's scaling, which would otherwise
// turn that dpi back into 96 and a pixel ratio. Set before the application starts.
const bool environmentSet = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (!qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return true;
}();

// The clipboard image window over the real X clipboard, a picture put there by another program
// (xclip), drawn on with the mouse.
class ClipboardImageViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "xclip is not installed";
    }
    void TearDown() override
    {
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished(3000);
        }
    }
    // Another program owns the clipboard and offers this PNG.
    void offer(const QImage &image)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-target"), QStringLiteral("image/png"),
                                              QStringLiteral("-in")});
        ASSERT_TRUE(xclip.waitForStarted(5000));
        xclip.write(png);
        xclip.closeWriteChannel();
    }
    QPushButton *button(const QString &title) const
    {
        for (QPushButton *b : view->findChildren<QPushButton *>())
            if (b->text() == title)
                return b;
        return nullptr;
    }
    QPoint at(double x, double y) const
    {
        const QRect r = view->pictureRect();
        return QPoint(r.x() + int(x * r.width()), r.y() + int(y * r.height()));
    }

    QProcess xclip;
    // Copy goes through the app's clipboard adapter, as in the app.
    SystemClipboard writer{QGuiApplication::clipboard()};
    ClipboardWindowState state{ClipboardWindowState::systemModels(QGuiApplication::clipboard(), writer)};
    std::unique_ptr<ClipboardImageView> view;
};

TEST_F(ClipboardImageViewTest, showsAnotherProgramsPictureAndCopiesTheDrawingBack)
{
    // Larger than shown, so the 4-point line is several pixels thick in the copy.
    QImage original(800, 400, QImage::Format_RGB32);
    original.fill(QColor(10, 200, 10));
    const auto step = state.toggle();
    ASSERT_EQ(step.kind, ClipboardWindowState::Step::open);
    view = std::make_unique<ClipboardImageView>(step.model);
    view->resize(480, 360);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_TRUE(step.model->image().isNull());

    offer(original);
    ASSERT_TRUE(spinUntil([&] { return !step.model->image().isNull(); })) << "shown by the next poll";
    EXPECT_EQ(step.model->image().size(), QSize(800, 400));
    QWidget *canvas = view->canvas();
    ASSERT_TRUE(spinUntil([&] { return !view->pictureRect().isEmpty(); }));

    // A one-pixel move is a click, not a drag.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.5, 0.2));
    QTest::mouseMove(canvas, at(0.5, 0.2) + QPoint(1, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.5, 0.2) + QPoint(1, 0));
    EXPECT_TRUE(step.model->strokes().isEmpty());
    EXPECT_FALSE(button(QStringLiteral("Copy"))->isEnabled());

    // A drag across the middle: the stroke begins at the press point.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.1, 0.5));
    for (const double x : {0.3, 0.5, 0.7, 0.9})
        QTest::mouseMove(canvas, at(x, 0.5));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.9, 0.5));
    ASSERT_EQ(step.model->strokes().size(), 1);
    EXPECT_NEAR(step.model->strokes().first().points.first().x(), 0.1, 0.02);
    EXPECT_FALSE(step.model->isStroking());

    QPushButton *copy = button(QStringLiteral("Copy"));
    ASSERT_TRUE(copy && copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return step.model->copied(); }));
    QImage copied;
    ASSERT_TRUE(spinUntil([&] {
        copied = QImage::fromData(xclipOut(QStringLiteral("image/png")), "png");
        return !copied.isNull() && copied.pixelColor(400, 200) != original.pixelColor(400, 200);
    }));
    EXPECT_EQ(copied.size(), QSize(800, 400));
    for (const int x : {160, 400, 640})
        EXPECT_EQ(copied.pixelColor(x, 200).rgb(), QColor(255, 45, 32).rgb()) << "pen colour at x " << x;
    EXPECT_EQ(copied.pixelColor(400, 40).rgb(), original.pixelColor(400, 40).rgb());
    EXPECT_EQ(copied.pixelColor(20, 380).rgb(), original.pixelColor(20, 380).rgb());

    // Our own write arriving is not a new picture: "Copied" stays over several polls.
    QTest::qWait(1500);
    EXPECT_TRUE(step.model->copied());
    state.windowClosed();
    EXPECT_FALSE(state.isOpen());
}

// The pen is 4 points wide as the picture is shown, whether the picture is shown smaller or larger
// than it is; the stroke keeps that width as a share of the picture's width.
struct PenRow {
    const char *name;
    QSize picture;
};

class ClipboardPenWidthTest : public ClipboardImageViewTest, public ::testing::WithParamInterface<PenRow>
{
};

TEST_P(ClipboardPenWidthTest, isFourPointsWideOnScreen)
{
    QImage original(GetParam().picture, QImage::Format_RGB32);
    original.fill(QColor(10, 200, 10));
    const auto step = state.toggle();
    view = std::make_unique<ClipboardImageView>(step.model);
    view->resize(480, 360);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    offer(original);
    ASSERT_TRUE(spinUntil([&] { return !step.model->image().isNull() && !view->pictureRect().isEmpty(); }));

    QTest::mousePress(view->canvas(), Qt::LeftButton, {}, at(0.1, 0.5));
    QTest::mouseMove(view->canvas(), at(0.9, 0.5));
    QTest::mouseRelease(view->canvas(), Qt::LeftButton, {}, at(0.9, 0.5));
    ASSERT_EQ(step.model->strokes().size(), 1);
    const double dpi = view->logicalDpiY();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_EQ(dpi, qEnvironmentVariableIntValue("QT_FONT_DPI"));
    }
    const double shown = step.model->strokes().first().width * view->pictureRect().width();
    EXPECT_NEAR(shown, 4.0 * dpi / 72.0, 1e-9) << "at " << dpi << " dpi";
    state.windowClosed();
}

INSTANTIATE_TEST_SUITE_P(Pictures, ClipboardPenWidthTest,
                         ::testing::Values(PenRow{"largerThanShown", QSize(1600, 800)},
                                           PenRow{"smallerThanShown", QSize(100, 50)}),
                         [](const ::testing::TestParamInfo<PenRow> &info) { return std::string(info.param.name); });

// A Copy the clipboard does not take is told in the window's status line; the drawing stays.
TEST_F(ClipboardImageViewTest, aCopyTheClipboardDoesNotTakeIsToldInTheStatusLine)
{
    SystemClipboard noClipboard{nullptr};
    ClipboardWindowState failing{ClipboardWindowState::systemModels(QGuiApplication::clipboard(), noClipboard)};
    QImage original(400, 200, QImage::Format_RGB32);
    original.fill(QColor(10, 200, 10));
    offer(original);
    const auto step = failing.toggle();
    view = std::make_unique<ClipboardImageView>(step.model);
    view->resize(480, 360);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(spinUntil([&] { return !step.model->image().isNull() && !view->pictureRect().isEmpty(); }));
    QTest::mousePress(view->canvas(), Qt::LeftButton, {}, at(0.1, 0.5));
    QTest::mouseMove(view->canvas(), at(0.9, 0.5));
    QTest::mouseRelease(view->canvas(), Qt::LeftButton, {}, at(0.9, 0.5));

    test::LogCapture log;
    QTest::mouseClick(button(QStringLiteral("Copy")), Qt::LeftButton);
    const auto statusLine = [&]() -> QLabel * {
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == ClipboardText::copyFailed())
                return label;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return statusLine() != nullptr; }));
    EXPECT_EQ(statusLine()->palette().color(statusLine()->foregroundRole()), Theme::failColor());
    EXPECT_TRUE(log.contains(QStringLiteral("app"),
                             QStringLiteral("clipboard window: could not copy the drawing: the clipboard did not take the picture")));
    EXPECT_EQ(step.model->strokes().size(), 1);
    EXPECT_TRUE(button(QStringLiteral("Copy"))->isEnabled()) << "another try";
    failing.windowClosed();
}

} // namespace
