#pragma once

#include "base/EnumText.h"
#include "base/Error.h"
#include "shots/ScreenshotError.h"

#include <QString>

#include <optional>
#include <string_view>

// Why a transfer between paired computers failed: the receiver's refusal codes, the error a send
// ends with.
namespace kelvandrum {

// Why the paired computer refused a transfer; its wire code travels in the answer's "reason".
enum class RefusalReason { notPaired, tooBig, notPNG, notText, saveFailed, unknown };
namespace RefusalReasons {
inline constexpr EnumText<RefusalReason> codes[] = {
    {RefusalReason::notPaired, "not-paired"}, {RefusalReason::tooBig, "too-big"},
    {RefusalReason::notPNG, "not-png"},       {RefusalReason::notText, "not-text"},
    {RefusalReason::saveFailed, "save-failed"}, {RefusalReason::unknown, "unknown"}};
inline constexpr EnumText<RefusalReason> descriptions[] = {
    {RefusalReason::notPaired, "not paired"}, {RefusalReason::tooBig, "too big"},
    {RefusalReason::notPNG, "not a PNG"},     {RefusalReason::notText, "not text"},
    {RefusalReason::saveFailed, "save failed"}, {RefusalReason::unknown, "unknown reason"}};

inline QString rawValue(RefusalReason reason) { return QString::fromLatin1(textOf(codes, reason)); } // the wire code
inline std::optional<RefusalReason> fromRawValue(const QString &raw) { return valueOf(codes, raw); }
// How a sender reads an answer's reason: missing, or a code outside the table, is unknown.
inline RefusalReason fromReason(const std::optional<QString> &reason)
{
    return reason ? fromRawValue(*reason).value_or(RefusalReason::unknown) : RefusalReason::unknown;
}
inline QString describe(RefusalReason reason) { return QString::fromLatin1(textOf(descriptions, reason)); }
} // namespace RefusalReasons

enum class TransferErrorCase { refused, notPaired, notFound, unreachable };

// The error a send to the paired computer ends with. `refused` carries the receiver's reason, and its
// description is "refused: " and the reason's.
class TransferError final : public Error<TransferError, TransferErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::refused, "refused"},
                                                   {Case::notPaired, "notPaired"},
                                                   {Case::notFound, "notFound"},
                                                   {Case::unreachable, "unreachable"}};
    static constexpr EnumText<Case> descriptions[] = {{Case::refused, "refused: "},
                                                      {Case::notPaired, "not paired"},
                                                      {Case::notFound, "not found"},
                                                      {Case::unreachable, "unreachable"}};

    // `refused` made this way carries the reason `unknown`.
    explicit TransferError(Case c) : TransferError(c, RefusalReason::unknown) {}
    static TransferError refused(RefusalReason reason) { return TransferError(Case::refused, reason); }
    RefusalReason reason() const { return m_reason; } // with `refused`; `unknown` for the others

private:
    TransferError(Case c, RefusalReason reason)
        : Error(c, c == Case::refused ? QString::fromLatin1(textOf(descriptions, c)) + RefusalReasons::describe(reason)
                                      : QString::fromLatin1(textOf(descriptions, c))),
          m_reason(c == Case::refused ? reason : RefusalReason::unknown)
    {
    }
    RefusalReason m_reason;
};

// A picture the receiver did not keep is answered with the matching refusal: the PNG check's error
// must carry the same wire codes and descriptions.
namespace RefusalReasons::detail {
constexpr bool same(ScreenshotError::Case c, RefusalReason reason)
{
    return std::string_view(textOf(ScreenshotError::reasons, c)) == std::string_view(textOf(codes, reason))
        && std::string_view(textOf(ScreenshotError::descriptions, c))
               == std::string_view(textOf(descriptions, reason));
}
static_assert(same(ScreenshotError::Case::notAPNG, RefusalReason::notPNG));
static_assert(same(ScreenshotError::Case::tooBig, RefusalReason::tooBig));
static_assert(same(ScreenshotError::Case::saveFailed, RefusalReason::saveFailed));
} // namespace RefusalReasons::detail

} // namespace kelvandrum
