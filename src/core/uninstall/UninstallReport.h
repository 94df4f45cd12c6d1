#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <optional>

// The records shared by the uninstaller, its system adapter and the uninstall window.
namespace kelvandrum {

enum class UninstallItem { loginItem, permissions, keys, leftovers, screenshots, app, settings };
const char *caseName(UninstallItem item);

struct UninstallFailure {
    UninstallItem item = UninstallItem::app;
    std::optional<QString> path;
    friend bool operator==(const UninstallFailure &, const UninstallFailure &) = default;
};

struct UninstallReport {
    QList<UninstallItem> removed;
    QList<UninstallFailure> failed;
    bool screenshotsKept = false;
    std::optional<QString> installerReceipt;
    friend bool operator==(const UninstallReport &, const UninstallReport &) = default;
};

class UninstallError final : public std::exception
{
public:
    enum class Case { couldNotRemove, refused, failed };
    static UninstallError couldNotRemove(QString path) { return UninstallError(Case::couldNotRemove, std::move(path)); }
    static UninstallError refused(QString path) { return UninstallError(Case::refused, std::move(path)); }
    static UninstallError failed() { return UninstallError(Case::failed, {}); }
    Case kind() const { return m_case; }
    // The path to show, for couldNotRemove and refused.
    std::optional<QString> path() const;
    const char *what() const noexcept override;
    // The case name, with the path in parentheses when the case has one.
    QString describe() const;
    friend bool operator==(const UninstallError &a, const UninstallError &b)
    {
        return a.m_case == b.m_case && a.m_path == b.m_path;
    }

private:
    UninstallError(Case c, QString path) : m_case(c), m_path(std::move(path)) {}
    Case m_case;
    QString m_path;
};

} // namespace kelvandrum
