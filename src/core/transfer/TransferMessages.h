#pragma once

#include "base/SentKind.h"
#include "transfer/TransferError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// The vocabulary of one transfer between paired computers.
namespace kelvandrum {

struct ScreenshotHeader {
    std::int64_t v = 1;
    QString kind; // kept as text: an unknown kind still decodes and is refused afterwards
    std::int64_t bytes = 0;
    QString from;

    QJsonObject toJson() const;
    // All four keys required with their JSON types; numbers must be whole and in range.
    static std::optional<ScreenshotHeader> fromJson(const QJsonObject &json);
    friend bool operator==(const ScreenshotHeader &, const ScreenshotHeader &) = default;
};

struct ScreenshotAnswer {
    bool ok = false;
    std::optional<QString> reason; // left out of the JSON when none; null reads as none

    QJsonObject toJson() const;
    static std::optional<ScreenshotAnswer> fromJson(const QJsonObject &json);
    friend bool operator==(const ScreenshotAnswer &, const ScreenshotAnswer &) = default;
};

} // namespace kelvandrum
