#pragma once

#include "uninstall/UninstallReport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace kelvandrum {

namespace UninstallStates {
struct Confirm {
    friend bool operator==(const Confirm &, const Confirm &) = default;
};
struct Working {
    friend bool operator==(const Working &, const Working &) = default;
};
struct Done {
    UninstallReport report;
    friend bool operator==(const Done &, const Done &) = default;
};
} // namespace UninstallStates

// The uninstall window's state: asking, running, or done with the report.
using UninstallState = std::variant<UninstallStates::Confirm, UninstallStates::Working, UninstallStates::Done>;

// One line under "Left for you:".
struct UninstallLeftLine {
    enum class Kind { normal, fail };
    QString text;
    Kind kind = Kind::normal;
    friend bool operator==(const UninstallLeftLine &, const UninstallLeftLine &) = default;
};

// The uninstall window's model: confirm, then one run of the uninstall, then its report and Quit.
// There is no way back and no retry. Main thread only; `changed` announces every change of the
// state or of the screenshots choice.
class UninstallViewModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool alsoScreenshots READ alsoScreenshots WRITE setAlsoScreenshots NOTIFY changed)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
public:
    using Run = std::function<UninstallReport(bool alsoScreenshots)>;

    UninstallViewModel(Run run, std::function<void()> cancel, std::function<void()> quit, QObject *parent = nullptr);
    // A model that shows a given state and does nothing: for looking at the view.
    UninstallViewModel(UninstallState previewState, bool alsoScreenshots, QObject *parent = nullptr);

    bool alsoScreenshots() const { return m_alsoScreenshots; }
    void setAlsoScreenshots(bool value);
    const UninstallState &state() const { return m_state; }
    bool isConfirming() const { return std::holds_alternative<UninstallStates::Confirm>(m_state); }
    bool isWorking() const { return std::holds_alternative<UninstallStates::Working>(m_state); }
    bool isDone() const { return std::holds_alternative<UninstallStates::Done>(m_state); }

    // The Uninstall button: from confirm only, shows working and runs the uninstall on the next
    // turn of the event loop, so the working state is on screen before the run blocks the thread.
    // The run gets the screenshots choice of this moment.
    void uninstall();
    // The Cancel button, Escape and the close button: only while confirming.
    void cancelTapped();
    // The Quit button and the close button: only once done.
    void quitTapped();

    QString windowTitle() const;
    QString removedText() const;
    std::optional<QString> keptText() const;
    // Once done, the steps this computer had nothing to do for, if any: no failure, no line to act on.
    std::optional<QString> notNeededText() const;
    QList<UninstallLeftLine> leftLines() const;

Q_SIGNALS:
    void changed();

private:
    void setState(UninstallState state);

    bool m_alsoScreenshots = false;
    UninstallState m_state;
    Run m_run;
    std::function<void()> m_cancel;
    std::function<void()> m_quit;
    bool m_frozen = false;
};

} // namespace kelvandrum
