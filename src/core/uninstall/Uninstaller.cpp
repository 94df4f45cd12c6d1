/*
 * Runs the uninstall steps through the system port and sorts each step's outcome into removed, not
 * needed or failed, in a report kept for later calls. The settings wipe in finish is separate from
 * these steps. A caught error is inspected by rethrowing it: first to see whether it marks the
 * step not needed, then to get a path and a text for the report and the log.
 */
#include "uninstall/Uninstaller.h"

#include "base/Log.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace kelvandrum {

namespace {

// What a failed step records and logs: the path of an error that names one, and a description.
std::pair<std::optional<QString>, QString> failureOf(std::exception_ptr raised)
{
    // UninstallError is caught first so its path is kept. Any other thrown value, even one that is
    // not a std::exception, still yields a text.
    try {
        std::rethrow_exception(raised);
    } catch (const UninstallError &error) {
        return {error.path(), error.describe()};
    } catch (const std::exception &error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    } catch (...) {
        return {std::nullopt, QStringLiteral("unknown error")};
    }
}

// Whether the step said it has nothing to do here.
bool notNeeded(std::exception_ptr raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const UninstallError &error) {
        // Only the notNeeded case counts; couldNotRemove, refused and failed go on to the failure
        // record.
        return error.kind() == UninstallErrorCase::notNeeded;
    } catch (...) {
        return false;
    }
}

} // namespace

Uninstaller::Uninstaller(UninstallSystem &system) : m_system(system) {}

UninstallReport Uninstaller::run(bool alsoScreenshots)
{
    // A second call returns the first report without calling the port again, so its
    // alsoScreenshots argument has no effect.
    if (m_report)
        return *m_report;
    qCInfo(lcUninstall, "uninstall started, screenshots %s", alsoScreenshots ? "trashed" : "kept");
    m_system.stopWork();
    qCInfo(lcUninstall, "work stopped");
    // Asked before any step, so before the app itself moves.
    const std::optional<QString> receipt = m_system.installerReceipt();
    qCInfo(lcUninstall, "%s", receipt ? "installer receipt present" : "no installer receipt");

    UninstallSystem &s = m_system;
    // The lambdas hold the port by reference. The list order is the order of the report's entries,
    // with screenshots placed before the app step when they are asked for.
    QList<std::pair<UninstallItem, std::function<void()>>> steps = {
        {UninstallItem::loginItem, [&s] { s.turnOffLoginItem(); }},
        {UninstallItem::permissions, [&s] { s.resetPermissions(); }},
        {UninstallItem::keys, [&s] { s.deleteKeys(); }},
        {UninstallItem::leftovers, [&s] { s.deleteLeftovers(); }},
    };
    if (alsoScreenshots)
        steps.append({UninstallItem::screenshots, [&s] { s.trashScreenshots(); }});
    steps.append({UninstallItem::app, [&s] { s.trashApp(); }});

    UninstallReport report;
    for (const auto &[item, operation] : steps) {
        std::exception_ptr raised;
        try {
            // Every exception is caught here, so a throwing step never stops the steps after it.
            operation();
        } catch (...) {
            raised = std::current_exception();
        }
        if (!raised) {
            report.removed.append(item);
            qCInfo(lcUninstall, "%s removed", caseName(item));
            continue;
        }
        if (notNeeded(raised)) {
            report.notNeeded.append(item);
            qCInfo(lcUninstall, "%s not needed here", caseName(item));
            continue;
        }
        const auto [path, description] = failureOf(raised);
        report.failed.append(UninstallFailure{item, path});
        qCCritical(lcUninstall, "%s failed: %s", caseName(item), qUtf8Printable(description));
    }
    // True unless trashing was asked for and did not fail. With alsoScreenshots true and
    // trashScreenshots throwing couldNotRemove, the failed list holds screenshots and this is
    // true; a notNeeded outcome leaves it false.
    report.screenshotsKept = !alsoScreenshots
        || std::any_of(report.failed.cbegin(), report.failed.cend(),
                       [](const UninstallFailure &f) { return f.item == UninstallItem::screenshots; });
    report.installerReceipt = receipt;
    m_report = report;
    qCInfo(lcUninstall, "uninstall finished, %ld removed, %ld failed", long(report.removed.size()),
           long(report.failed.size()));
    return report;
}

void Uninstaller::finish()
{
    // Without a report nothing runs, so a call to finish before run does nothing and still allows
    // a later call.
    if (!m_report || m_finished)
        return;
    // Set before the wipe: a wipe that fails is not tried again.
    m_finished = true;
    std::exception_ptr raised;
    try {
        m_system.wipeSettings();
    } catch (...) {
        raised = std::current_exception();
    }
    if (!raised)
        qCInfo(lcUninstall, "settings wiped");
    else
        qCCritical(lcUninstall, "settings not wiped: %s", qUtf8Printable(failureOf(raised).second));
}

} // namespace kelvandrum
