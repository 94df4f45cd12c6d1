#pragma once

#include "FakePorts.h"
#include "TestAsync.h"
#include "pairing/PairingError.h"
#include "pairing/PairingHosting.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <variant>

// A host and a joiner for the pairing window's tests: each waits at a gate the test opens, then
// answers as scripted, and records what the window asked of it.
namespace kelvandrum::test {

class FakeHost final : public PairingHosting
{
public:
    QCoro::Task<QString> start() override
    {
        ++starts;
        co_await gate.pass();
        if (failStart)
            throw PairingError(PairingError::Case::failed);
        co_return QString(code); // a copy: QCoro moves from what co_return names
    }
    // Like the real host: an unended host reports `cancelled` from inside this call.
    void cancel() override
    {
        ++cancels;
        if (!ended) {
            ended = true;
            if (report)
                report(PairingHostStates::Cancelled{});
        }
    }
    void end(PairingHostState state)
    {
        ended = true;
        report(std::move(state));
    }

    std::function<void(PairingHostState)> report;
    Gate gate{false};
    QString code = QStringLiteral("123456");
    bool failStart = false;
    bool ended = false;
    int starts = 0;
    int cancels = 0;
};

class FakeJoiner final : public PairingJoining
{
public:
    QCoro::Task<PairedMac> join(QString code) override
    {
        codes.append(code);
        const int run = cancels;
        co_await gate.pass();
        if (cancels != run)
            throw PairingError(PairingError::Case::cancelled);
        if (const auto *mac = std::get_if<PairedMac>(&outcome))
            co_return PairedMac(*mac);
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    }
    void cancel() override { ++cancels; }
    void abandon() override { ++cancels; }

    Gate gate{false};
    std::variant<PairedMac, std::exception_ptr> outcome = PairedMac{QStringLiteral("ID-B"), QStringLiteral("Side B")};
    QStringList codes;
    int cancels = 0;
};

} // namespace kelvandrum::test
