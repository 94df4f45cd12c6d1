/*
 * Builds the settings window's texts that depend on a shortcut action, a shortcut's display text
 * or an AI service, by joining the fixed labels of SettingsText.h with the given parts.
 */
#include "settings/SettingsText.h"

namespace kelvandrum::SettingsText {

QString label(ShortcutAction action)
{
    // Any action other than getText, not only takeScreenshot, gets the Take screenshot label.
    return action == ShortcutAction::getText ? getTextLabel() : takeScreenshotLabel();
}

QString clearLabel(ShortcutAction action)
{
    // E.g. for getText this gives "Clear shortcut for Get text", used as the clear button's
    // accessible name and tooltip.
    return QStringLiteral("Clear shortcut for ") + label(action);
}

QString alreadySet(ShortcutAction action)
{
    return QStringLiteral("That shortcut is already set for ") + label(action) + QLatin1Char('.');
}

QString anotherAppUses(const QString &shortcutText)
{
    return QStringLiteral("Another app already uses ") + shortcutText + QStringLiteral(". Pick another shortcut.");
}

QString privacyCaption(AIService service)
{
    return QStringLiteral("Get text sends the screenshot to ") + AIServices::displayName(service)
        + QStringLiteral(". Your key stays on this computer.");
}

} // namespace kelvandrum::SettingsText
