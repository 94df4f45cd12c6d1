#include "FirstRunController.h"

#include "base/AppPermissions.h"
#include "base/Log.h"
#include "text/AITextReader.h"

#include <QPointer>
#include <QThread>

namespace kelvandrum {

FirstRunController::FirstRunController(SettingsStore &settings, KeyStore &aiKeys, QNetworkAccessManager *network,
                                       PermissionChecking &permissions, WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_permissions(permissions)
    , m_windows(windows)
    , m_textReader(std::make_unique<AITextReader>(settings, aiKeys, network))
{
    connect(&windows, &WindowCoordinator::closed, this, &FirstRunController::windowClosed);
}

FirstRunController::~FirstRunController() = default;

void FirstRunController::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped)
        return;
    m_tasks.keep(run());
}

QCoro::Task<void> FirstRunController::run()
{
    QPointer<FirstRunController> self(this);
    const QList<AppPermission> missing = co_await m_permissions.missing();
    if (!self)
        co_return;
    const QList<FirstRunStep> steps = co_await FirstRunSetup::steps(!missing.isEmpty(), m_settings, m_textReader.get());
    if (!self)
        co_return;
    m_steps = steps;
    qCInfo(lcApp, "setup: %ld permission(s) missing, %ld step(s) to offer", long(missing.size()), long(steps.size()));
    next();
}

void FirstRunController::windowClosed(WindowCoordinator::Window window)
{
    // The pairing window is always the last step: its closing leaves nothing to offer.
    if (window == WindowCoordinator::Window::permissions || window == WindowCoordinator::Window::settings)
        next();
}

void FirstRunController::next()
{
    if (m_stopped || m_steps.isEmpty())
        return;
    switch (m_steps.takeFirst()) {
    case FirstRunStep::permissions:
        m_windows.show(WindowCoordinator::Window::permissions);
        break;
    case FirstRunStep::getTextKey:
        m_windows.show(WindowCoordinator::Window::settings, WindowRequest{.tab = SettingsTab::getText});
        break;
    case FirstRunStep::pairing:
        m_windows.show(WindowCoordinator::Window::pairing);
        break;
    }
}

void FirstRunController::stop()
{
    m_stopped = true;
    m_steps.clear();
}

} // namespace kelvandrum
