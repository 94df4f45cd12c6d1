/*
 * Drives one uninstall through three states: it asks, then runs, then shows the report, and it
 * never goes back. Setters emit `changed` only when a value really changes. uninstall() switches
 * to Working and calls the run on the next event-loop turn, and the run's report becomes the Done
 * state. All the window's texts are read from that report. A preview model is frozen, so all three
 * actions do nothing.
 */
#include "uninstall/UninstallViewModel.h"

#include "uninstall/UninstallText.h"

#include <QThread>
#include <QTimer>

namespace kelvandrum {

// A default-constructed variant holds its first alternative, so a new model starts in Confirm.
UninstallViewModel::UninstallViewModel(Run run, std::function<void()> cancel, std::function<void()> quit,
                                       QObject *parent)
    : QObject(parent), m_run(std::move(run)), m_cancel(std::move(cancel)), m_quit(std::move(quit))
{
}

// No run and no callbacks: m_frozen makes every action return early.
UninstallViewModel::UninstallViewModel(UninstallState previewState, bool alsoScreenshots, QObject *parent)
    : QObject(parent), m_alsoScreenshots(alsoScreenshots), m_state(std::move(previewState)), m_frozen(true)
{
}

void UninstallViewModel::setAlsoScreenshots(bool value)
{
    // Writing the same value emits nothing, which ends the view's round trip of setChecked and
    // then toggled.
    if (m_alsoScreenshots == value)
        return;
    m_alsoScreenshots = value;
    Q_EMIT changed();
}

void UninstallViewModel::setState(UninstallState state)
{
    // Uses the states' defaulted ==, so a Done with an equal report emits nothing.
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT changed();
}

void UninstallViewModel::uninstall()
{
    // A second press while working, or after done, starts nothing.
    if (m_frozen || !isConfirming())
        return;
    // The choice is copied now, so a change after the press cannot reach the run.
    const bool alsoScreenshots = m_alsoScreenshots;
    setState(UninstallStates::Working{});
    // The model is the timer's context: a model gone by then runs nothing.
    QTimer::singleShot(0, this, [this, alsoScreenshots] {
        Q_ASSERT(QThread::currentThread() == thread());
        // The state might have changed before the timer fired; only a model still working runs.
        if (!isWorking())
            return;
        // m_run blocks this thread until it returns its report; the report becomes the Done state.
        setState(UninstallStates::Done{m_run(alsoScreenshots)});
    });
}

void UninstallViewModel::cancelTapped()
{
    // The cancel callback is optional and may be empty.
    if (!m_frozen && isConfirming() && m_cancel)
        m_cancel();
}

void UninstallViewModel::quitTapped()
{
    if (!m_frozen && isDone() && m_quit)
        m_quit();
}

QString UninstallViewModel::windowTitle() const
{
    // The working state keeps the confirm title.
    return isDone() ? UninstallText::doneTitle() : UninstallText::confirmTitle();
}

QString UninstallViewModel::removedText() const
{
    if (const auto *done = std::get_if<UninstallStates::Done>(&m_state))
        return UninstallText::removedText(done->report);
    // An empty string outside Done.
    return {};
}

std::optional<QString> UninstallViewModel::keptText() const
{
    if (const auto *done = std::get_if<UninstallStates::Done>(&m_state); done && done->report.screenshotsKept)
        return UninstallText::screenshotsKept();
    return std::nullopt;
}

std::optional<QString> UninstallViewModel::notNeededText() const
{
    if (const auto *done = std::get_if<UninstallStates::Done>(&m_state); done && !done->report.notNeeded.isEmpty())
        return UninstallText::notNeededText(done->report.notNeeded);
    return std::nullopt;
}

QList<UninstallLeftLine> UninstallViewModel::leftLines() const
{
    const auto *done = std::get_if<UninstallStates::Done>(&m_state);
    if (!done)
        return {};
    // The system settings line is always first; after it come the receipt, the program files and
    // the failures, in that order. For example, a report with a receipt and one failed
    // non-settings step gives three lines, the last of them a fail line.
    QList<UninstallLeftLine> lines = {{UninstallText::systemSettingsLine(), UninstallLeftLine::Kind::normal}};
    if (done->report.installerReceipt)
        lines.append({UninstallText::receiptLine(*done->report.installerReceipt), UninstallLeftLine::Kind::normal});
    // A program that is no app bundle: its files are left to whoever installed them.
    if (done->report.notNeeded.contains(UninstallItem::app))
        lines.append({UninstallText::programFilesLine(), UninstallLeftLine::Kind::normal});
    // Failures keep the report's order.
    for (const UninstallFailure &failure : done->report.failed) {
        // The settings go at quit: a settings failure never makes a line here.
        if (failure.item != UninstallItem::settings)
            lines.append({UninstallText::failureLine(failure), UninstallLeftLine::Kind::fail});
    }
    return lines;
}

} // namespace kelvandrum
