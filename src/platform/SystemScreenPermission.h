#pragma once

#include "shots/ScreenPermission.h"

#include <QFuture>
#include <QString>

#include <chrono>

namespace kelvandrum {

// On X11 there is no recording permission: capture works when an X display answers and the
// screenshot tool is installed. Asking changes nothing.
class SystemScreenPermission final : public ScreenPermission
{
public:
    // A display that takes the connection but never answers would keep the check waiting for good;
    // past this limit the answer is "not allowed".
    static constexpr std::chrono::milliseconds defaultTimeLimit{5000};

    // `toolPath` is the screenshot tool that must be executable (empty: the capturer's system
    // tool); `display` is the X display name (empty: the DISPLAY of the environment).
    explicit SystemScreenPermission(QString toolPath = {}, QString display = {},
                                    std::chrono::milliseconds timeLimit = defaultTimeLimit);

    // The connection attempt runs on the tool pool, never on the awaiting thread. A check while an
    // earlier attempt still waits on the display awaits that attempt instead of starting another,
    // so a display that never answers holds one pool thread, not one per click.
    QCoro::Task<bool> isAllowed() const override;
    QCoro::Task<bool> request() override;

private:
    QString m_toolPath;
    QString m_display;
    std::chrono::milliseconds m_timeLimit;
    // The attempt under way. Touched on the awaiting (main) thread only.
    mutable QFuture<bool> m_attempt;
};

} // namespace kelvandrum
