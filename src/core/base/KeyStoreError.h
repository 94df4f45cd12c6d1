#pragma once

#include "base/Error.h"

namespace kelvandrum {

enum class KeyStoreErrorCase { saveFailed, readFailed, deleteFailed };

// A key-store failure, carrying the store's status code (for the Secret Service: the code of the
// GError that libsecret gave, or -1 when it failed without one). Its description is the case name
// and the status, "readFailed (2)"; callers that tell the user about it use their own texts.
class KeyStoreError final : public Error<KeyStoreError, KeyStoreErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::saveFailed, "saveFailed"},
        {Case::readFailed, "readFailed"},
        {Case::deleteFailed, "deleteFailed"},
    };

    KeyStoreError(Case c, int status)
        : Error(c, QStringLiteral("%1 (%2)").arg(QLatin1String(caseName(c))).arg(status)), m_status(status)
    {
    }
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace kelvandrum
