#pragma once

#include "base/Error.h"

namespace kelvandrum {

enum class PairingErrorCase { notSixDigits, noMacShowingCode, wrongCode, failed, cancelled };

// Why a pairing attempt did not end with a pairing. `cancelled` is a join stopped by its caller.
class PairingError final : public Error<PairingError, PairingErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::notSixDigits, "notSixDigits"},
                                                   {Case::noMacShowingCode, "noMacShowingCode"},
                                                   {Case::wrongCode, "wrongCode"},
                                                   {Case::failed, "failed"},
                                                   {Case::cancelled, "cancelled"}};
    static constexpr EnumText<Case> descriptions[] = {{Case::notSixDigits, "not six digits"},
                                                      {Case::noMacShowingCode, "no computer is showing a code"},
                                                      {Case::wrongCode, "wrong code"},
                                                      {Case::failed, "pairing did not finish"},
                                                      {Case::cancelled, "pairing was cancelled"}};
    explicit PairingError(Case c) : Error(c, QString::fromLatin1(textOf(descriptions, c))) {}
};

} // namespace kelvandrum
