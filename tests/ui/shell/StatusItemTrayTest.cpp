/*
 * Checks the status item end to end on a real X server: the icon must dock inside trayer's panel,
 * a pointer click sent through xdotool must open the menu, and choosing a line must hand back its
 * action. The helpers shell out to xwininfo and xdotool through run, which waits on a QSignalSpy
 * so that Qt keeps handling events while the tool runs. That matters because xdotool's synchronous
 * moves and the menu's own painting both depend on this process answering the X server. Every wait
 * is bounded by guardMs. The App struct holds the state the lines provider reads at each click, so
 * the second click sees the values changed after the first.
 */
#include "shell/StatusItemController.h"

#include "QtPrinters.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kelvandrum;

// Runs under run-tray.sh: a private X server with trayer docking the icon the XEmbed way. The test
// program is the app; the pointer is moved and clicked by xdotool, as a person would.
namespace {

// Thirty seconds, the bound both for each X tool and for every qWaitFor condition.
constexpr int guardMs = 30'000;

// Runs an X tool and gives its output; the event loop keeps running while it waits.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // QSignalSpy::wait runs an event loop, unlike a blocking wait on the process, so the tray icon
    // and menu stay responsive while the tool acts on them.
    QSignalSpy finished(&process, &QProcess::finished);
    // On timeout the process is killed and reaped before returning, and an empty string tells the
    // caller there was no output.
    if (!finished.wait(guardMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    // A crash or a nonzero exit records a failure, but whatever output was produced is still
    // returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString hexId(WId id)
{
    // X tools name windows in lowercase hex with a 0x prefix: the id 4194305 becomes "0x400001".
    return QStringLiteral("0x") + QString::number(quint64(id), 16);
}

// The window trayer made the panel of, and whether `window` sits somewhere inside it.
bool dockedInTrayer(WId window)
{
    // xwininfo -tree prints the whole window hierarchy, with each child indented further than its
    // parent.
    const QStringList lines = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                  .split(QLatin1Char('\n'));
    // -1 means the scan is not currently inside trayer's panel subtree.
    int panelIndent = -1;
    // The trailing space keeps "0x40000" from matching a line that starts with "0x400001".
    const QString wanted = hexId(window) + QLatin1Char(' ');
    for (const QString &line : lines) {
        // The indent is taken as the whitespace count, which is how the tree's depth appears in
        // the output.
        const int indent = int(line.size() - line.trimmed().size());
        // The line carrying the class pair "panel" "trayer" is trayer's own window; its depth
        // marks where its subtree begins.
        if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        // A non-empty line at the same depth or shallower closes the panel's subtree.
        if (panelIndent >= 0 && indent <= panelIndent && !line.trimmed().isEmpty())
            panelIndent = -1;
        // A match at any depth below the panel counts, since the icon may sit inside intermediate
        // embedding windows.
        if (panelIndent >= 0 && line.trimmed().startsWith(wanted))
            return true;
    }
    return false;
}

// Absolute geometry and map state of a window, as the X server says.
struct XGeometry {
    QRect rect;
    bool viewable = false;
};

XGeometry geometryOf(WId window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexId(window)});
    // Pulls the integer after "label:", negatives included. A label that is absent captures
    // nothing, and toInt then gives 0.
    const auto number = [&info](const char *label) {
        const QRegularExpression pattern(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    return {QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                  number("Height")),
            info.contains(QStringLiteral("IsViewable"))};
}

void clickAt(QPoint point, int button)
{
    // --sync makes mousemove wait until the pointer has arrived before the click. Button 1 is the
    // left button and 3 the right.
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                                    QString::number(point.y()), QStringLiteral("click"), QString::number(button)});
}

QWidget *trayWindow()
{
    // Qt's xcb tray implementation names its icon window QSystemTrayIconSys; until that window is
    // created this returns nullptr.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

QStringList describe(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            out.append(QStringLiteral("---"));
            continue;
        }
        QString text = action->text();
        if (!action->isEnabled())
            text += QStringLiteral(" [disabled]");
        if (action->isChecked())
            text += QStringLiteral(" [checked]");
        out.append(text);
    }
    return out;
}

// True once the screen shows the menu drawn: its area is no longer one flat colour.
bool menuDrawn(QMenu *menu)
{
    // Grabs the root window, id 0, and crops it to the menu's screen rectangle, so the pixels are
    // the ones the X server actually shows.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(menu->geometry());
    QSet<QRgb> colours;
    // Samples every second pixel in each direction, a quarter of the area, which is enough to tell
    // drawn text from a flat fill.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    // More than four distinct colours means content has been painted, not just a background with a
    // few edge shades.
    return colours.size() > 4;
}

struct App {
    // The ampersand in the name checks, on a real menu, that it is doubled and shown rather than
    // taken as a mnemonic.
    std::optional<PairedMac> paired = PairedMac{QStringLiteral("A1"), QStringLiteral("Anna & Ben's Studio")};
    bool found = true;
    bool clipboardWindowOpen = false;
    QList<MenuAction> performed;
    int clicks = 0;
};

