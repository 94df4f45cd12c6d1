#pragma once

#include "base/Error.h"

#include <QString>

namespace kelvandrum {

enum class TrashErrorCase { failed };

// The system's refusal to move an item to the Trash; describe() is the system's message.
class TrashError final : public Error<TrashError, TrashErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::failed, "failed"}};
    explicit TrashError(QString message) : Error(Case::failed, std::move(message)) {}
};

// Moves the item at `path` to the user's freedesktop trash (the history's pictures, and the
// uninstall's folders); throws TrashError with the system's message.
void moveToSystemTrash(const QString &path);

} // namespace kelvandrum
