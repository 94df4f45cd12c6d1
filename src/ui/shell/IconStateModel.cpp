/*
 * Keeps the flow's last icon and, on each change of it or of the pairing, reports the look from
 * MenuModel::iconState to the callback at once.
 */
#include "shell/IconStateModel.h"

#include "shell/MenuModel.h"

#include <QThread>

namespace kelvandrum {

IconStateModel::IconStateModel(std::function<bool()> isPaired, std::function<void(IconState)> onChange,
                               QObject *parent)
    : QObject(parent)
    , m_isPaired(std::move(isPaired))
    , m_onChange(std::move(onChange))
{
}

IconState IconStateModel::current() const
{
    // The pairing is asked afresh on every call, never cached.
    return MenuModel::iconState(m_flow, m_isPaired());
}

void IconStateModel::set(FlowIcon icon)
{
    m_flow = icon;
    report();
}

void IconStateModel::pairingChanged()
{
    report();
}

void IconStateModel::report()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_onChange(current());
}

} // namespace kelvandrum
