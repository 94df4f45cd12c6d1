/*
 * Wires self-update into the app: registers the update window's factory, makes the update flow and
 * its network on first use through flow(), and runs background checks as coroutines whose offer
 * may open the window without the focus. Each window gets a fresh view model. Its check and update
 * actions hold a guarded pointer to the flow, and its restart and close actions hold one to the
 * controller. Once stop() sets m_stopped, background offers, known-update shows and restarts do
 * nothing.
 */
#include "UpdateController.h"

#include "WindowCoordinator.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "shell/MenuModel.h"
#include "update/SystemRelaunch.h"
#include "update/SystemUpdateInstaller.h"
#include "update/UpdateFlow.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateView.h"
#include "update/UpdateViewModel.h"

#include <QCoreApplication>

namespace kelvandrum {

namespace {

// The window's two actions, as functions of their own: the model keeps the lambdas that call
// them, and a coroutine never reads captures of a lambda.
QCoro::Task<ManualCheckResult> manualCheck(QPointer<UpdateFlow> flow)
{
    // A flow deleted before the coroutine runs yields CouldNotCheck instead of a call through
    // null; runUpdate likewise reports an install failure.
    if (!flow)
        co_return ManualCheckResults::CouldNotCheck{};
    co_return co_await flow->manualCheck();
}

QCoro::Task<UpdateResult> runUpdate(QPointer<UpdateFlow> flow, UpdateInfo info, std::function<void(UpdateStep)> onStep)
{
    if (!flow)
        co_return UpdateResults::Failed{UpdateFailureKind::install};
    co_return co_await flow->update(std::move(info), std::move(onStep));
}

// Yields null for any window that is not an UpdateView, so both factory lambdas below then do
// nothing.
UpdateViewModel *modelOf(QWidget *window)
{
    auto *view = qobject_cast<UpdateView *>(window);
    return view ? view->model() : nullptr;
}

} // namespace

UpdateController::UpdateController(Setup setup, WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_settings(setup.settings)
    , m_runningVersion(std::move(setup.runningVersion))
    , m_workBase(std::move(setup.workBase))
    , m_terminate(std::move(setup.terminate))
    , m_windows(windows)
    , m_canUpdate(UpdateFlow::canUpdate(setup.executablePath, QString::fromLatin1(AppInfo::bundleID), m_runningVersion))
{
    using Window = WindowCoordinator::Window;
    // make builds a fresh window. askedAgain hands an open window a new offer, or starts a check
    // only when no offer came and checkNow is set. busy reports a window that refuses to close,
    // which lets the coordinator hold off the uninstall window.
    m_windows.setFactory(
        Window::update,
        WindowFactory{[this](const WindowRequest &request) { return makeWindow(request.offering, request.checkNow); },
                      [](QWidget *window, const WindowRequest &request) {
                          UpdateViewModel *model = modelOf(window);
                          if (!model)
                              return;
                          if (request.offering)
                              model->offer(*request.offering);
                          else if (request.checkNow)
                              model->startCheck();
                      },
                      [](QWidget *window) {
                          const UpdateViewModel *model = modelOf(window);
                          return model && !model->canClose();
                      }});
}

UpdateController::~UpdateController() = default;

UpdateFlow &UpdateController::flow()
{
    // Made once and kept: the network is built first, and the flow is made over it.
    if (!m_flow) {
        // A child as well, so the controller's object tree shows what the update has made.
        m_network = std::make_unique<UpdateNetwork>(QString::fromLatin1(AppInfo::updateFolderURL),
                                                    QList<QSslCertificate>(), UpdateLimits(), this);
        m_flow = UpdateFlow::withRealParts(*m_network, m_runningVersion, m_canUpdate, m_settings,
                                           std::make_shared<SystemUpdateInstaller>(SystemUpdateInstaller::forThisApp()),
                                           m_workBase);
    }
    return *m_flow;
}

MenuUpdate UpdateController::menuLine()
{
    // The flow knows an update only after a check of its own: until one made it, the line (asked
    // at every opening of the menu) needs no flow and no network.
    return MenuUpdate::line(m_canUpdate, m_flow ? m_flow->knownVersion() : std::optional<QString>());
}

QWidget *UpdateController::makeWindow(std::optional<UpdateInfo> offering, bool)
{
    // Calling flow() here means opening the window makes the flow and network if nothing has yet.
    const QPointer<UpdateFlow> updates(&flow());
    const QPointer<UpdateController> self(this);
    auto *model = new UpdateViewModel(
        m_runningVersion.value_or(QString()), offering, [updates] { return manualCheck(updates); },
        [updates](UpdateInfo info, std::function<void(UpdateStep)> onStep) {
            return runUpdate(updates, std::move(info), std::move(onStep));
        },
        [self] {
            if (self)
                self->restartIntoNewVersion();
        },
        [self] {
            if (self)
                self->m_windows.close(WindowCoordinator::Window::update);
        });
    auto *view = new UpdateView(model);
    // The view owns the model, so the model is deleted with the window when the coordinator
    // forgets it.
    model->setParent(view);
    // A window opened without an offer checks at once, whether or not a check was asked for.
    if (!offering)
        model->startCheck();
    return view;
}

void UpdateController::runBackgroundCheck()
{
    using Window = WindowCoordinator::Window;
    if (m_stopped || m_windows.isOpen(Window::uninstall))
        return;
    // QCoro::connect ties the coroutine to this object with an empty continuation; any window
    // opening happens inside backgroundCheck.
    QCoro::connect(backgroundCheck(), this, [] {});
}

QCoro::Task<void> UpdateController::backgroundCheck()
{
    using Window = WindowCoordinator::Window;
    const QPointer<UpdateController> self(this);
    const QPointer<UpdateFlow> updates(&flow());
    const std::optional<UpdateInfo> offer = co_await updates->backgroundCheck();
    // During the await the controller may have been deleted or stopped, or the user may have
    // opened either window, so all of this is checked again before the offer is shown without the
    // focus.
    if (!self || !offer || self->m_stopped || self->m_windows.isOpen(Window::update)
        || self->m_windows.isOpen(Window::uninstall))
        co_return;
    self->m_windows.show(Window::update, WindowRequest{.offering = offer, .checkNow = false, .takeFocus = false});
}

void UpdateController::showKnownUpdate()
{
    if (m_stopped)
        return;
    // With no known update the menu action does nothing; the flow is made if it did not exist.
    if (const std::optional<UpdateInfo> known = flow().knownUpdate())
        m_windows.show(WindowCoordinator::Window::update, WindowRequest{.offering = known});
}

void UpdateController::restartIntoNewVersion()
{
    if (m_stopped)
        return;
    qCInfo(lcApp, "restarting into the new version");
    // The helper is started with this process's pid before m_terminate ends the app.
    SystemRelaunch::afterExit(QCoreApplication::applicationPid(), QString::fromLatin1(AppInfo::installedAppPath),
                              QStringLiteral("/usr/bin/open"));
    if (m_terminate)
        m_terminate();
}

void UpdateController::stop()
{
    m_stopped = true;
}

} // namespace kelvandrum
