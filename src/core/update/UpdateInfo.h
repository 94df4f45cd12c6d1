#pragma once

#include "base/AppVersion.h"
#include "base/EnumText.h"
#include "base/Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

// The records that the update ports carry.
namespace kelvandrum {

// One update offered by the feed. Equality compares the version by its parts.
struct UpdateInfo {
    AppVersion version;
    QString sha256;
    std::int64_t size = 0;

    // The feed reader: one JSON object with "version" (a version text), "sha256" (64 lower-case
    // hexadecimal digits) and "size" (a whole number from 1 to the installer limit); other keys are
    // ignored. None for anything else.
    static std::optional<UpdateInfo> fromFeed(const QByteArray &data);

    // "Kelvandrum-" + the version's text as the feed wrote it + ".pkg".
    QString installerName() const;
    friend bool operator==(const UpdateInfo &, const UpdateInfo &) = default;
};

enum class UpdateCheckFailure { noAnswer, unreadable };

// What a check of the feed gives. Each result is a variant of one record per case, so a payload
// exists exactly with the case that carries it.
namespace UpdateCheckResults {
struct Available {
    UpdateInfo info;
    friend bool operator==(const Available &, const Available &) = default;
};
struct Failed {
    UpdateCheckFailure failure = UpdateCheckFailure::noAnswer;
    friend bool operator==(const Failed &, const Failed &) = default;
};
struct UpToDate {
    friend bool operator==(const UpToDate &, const UpToDate &) = default;
};
} // namespace UpdateCheckResults
using UpdateCheckResult =
    std::variant<UpdateCheckResults::Available, UpdateCheckResults::Failed, UpdateCheckResults::UpToDate>;

enum class UpdateDownloadFailureCase { noAnswer, notAsPromised };

// The download's error; no description of its own, so it prints its case name.
class UpdateDownloadFailure final : public Error<UpdateDownloadFailure, UpdateDownloadFailureCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::noAnswer, "noAnswer"}, {Case::notAsPromised, "notAsPromised"}};
    explicit UpdateDownloadFailure(Case c) : Error(c) {}
};

enum class InstallerCheckResult { ok, notSigned, notNotarized, wrongVersion };

// The progress an update reports.
namespace UpdateSteps {
struct Downloading {
    double fraction = 0; // 0 to 1
    friend bool operator==(const Downloading &, const Downloading &) = default;
};
struct Checking {
    friend bool operator==(const Checking &, const Checking &) = default;
};
struct Installing {
    friend bool operator==(const Installing &, const Installing &) = default;
};
} // namespace UpdateSteps
using UpdateStep = std::variant<UpdateSteps::Downloading, UpdateSteps::Checking, UpdateSteps::Installing>;

enum class UpdateFailureKind { download, safetyCheck, install };

// The outcome of an update.
namespace UpdateResults {
struct Failed {
    UpdateFailureKind failure = UpdateFailureKind::download;
    friend bool operator==(const Failed &, const Failed &) = default;
};
struct Installed {
    friend bool operator==(const Installed &, const Installed &) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled &, const Cancelled &) = default;
};
struct Busy {
    friend bool operator==(const Busy &, const Busy &) = default;
};
} // namespace UpdateResults
using UpdateResult = std::variant<UpdateResults::Failed, UpdateResults::Installed, UpdateResults::Cancelled,
                                  UpdateResults::Busy>;

// The outcome of a check the user asked for.
namespace ManualCheckResults {
struct Available {
    UpdateInfo info;
    friend bool operator==(const Available &, const Available &) = default;
};
struct UpToDate {
    QString runningVersion;
    friend bool operator==(const UpToDate &, const UpToDate &) = default;
};
struct CouldNotCheck {
    friend bool operator==(const CouldNotCheck &, const CouldNotCheck &) = default;
};
} // namespace ManualCheckResults
using ManualCheckResult =
    std::variant<ManualCheckResults::Available, ManualCheckResults::UpToDate, ManualCheckResults::CouldNotCheck>;

} // namespace kelvandrum
