#pragma once

#include <QCoro/QCoroTask>

namespace kelvandrum {

// Whether the app may record the screen now, and a way to ask for it. Both may wait (on X11 for a
// display to answer), so both are awaited; neither blocks the thread that awaits.
class ScreenPermission
{
public:
    virtual ~ScreenPermission() = default;
    // Only reads the current state; never shows anything to the user.
    virtual QCoro::Task<bool> isAllowed() const = 0;
    // May show the system's prompt; gives whether it is allowed afterwards.
    virtual QCoro::Task<bool> request() = 0;
};

} // namespace kelvandrum
