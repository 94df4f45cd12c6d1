/*
 * Checks that the clipboard image window's frame is written to a settings file of the test's own
 * while the window is open, and that later windows reuse it, both in the same run and in a fresh
 * one. It also checks that a saved frame that fails SavedWindowFrame::fitsAScreen is ignored, so
 * the window opens centred at its default size. A Run is made lazily by openWindow, and nextRun
 * destroys it, so the next open starts from the file alone. stored reads that file directly, apart
 * from any store, to show what is on disk.
 */
#include "ClipboardWindowController.h"
#include "SavedWindowFrame.h"
#include "WindowCoordinator.h"

#include "base/SettingsStore.h"
#include "clipboard/ClipboardText.h"
#include "shell/Theme.h"

#include "TestAsync.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kelvandrum;
using test::spinUntil;
using Window = WindowCoordinator::Window;

namespace {

// The clipboard image window as the app opens it, over a settings domain of the test's own. Each
// "run" is a fresh store, controller and coordinator over the same settings file.
class ClipboardWindowFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test needs window activation and real geometry, which it only expects from an X
        // display.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
    }
    void TearDown() override
    {
        // The window is closed while its Run still exists, and only then is the file of this
        // test's domain removed.
        closeWindow();
        QFile::remove(SettingsStore::fileFor(domain));
    }

    // Members are built in declaration order, so settings and windows exist before the
    // controller's initializer takes them; they are destroyed in reverse, controller first.
    struct Run {
        explicit Run(const QString &domain) : settings(domain), controller(QGuiApplication::clipboard(), settings, windows) {}
        SettingsStore settings;
        WindowCoordinator windows;
        ClipboardWindowController controller;
    };

    QWidget *openWindow()
    {
        // After nextRun the pointer is empty, so a new Run is built over the same domain.
        if (!run)
            run = std::make_unique<Run>(domain);
        run->windows.show(Window::clipboardImage);
        QWidget *window = run->windows.window(Window::clipboardImage);
        // EXPECT rather than ASSERT because the helper returns a value; callers ASSERT on the
        // result, which may be null.
        EXPECT_TRUE(window && spinUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
        return window;
    }
    void closeWindow()
    {
        if (run)
            run->windows.close(Window::clipboardImage);
    }
    void nextRun()
    {
        closeWindow();
        // Destroys the controller, coordinator and store, so the next window can only learn the
        // frame from the settings file.
        run.reset();
    }
    std::optional<QRect> stored() const
    {
        // A separate QSettings on the same file, so only what has reached the file is seen.
        QSettings file(SettingsStore::fileFor(domain), QSettings::IniFormat);
        const QVariant value = file.value(QStringLiteral("ClipboardImageWindow"));
        // A missing key gives nullopt, which compares unequal to any rectangle, so the wait
        // continues until the frame is written.
        return value.isValid() ? std::optional<QRect>(value.toRect()) : std::nullopt;
    }
    // The window's opening size: its size in points, in pixels.
    static QSize openingSize()
    {
        return {Theme::pixels(ClipboardText::defaultSize.width()), Theme::pixels(ClipboardText::defaultSize.height())};
    }
    static QRect centred(QSize size)
    {
        QRect frame(QPoint(), size);
        // Centred on the primary screen's available geometry, not its full geometry.
        frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
        return frame;
    }

    // A fresh UUID per test instance keeps tests from reading each other's saved frames.
    QString domain = QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<Run> run;
};

TEST_F(ClipboardWindowFrame, theFrameIsSavedWhileOpenAndTakenOverByTheNextWindowInThisRunAndTheNext)
{
    QWidget *window = openWindow();
    ASSERT_TRUE(window);
    // No frame is saved yet, so the first window takes the default size centred.
    EXPECT_TRUE(spinUntil([&] { return window->geometry() == centred(openingSize()); }))
        << "the first window opens centred";

    const QRect moved(40, 50, 700, 500);
    window->setGeometry(moved);
    ASSERT_TRUE(spinUntil([&] { return window->geometry() == moved; }));
    // The file must hold the frame while the window is still open, not only after it closes.
    ASSERT_TRUE(spinUntil([&] { return stored() == moved; })) << "saved while the window is open";

    closeWindow();
    window = openWindow();
    ASSERT_TRUE(window);
    // Same Run, new window: it takes the frame saved during the first window.
    EXPECT_TRUE(spinUntil([&] { return window->geometry() == moved; })) << "this run's next window";

    nextRun();
    window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(spinUntil([&] { return window->geometry() == moved; })) << "the next run's window";
}

struct UnusableFrame {
    const char *name;
    QRect frame;
};

class ClipboardWindowUnusableFrame : public ClipboardWindowFrame, public ::testing::WithParamInterface<UnusableFrame>
{
};

// A frame saved on a screen that is gone, or larger than any screen there is, is left unused.
TEST_P(ClipboardWindowUnusableFrame, theWindowOpensCentred)
{
    {
        // A separate store writes the unusable frame, and its scope ends before openWindow makes
        // the Run's own store.
        SettingsStore settings(domain);
        settings.setWindowFrame(ClipboardText::frameName(), GetParam().frame);
    }
    QWidget *window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(spinUntil([&] { return window->geometry() == centred(openingSize()); }));
    // Confirms by the same rule that the row really is unusable, so the centred opening is due to
    // that rule.
    EXPECT_FALSE(SavedWindowFrame::fitsAScreen(GetParam().frame));
}

// The last argument names each instantiation after its row's name field.
INSTANTIATE_TEST_SUITE_P(Frames, ClipboardWindowUnusableFrame,
                         ::testing::Values(UnusableFrame{"onAScreenThatIsGone", QRect(2000, 100, 480, 360)},
                                           UnusableFrame{"partlyOffTheScreen", QRect(600, 400, 480, 360)},
                                           UnusableFrame{"largerThanTheScreen", QRect(0, 0, 1600, 1200)}),
                         [](const ::testing::TestParamInfo<UnusableFrame> &info) { return std::string(info.param.name); });

} // namespace
