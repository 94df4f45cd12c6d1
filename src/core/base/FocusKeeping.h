#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kelvandrum {

// An application as the focus sees it.
struct FrontApp {
    qint32 processID = 0;
    // Its name, or "unknown" when it has none.
    QString name;
    // An ordinary application window (listed in task bars); false for tray, panel and tool windows.
    bool isRegularApp = false;
    friend bool operator==(const FrontApp &, const FrontApp &) = default;
};

// The system's application focus.
class FocusKeeping
{
public:
    using StopFunction = std::function<void()>;
    using ActivationHandler = std::function<void(const FrontApp &)>;

    virtual ~FocusKeeping() = default;
    virtual std::optional<FrontApp> frontmost() = 0;
    virtual void giveFocusBack(const FrontApp &app) = 0;
    // Calls `handler` on the main thread each time an application becomes active, until the stop
    // function is called. The stop function may be called more than once, also after the focus
    // adapter is gone; main thread only.
    virtual StopFunction observeActivations(ActivationHandler handler) = 0;
};

} // namespace kelvandrum
