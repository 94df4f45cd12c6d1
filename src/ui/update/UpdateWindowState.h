/*
 * Lists the update window's states as a std::variant of small records, each with a defaulted
 * equality. The model can therefore compare whole states with one == and emit a change only when
 * the case or its payload differs. Records without a payload are equal whenever their case
 * matches.
 */
#pragma once

#include "update/UpdateInfo.h"

#include <QString>

#include <variant>

namespace kelvandrum {

// What the update window shows: one record per case, so a payload exists only with its case.
namespace UpdateWindowStates {
struct UpToDate {
    QString running; // the running version's text as the check reported it
    friend bool operator==(const UpToDate &, const UpToDate &) = default;
};
struct Ready {
    QString running;
    QString newVersion;
    friend bool operator==(const Ready &, const Ready &) = default;
};
struct Downloading {
    // Download progress as reported by the update step. Values are compared exactly, so each new
    // fraction counts as a change.
    double fraction = 0;
    friend bool operator==(const Downloading &, const Downloading &) = default;
};
struct Failed {
    // A default-built Failed reads as a download failure.
    UpdateFailureKind kind = UpdateFailureKind::download;
    friend bool operator==(const Failed &, const Failed &) = default;
};
struct CheckingForUpdates {
    friend bool operator==(const CheckingForUpdates &, const CheckingForUpdates &) = default;
};
struct CouldNotCheck {
    friend bool operator==(const CouldNotCheck &, const CouldNotCheck &) = default;
};
struct Checking {
    friend bool operator==(const Checking &, const Checking &) = default;
};
struct Installing {
    friend bool operator==(const Installing &, const Installing &) = default;
};
struct Restarting {
    friend bool operator==(const Restarting &, const Restarting &) = default;
};
} // namespace UpdateWindowStates

using UpdateWindowState =
    std::variant<UpdateWindowStates::UpToDate, UpdateWindowStates::Ready, UpdateWindowStates::Downloading,
                 UpdateWindowStates::Failed, UpdateWindowStates::CheckingForUpdates,
                 UpdateWindowStates::CouldNotCheck, UpdateWindowStates::Checking, UpdateWindowStates::Installing,
                 UpdateWindowStates::Restarting>;

} // namespace kelvandrum
