#pragma once

#include "base/CapturePorts.h"
#include "base/FocusKeeping.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

// Remembers the last two front applications and when the current one came to the front.
class FocusHistory final
{
public:
    using Clock = std::function<double()>;

    // Starts with the front application (as having been in front for ever) and watches activations
    // for its whole life.
    static std::shared_ptr<FocusHistory> make(FocusKeeping &focus, Clock now);
    ~FocusHistory();
    FocusHistory(const FocusHistory &) = delete;
    FocusHistory &operator=(const FocusHistory &) = delete;

    // The menu-bar application to come back to when the regular application `front` came to the
    // front less than 0.8 s ago, right over a menu-bar application other than this app; else none.
    std::optional<FrontApp> menuBarAppJumpedOver(const FrontApp &front, qint32 ownProcessID) const;

    static constexpr double jumpWindow = 0.8;

private:
    struct State;
    explicit FocusHistory(Clock now);
    void record(const FrontApp &app);

    std::unique_ptr<State> d;
};

// Wraps the screen capturer and hands the focus back to the application the user was in: it picks
// that application before the capture, gives the focus back early when another regular
// application jumps in front of a menu-bar target, and gives it back at the end when it is no
// longer in front. Everything runs on the main thread; the owner outlives every capture.
class FocusKeepingCapturer final : public ScreenCapturing
{
public:
    using Clock = FocusHistory::Clock;

    static constexpr double noteLife = 30.0;
    static constexpr int earlyGiveBacks = 3;

    // An empty clock is the system's monotonic clock in seconds.
    FocusKeepingCapturer(ScreenCapturing &inner, FocusKeeping &focus, qint32 ownProcessID, Clock now = {});
    ~FocusKeepingCapturer() override;

    // Called at each click on the tray icon, before its menu opens.
    void noteIconClicked();
    // Called when that menu closed without an action (Escape, a click elsewhere): the note of its
    // opening goes, so that a later capture keeps the window in front at its own start.
    void dropIconNote();
    QCoro::Task<CaptureResult> capture() override;
    void cancel() override;

    static double monotonicSeconds();

private:
    struct ClickNote;
    struct Budget;
    void giveBackEarly(const std::shared_ptr<Budget> &budget, const FrontApp &target, const FrontApp &after);

    ScreenCapturing &m_inner;
    FocusKeeping &m_focus;
    qint32 m_ownProcessID;
    Clock m_now;
    std::shared_ptr<FocusHistory> m_history;
    std::shared_ptr<ClickNote> m_clickNote;
};

} // namespace kelvandrum
