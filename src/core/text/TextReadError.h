#pragma once

#include "base/Error.h"

#include <QString>

#include <utility>

namespace kelvandrum {

enum class TextReadErrorCase { service, noKey, tooBig, keyRejected, noAnswer, unreadableReply };

// Why reading text failed. No texts of its own: the send flow picks a notice by case. A service
// error carries the service's message as its description.
class TextReadError final : public Error<TextReadError, TextReadErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::service, "service"},         {Case::noKey, "noKey"},
        {Case::tooBig, "tooBig"},           {Case::keyRejected, "keyRejected"},
        {Case::noAnswer, "noAnswer"},       {Case::unreadableReply, "unreadableReply"},
    };

    explicit TextReadError(Case c) : Error(c) {}
    static TextReadError service(QString message) { return TextReadError(Case::service, std::move(message)); }

    // The service's message; empty for every other case.
    QString message() const { return kind() == Case::service ? describe() : QString(); }

private:
    TextReadError(Case c, QString message) : Error(c, std::move(message)) {}
};

} // namespace kelvandrum
