#include "UpdateController.h"

#include "WindowCoordinator.h"

#include "base/SettingsStore.h"
#include "shell/MenuModel.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateText.h"
#include "update/UpdateView.h"
#include "update/UpdateViewModel.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

using Window = WindowCoordinator::Window;

// The controller as the app makes it: this test program's own path is never the installed app
// path, so this copy never checks the feed (no request leaves the machine) and never updates.
struct UpdateWorld {
    UpdateWorld()
        : settings(QStringLiteral("com.ostravelmund.kelvandrum.tests.update-")
                   + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , controller(UpdateController::Setup{settings, QStringLiteral("1.4.0"), QCoreApplication::applicationFilePath(),
                                             scratch.path(), [this] { ++terminations; }},
                     windows)
    {
    }
    ~UpdateWorld() { SettingsStore::removeDomain(settings.domain(), false); }

    QTemporaryDir scratch;
    SettingsStore settings;
    WindowCoordinator windows;
    int terminations = 0;
    UpdateController controller;
};

TEST(UpdateControllerTest, thisCopyNeitherChecksNorOffersAnUpdate)
{
    UpdateWorld world;
    LogCapture log;
    EXPECT_FALSE(world.controller.canUpdate());
    EXPECT_EQ(world.controller.menuLine(), MenuUpdate::none());
    world.controller.runBackgroundCheck();
    ASSERT_TRUE(spinUntil([&] {
        return log.contains(QStringLiteral("update"), QStringLiteral("update: background check skipped (not the installed app)"));
    }));
    EXPECT_FALSE(world.windows.isOpen(Window::update));
    // Nothing known, so the menu's "Update to" opens nothing.
    world.controller.showKnownUpdate();
    EXPECT_FALSE(world.windows.isOpen(Window::update));
}

// The menu asks for its update line at every opening: a copy that never updates makes no update
// flow and no network objects for it.
TEST(UpdateControllerTest, theMenuLineMakesNoNetworkObjects)
{
    UpdateWorld world;
    EXPECT_EQ(world.controller.menuLine(), MenuUpdate::none());
    EXPECT_EQ(world.controller.findChild<UpdateNetwork *>(), nullptr);
    // What the update window needs does make them.
    world.controller.flow();
    EXPECT_NE(world.controller.findChild<UpdateNetwork *>(), nullptr);
}

TEST(UpdateControllerTest, theWindowSaysItCouldNotCheckAndClosesThroughItsModel)
{
    UpdateWorld world;
    LogCapture log;
    world.windows.show(Window::update, WindowRequest{.checkNow = true});
    auto *view = qobject_cast<UpdateView *>(world.windows.window(Window::update));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Update Kelvandrum"));
    ASSERT_TRUE(spinUntil(
        [&] { return std::holds_alternative<UpdateWindowStates::CouldNotCheck>(view->model()->state()); }));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: manual check skipped (this copy does not update)")));
    bool shown = false;
    for (const QLabel *label : view->findChildren<QLabel *>())
        shown = shown || (label->isVisible() && label->text() == UpdateText::couldNotCheck());
    EXPECT_TRUE(shown);

    // The window's close button goes through the model, which closes the window.
    EXPECT_FALSE(view->close());
    ASSERT_TRUE(spinUntil([&] { return !world.windows.isOpen(Window::update); }));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("update window closed")));

    // Opened again, Return presses OK.
    world.windows.show(Window::update, WindowRequest{.checkNow = true});
    view = qobject_cast<UpdateView *>(world.windows.window(Window::update));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] { return std::holds_alternative<UpdateWindowStates::CouldNotCheck>(view->model()->state()); }));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !world.windows.isOpen(Window::update); }));
    EXPECT_EQ(world.terminations, 0);
}

TEST(UpdateControllerTest, anOfferTakesTheOpenWindowAndTheUpdateIsRefusedHere)
{
    UpdateWorld world;
    const UpdateInfo offer{*AppVersion::parse(QStringLiteral("2.0")), QString(64, QLatin1Char('e')), 10};
    world.windows.show(Window::update, WindowRequest{.offering = offer, .takeFocus = false});
    auto *view = qobject_cast<UpdateView *>(world.windows.window(Window::update));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->model()->state(),
              UpdateWindowState(UpdateWindowStates::Ready{QStringLiteral("1.4.0"), QStringLiteral("2.0")}));
    const UpdateInfo newer{*AppVersion::parse(QStringLiteral("2.1")), QString(64, QLatin1Char('e')), 10};
    world.windows.show(Window::update, WindowRequest{.offering = newer});
    EXPECT_EQ(view->model()->state(),
              UpdateWindowState(UpdateWindowStates::Ready{QStringLiteral("1.4.0"), QStringLiteral("2.1")}));
    // The update itself is refused here, and the window says the installer did not finish.
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<UpdateWindowStates::Failed>(view->model()->state()); }));
    EXPECT_EQ(view->model()->state(), UpdateWindowState(UpdateWindowStates::Failed{UpdateFailureKind::install}));
    world.controller.stop();
    world.controller.restartIntoNewVersion();
    EXPECT_EQ(world.terminations, 0);
}

} // namespace
