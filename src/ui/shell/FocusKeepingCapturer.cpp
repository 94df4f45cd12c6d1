/*
 * Chooses the application that should have the keyboard focus after a screen capture and hands the
 * focus back to it. FocusHistory follows activations and keeps the current front app, the time it
 * came forward and the app before it, so a regular app that jumped over a menu-bar app within
 * jumpWindow can be seen through. The capturer notes the front app at each tray-icon click.
 * capture() uses that note if it is younger than noteLife, else asks the history. During the inner
 * capture it watches for regular apps taking the focus from a menu-bar target, and at the end it
 * restores the target if that is not in front.
 */
#include "shell/FocusKeepingCapturer.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <limits>

namespace kelvandrum {

namespace {

// Used only in log lines; an absent app is logged under a fixed word.
QByteArray nameOf(const std::optional<FrontApp> &app)
{
    return app ? app->name.toUtf8() : QByteArrayLiteral("nothing");
}

} // namespace

// Activations are reported on the main thread, where the capturer lives: no lock.
struct FocusHistory::State {
    Clock now;
    struct Current {
        FrontApp app;
        // Time on the history's clock when this app came to the front, compared with now and
        // jumpWindow.
        double since = 0;
    };
    std::optional<Current> current;
    std::optional<FrontApp> previous;
    FocusKeeping::StopFunction stopObserving;
};

FocusHistory::FocusHistory(Clock now)
    : d(std::make_unique<State>())
{
    d->now = std::move(now);
}

std::shared_ptr<FocusHistory> FocusHistory::make(FocusKeeping &focus, Clock now)
{
    std::shared_ptr<FocusHistory> history(new FocusHistory(std::move(now)));
    // The app already in front gets since = minus infinity, so now - since is plus infinity and
    // never below jumpWindow: it can never count as a recent jump.
    if (const auto front = focus.frontmost())
        history->d->current = State::Current{*front, -std::numeric_limits<double>::infinity()};
    // The callback holds only a weak pointer, so an activation reported once the history is gone
    // finds lock() empty and records nothing.
    const std::weak_ptr<FocusHistory> weak = history;
    auto stop = focus.observeActivations([weak](const FrontApp &app) {
        if (const auto alive = weak.lock())
            alive->record(app);
    });
    history->d->stopObserving = std::move(stop);
    return history;
}

FocusHistory::~FocusHistory()
{
    // Moved out before the call, so stopObserving is already empty while stop runs.
    const FocusKeeping::StopFunction stop = std::move(d->stopObserving);
    if (stop)
        stop();
}

void FocusHistory::record(const FrontApp &app)
{
    const double now = d->now();
    // Sameness is judged by process ID alone.
    if (d->current && d->current->app.processID == app.processID) {
        // The same application again: its name or kind may have changed, not when it came.
        d->current->app = app;
        return;
    }
    // The current app becomes the previous one and its arrival time is dropped; only the current
    // app's time is kept.
    d->previous = d->current ? std::optional<FrontApp>(d->current->app) : std::nullopt;
    d->current = State::Current{app, now};
}

std::optional<FrontApp> FocusHistory::menuBarAppJumpedOver(const FrontApp &front, qint32 ownProcessID) const
{
    const double now = d->now();
    // The history speaks only about the app it holds as current, and only when that app is
    // regular.
    if (!front.isRegularApp || !d->current || d->current->app.processID != front.processID)
        return std::nullopt;
    // Example with jumpWindow 0.8: menu-bar app M is current, then regular app R activates at t =
    // 10.0. A call at t = 10.5 with front R gives 0.5 < 0.8 and previous M, so M is returned; at t
    // = 10.9 it gives none.
    if (!(now - d->current->since < jumpWindow) || !d->previous)
        return std::nullopt;
    // Only a menu-bar app other than the front app and this app is returned.
    if (d->previous->processID == front.processID || d->previous->processID == ownProcessID
        || d->previous->isRegularApp)
        return std::nullopt;
    return d->previous;
}

struct FocusKeepingCapturer::ClickNote {
    struct Value {
        FrontApp app;
        double at = 0;
    };
    std::optional<Value> value;
};

// How many early give-backs one capture may still make.
struct FocusKeepingCapturer::Budget {
    // Shared by capture() and its activation callback, so every early give-back of one capture
    // draws from the same count.
    int left = earlyGiveBacks;
};

double FocusKeepingCapturer::monotonicSeconds()
{
    using namespace std::chrono;
    // Seconds since the steady clock's epoch; only differences between readings matter.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// m_history is built from m_now, which is declared and so initialised before it; make also reads
// the front app at once.
FocusKeepingCapturer::FocusKeepingCapturer(ScreenCapturing &inner, FocusKeeping &focus, qint32 ownProcessID, Clock now)
    : m_inner(inner)
    , m_focus(focus)
    , m_ownProcessID(ownProcessID)
    , m_now(now ? std::move(now) : Clock(&FocusKeepingCapturer::monotonicSeconds))
    , m_history(FocusHistory::make(focus, m_now))
    , m_clickNote(std::make_shared<ClickNote>())
{
}

FocusKeepingCapturer::~FocusKeepingCapturer() = default;

void FocusKeepingCapturer::noteIconClicked()
{
    const auto front = m_focus.frontmost();
    std::optional<FrontApp> noted;
    // A click while this app is in front notes nothing; otherwise a menu-bar app just jumped over
    // is noted instead of the front app.
    if (front && front->processID != m_ownProcessID) {
        noted = m_history->menuBarAppJumpedOver(*front, m_ownProcessID);
        if (!noted)
            noted = front;
    }
    const double now = m_now();
    // Each click replaces any earlier note, an empty one included.
    m_clickNote->value = noted ? std::optional<ClickNote::Value>(ClickNote::Value{*noted, now}) : std::nullopt;
    qCInfo(lcCapture, "capture focus: noted %s at the click on the icon", nameOf(noted).constData());
}

void FocusKeepingCapturer::giveBackEarly(const std::shared_ptr<Budget> &budget, const FrontApp &target,
                                         const FrontApp &after)
{
    // Once the budget is spent, further jumps in front of the target are left alone.
    if (budget->left < 1)
        return;
    --budget->left;
    m_focus.giveFocusBack(target);
    qCInfo(lcCapture, "capture focus: gave focus back early to %s after %s came to the front",
           qUtf8Printable(target.name), qUtf8Printable(after.name));
}

void FocusKeepingCapturer::dropIconNote()
{
    // Logs only when there was a note to drop.
    const bool dropped = m_clickNote->value.has_value();
    m_clickNote->value.reset();
    if (dropped)
        qCInfo(lcCapture, "capture focus: note dropped, the menu closed without an action");
}

void FocusKeepingCapturer::cancel()
{
    m_inner.cancel();
}

QCoro::Task<CaptureResult> FocusKeepingCapturer::capture()
{
    const auto budget = std::make_shared<Budget>();

    // A note serves one capture at most, and only while it is fresh.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Taken out before the age check, so a stale note is cleared as well.
    std::optional<ClickNote::Value> note = std::exchange(m_clickNote->value, std::nullopt);
    // Example: a note made at t = 100 is used at t = 129 (29 is not above 30) and dropped at t =
    // 131.
    if (note && m_now() - note->at > noteLife)
        note.reset();

    std::optional<FrontApp> target;
    if (note) {
        target = note->app;
        // For a noted menu-bar app, a regular app other than it and this app already in front
        // counts as having jumped in, and the focus goes back at once from the budget.
        if (!note->app.isRegularApp) {
            const auto front = m_focus.frontmost();
            if (front && front->isRegularApp && front->processID != note->app.processID
                && front->processID != m_ownProcessID)
                giveBackEarly(budget, note->app, *front);
        }
        qCInfo(lcCapture, "capture focus: remembered %s, the front app at the click on the icon",
               qUtf8Printable(target->name));
    } else if (const auto front = m_focus.frontmost(); front && front->processID != m_ownProcessID) {
        if (const auto jumped = m_history->menuBarAppJumpedOver(*front, m_ownProcessID)) {
            qCInfo(lcCapture,
                   "capture focus: remembered %s instead of %s, a regular app that came to the front just before "
                   "the capture over this menu bar app",
                   qUtf8Printable(jumped->name), qUtf8Printable(front->name));
            giveBackEarly(budget, *jumped, *front);
            target = jumped;
        } else {
            qCInfo(lcCapture, "capture focus: remembered %s, the front app when the capture started",
                   qUtf8Printable(front->name));
            target = front;
        }
    }

    // A menu-bar target loses the focus easily: watch for regular applications taking it meanwhile.
    FocusKeeping::StopFunction stopWatching;
    if (target && !target->isRegularApp) {
        const FrontApp watched = *target;
        const qint32 own = m_ownProcessID;
        // Captures this and the shared budget; it is stopped right after the inner capture
        // returns.
        stopWatching = m_focus.observeActivations([this, budget, watched, own](const FrontApp &app) {
            if (app.processID != own && app.processID != watched.processID && app.isRegularApp)
                giveBackEarly(budget, watched, app);
        });
    }

    const CaptureResult result = co_await m_inner.capture();

    if (stopWatching)
        stopWatching();

    // On a Busy result, or with no target, the focus is not touched.
    if (std::holds_alternative<CaptureResults::Busy>(result) || !target) {
        qCInfo(lcCapture, "capture focus: nothing remembered, nothing restored");
        co_return result;
    }
    // Uses FrontApp equality; an absent front app also differs from the target, so the focus is
    // given back then too.
    const bool restore = m_focus.frontmost() != target;
    if (restore)
        m_focus.giveFocusBack(*target);
    qCInfo(lcCapture, "capture focus: remembered %s, restored: %s", qUtf8Printable(target->name),
           restore ? "yes" : "no");
    co_return result;
}

} // namespace kelvandrum
