#pragma once

#include "base/EnumText.h"
#include "base/Error.h"

#include <QList>
#include <QString>

#include <optional>

// The records shared by the uninstaller, its system adapter and the uninstall window.
namespace kelvandrum {

enum class UninstallItem { loginItem, permissions, keys, leftovers, screenshots, app, settings };
namespace UninstallItems {
inline constexpr EnumText<UninstallItem> caseNames[] = {
    {UninstallItem::loginItem, "loginItem"}, {UninstallItem::permissions, "permissions"},
    {UninstallItem::keys, "keys"},           {UninstallItem::leftovers, "leftovers"},
    {UninstallItem::screenshots, "screenshots"}, {UninstallItem::app, "app"},
    {UninstallItem::settings, "settings"}};
} // namespace UninstallItems
inline const char *caseName(UninstallItem item) { return textOf(UninstallItems::caseNames, item); }

struct UninstallFailure {
    UninstallItem item = UninstallItem::app;
    std::optional<QString> path;
    friend bool operator==(const UninstallFailure &, const UninstallFailure &) = default;
};

struct UninstallReport {
    QList<UninstallItem> removed;
    QList<UninstallFailure> failed;
    // Steps this system has nothing to do for (no such permission, no app bundle): neither removed
    // nor failed.
    QList<UninstallItem> notNeeded;
    bool screenshotsKept = false;
    std::optional<QString> installerReceipt;
    friend bool operator==(const UninstallReport &, const UninstallReport &) = default;
};

enum class UninstallErrorCase { couldNotRemove, refused, failed, notNeeded };

// A step of the uninstall that did not happen. couldNotRemove and refused carry the path to show;
// the description is the case name with that path in parentheses. notNeeded is no failure: the step
// has nothing to act on here, and the uninstaller reports it apart.
class UninstallError final : public Error<UninstallError, UninstallErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::couldNotRemove, "couldNotRemove"}, {Case::refused, "refused"}, {Case::failed, "failed"},
        {Case::notNeeded, "notNeeded"}};

    static UninstallError couldNotRemove(QString path) { return UninstallError(Case::couldNotRemove, std::move(path)); }
    static UninstallError refused(QString path) { return UninstallError(Case::refused, std::move(path)); }
    static UninstallError failed() { return UninstallError(Case::failed, std::nullopt); }
    static UninstallError notNeeded() { return UninstallError(Case::notNeeded, std::nullopt); }

    // The path to show, for couldNotRemove and refused.
    const std::optional<QString> &path() const { return m_path; }

private:
    UninstallError(Case c, std::optional<QString> path)
        : Error(c, path ? QString::fromLatin1(caseName(c)) + QLatin1Char('(') + *path + QLatin1Char(')')
                        : QString::fromLatin1(caseName(c))),
          m_path(std::move(path))
    {
    }
    std::optional<QString> m_path;
};

} // namespace kelvandrum
