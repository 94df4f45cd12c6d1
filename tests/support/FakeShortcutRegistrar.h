#pragma once

#include "base/ShortcutRegistering.h"

#include <QStringList>

namespace kelvandrum::test {

// Global shortcuts that record their calls: "pause", "resume", "apply" with the wanted set's size.
// Refuses the actions listed in `refusing` whenever they are wanted.
class FakeShortcutRegistrar final : public ShortcutRegistering
{
public:
    QList<ShortcutAction> apply(const ShortcutMap &wanted) override
    {
        calls.append(QStringLiteral("apply %1").arg(wanted.size()));
        applied.append(wanted);
        m_refused.clear();
        for (const ShortcutAction action : refusing)
            if (wanted.contains(action))
                m_refused.append(action);
        return m_refused;
    }
    void pause() override
    {
        calls.append(QStringLiteral("pause"));
        ++paused;
    }
    void resume() override
    {
        calls.append(QStringLiteral("resume"));
        --paused;
    }
    QList<ShortcutAction> refused() const override { return m_refused; }
    void setRefused(QList<ShortcutAction> refused) { m_refused = std::move(refused); }

    QList<ShortcutAction> refusing;
    QStringList calls;
    QList<ShortcutMap> applied;
    // Pauses not yet resumed.
    int paused = 0;

private:
    QList<ShortcutAction> m_refused;
};

} // namespace kelvandrum::test
