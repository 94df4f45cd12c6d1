#pragma once

#include "text/TextReadError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace kelvandrum::AIReply {

// How deep the text search goes into nested JSON; deeper values give nothing.
inline constexpr int maxSearchDepth = 64;

// The trimmed text of a reply body with its HTTP status, from whichever known shape it has;
// fails with TextReadError. Plain code with no event loop, so that it can be fed any bytes.
QString textFromReply(const QByteArray &body, int status);

// Every text under a "text" or "output_text" key, object keys in ascending order.
QStringList textValues(const QJsonValue &value);

} // namespace kelvandrum::AIReply
