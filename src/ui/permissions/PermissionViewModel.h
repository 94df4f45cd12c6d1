#pragma once

#include "base/AppPermissions.h"
#include "link/TaskKeeper.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <cstdint>

class QTimer;

namespace kelvandrum {

// One line of the checklist.
struct PermissionRow {
    AppPermission permission;
    PermissionStatus status;
    friend bool operator==(const PermissionRow &, const PermissionRow &) = default;
};

// The permissions window's model: one row per permission, refreshed from the checker every
// `interval` seconds while the window is open; a permission found missing is requested once per
// opening. Main thread; never logs (the checker does). A refresh still waiting on the checker when
// the window closes ends without publishing or requesting anything.
class PermissionViewModel final : public QObject
{
    Q_OBJECT
public:
    // `checker` must outlive the model and every refresh it starts (the app's does).
    PermissionViewModel(PermissionChecking &checker, double interval, QObject *parent = nullptr);
    ~PermissionViewModel() override;

    const QList<PermissionRow> &rows() const { return m_rows; }
    bool allAllowed() const;

    // Brings the rows up to date and makes the one-time requests; ends when done.
    QCoro::Task<void> refresh();
    // Polling: the first refresh at once, each next one `interval` after the last one ended.
    void start();
    void windowClosed();

Q_SIGNALS:
    void changed();

private:
    void poll();

    PermissionChecking &m_checker;
    double m_interval;
    QList<PermissionRow> m_rows;
    QSet<AppPermission> m_asked;
    bool m_watching = false;
    bool m_closed = false;
    QTimer *m_timer = nullptr;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
