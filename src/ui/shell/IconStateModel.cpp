#include "shell/IconStateModel.h"

#include "shell/MenuModel.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace kelvandrum {

IconStateModel::IconStateModel(std::function<bool()> isPaired, std::function<void(IconState)> onChange,
                               QObject *parent)
    : QObject(parent)
    , m_isPaired(std::move(isPaired))
    , m_onChange(std::move(onChange))
{
}

IconState IconStateModel::current() const
{
    FlowIcon flow;
    {
        QMutexLocker locker(&m_lock);
        flow = m_flow;
    }
    return MenuModel::iconState(flow, m_isPaired());
}

void IconStateModel::set(FlowIcon icon)
{
    {
        QMutexLocker locker(&m_lock);
        m_flow = icon;
    }
    report();
}

void IconStateModel::pairingChanged()
{
    report();
}

void IconStateModel::report()
{
    if (QThread::currentThread() == thread()) {
        m_onChange(current());
        return;
    }
    // From another thread: one queued report at a time is enough, because it reads the newest state
    // when it runs. A set that lands after it has read the flag queues the next one.
    {
        QMutexLocker locker(&m_lock);
        if (m_reportQueued)
            return;
        m_reportQueued = true;
    }
    QMetaObject::invokeMethod(this, &IconStateModel::deliverQueuedReport, Qt::QueuedConnection);
}

void IconStateModel::deliverQueuedReport()
{
    {
        QMutexLocker locker(&m_lock);
        m_reportQueued = false;
    }
    m_onChange(current());
}

} // namespace kelvandrum
