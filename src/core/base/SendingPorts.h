#pragma once

#include "base/SentKind.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

// Where a taken screenshot goes after the clipboard: the paired computer and the history.
namespace kelvandrum {

class ScreenshotSending
{
public:
    virtual ~ScreenshotSending() = default;
    // Fails with TransferError.
    virtual QCoro::Task<void> send(QByteArray payload, SentKind kind) = 0;
};

class HistoryKeeping
{
public:
    virtual ~HistoryKeeping() = default;
    // Awaited on the main thread; the work goes where the keeper puts it. Logs and swallows its
    // own errors.
    virtual QCoro::Task<void> keep(QByteArray png) = 0;
};

} // namespace kelvandrum
