/*
 * Implements the update check as a coroutine that streams the feed, collects the body up to the
 * feed limit, parses it and compares its version with the running one. The network is held through
 * a QPointer and copied into the frame, so a network object destroyed before the check gives
 * noAnswer instead of a dangling access. Each path leaves the read loop with a result and ends in
 * one log line that carries the elapsed seconds.
 */
#include "update/UpdateChecker.h"

#include "base/AppInfo.h"
#include "base/EnumText.h"
#include "base/Log.h"
#include "update/UpdateNetwork.h"

#include <QElapsedTimer>

namespace kelvandrum {

namespace {

// The names used in the failure log line; textOf looks a case up in this table.
constexpr EnumText<UpdateCheckFailure> failureNames[] = {{UpdateCheckFailure::noAnswer, "noAnswer"},
                                                         {UpdateCheckFailure::unreadable, "unreadable"}};

UpdateCheckResult failed(UpdateCheckFailure failure)
{
    return UpdateCheckResults::Failed{failure};
}

} // namespace

const char *caseName(UpdateCheckFailure failure)
{
    return textOf(failureNames, failure);
}

UpdateChecker::UpdateChecker(UpdateNetwork &network, AppVersion runningVersion)
    : m_network(&network), m_runningVersion(std::move(runningVersion))
{
}

QCoro::Task<UpdateCheckResult> UpdateChecker::check()
{
    // Copied before the first suspension: the frame never reads the checker afterwards.
    const QPointer<UpdateNetwork> network = m_network;
    const AppVersion running = m_runningVersion;
    QElapsedTimer clock;
    clock.start();

    // Starts as noAnswer, so a missing network, a missing address, a refused stream and a failed
    // piece all end with it and need no assignment of their own.
    UpdateCheckResult result = failed(UpdateCheckFailure::noAnswer);
    const std::optional<QUrl> url =
        network ? network->address(QString::fromLatin1(AppInfo::updateVersionFileName)) : std::nullopt;
    if (url) {
        const std::int64_t maxBytes = network->limits().maxFeedBytes;
        UpdateStream stream(*network, *url, running, network->limits().checkIdleTimeout);
        if (co_await stream.accepted()) {
            QByteArray body;
            bool done = false;
            while (!done) {
                const UpdateStream::Piece piece = co_await stream.next();
                if (piece.failed) {
                    done = true;
                } else if (piece.bytes.isEmpty()) {
                    // The whole body is here.
                    const std::optional<UpdateInfo> info = UpdateInfo::fromFeed(body);
                    // A readable feed whose version is equal to or lower than the running one is
                    // UpToDate; for example, running 2.1 with feed 2.1 gives UpToDate, never
                    // Available.
                    if (!info)
                        result = failed(UpdateCheckFailure::unreadable);
                    else if (running < info->version)
                        result = UpdateCheckResults::Available{*info};
                    else
                        result = UpdateCheckResults::UpToDate{};
                    done = true;
                } else if (body.size() + piece.bytes.size() > maxBytes) {
                    // One byte past the limit is enough to know; the rest is never read.
                    stream.abandon();
                    // With a limit of 1000 and 900 bytes held, a 101-byte piece makes 1001 and
                    // ends the check unread, while a 100-byte piece is still appended.
                    result = failed(UpdateCheckFailure::unreadable);
                    done = true;
                } else {
                    body.append(piece.bytes);
                }
            }
        }
    }

    // Measured after the loop, so the logged time covers the whole exchange, including waits on
    // the stream.
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (const auto *available = std::get_if<UpdateCheckResults::Available>(&result)) {
        qCInfo(lcUpdate, "update check: %s is newer than %s, %fs", qUtf8Printable(available->info.version.text()),
               qUtf8Printable(running.text()), seconds);
    } else if (std::holds_alternative<UpdateCheckResults::UpToDate>(result)) {
        qCInfo(lcUpdate, "update check: %s is the newest, %fs", qUtf8Printable(running.text()), seconds);
    } else {
        // The code above only ever stores Failed, Available or UpToDate, so this branch always
        // holds Failed.
        qCInfo(lcUpdate, "update check: failed (%s), %fs",
               caseName(std::get<UpdateCheckResults::Failed>(result).failure), seconds);
    }
    co_return result;
}

} // namespace kelvandrum
