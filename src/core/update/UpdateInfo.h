#pragma once

#include "base/AppVersion.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

// The records that the update ports carry.
namespace kelvandrum {

// One update offered by the feed. Equality compares the version by its parts.
struct UpdateInfo {
    AppVersion version;
    QString sha256;
    std::int64_t size = 0;

    // "Kelvandrum-" + the version's text as the feed wrote it + ".pkg".
    QString installerName() const;
    friend bool operator==(const UpdateInfo &, const UpdateInfo &) = default;
};

enum class UpdateCheckFailure { noAnswer, unreadable };

struct UpdateCheckResult {
    enum class Kind { available, failed, upToDate };
    Kind kind = Kind::upToDate;
    std::optional<UpdateInfo> info;          // with `available`
    UpdateCheckFailure failure = UpdateCheckFailure::noAnswer; // with `failed`

    static UpdateCheckResult available(UpdateInfo info) { return {Kind::available, std::move(info), {}}; }
    static UpdateCheckResult failed(UpdateCheckFailure why) { return {Kind::failed, std::nullopt, why}; }
    static UpdateCheckResult upToDate() { return {Kind::upToDate, std::nullopt, {}}; }
    friend bool operator==(const UpdateCheckResult &a, const UpdateCheckResult &b)
    {
        if (a.kind != b.kind)
            return false;
        if (a.kind == Kind::available)
            return a.info == b.info;
        if (a.kind == Kind::failed)
            return a.failure == b.failure;
        return true;
    }
};

class UpdateDownloadFailure final : public std::exception
{
public:
    enum class Case { noAnswer, notAsPromised };
    explicit UpdateDownloadFailure(Case c) : m_case(c) {}
    Case kind() const { return m_case; }
    const char *what() const noexcept override;
    friend bool operator==(const UpdateDownloadFailure &a, const UpdateDownloadFailure &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

enum class InstallerCheckResult { ok, notSigned, notNotarized, wrongVersion };

struct UpdateStep {
    enum class Kind { downloading, checking, installing };
    Kind kind = Kind::checking;
    double fraction = 0; // with `downloading`, 0 to 1
    friend bool operator==(const UpdateStep &, const UpdateStep &) = default;
};

enum class UpdateFailureKind { download, safetyCheck, install };

struct UpdateResult {
    enum class Kind { failed, installed, cancelled, busy };
    Kind kind = Kind::failed;
    UpdateFailureKind failure = UpdateFailureKind::download; // with `failed`
    friend bool operator==(const UpdateResult &a, const UpdateResult &b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.failure == b.failure);
    }
};

struct ManualCheckResult {
    enum class Kind { available, upToDate, couldNotCheck };
    Kind kind = Kind::couldNotCheck;
    std::optional<UpdateInfo> info; // with `available`
    QString runningVersion;         // with `upToDate`
    friend bool operator==(const ManualCheckResult &, const ManualCheckResult &) = default;
};

} // namespace kelvandrum
