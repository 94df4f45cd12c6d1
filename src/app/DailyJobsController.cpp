#include "DailyJobsController.h"

#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"

#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>

namespace kelvandrum {

DailyJobsController::DailyJobsController(const ReceivedStore &store, HistoryStore *history, double intervalSeconds,
                                         QObject *parent)
    : QObject(parent), m_store(store), m_history(history), m_interval(intervalSeconds)
{
}

DailyJobsController::~DailyJobsController() = default;

void DailyJobsController::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // What a receive or a save cut off by a crash, a kill or a quit left in the received folder;
    // saves of this run hold theirs, and the removal passes them by.
    static_cast<void>(QtConcurrent::run([store = m_store] { store.removeLeftoverScratch(); }));
    runCleanUps();
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { runCleanUps(); });
    m_timer->start(std::chrono::milliseconds(std::llround(m_interval * 1000)));
}

void DailyJobsController::stop()
{
    if (!m_timer)
        return;
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

void DailyJobsController::addJob(std::function<void()> job)
{
    m_jobs.append(std::move(job));
}

bool DailyJobsController::timerRuns() const
{
    return m_timer && m_timer->isActive();
}

void DailyJobsController::runCleanUps()
{
    // File deletions off the main thread, each with a copy of its store's values (never the store:
    // a clean-up may still run while the app quits); their counts are logged by the stores.
    static_cast<void>(QtConcurrent::run([store = m_store] { store.cleanUp(); }));
    if (m_history)
        m_tasks.keep(cleanUpHistory(m_history->cleanUpInBackground()));
    for (const std::function<void()> &job : m_jobs)
        job();
}

QCoro::Task<void> DailyJobsController::cleanUpHistory(QCoro::Task<std::int64_t> cleaning)
{
    co_await std::move(cleaning); // the count is the store's to log
}

} // namespace kelvandrum
