/*
 * Tests ScreenshotSender::send against a receiver played by hand on a local listener. The send
 * coroutine is started first. The test then takes the accepted connection, reads and checks the
 * header frame, answers as one table row says, and awaits the sender's outcome. Each row fixes the
 * error the send must return, with none meaning success, and the start of a line that must appear
 * in the send log category. A last test stops the listener before sending, so the connection
 * itself fails.
 */
#include "transfer/ScreenshotSender.h"

#include "link/FrameCodec.h"
#include "link/SecureConnection.h"
#include "transfer/TransferMessages.h"

#include "LogCapture.h"
#include "RowName.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"
#include "TransferOutcome.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// Every listener and every send call in this file takes this same key.
const QByteArray pairingKey(32, '\x33');
// Travels as the header's last field, and the header check below expects it back unchanged.
const QString ownID = QStringLiteral("4B0F9E2C-1D3A-4C5B-8E7F-0000000000D4");

// What a receiver played by hand does once it has read the header.
enum class Reply { acceptAfterPayload, refuseWithoutReason, refuseWithUnknownCode, unreadableAnswer,
                   closeAfterPayload, silent };

// One scenario: how the peer answers, the error the send must return, and the start of a
// send-category log line that must appear.
struct ReplyRow {
    const char *name;
    Reply reply;
    std::optional<TransferError> result; // none: success
    // Matched as a prefix, so the accepted row can stop before the duration that follows its byte
    // count.
    const char *sendLine;
};

class ScreenshotSenderReply : public ::testing::TestWithParam<ReplyRow>
{
};

TEST_P(ScreenshotSenderReply, IsReadAsTheTableSays)
{
    const ReplyRow &row = GetParam();
    LocalListener local(pairingKey);
    local.start();
    LogCapture log;
    // Its length of 12 is why the header must carry 12 and the accepted row's line says 12 bytes.
    const QByteArray payload("twelve bytes");
    // A short overall time: the silent receiver is given up on when it runs out.
    QCoro::Task<std::optional<TransferError>> sending =
        sendOutcome(ScreenshotSender::send(payload, SentKind::text, local.endpoint(), pairingKey, ownID, 1.0));

    // Taken only after the send has started, so there is an accepted connection; the test stops
    // here if there is none.
    std::unique_ptr<SecureConnection> peer = local.take();
    ASSERT_TRUE(peer);
    const Outcome<QByteArray> frame = outcomeOf(peer->receiveFrameData(5.0));
    ASSERT_TRUE(frame.value);
    // The header arrives as one frame holding a JSON object; if fromJson cannot read it, the
    // comparison below fails against the empty optional.
    const std::optional<ScreenshotHeader> header = ScreenshotHeader::fromJson(FrameCodec::decodeObject(*frame.value));
    // Expected fields: 1, the kind's name "text", the payload size, and ownID.
    EXPECT_EQ(header, (ScreenshotHeader{1, QStringLiteral("text"), payload.size(), ownID}));

    // Only the accept and close cases read the payload first; the refusing and unreadable replies
    // answer right after the header, and silent sends nothing, so the sender's 1-second limit
    // decides.
    switch (row.reply) {
    case Reply::acceptAfterPayload:
        EXPECT_EQ(outcomeOf(peer->receiveBytes(payload.size(), 5.0)).value, payload);
        outcomeOf(peer->sendFrame(QJsonObject{{"ok", true}}, 5.0));
        break;
    case Reply::refuseWithoutReason:
        outcomeOf(peer->sendFrame(QJsonObject{{"ok", false}}, 5.0));
        break;
    case Reply::refuseWithUnknownCode:
        // A reason string that maps to no code the sender knows still counts as a refusal, with
        // the reason unknown, as its row expects.
        outcomeOf(peer->sendFrame(QJsonObject{{"ok", false}, {"reason", "Too-Big"}}, 5.0));
        break;
    case Reply::unreadableAnswer:
        // There is no ok field at all, and the row expects this to read as no answer rather than
        // as a refusal.
        outcomeOf(peer->sendFrame(QJsonObject{{"reason", "too-big"}}, 5.0));
        break;
    case Reply::closeAfterPayload:
        outcomeOf(peer->receiveBytes(payload.size(), 5.0));
        // The payload is read but the connection closes without the ok frame.
        peer->close();
        break;
    case Reply::silent:
        break;
    }
    const std::optional<TransferError> result = await(std::move(sending));
    // On a mismatch the message shows the error's own description, or "success".
    EXPECT_EQ(result, row.result) << (result ? result->describe().toStdString() : "success");
    EXPECT_TRUE(log.containsPrefix("send", QString::fromUtf8(row.sendLine)))
        << log.messages("send").join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenshotSenderReply,
    ::testing::Values(
        ReplyRow{"accepted", Reply::acceptAfterPayload, std::nullopt, "sent a text, 12 bytes, "},
        ReplyRow{"refusedWithoutReason", Reply::refuseWithoutReason, TransferError::refused(RefusalReason::unknown),
                 "the paired Mac refused the text: unknown reason"},
        ReplyRow{"refusedWithAnUnknownCode", Reply::refuseWithUnknownCode,
                 TransferError::refused(RefusalReason::unknown), "the paired Mac refused the text: unknown reason"},
        ReplyRow{"unreadableAnswer", Reply::unreadableAnswer, TransferError(TransferError::Case::unreachable),
                 "send failed: no answer"},
        ReplyRow{"closedWithoutAnswer", Reply::closeAfterPayload, TransferError(TransferError::Case::unreachable),
                 "send failed: no answer"},
        ReplyRow{"silentPastTheDeadline", Reply::silent, TransferError(TransferError::Case::unreachable),
                 "send failed: no answer"}),
    RowName());

// The port comes from a listener that is started and then stopped, so the send targets a local
// address where nothing listens.
TEST(ScreenshotSender, NobodyListeningIsUnreachable)
{
    LocalListener local(pairingKey);
    const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), local.start()};
    local.listener.stop();
    LogCapture log;
    EXPECT_EQ(await(sendOutcome(ScreenshotSender::send("x", SentKind::text, endpoint, pairingKey, ownID, 5.0))),
              std::optional(TransferError(TransferError::Case::unreachable)));
    EXPECT_TRUE(log.contains("send", "send failed: could not connect"));
}

} // namespace
