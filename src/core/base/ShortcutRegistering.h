#pragma once

#include "base/Shortcut.h"

#include <QHash>
#include <QList>

namespace kelvandrum {

using ShortcutMap = QHash<ShortcutAction, Shortcut>;

class ShortcutRegistering
{
public:
    virtual ~ShortcutRegistering() = default;
    // Gives the actions whose shortcut the system refused.
    virtual QList<ShortcutAction> apply(const ShortcutMap &wanted) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual QList<ShortcutAction> refused() const = 0;
};

} // namespace kelvandrum
