/*
 * Sends every Qt log message, from any thread, to the one live capture. The constructor claims a
 * global atomic slot and installs a static handler, which appends each line's category, type and
 * text under a mutex; the queries work on a copy of the lines. The destructor puts the previous
 * handler back, then clears the slot. Setting KELVANDRUM_TEST_LOG also echoes each line to
 * standard error.
 */
#include "LogCapture.h"

#include <QMutexLocker>

#include <atomic>
#include <cstdio>

namespace kelvandrum::test {

namespace {
std::atomic<LogCapture *> active{nullptr};
}

LogCapture::LogCapture()
{
    LogCapture *expected = nullptr;
    // Succeeds only while no other capture holds the slot.
    const bool installed = active.compare_exchange_strong(expected, this);
    Q_ASSERT_X(installed, "LogCapture", "only one capture at a time");
    Q_UNUSED(installed);
    // The previous handler is kept only for restoring; the handler below never forwards to it.
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *self = active.load();
    // A message arriving after the slot is cleared is dropped.
    if (!self)
        return;
    {
        QMutexLocker lock(&self->m_mutex);
        // A null category is recorded as "default".
        self->m_lines.append({QString::fromUtf8(context.category ? context.category : "default"), type, message});
    }
    if (qEnvironmentVariableIsSet("KELVANDRUM_TEST_LOG"))
        fprintf(stderr, "[%s] %s\n", context.category ? context.category : "default", qPrintable(message));
}

QList<LogLine> LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList out;
    // lines() returns a copy, so this loop runs without holding the mutex.
    for (const LogLine &line : lines())
        if (line.category == category)
            out.append(line.message);
    return out;
}

bool LogCapture::contains(const QString &category, const QString &message) const
{
    // Matches whole messages exactly; use containsPrefix for a partial match.
    return messages(category).contains(message);
}

bool LogCapture::containsPrefix(const QString &category, const QString &prefix) const
{
    for (const QString &m : messages(category))
        if (m.startsWith(prefix))
            return true;
    return false;
}

bool LogCapture::anyContains(const QString &text) const
{
    for (const LogLine &line : lines())
        if (line.message.contains(text))
            return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

} // namespace kelvandrum::test
