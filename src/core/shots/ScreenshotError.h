#pragma once

#include "base/EnumText.h"
#include "base/Error.h"

#include <QString>

namespace kelvandrum {

enum class ScreenshotErrorCase { notAPNG, tooBig, saveFailed };

// The PNG check's and the received store's error. Its reason is the wire code of the matching
// refusal, which is how the receiver answers a picture it did not keep (transfer/TransferError.h
// checks at compile time that both tables agree).
class ScreenshotError final : public Error<ScreenshotError, ScreenshotErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {
        {Case::notAPNG, "notAPNG"}, {Case::tooBig, "tooBig"}, {Case::saveFailed, "saveFailed"}};
    static constexpr EnumText<Case> reasons[] = {
        {Case::notAPNG, "not-png"}, {Case::tooBig, "too-big"}, {Case::saveFailed, "save-failed"}};
    static constexpr EnumText<Case> descriptions[] = {
        {Case::notAPNG, "not a PNG"}, {Case::tooBig, "too big"}, {Case::saveFailed, "save failed"}};

    explicit ScreenshotError(Case c) : Error(c, QString::fromLatin1(textOf(descriptions, c))) {}
    QString reason() const { return QString::fromLatin1(textOf(reasons, kind())); }
};

} // namespace kelvandrum
