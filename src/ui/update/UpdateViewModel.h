#pragma once

#include "update/UpdateInfo.h"
#include "update/UpdateWindowState.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kelvandrum {

// The update window's model: one check or one update at a time, its state and its texts. Knows
// nothing of networks or files: it is given a check and an update action (wrapping the update
// flow), a restart action and the close action. Work it starts holds it weakly, so a closed window
// ends nothing early and is touched by nothing late. Main thread only.
class UpdateViewModel final : public QObject
{
    Q_OBJECT
public:
    using CheckAction = std::function<QCoro::Task<ManualCheckResult>()>;
    // The step receiver may be called from any thread.
    using UpdateAction = std::function<QCoro::Task<UpdateResult>(UpdateInfo, std::function<void(UpdateStep)>)>;

    // Offered: `ready`; else `checkingForUpdates` (the opener starts the check).
    UpdateViewModel(QString running, std::optional<UpdateInfo> offering, CheckAction check, UpdateAction update,
                    std::function<void()> restart, std::function<void()> close, QObject *parent = nullptr);
    // A frozen model for previews: every operation returns at once.
    UpdateViewModel(UpdateWindowState previewState, QString running, QString newVersion, QObject *parent = nullptr);
    ~UpdateViewModel() override;

    const UpdateWindowState &state() const { return m_state; }
    bool canClose() const;
    QString windowTitle() const;
    std::optional<QString> versionLine() const;
    std::optional<QString> failureDetail() const;

    void startCheck();
    void offer(const UpdateInfo &info);
    void updateNow();
    // Later, Close, OK, Escape and the window's close button: closes in the states that may close.
    void closeTapped();

Q_SIGNALS:
    // After every change of the state.
    void changed();

private:
    void setState(UpdateWindowState state);
    void apply(const UpdateStep &step);
    void finish(const UpdateResult &result, const UpdateWindowState &before);
    UpdateWindowState readyState() const;

    UpdateWindowState m_state;
    QString m_runningText;
    QString m_newText;
    std::optional<UpdateInfo> m_info;
    CheckAction m_checkAction;
    UpdateAction m_updateAction;
    std::function<void()> m_restartAction;
    std::function<void()> m_closeAction;
    bool m_frozen = false;
    bool m_checkRunning = false;
    bool m_updateRunning = false;
};

} // namespace kelvandrum
