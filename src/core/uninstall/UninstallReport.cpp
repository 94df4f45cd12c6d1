/*
 * Gives the text forms of uninstall items and errors: an item's case name, and an error's name
 * with its path in parentheses when it carries one.
 */
#include "uninstall/UninstallReport.h"

namespace kelvandrum {

const char *caseName(UninstallItem item)
{
    switch (item) {
    case UninstallItem::loginItem:
        return "loginItem";
    case UninstallItem::permissions:
        return "permissions";
    case UninstallItem::keys:
        return "keys";
    case UninstallItem::leftovers:
        return "leftovers";
    case UninstallItem::screenshots:
        return "screenshots";
    case UninstallItem::app:
        return "app";
    case UninstallItem::settings:
        return "settings";
    }
    // Reached only for a value outside the enumeration, which falls back to "app".
    return "app";
}

std::optional<QString> UninstallError::path() const
{
    // For failed the path is always none; the other cases give whatever was stored.
    if (m_case == Case::failed)
        return std::nullopt;
    return m_path;
}

const char *UninstallError::what() const noexcept
{
    switch (m_case) {
    case Case::couldNotRemove:
        return "couldNotRemove";
    case Case::refused:
        return "refused";
    case Case::failed:
        return "failed";
    }
    return "failed";
}

QString UninstallError::describe() const
{
    const QString name = QString::fromLatin1(what());
    // For example, couldNotRemove with "/a/b" gives "couldNotRemove(/a/b)", while failed gives
    // just "failed".
    if (const auto shown = path())
        return name + QLatin1Char('(') + *shown + QLatin1Char(')');
    return name;
}

} // namespace kelvandrum