TEST(StatusItemTrayTest, TheIconDocksAndAClickOpensTheMenuWhoseChosenLineComesBack)
{
    // Without xcb or a tray host there is nothing to dock into, so the test stops here.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    App app;
    StatusItemController controller(
        [&app] {
            ShortcutMap shortcuts;
            // Here the shortcut goes to takeScreenshot, so the tab text should appear on "Take
            // screenshot" and not on "Get text".
            shortcuts.insert(ShortcutAction::takeScreenshot,
                             Shortcut{0, {Shortcut::Modifiers::control | Shortcut::Modifiers::shift}});
            return MenuModel::lines(MenuState{.paired = app.paired,
                                              .found = app.found,
                                              .loginItemOn = true,
                                              .clipboardWindowOpen = app.clipboardWindowOpen,
                                              .shortcuts = shortcuts,
                                              .version = QStringLiteral("1.4"),
                                              .canUninstall = true,
                                              .update = MenuUpdate::check()});
        },
        [&app](MenuAction action) { app.performed.append(action); }, [&app] { ++app.clicks; });
    // Showing the icon creates its tray window; docking happens afterwards and asynchronously,
    // hence the waits below.
    controller.show(IconState::idle);

    // The icon is in the tray: its window was made, docked under trayer's panel and mapped there.
    ASSERT_TRUE(QTest::qWaitFor([] { return trayWindow() != nullptr; }, guardMs));
    const WId icon = trayWindow()->winId();
    // The icon counts as docked only once it is both under trayer's panel and viewable; each poll
    // runs xwininfo afresh.
    ASSERT_TRUE(QTest::qWaitFor([icon] { return dockedInTrayer(icon) && geometryOf(icon).viewable; }, guardMs));
    const XGeometry docked = geometryOf(icon);
    ASSERT_FALSE(docked.rect.isEmpty());

    // Left-clicks the centre of the docked icon in absolute screen coordinates.
    clickAt(docked.rect.center(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.openMenuForTesting() && controller.openMenuForTesting()->isVisible(); },
                                guardMs));
    QMenu *menu = controller.openMenuForTesting();
    EXPECT_EQ(app.clicks, 1);
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(describe(menu), (QStringList{
                                  QStringLiteral("\u25CF Anna && Ben's Studio \u2014 ready [disabled]"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Take screenshot\tCtrl+Shift+A"),
                                  QStringLiteral("Get text"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Open received folder"),
                                  QStringLiteral("Show clipboard image"),
                                  QStringLiteral("Screenshot history") + ellipsis,
                                  QStringLiteral("---"),
                                  QStringLiteral("Pair with a computer") + ellipsis,
                                  QStringLiteral("Settings") + ellipsis,
                                  QStringLiteral("Start at login [checked]"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Check for updates") + ellipsis,
                                  QStringLiteral("Uninstall Kelvandrum") + ellipsis,
                                  QStringLiteral("Quit Kelvandrum"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Version 1.4 [disabled]"),
                              }));
    // The menu opens beside the icon and wholly on screen.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(menu->geometry()));
    // The menu's top must lie within one icon height of the icon's centre: for an icon 24 pixels
    // tall centred at y 12, the top may fall anywhere from -12 to 36.
    EXPECT_LE(std::abs(menu->geometry().top() - docked.rect.center().y()), docked.rect.height());

    // Waits for the menu to be painted, so the optional screenshot shows it.
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menuDrawn(menu); }, guardMs));
    // A picture of the open menu for whoever reviews the change; not part of the check.
    if (const QByteArray path = qgetenv("KELVANDRUM_TRAY_MENU_PNG"); !path.isEmpty()) {
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(path)));
    }

    // Choosing a line hands its action back and closes the menu.
    QAction *clipboard = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Show clipboard image"))
            clipboard = action;
    ASSERT_NE(clipboard, nullptr);
    // actionGeometry is relative to the menu, so it is mapped to global coordinates for xdotool.
    const QPoint line = menu->mapToGlobal(menu->actionGeometry(clipboard).center());
    clickAt(line, 1);
    // Waits for both the reported action and the menu's removal, since the click may be processed
    // in either order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.performed.isEmpty() && !controller.openMenuForTesting(); }, guardMs));
    EXPECT_EQ(app.performed, QList<MenuAction>{MenuAction::toggleClipboardWindow});

    // The right button opens a menu too, built afresh: the check mark follows the window.
    app.clipboardWindowOpen = true;
    app.found = false;
    // Button 3 is the right button, which Qt reports as a context activation.
    clickAt(docked.rect.center(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.openMenuForTesting() && controller.openMenuForTesting()->isVisible(); },
                                guardMs));
    const QStringList second = describe(controller.openMenuForTesting());
    EXPECT_EQ(app.clicks, 2);
    EXPECT_EQ(second.value(0), QStringLiteral("\u25CB Anna && Ben's Studio \u2014 not found [disabled]"));
    EXPECT_TRUE(second.contains(QStringLiteral("Show clipboard image [checked]")));
    // Hides the menu so that it does not remain open after the test.
    controller.openMenuForTesting()->hide();
}

} // namespace
