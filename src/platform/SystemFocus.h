#pragma once

#include "base/FocusKeeping.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kelvandrum {

// The application focus of an X11 desktop, through the window manager's EWMH hints over an X
// connection of its own: the front application is the owner (_NET_WM_PID) of _NET_ACTIVE_WINDOW,
// activations are changes of that property, and the focus is given back by asking the window
// manager to activate the application's top-most window. Lives on the main thread; activations are
// read from the connection's socket by the main event loop. The property reads are round trips to
// the local X server and take well under a millisecond.
class SystemFocus final : public QObject, public FocusKeeping
{
    Q_OBJECT
public:
    // `display` is the X display name; empty means the DISPLAY of the environment. Without a display
    // there is never a front application and nothing is observed.
    explicit SystemFocus(QString display = {}, QObject *parent = nullptr);
    ~SystemFocus() override;

    std::optional<FrontApp> frontmost() override;
    void giveFocusBack(const FrontApp &app) override;
    StopFunction observeActivations(ActivationHandler handler) override;

private:
    struct Impl;
    void readEvents();

    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
