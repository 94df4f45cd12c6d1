#pragma once

#include "base/EnumText.h"
#include "base/Error.h"

#include <QString>

#include <optional>

// Why a transfer between paired computers failed: the receiver's refusal codes, the error a send
// ends with and the error of the PNG check and the received store.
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

enum class ScreenshotErrorCase { notAPNG, tooBig, saveFailed };

// The PNG check's and the received store's error. Its reason is the wire code of the matching
// refusal, which is how the receiver answers a picture it did not keep.
class ScreenshotError final : public Error<ScreenshotError, ScreenshotErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::notAPNG, "notAPNG"}, {Case::tooBig, "tooBig"}, {Case::saveFailed, "saveFailed"}};
    // Each case's text is the matching refusal's: its wire code as reason(), its description.
    static constexpr EnumText<Case> reasons[] = {
        {Case::notAPNG, textOf(RefusalReasons::codes, RefusalReason::notPNG)},
        {Case::tooBig, textOf(RefusalReasons::codes, RefusalReason::tooBig)},
        {Case::saveFailed, textOf(RefusalReasons::codes, RefusalReason::saveFailed)}};
    static constexpr EnumText<Case> descriptions[] = {
        {Case::notAPNG, textOf(RefusalReasons::descriptions, RefusalReason::notPNG)},
        {Case::tooBig, textOf(RefusalReasons::descriptions, RefusalReason::tooBig)},
        {Case::saveFailed, textOf(RefusalReasons::descriptions, RefusalReason::saveFailed)}};

    explicit ScreenshotError(Case c) : Error(c, QString::fromLatin1(textOf(descriptions, c))) {}
    QString reason() const { return QString::fromLatin1(textOf(reasons, kind())); }
};

} // namespace kelvandrum
