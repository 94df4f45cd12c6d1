#pragma once

#include "uninstall/UninstallReport.h"
#include "uninstall/UninstallSystem.h"

#include <optional>

namespace kelvandrum {

// Runs the uninstall once, step by step in a fixed order, through the system port: every step runs
// whatever happened to the ones before, and each failure becomes an entry of the report, which is
// kept. The settings are not a step: they go once, when the app quits after a run (`finish`), so a
// window can still show its report until then. Main thread; `run` blocks it for the whole
// uninstall. Logs under "uninstall".
class Uninstaller final
{
public:
    // The port is held, not owned; it outlives the uninstaller.
    explicit Uninstaller(UninstallSystem &system);
    Uninstaller(const Uninstaller &) = delete;
    Uninstaller &operator=(const Uninstaller &) = delete;

    // The first call runs every step and keeps its report; every later call gives that report and
    // touches nothing. Never throws.
    UninstallReport run(bool alsoScreenshots);
    // Wipes the settings once, and only after a run.
    void finish();

    const std::optional<UninstallReport> &report() const { return m_report; }
    bool finished() const { return m_finished; }

private:
    UninstallSystem &m_system;
    std::optional<UninstallReport> m_report;
    bool m_finished = false;
};

} // namespace kelvandrum
