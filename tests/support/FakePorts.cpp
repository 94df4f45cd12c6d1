/*
 * Implements the recording fakes declared in FakePorts.h and the gtest print hooks for capture
 * outcomes. Each fake call first writes a journal entry through FakePortBase::note, then appends
 * its argument to the fake's own list. The suspending fakes then wait at their Gate and answer
 * from their script through scripted(). Each of them fixes its call index before the wait, so
 * overlapping calls still take their answers in call order.
 */
#include "FakePorts.h"

#include <QMutex>

#include <QCoro/QCoroSignal>

namespace kelvandrum::CaptureResults {

void PrintTo(const Screenshot &result, std::ostream *out)
{
    *out << "screenshot of " << result.png.size() << " bytes";
}

void PrintTo(const Cancelled &, std::ostream *out)
{
    *out << "cancelled";
}

void PrintTo(const Busy &, std::ostream *out)
{
    *out << "busy";
}

void PrintTo(const Failed &, std::ostream *out)
{
    *out << "failed";
}

} // namespace kelvandrum::CaptureResults

namespace kelvandrum::test {

namespace {

// Picks the answer for call number `call`, clamped to the last entry: with a two-entry script,
// calls 0 and 1 get their own entries and call 5 gets entry 1. An empty script trips the assertion
// in debug builds.
template<typename T>
const T &scripted(const QList<T> &script, int call)
{
    Q_ASSERT(!script.isEmpty());
    return script.at(std::min<qsizetype>(call, script.size() - 1));
}

} // namespace

void Gate::open()
{
    // Set before the signal so that any pass() started from a slot of `opened` goes straight
    // through.
    m_open = true;
    Q_EMIT opened();
}

QCoro::Task<void> Gate::pass()
{
    // Waits only for the next `opened`; a gate that is already open lets the coroutine finish
    // without suspending.
    if (!m_open)
        co_await qCoro(this, &Gate::opened);
}

void FakePortBase::note(const QString &entry) const
{
    // Flows call some ports (the history) on a worker thread.
    static QMutex lock;
    // One static mutex for every fake, so fakes on different threads that share a journal append
    // one at a time; with no journal nothing is recorded.
    const QMutexLocker locker(&lock);
    if (journal)
        journal->append(entry);
}

bool FakeClipboard::setScreenshot(const QByteArray &png)
{
    // A refusing clipboard leaves no journal entry and keeps no picture.
    if (refuses)
        return false;
    note(QStringLiteral("clipboard picture"));
    screenshots.append(png);
    return true;
}

void FakeClipboard::setText(const QString &text)
{
    note(QStringLiteral("clipboard text"));
    texts.append(text);
}

void FakeNotices::show(const Notice &notice)
{
    note(QStringLiteral("notice ") + notice.title);
    shown.append(notice);
}

void FakeIcon::set(FlowIcon icon)
{
    note(QStringLiteral("icon ") + QString::fromLatin1(flowIconName(icon)));
    states.append(icon);
}

QCoro::Task<CaptureResult> FakeCapturer::capture()
{
    // Counted before the gate, so two captures held at once take script entries 0 and 1. The
    // journal entry is also written before the wait, while `failure` is checked only after it.
    const int call = calls++;
    note(QStringLiteral("capture"));
    co_await gate.pass();
    if (failure)
        std::rethrow_exception(failure);
    co_return scripted(script, call);
}

QCoro::Task<void> FakeSender::send(QByteArray payload, SentKind kind)
{
    // The payload count before appending is this call's index. A null exception_ptr tests false,
    // so an empty entry lets the send complete.
    const int call = static_cast<int>(payloads.size());
    note(kind == SentKind::screenshot ? QStringLiteral("send screenshot") : QStringLiteral("send text"));
    payloads.append(payload);
    kinds.append(kind);
    co_await gate.pass();
    if (const std::exception_ptr error = scripted(script, call))
        std::rethrow_exception(error);
}

QCoro::Task<bool> FakeTextReader::isReady() const
{
    co_return ready;
}

QCoro::Task<QString> FakeTextReader::readText(QByteArray png)
{
    // Indexed the same way as the sender; the variant entry decides between returning the text and
    // rethrowing the stored error.
    const int call = static_cast<int>(pictures.size());
    note(QStringLiteral("read"));
    pictures.append(png);
    co_await gate.pass();
    const auto &answer = scripted(script, call);
    if (const auto *error = std::get_if<std::exception_ptr>(&answer))
        std::rethrow_exception(*error);
    co_return std::get<QString>(answer);
}

QCoro::Task<bool> FakeScreenPermission::isAllowed() const
{
    // Counts checks but writes no journal entry, unlike request().
    ++checks;
    co_return allowed;
}

QCoro::Task<bool> FakeScreenPermission::request()
{
    note(QStringLiteral("permission request"));
    ++requests;
    co_return allowed;
}

QCoro::Task<void> FakeHistory::keep(QByteArray png)
{
    note(QStringLiteral("history"));
    kept.append(png);
    co_return;
}

const char *flowIconName(FlowIcon icon)
{
    switch (icon) {
    case FlowIcon::idle:
        return "idle";
    case FlowIcon::sending:
        return "sending";
    case FlowIcon::sent:
        return "sent";
    case FlowIcon::failed:
        return "failed";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

} // namespace kelvandrum::test
