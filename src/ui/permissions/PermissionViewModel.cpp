/*
 * Keeps the permission checklist current. The constructor seeds every permission as missing. start
 * creates a single-shot timer and polls. Each poll runs refresh as a coroutine held by the task
 * keeper and restarts the timer only after that refresh ends, so one polled refresh finishes
 * before the next begins. refresh asks the checker about each permission in turn, requests a
 * missing one the first time it sees it, and emits changed only when the new rows differ;
 * windowClosed stops the timer and sets the flag that makes a waiting refresh end early.
 */
#include "permissions/PermissionViewModel.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvandrum {

PermissionViewModel::PermissionViewModel(PermissionChecking &checker, double interval, QObject *parent)
    : QObject(parent), m_checker(checker), m_interval(interval)
{
    for (const AppPermission permission : AppPermissions::allCases)
        m_rows.append({permission, PermissionStatus::missing});
}

PermissionViewModel::~PermissionViewModel() = default;

bool PermissionViewModel::allAllowed() const
{
    return std::all_of(m_rows.begin(), m_rows.end(),
                       [](const PermissionRow &row) { return row.status == PermissionStatus::allowed; });
}

QCoro::Task<void> PermissionViewModel::refresh()
{
    QPointer<PermissionViewModel> self(this);
    PermissionChecking *checker = &m_checker;
    QList<PermissionRow> rows;
    for (const AppPermission permission : AppPermissions::allCases) {
        const PermissionStatus status = co_await checker->status(permission);
        // Checked after every await, because the model or the window may have gone while the
        // checker answered; the rows gathered so far are dropped and m_rows stays as last
        // published.
        if (!self || m_closed)
            co_return;
        // m_asked is never cleared, so each permission is requested at most once for the model's
        // life, even if it goes missing again later.
        if (status == PermissionStatus::missing && !m_asked.contains(permission)) {
            m_asked.insert(permission);
            checker->request(permission);
        }
        rows.append({permission, status});
    }
    // PermissionRow's defaulted == compares permission and status, so changed fires only when some
    // status actually moved.
    if (rows == m_rows)
        co_return;
    m_rows = rows;
    Q_EMIT changed();
}

void PermissionViewModel::start()
{
    if (m_watching || m_closed)
        return;
    m_watching = true;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
    poll();
}

void PermissionViewModel::poll()
{
    QPointer<PermissionViewModel> self(this);
    auto run = [](QPointer<PermissionViewModel> self) -> QCoro::Task<void> {
        co_await self->refresh();
        if (self && self->m_watching && self->m_timer)
            self->m_timer->start(std::chrono::milliseconds(std::llround(self->m_interval * 1000)));
    };
    m_tasks.keep(run(self));
}

void PermissionViewModel::windowClosed()
{
    m_watching = false;
    m_closed = true;
    if (m_timer)
        m_timer->stop();
}

} // namespace kelvandrum
