#pragma once

#include <QString>

#include <optional>

// The one reader of XML property lists: the uninstall checks a bundle's identifier with it and the
// update reads the installed version. Only a string of the top dictionary is ever wanted.
namespace kelvandrum::PropertyList {

// A bundle's Info.plist is a few kilobytes; a file far larger is not one.
inline constexpr qint64 maxBytes = 1024 * 1024;

// The string under `key` in the top dictionary (plist > dict) of the XML property list
// `bundlePath`/Contents/Info.plist. None when `bundlePath` is no folder; when the file is missing,
// unreadable, larger than maxBytes or no well-formed XML property list; when it lacks the key or
// holds something else than a string right after it. A key of a nested dictionary does not count.
std::optional<QString> bundleString(const QString &bundlePath, const QString &key);

} // namespace kelvandrum::PropertyList
