#pragma once

#include "base/Error.h"

namespace kelvandrum {

enum class SecureChannelErrorCase { unreachable, handshakeFailed, timedOut, frameTooBig, closed, badFrame };

// The error of the frames and of the whole secure channel. It carries no description: a printed
// one shows its case name.
class SecureChannelError final : public Error<SecureChannelError, SecureChannelErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::unreachable, "unreachable"}, {Case::handshakeFailed, "handshakeFailed"},
        {Case::timedOut, "timedOut"},       {Case::frameTooBig, "frameTooBig"},
        {Case::closed, "closed"},           {Case::badFrame, "badFrame"},
    };
    explicit SecureChannelError(Case c) : Error(c) {}
};

} // namespace kelvandrum
