#include "link/TaskKeeper.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace kelvandrum {

void TaskKeeper::keep(QCoro::Task<void> task)
{
    sweep();
    if (task.isReady())
        return;
    m_tasks.push_back(endThenSweep(std::move(task), &m_context));
}

qsizetype TaskKeeper::running() const
{
    return std::count_if(m_tasks.begin(), m_tasks.end(), [](const QCoro::Task<void> &t) { return !t.isReady(); });
}

QCoro::Task<void> TaskKeeper::endThenSweep(QCoro::Task<void> task, QPointer<QObject> context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Dropped on purpose: see keep().
    }
    // A finished task is freed when its handle goes, which must not happen from inside it; the
    // keeper may be gone by now, and its context with it.
    if (context)
        QTimer::singleShot(0, context.data(), [this] { sweep(); });
}

void TaskKeeper::sweep()
{
    std::erase_if(m_tasks, [](const QCoro::Task<void> &t) { return t.isReady(); });
}

} // namespace kelvandrum
