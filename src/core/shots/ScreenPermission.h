#pragma once

#include <QString>

namespace kelvandrum {

// Whether the app may record the screen now, and a way to ask for it.
class ScreenPermission
{
public:
    virtual ~ScreenPermission() = default;
    // Only reads the current state; never shows anything to the user.
    virtual bool isAllowed() const = 0;
    // May show the system's prompt; gives whether it is allowed afterwards.
    virtual bool request() = 0;
};

// On X11 there is no recording permission: capture works when an X display answers and the
// screenshot tool is installed. Asking changes nothing.
class SystemScreenPermission final : public ScreenPermission
{
public:
    // `toolPath` is the screenshot tool that must be executable; `display` is the X display name
    // (empty: the DISPLAY of the environment).
    explicit SystemScreenPermission(QString toolPath = {}, QString display = {});

    bool isAllowed() const override;
    bool request() override;

private:
    QString m_toolPath;
    QString m_display;
};

} // namespace kelvandrum
