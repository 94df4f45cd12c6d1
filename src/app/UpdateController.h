#pragma once

#include "update/UpdateInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

class SettingsStore;
class UpdateFlow;
class UpdateNetwork;
class WindowCoordinator;
struct MenuUpdate;

// Self-update as the app follows it: the one update flow of the run (made at first use, over one
// update network), the daily background check, the menu's update line and the update window. Only
// the installed copy at the installed app path updates itself, so here, where the program runs
// from its own path, the flow refuses every check and update. Main thread. Logs under "app".
class UpdateController final : public QObject
{
    Q_OBJECT
public:
    struct Setup {
        SettingsStore &settings;
        std::optional<QString> runningVersion;
        // The running program's path; this copy updates only when it is the installed app path.
        QString executablePath;
        // The private folder that holds the update's work folders.
        QString workBase;
        // Ends the app (after the restart helper started, or not).
        std::function<void()> terminate;
    };

    UpdateController(Setup setup, WindowCoordinator &windows, QObject *parent = nullptr);
    ~UpdateController() override;

    bool canUpdate() const { return m_canUpdate; }
    UpdateFlow &flow();
    MenuUpdate menuLine();
    // The daily job: an update offered for the first time opens the window without the focus.
    void runBackgroundCheck();
    // The menu's "Update to …": the window offering the known update, if one is known.
    void showKnownUpdate();
    // The update window's restart: starts the restart helper and ends the app.
    void restartIntoNewVersion();
    // Nothing of the update opens or restarts afterwards (uninstall, quitting).
    void stop();

private:
    QWidget *makeWindow(std::optional<UpdateInfo> offering, bool checkNow);
    QCoro::Task<void> backgroundCheck();

    SettingsStore &m_settings;
    std::optional<QString> m_runningVersion;
    QString m_workBase;
    std::function<void()> m_terminate;
    WindowCoordinator &m_windows;
    bool m_canUpdate;
    bool m_stopped = false;
    // Declared before the flow: the flow's checks end before the network goes.
    std::unique_ptr<UpdateNetwork> m_network;
    std::unique_ptr<UpdateFlow> m_flow;
};

} // namespace kelvandrum
