#pragma once

#include "shots/ScreenPermission.h"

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

    // The connection attempt runs on the tool pool, never on the awaiting thread.
    QCoro::Task<bool> isAllowed() const override;
    QCoro::Task<bool> request() override;

private:
    QString m_toolPath;
    QString m_display;
    std::chrono::milliseconds m_timeLimit;
};

} // namespace kelvandrum
