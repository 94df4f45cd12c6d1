#pragma once

#include "base/SentKind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

// The vocabulary of one transfer between paired computers.
namespace kelvandrum {

enum class RefusalReason { notPaired, tooBig, notPNG, notText, saveFailed, unknown };
namespace RefusalReasons {
QString rawValue(RefusalReason reason);                    // the wire code
std::optional<RefusalReason> fromRawValue(const QString &raw);
RefusalReason fromReason(const std::optional<QString> &reason); // missing or unknown code: unknown
QString describe(RefusalReason reason);
} // namespace RefusalReasons

class TransferError final : public std::exception
{
public:
    enum class Case { refused, notPaired, notFound, unreachable };
    explicit TransferError(Case c) : m_case(c) {}
    static TransferError refused(RefusalReason reason) { return TransferError(Case::refused, reason); }
    Case kind() const { return m_case; }
    RefusalReason reason() const { return m_reason; } // with `refused`
    QString describe() const;
    const char *what() const noexcept override;
    friend bool operator==(const TransferError &a, const TransferError &b)
    {
        return a.m_case == b.m_case && (a.m_case != Case::refused || a.m_reason == b.m_reason);
    }

private:
    TransferError(Case c, RefusalReason r) : m_case(c), m_reason(r) {}
    Case m_case;
    RefusalReason m_reason = RefusalReason::unknown;
};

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

class ScreenshotError final : public std::exception
{
public:
    enum class Case { notAPNG, tooBig, saveFailed };
    explicit ScreenshotError(Case c) : m_case(c) {}
    Case kind() const { return m_case; }
    QString reason() const; // equals the matching RefusalReason wire code
    QString describe() const;
    const char *what() const noexcept override;
    friend bool operator==(const ScreenshotError &a, const ScreenshotError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace kelvandrum
