#pragma once

#include "base/Error.h"

namespace kelvandrum {

enum class PairingErrorCase { notSixDigits, noMacShowingCode, wrongCode, failed, cancelled, cannotSave };

// Why a pairing attempt did not end with a pairing. `cancelled` is a join stopped by its caller;
// `cannotSave` one that did not start because its settings file or keyring could not keep it.
class PairingError final : public Error<PairingError, PairingErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::notSixDigits, "notSixDigits"},
                                                   {Case::noMacShowingCode, "noMacShowingCode"},
                                                   {Case::wrongCode, "wrongCode"},
                                                   {Case::failed, "failed"},
                                                   {Case::cancelled, "cancelled"},
                                                   {Case::cannotSave, "cannotSave"}};
    static constexpr EnumText<Case> descriptions[] = {{Case::notSixDigits, "not six digits"},
                                                      {Case::noMacShowingCode, "no computer is showing a code"},
                                                      {Case::wrongCode, "wrong code"},
                                                      {Case::failed, "pairing did not finish"},
                                                      {Case::cancelled, "pairing was cancelled"},
                                                      {Case::cannotSave, "this computer cannot save a pairing"}};
    explicit PairingError(Case c) : Error(c, QString::fromLatin1(textOf(descriptions, c))) {}
};

} // namespace kelvandrum
