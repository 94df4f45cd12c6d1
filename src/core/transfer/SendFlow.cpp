#include "transfer/SendFlow.h"

#include "base/AIService.h"
#include "text/TextReadError.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "shots/ReceivedStore.h"
#include "shots/ScreenPermission.h"
#include "base/SettingsStore.h"
#include "transfer/TransferMessages.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <variant>

namespace kelvandrum {

namespace {

struct SendFailure {
    bool refused = false;
    QString description;
};

SendFailure sendFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransferError &e) {
        return {e.kind() == TransferError::Case::refused, e.describe()};
    } catch (const std::exception &e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (...) {
        return {false, QStringLiteral("unknown error")};
    }
}

QString readFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TextReadError &e) {
        // The case name: the service's own message is shown in the notice, not logged.
        return QString::fromLatin1(e.caseName());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Gives the error's description, or none when the picture was saved.
std::optional<QString> saveOffThread(ReceivedStore store, QByteArray png)
{
    try {
        store.save(png);
        return std::nullopt;
    } catch (const ScreenshotError &e) {
        return e.describe();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

QByteArray secondsSince(const QElapsedTimer &start)
{
    return Log::seconds(static_cast<double>(start.nsecsElapsed()) / 1e9);
}

} // namespace

SendFlow::SendFlow(SettingsStore &settings, ScreenPermission &permission, ScreenCapturing &capturer,
                   ScreenshotSending &sender, const ReceivedStore &store, ClipboardPort &clipboard,
                   NoticePort &notices, IconPort &icon, TextReading *textReader, HistoryKeeping *history,
                   double holdTime, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_permission(permission)
    , m_capturer(capturer)
    , m_sender(sender)
    , m_store(store)
    , m_clipboard(clipboard)
    , m_notices(notices)
    , m_icon(icon)
    , m_textReader(textReader)
    , m_history(history)
    , m_holdTime(holdTime)
{
}

bool SendFlow::tryStart()
{
    // Test and set in one step on the main thread: a second action started while one runs is refused.
    if (m_running)
        return false;
    m_running = true;
    return true;
}

void SendFlow::setIcon(FlowIcon state)
{
    ++m_iconGeneration;
    m_icon.set(state);
}

void SendFlow::showThenIdle(FlowIcon state)
{
    setIcon(state);
    const std::int64_t generation = m_iconGeneration;
    const double seconds = std::isnan(m_holdTime) ? 0.0 : std::max(m_holdTime, 0.0);
    const auto hold = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(std::min(seconds, 86'400.0) * 1000)));
    // The flow is the timer's context: a flow that is gone drops its pending return to idle. Any
    // later icon change raises the generation, and then this stale hold leaves the icon alone.
    QTimer::singleShot(hold, Qt::PreciseTimer, this, [this, generation] {
        if (m_iconGeneration == generation)
            m_icon.set(FlowIcon::idle);
    });
}

QCoro::Task<bool> SendFlow::keepOnThisMac(QByteArray png)
{
    // The PNG check and the write of up to 50 MiB run on a worker thread; the store holds only
    // values, so the worker gets its own copy. The future is a named local on purpose: GCC 12
    // destroyed a capturing lambda built inside the co_await expression twice.
    QFuture<std::optional<QString>> saving = QtConcurrent::run(&saveOffThread, m_store, png);
    const std::optional<QString> error = co_await saving;
    if (error) {
        qCCritical(lcSend, "the unsent screenshot could not be saved: %s", qUtf8Printable(*error));
        co_return false;
    }
    co_return true;
}

QCoro::Task<ClickResult> SendFlow::click()
{
    if (!tryStart()) {
        qCInfo(lcSend, "click ignored: a capture or a send is still running");
        co_return ClickResult::busy;
    }
    QPointer<SendFlow> self(this);
    // Cleared on every way out, an exception from a port included; a flow that is gone has no flag.
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_running = false;
    });

    // The check may wait for a display to answer: awaited, off the main thread.
    const bool allowed = co_await m_permission.isAllowed();
    if (!self)
        co_return ClickResult::cancelled;
    if (!allowed) {
        co_await m_permission.request();
        if (!self)
            co_return ClickResult::needsPermission;
        qCInfo(lcSend, "click: Screen Recording is not allowed yet");
        co_return ClickResult::needsPermission;
    }

    const CaptureResult captured = co_await m_capturer.capture();
    if (!self)
        co_return ClickResult::cancelled;
    if (std::holds_alternative<CaptureResults::Failed>(captured)) {
        qCCritical(lcSend, "click: the screenshot tool failed");
        m_notices.show(NoticeText::toolFailed());
        setIcon(FlowIcon::idle);
        co_return ClickResult::captureFailed;
    }
    if (std::holds_alternative<CaptureResults::Cancelled>(captured)) {
        qCInfo(lcSend, "click: capture cancelled");
        setIcon(FlowIcon::idle);
        co_return ClickResult::cancelled;
    }
    if (std::holds_alternative<CaptureResults::Busy>(captured))
        co_return ClickResult::busy;
    const QByteArray png = std::get<CaptureResults::Screenshot>(captured).png;

    m_clipboard.setScreenshot(png);
    if (m_history) {
        // The history checks the whole picture and writes it on a worker, with values of its own;
        // awaited so that the steps keep their order.
        QCoro::Task<void> keeping = m_history->keep(png);
        co_await std::move(keeping);
        if (!self)
            co_return ClickResult::keptHere;
    }

    const std::optional<PairedMac> paired = m_settings.pairedMac();
    if (!paired) {
        qCInfo(lcSend, "click: no paired Mac, the screenshot stays on this Mac");
        setIcon(FlowIcon::idle);
        co_return ClickResult::keptHere;
    }

    QElapsedTimer started;
    started.start();
    setIcon(FlowIcon::sending);
    std::exception_ptr error;
    try {
        co_await m_sender.send(png, SentKind::screenshot);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return ClickResult::cancelled;

    if (!error) {
        qCInfo(lcSend, "send done in %s s; no file kept, the screenshot is on the clipboard",
               secondsSince(started).constData());
        showThenIdle(FlowIcon::sent);
        co_return ClickResult::sent;
    }

    const SendFailure failure = sendFailure(error);
    qCCritical(lcSend, "send failed after %s s: %s", secondsSince(started).constData(),
               qUtf8Printable(failure.description));
    const bool kept = co_await keepOnThisMac(png);
    if (!self)
        co_return ClickResult::notSent;
    // A picture that could not be kept either must not be announced as saved.
    if (kept) {
        m_notices.show(failure.refused ? NoticeText::refused(paired->name, SentKind::screenshot)
                                       : NoticeText::notAnswering(paired->name, SentKind::screenshot));
    } else {
        m_notices.show(failure.refused ? NoticeText::refusedNotSaved(paired->name)
                                       : NoticeText::notAnsweringNotSaved(paired->name));
    }
    showThenIdle(FlowIcon::failed);
    co_return ClickResult::notSent;
}

QCoro::Task<TextResult> SendFlow::getText()
{
    if (!tryStart()) {
        qCInfo(lcText, "get text ignored: a capture, a send or a read is still running");
        co_return TextResult::busy;
    }
    QPointer<SendFlow> self(this);
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_running = false;
    });

    // Whether a key is saved is a question to the Secret Service, which may take a while (or wait
    // for the keyring to be unlocked): the reader answers off this thread.
    bool ready = false;
    if (m_textReader != nullptr) {
        ready = co_await m_textReader->isReady();
        if (!self)
            co_return TextResult::needsSetup;
    }
    if (!ready) {
        qCInfo(lcText, "get text: no saved key for the chosen service");
        co_return TextResult::needsSetup;
    }

    const bool allowed = co_await m_permission.isAllowed();
    if (!self)
        co_return TextResult::cancelled;
    if (!allowed) {
        co_await m_permission.request();
        if (!self)
            co_return TextResult::needsPermission;
        qCInfo(lcText, "get text: Screen Recording is not allowed yet");
        co_return TextResult::needsPermission;
    }

    const CaptureResult captured = co_await m_capturer.capture();
    if (!self)
        co_return TextResult::cancelled;
    if (std::holds_alternative<CaptureResults::Failed>(captured)) {
        qCCritical(lcText, "get text: the screenshot tool failed");
        m_notices.show(NoticeText::toolFailed());
        setIcon(FlowIcon::idle);
        co_return TextResult::captureFailed;
    }
    if (std::holds_alternative<CaptureResults::Cancelled>(captured)) {
        qCInfo(lcText, "get text: capture cancelled");
        setIcon(FlowIcon::idle);
        co_return TextResult::cancelled;
    }
    if (std::holds_alternative<CaptureResults::Busy>(captured))
        co_return TextResult::busy;
    const QByteArray png = std::get<CaptureResults::Screenshot>(captured).png;

    setIcon(FlowIcon::sending);
    QElapsedTimer started;
    started.start();
    const QString service = m_textReader->serviceName();
    QString text;
    std::exception_ptr error;
    try {
        text = co_await m_textReader->readText(png);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return TextResult::notCopied;

    if (error) {
        m_clipboard.setScreenshot(png);
        m_notices.show(textFailureNotice(error, service));
        showThenIdle(FlowIcon::failed);
        qCCritical(lcText, "get text: %s failed after %s s: %s", qUtf8Printable(service),
                   secondsSince(started).constData(), qUtf8Printable(readFailure(error)));
        co_return TextResult::notCopied;
    }

    if (text.isEmpty()) {
        m_clipboard.setScreenshot(png);
        m_notices.show(NoticeText::noText());
        showThenIdle(FlowIcon::failed);
        qCInfo(lcText, "get text: %s found no words in %s s; the screenshot is on the clipboard",
               qUtf8Printable(service), secondsSince(started).constData());
        co_return TextResult::notCopied;
    }

    m_clipboard.setText(text);
    m_notices.show(NoticeText::textCopied(text));
    qCInfo(lcText, "get text: %s read %lld characters in %s s", qUtf8Printable(service),
           static_cast<long long>(NoticeText::characterCount(text)), secondsSince(started).constData());
    co_await sendToPairedMac(text);
    co_return TextResult::copied;
}

QCoro::Task<void> SendFlow::sendToPairedMac(QString text)
{
    QPointer<SendFlow> self(this);
    const std::optional<PairedMac> paired = m_settings.pairedMac();
    if (!paired) {
        // The sent icon then stands for the text being on the clipboard.
        showThenIdle(FlowIcon::sent);
        co_return;
    }

    QElapsedTimer started;
    started.start();
    std::exception_ptr error;
    try {
        co_await m_sender.send(text.toUtf8(), SentKind::text);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    if (!error) {
        qCInfo(lcText, "get text: text sent to the paired Mac in %s s", secondsSince(started).constData());
        showThenIdle(FlowIcon::sent);
        co_return;
    }
    const SendFailure failure = sendFailure(error);
    qCCritical(lcText, "get text: sending the text failed after %s s: %s", secondsSince(started).constData(),
               qUtf8Printable(failure.description));
    // Nothing is kept on disk: the text is on this computer's clipboard already.
    m_notices.show(failure.refused ? NoticeText::refused(paired->name, SentKind::text)
                                   : NoticeText::notAnswering(paired->name, SentKind::text));
    showThenIdle(FlowIcon::failed);
}

Notice SendFlow::textFailureNotice(std::exception_ptr error, const QString &service)
{
    try {
        std::rethrow_exception(error);
    } catch (const TextReadError &e) {
        switch (e.kind()) {
        case TextReadError::Case::noKey:
        case TextReadError::Case::keyRejected:
            return NoticeText::keyNotAccepted();
        case TextReadError::Case::tooBig:
            return NoticeText::tooBig();
        case TextReadError::Case::noAnswer:
            return NoticeText::noAnswer(service);
        case TextReadError::Case::unreadableReply:
            return NoticeText::unreadableReply(service);
        case TextReadError::Case::service:
            return NoticeText::serviceSaid(service, e.message());
        }
        return NoticeText::noAnswer(service);
    } catch (...) {
        return NoticeText::noAnswer(service);
    }
}

} // namespace kelvandrum
