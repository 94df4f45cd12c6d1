/*
 * Drives UninstallController with a RecordingSystem that records the steps it is asked to run, and
 * with counters for the stop and terminate callbacks. The controller gets its system from the
 * factory lambda, which counts how many systems are made. The tests check that one uninstaller
 * serves every uninstall window, that work stops through the adapter, and that settings are wiped
 * at quit only after an uninstall ran, and only once.
 */
#include "UninstallController.h"

#include "uninstall/UninstallView.h"
#include "uninstall/Uninstaller.h"

#include "LogCapture.h"
#include "TestAsync.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;

namespace {

// resetPermissions and trashApp throw, so the uninstall finishes with failures in its report; the
// first test expects two.
class RecordingSystem final : public UninstallSystem
{
public:
    // calls is held by reference and must outlive the system; the fixture's list does.
    explicit RecordingSystem(QStringList &calls, std::function<void()> stop) : m_calls(calls), m_stop(std::move(stop)) {}
    void stopWork() override
    {
        m_calls.append(QStringLiteral("stopWork"));
        // Forwards to the callback the controller handed the factory, which is how the fixture's
        // stops counter rises.
        m_stop();
    }
    std::optional<QString> installerReceipt() override { return std::nullopt; }
    void turnOffLoginItem() override { m_calls.append(QStringLiteral("loginItem")); }
    void resetPermissions() override { throw UninstallError::failed(); }
    void deleteKeys() override {}
    void deleteLeftovers() override {}
    void trashScreenshots() override { m_calls.append(QStringLiteral("screenshots")); }
    void trashApp() override { throw UninstallError::refused(QStringLiteral("/usr/local/bin/kelvandrum")); }
    void wipeSettings() override { m_calls.append(QStringLiteral("wipeSettings")); }

private:
    QStringList &m_calls;
    std::function<void()> m_stop;
};

class UninstallControllerTest : public ::testing::Test
{
protected:
    UninstallView *window() const
    {
        return qobject_cast<UninstallView *>(windows.window(WindowCoordinator::Window::uninstall));
    }

    QStringList calls;
    int systemsMade = 0;
    int stops = 0;
    int terminations = 0;
    WindowCoordinator windows;
    // Declared after calls, the counters and windows, so all of them exist when the controller is
    // built with lambdas that use them.
    UninstallController controller{windows,
                                   [this](std::function<void()> stopWork) {
                                       ++systemsMade;
                                       return std::make_unique<RecordingSystem>(calls, std::move(stopWork));
                                   },
                                   [this] { ++stops; }, [this] { ++terminations; }};
};

TEST_F(UninstallControllerTest, OneUninstallerRunsFromTheWindowAndTheSettingsGoAtQuit)
{
    LogCapture log;
    // With no uninstall run yet, quitting wipes nothing.
    controller.applicationWillTerminate(true);
    EXPECT_TRUE(calls.isEmpty()) << "nothing to wipe without an uninstall";

    controller.showUninstallWindow();
    // A second request must neither make a second system nor log a second opening.
    controller.showUninstallWindow();
    ASSERT_TRUE(window());
    EXPECT_EQ(systemsMade, 1);
    EXPECT_EQ(log.messages(QStringLiteral("app")).count(QStringLiteral("uninstall window opened")), 1);
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Uninstall Kelvandrum"));

    // The button is found by its object name.
    QTest::mouseClick(window()->findChild<QPushButton *>(QStringLiteral("uninstall")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window()->model()->isDone(); }));
    EXPECT_EQ(stops, 1) << "the app's work stops through the adapter";
    EXPECT_EQ(calls, QStringList({"stopWork", "loginItem"}));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Kelvandrum is uninstalled"));
    EXPECT_EQ(controller.uninstaller()->report()->failed.size(), 2);

    // Closing the finished window quits; the window stays until the app goes.
    EXPECT_FALSE(window()->close());
    // A finished window refuses the close and asks to terminate instead.
    EXPECT_EQ(terminations, 1);
    QTest::mouseClick(window()->findChild<QPushButton *>(QStringLiteral("quit")), Qt::LeftButton);
    EXPECT_EQ(terminations, 2);

    controller.applicationWillTerminate(true);
    controller.applicationWillTerminate(true);
    // Two quits, one wipe.
    EXPECT_EQ(calls.count(QStringLiteral("wipeSettings")), 1);
}

TEST_F(UninstallControllerTest, CancelClosesTheWindowAndALaterWindowUsesTheSameUninstaller)
{
    LogCapture log;
    controller.showUninstallWindow();
    ASSERT_TRUE(window());
    Uninstaller *first = controller.uninstaller();
    // Escape cancels while still confirming, which closes the window without stopping any work.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !windows.isOpen(WindowCoordinator::Window::uninstall); }));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("uninstall window closed")));
    EXPECT_EQ(stops, 0);

    controller.showUninstallWindow();
    ASSERT_TRUE(window());
    EXPECT_TRUE(window()->model()->isConfirming()) << "a new window starts again";
    // The later window reuses the first uninstaller; the factory count stays at 1.
    EXPECT_EQ(controller.uninstaller(), first);
    EXPECT_EQ(systemsMade, 1);
    // The uninstall never ran, so nothing is wiped.
    controller.applicationWillTerminate(false);
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace
