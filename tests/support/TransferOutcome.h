#pragma once

#include "transfer/TransferError.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kelvandrum::test {

// How a send ended: none when it succeeded, else the transfer error it failed with. Any other
// exception passes through.
inline QCoro::Task<std::optional<TransferError>> sendOutcome(QCoro::Task<void> task)
{
    std::optional<TransferError> error;
    try {
        co_await std::move(task);
    } catch (const TransferError &e) {
        error = e;
    }
    co_return error;
}

} // namespace kelvandrum::test
