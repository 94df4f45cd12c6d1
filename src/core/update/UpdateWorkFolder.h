#pragma once

#include <QString>

#include <optional>

// The private folders in which an update downloads, expands and checks a package: named the
// prefix followed by an upper-case UUID, mode 0700. Only folders of exactly that form are removed.
namespace kelvandrum::UpdateWorkFolder {

inline constexpr char prefix[] = "com.ostravelmund.kelvandrum.update.";

// A new work folder directly inside `base`; none when it cannot be made (the reason is in errno).
std::optional<QString> make(const QString &base);
// Removes the folder and everything in it when it is a work folder (not a link); else nothing.
void remove(const QString &folder);
// Removes every work folder directly inside `base`; ignores every error.
void removeStale(const QString &base);
// Whether a name has the work-folder form (the prefix and a canonical upper-case UUID).
bool isWorkFolderName(const QString &name);

} // namespace kelvandrum::UpdateWorkFolder
