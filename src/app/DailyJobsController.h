#pragma once

#include "link/TaskKeeper.h"
#include "shots/ReceivedStore.h"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>

namespace kelvandrum {

class HistoryStore;

// The daily jobs: the clean-up of the received folder (and of the history, for the installed
// copy) at start and then once a day, off the main thread. The update check joins them here.
// Main thread.
class DailyJobsController final : public QObject
{
    Q_OBJECT
public:
    // Without `history` its folder is never cleaned. `history` must outlive the controller; the
    // received store is copied.
    DailyJobsController(const ReceivedStore &store, HistoryStore *history, double intervalSeconds,
                        QObject *parent = nullptr);
    ~DailyJobsController() override;

    // A job run with the clean-ups, from the next round on (the update check).
    void addJob(std::function<void()> job);
    // Removes the received folder's leftover scratch files, runs the jobs now and starts the daily
    // timer.
    void start();
    // The timer is gone afterwards; a clean-up under way runs to its end on its own copies.
    void stop();
    bool timerRuns() const;

private:
    void runCleanUps();
    static QCoro::Task<void> cleanUpHistory(QCoro::Task<std::int64_t> cleaning);

    ReceivedStore m_store;
    HistoryStore *m_history;
    double m_interval;
    QList<std::function<void()>> m_jobs;
    QTimer *m_timer = nullptr;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
