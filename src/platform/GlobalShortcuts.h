#pragma once

#include "base/ShortcutRegistering.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

// Makes the two optional shortcuts work whatever window is in front, through passive key grabs on
// the X root window over a connection of its own. A grab is checked at once, so a key combination
// that another client holds is refused on the spot; each shortcut is grabbed with and without Caps
// Lock and Num Lock so the lock keys never stop it. Lives on the main thread: presses are read from
// the connection's socket by the main event loop and reported there, once per press (key repeat
// while a key is held is not a new press).
class GlobalShortcuts final : public QObject, public ShortcutRegistering
{
    Q_OBJECT
public:
    using OnPress = std::function<void(ShortcutAction)>;

    // `display` is the X display name; empty means the DISPLAY of the environment. Without a
    // display the object still works as a registry, but every shortcut is refused.
    explicit GlobalShortcuts(OnPress onPress, QString display = {}, QObject *parent = nullptr);
    ~GlobalShortcuts() override;

    QList<ShortcutAction> apply(const ShortcutMap &wanted) override;
    void pause() override;
    void resume() override;
    QList<ShortcutAction> refused() const override;

private:
    struct Impl;

    void registerWanted();
    void unregisterAll();
    void readEvents();

    OnPress m_onPress;
    ShortcutMap m_wanted;
    QList<ShortcutAction> m_refused;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
