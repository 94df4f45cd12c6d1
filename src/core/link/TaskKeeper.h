#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <vector>

namespace kelvandrum {

// Holds the coroutines that an owner starts from callbacks (one per incoming connection, say) while
// they run, and lets each go once it has ended, so none is left dangling and none is held for good.
// Main thread.
//
// A coroutine still running when its keeper goes on by itself until it ends and then frees itself:
// such a coroutine checks, after each co_await, that what it works on still exists.
class TaskKeeper final
{
public:
    TaskKeeper() = default;
    TaskKeeper(const TaskKeeper &) = delete;
    TaskKeeper &operator=(const TaskKeeper &) = delete;

    // Takes a started task. An exception it ends with stops only that task: kept tasks report their
    // own failures.
    void keep(QCoro::Task<void> task);
    // How many kept tasks have not ended yet.
    qsizetype running() const;

private:
    QCoro::Task<void> endThenSweep(QCoro::Task<void> task, QPointer<QObject> context);
    void sweep();

    std::vector<QCoro::Task<void>> m_tasks;
    // Sweeps are posted here, so none reaches a keeper that is gone.
    QObject m_context;
};

} // namespace kelvandrum
