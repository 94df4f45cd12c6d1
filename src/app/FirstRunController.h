#pragma once

#include "WindowCoordinator.h"

#include "base/FirstRunSetup.h"
#include "link/TaskKeeper.h"

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

class QNetworkAccessManager;

namespace kelvandrum {

class KeyStore;
class PermissionChecking;
class SettingsStore;

// The first-run steps of the installed copy: works out which windows to offer (a missing
// permission, no AI key, no pairing) and opens them one after another, the next each time the
// permissions or settings window closes, however it closed. Main thread. Logs under "app".
class FirstRunController final : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the controller.
    FirstRunController(SettingsStore &settings, KeyStore &aiKeys, QNetworkAccessManager *network,
                       PermissionChecking &permissions, WindowCoordinator &windows, QObject *parent = nullptr);
    ~FirstRunController() override;

    void start();
    // No step opens afterwards.
    void stop();

private:
    QCoro::Task<void> run();
    void next();
    void windowClosed(WindowCoordinator::Window window);

    SettingsStore &m_settings;
    PermissionChecking &m_permissions;
    WindowCoordinator &m_windows;
    // Its own reader: whether a key is saved is asked once, apart from the send flow's reads.
    std::unique_ptr<TextReading> m_textReader;
    QList<FirstRunStep> m_steps;
    bool m_stopped = false;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
