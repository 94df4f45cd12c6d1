/*
 * Tests SendFlow's two actions against fake ports. The first is click: capture a screenshot, put
 * it on the clipboard and in history, and send it to the paired Mac. The second is getText:
 * capture, read the text, copy it, and send it. Every fake appends to one shared journal, so each
 * case can compare the exact order of calls across ports. Table rows set permission, the capture
 * result, pairing, send or read errors and the kind of received folder, then check the result,
 * journal, notices, kept files and log lines. Further tests cover refusing a second action while
 * one runs, recovery after a port throws, a history write that outlives the flow, and the icon's
 * timed return to idle.
 */
#include "transfer/SendFlow.h"

#include "base/AIService.h"
#include "text/TextReadError.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "base/SettingsStore.h"
#include "transfer/TransferMessages.h"

#include "FakePorts.h"
#include "FilledPool.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "ScreenshotFolderTools.h"
#include "TestPng.h"
#include "TestAsync.h"
#include "RowName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace kelvandrum;
using namespace kelvandrum::test;
using namespace std::chrono_literals;

namespace {

// Notices for a refused or unanswered send are built with this name, so expected notices must use
// it too.
const QString macName = QStringLiteral("Anna's Studio");

// Wraps an error value as an exception pointer, the form the sender and reader scripts take.
template<typename E>
std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Where the store keeps unsent pictures: a plain folder, or one where saving must fail.
enum class Folder { plain, underAFile, link };

// One log line a case expects: its category, its message type and the start of its text.
struct ExpectedLine {
    const char *category;
    QtMsgType type;
    const char *start; // the line's text, or its fixed beginning when a duration follows
};

// Members are built in declaration order, so the journal and fakes exist before the constructor
// wires them; store and flow stay empty until makeFlow.
class SendFlowFixture
{
protected:
    // Any settings file left behind is removed first, so each case starts with no paired Mac.
    SendFlowFixture()
    {
        QFile::remove(SettingsStore::fileFor(domain()));
        settings = std::make_unique<SettingsStore>(domain());
        // All eight fakes write into the one journal, which is what lets a row list calls across
        // different ports in order.
        for (FakePortBase *port : std::initializer_list<FakePortBase *>{&permission, &capturer, &sender, &clipboard,
                                                                        &notices, &icon, &reader, &history})
            port->journal = &journal;
    }
    // Removes the settings file again so nothing carries into the next case in this process.
    ~SendFlowFixture() { QFile::remove(SettingsStore::fileFor(domain())); }

    // One file per process: ctest runs the cases side by side.
    static QString domain()
    {
        return QStringLiteral("com.ostravelmund.kelvandrum.tests.sendflow-") + QString::number(QCoreApplication::applicationPid());
    }

    // Stores a paired Mac; without one a click keeps the picture on this Mac, as the notPaired row
    // shows.
    void pair() { settings->setPairedMac(PairedMac{QStringLiteral("6B1F0C2E-93A4-4F57-8D20-1C9E7A4B5D3F"), macName}); }

    // plain is an ordinary path; underAFile puts the folder beneath a regular file, so it can
    // never be created and saving fails; link makes Received a symbolic link to another folder.
    QString receivedFolder(Folder kind)
    {
        const QString plain = dir.filePath(QStringLiteral("Received"));
        switch (kind) {
        case Folder::plain:
            return plain;
        case Folder::underAFile:
            writeFile(dir.filePath(QStringLiteral("file")), "x");
            return dir.filePath(QStringLiteral("file/Received"));
        case Folder::link:
            QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
            // Received becomes a symbolic link to elsewhere, so files saved there land in the
            // linked folder.
            QFile::link(dir.filePath(QStringLiteral("elsewhere")), plain);
            return plain;
        }
        return plain;
    }

    // hold is the icon's hold in seconds; withReader or withHistory set to false hands the flow a
    // null pointer for that port, the setup the needsSetup and no-history cases use.
    void makeFlow(double hold = 0.05, Folder folder = Folder::plain, bool withReader = true, bool withHistory = true)
    {
        // The store logs under the receive category, which is why rows expect "saved a screenshot"
        // there rather than under send.
        store = std::make_unique<ReceivedStore>(receivedFolder(folder), &ReceivedStore::systemClock,
                                                AppInfo::maxScreenshotBytes, &lcReceive);
        flow = std::make_unique<SendFlow>(*settings, permission, capturer, sender, *store, clipboard, notices, icon,
                                          withReader ? &reader : nullptr, withHistory ? &history : nullptr, hold);
    }

    // Every file in the received folder, wherever a link leads.
    QStringList keptFiles() const
    {
        // Hidden entries are counted as well, so no file in the folder is missed.
        return QDir(store->folder()).entryList(QDir::Files | QDir::Hidden);
    }

    // Each expected line must match some captured line by category, type and text prefix; order
    // and extra lines are not checked.
    void expectLines(const QList<ExpectedLine> &expected) const
    {
        const QList<LogLine> lines = log.lines();
        for (const ExpectedLine &want : expected) {
            const bool found = std::any_of(lines.begin(), lines.end(), [&](const LogLine &line) {
                return line.category == QLatin1String(want.category) && line.type == want.type
                       && line.message.startsWith(QLatin1String(want.start));
            });
            EXPECT_TRUE(found) << want.category << ": " << want.start;
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    QStringList journal;
    FakeScreenPermission permission;
    FakeCapturer capturer;
    FakeSender sender;
    FakeClipboard clipboard;
    FakeNotices notices;
    FakeIcon icon;
    FakeTextReader reader;
    FakeHistory history;
    std::unique_ptr<ReceivedStore> store;
    LogCapture log;
    std::unique_ptr<SendFlow> flow;
    // A 6 by 4 image that every picture reaching the clipboard, history, sender or disk is
    // compared against byte for byte.
    const QByteArray png = makePng(6, 4);
};

// --- Take screenshot ---------------------------------------------------------------------------

enum class Capture { picture, cancelled, busy, failed };

// Only picture carries the image; the final return covers a value outside the enum.
CaptureResult captureOf(Capture kind, const QByteArray &png)
{
    switch (kind) {
    case Capture::picture:
        return CaptureResults::Screenshot{png};
    case Capture::cancelled:
        return CaptureResults::Cancelled{};
    case Capture::busy:
        return CaptureResults::Busy{};
    case Capture::failed:
        return CaptureResults::Failed{};
    }
    return CaptureResults::Failed{};
}

// One click scenario: the inputs (permission, capture kind, pairing, send error, folder kind) and
// the expected outputs (result, journal, notices, number of kept files, log lines).
struct ClickCase {
    const char *name;
    bool allowed;
    Capture capture;
    bool paired;
    // Null means the send succeeds.
    std::exception_ptr sendError;
    Folder folder;
    ClickResult result;
    QStringList calls;
    QList<Notice> shown;
    int keptFiles;
    QList<ExpectedLine> lines;
};

class ClickTest : public SendFlowFixture, public ::testing::TestWithParam<ClickCase>
{
};

TEST_P(ClickTest, DrivesThePorts)
{
    const ClickCase &row = GetParam();
    permission.allowed = row.allowed;
    capturer.script = {captureOf(row.capture, png)};
    // A single entry, since a click sends at most once.
    sender.script = {row.sendError};
    if (row.paired)
        pair();
    makeFlow(0.05, row.folder);

    EXPECT_EQ(await(flow->click()), row.result);

    // Busy must be cleared whatever the outcome.
    EXPECT_FALSE(flow->isBusy());
    EXPECT_EQ(journal, row.calls);
    EXPECT_EQ(notices.shown, row.shown);
    // Whatever was handed on must be the captured picture itself; sender kinds must all be
    // screenshot.
    for (const QByteArray &picture : clipboard.screenshots + history.kept + sender.payloads)
        EXPECT_EQ(picture, png);
    for (const SentKind kind : sender.kinds)
        EXPECT_EQ(kind, SentKind::screenshot);
    // With underAFile there is no folder to list, so the file count is checked only for the other
    // kinds.
    if (row.folder != Folder::underAFile) {
        const QStringList files = keptFiles();
        ASSERT_EQ(files.size(), row.keptFiles);
        if (!files.isEmpty()) {
            // The one kept file holds the unsent picture unchanged.
            EXPECT_EQ(readFile(QDir(store->folder()).filePath(files.first())), png);
        }
    }
    expectLines(row.lines);
}

// Journal start shared by every paired send: the picture reaches the clipboard and history, and
// the icon shows sending, all before the send call.
const QStringList sendingCalls{"capture", "clipboard picture", "history", "icon sending", "send screenshot"};

// capturerBusy journals nothing beyond the capture, not even an icon change; notPaired keeps the
// picture on the clipboard and in history but writes no file; each failed send keeps one file
// unless saving fails, which switches the notice to its not-saved form; a plain runtime_error gets
// the same notice as an unanswered send.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ClickTest,
    ::testing::Values(
        ClickCase{"noPermission", false, Capture::picture, true, {}, Folder::plain, ClickResult::needsPermission,
                  {"permission request"}, {}, 0,
                  {{"send", QtInfoMsg, "click: Screen Recording is not allowed yet"}}},
        ClickCase{"toolFailed", true, Capture::failed, true, {}, Folder::plain, ClickResult::captureFailed,
                  {"capture", "notice Couldn't take the screenshot", "icon idle"}, {NoticeText::toolFailed()}, 0,
                  {{"send", QtCriticalMsg, "click: the screenshot tool failed"}}},
        ClickCase{"cancelled", true, Capture::cancelled, true, {}, Folder::plain, ClickResult::cancelled,
                  {"capture", "icon idle"}, {}, 0, {{"send", QtInfoMsg, "click: capture cancelled"}}},
        ClickCase{"capturerBusy", true, Capture::busy, true, {}, Folder::plain, ClickResult::busy, {"capture"}, {}, 0, {}},
        ClickCase{"notPaired", true, Capture::picture, false, {}, Folder::plain, ClickResult::keptHere,
                  {"capture", "clipboard picture", "history", "icon idle"}, {}, 0,
                  {{"send", QtInfoMsg, "click: no paired Mac, the screenshot stays on this Mac"}}},
        ClickCase{"sent", true, Capture::picture, true, {}, Folder::plain, ClickResult::sent,
                  sendingCalls + QStringList{"icon sent"}, {}, 0,
                  {{"send", QtInfoMsg, "send done in "}}},
        ClickCase{"refusedTooBig", true, Capture::picture, true, error(TransferError::refused(RefusalReason::tooBig)),
                  Folder::plain, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::refused(macName, SentKind::screenshot)}, 1,
                  {{"send", QtCriticalMsg, "send failed after "}, {"receive", QtInfoMsg, "saved a screenshot"}}},
        ClickCase{"notFound", true, Capture::picture, true, error(TransferError(TransferError::Case::notFound)),
                  Folder::plain, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::notAnswering(macName, SentKind::screenshot)}, 1,
                  {{"send", QtCriticalMsg, "send failed after "}}},
        ClickCase{"unreachable", true, Capture::picture, true, error(TransferError(TransferError::Case::unreachable)),
                  Folder::plain, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::notAnswering(macName, SentKind::screenshot)}, 1, {}},
        ClickCase{"otherError", true, Capture::picture, true, error(std::runtime_error("socket gone")), Folder::plain,
                  ClickResult::notSent, sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::notAnswering(macName, SentKind::screenshot)}, 1, {}},
        ClickCase{"refusedAndNotKept", true, Capture::picture, true,
                  error(TransferError::refused(RefusalReason::saveFailed)), Folder::underAFile, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::refusedNotSaved(macName)}, 0,
                  {{"send", QtCriticalMsg, "send failed after "},
                   {"send", QtCriticalMsg, "the unsent screenshot could not be saved: save failed"}}},
        ClickCase{"notAnsweringAndNotKept", true, Capture::picture, true,
                  error(TransferError(TransferError::Case::unreachable)), Folder::underAFile, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::notAnsweringNotSaved(macName)}, 0,
                  {{"send", QtCriticalMsg, "the unsent screenshot could not be saved: save failed"}}},
        ClickCase{"keptInALinkedFolder", true, Capture::picture, true,
                  error(TransferError(TransferError::Case::unreachable)), Folder::link, ClickResult::notSent,
                  sendingCalls + QStringList{"notice Couldn't send", "icon failed"},
                  {NoticeText::notAnswering(macName, SentKind::screenshot)}, 1,
                  {{"receive", QtInfoMsg, "saved a screenshot"}}}),
    RowName());

class ClickFixture : public SendFlowFixture, public ::testing::Test
{
};

TEST_F(ClickFixture, WithoutHistoryThePictureStillReachesTheClipboard)
{
    capturer.script = {CaptureResults::Screenshot{png}};
    // withHistory is false, so the flow gets no history port; unpaired, the click ends as
    // keptHere.
    makeFlow(0.05, Folder::plain, true, false);

    EXPECT_EQ(await(flow->click()), ClickResult::keptHere);
    EXPECT_EQ(clipboard.screenshots, QList<QByteArray>{png});
    EXPECT_TRUE(history.kept.isEmpty());
}

TEST_F(ClickFixture, TheFailedSendLineNamesTheError)
{
    pair();
    capturer.script = {CaptureResults::Screenshot{png}};
    // A too-big refusal, whose description must end the failure line.
    sender.script = {error(TransferError::refused(RefusalReason::tooBig))};
    makeFlow();

    await(flow->click());

    const QStringList lines = log.messages(QStringLiteral("send"));
    ASSERT_FALSE(lines.isEmpty());
    // The line must show seconds with exactly two decimals, then the error's description and
    // nothing else.
    EXPECT_TRUE(lines.first().contains(QRegularExpression(QStringLiteral("^send failed after \\d+\\.\\d\\d s: refused: too big$"))))
        << lines.first().toStdString();
}

// --- Get text ----------------------------------------------------------------------------------

enum class ReaderSetup { none, notReady, ready };

// read is either the text the reader returns or the error it throws.
struct TextCase {
    const char *name;
    ReaderSetup reader;
    bool allowed;
    Capture capture;
    // A QString is returned as the read text; an exception pointer is thrown from the read
    // instead.
    std::variant<QString, std::exception_ptr> read;
    bool paired;
    std::exception_ptr sendError;
    TextResult result;
    QStringList calls;
    QList<Notice> shown;
    QList<ExpectedLine> lines;
};

class GetTextTest : public SendFlowFixture, public ::testing::TestWithParam<TextCase>
{
};

TEST_P(GetTextTest, DrivesThePorts)
{
    const TextCase &row = GetParam();
    // none and notReady both leave the reader not ready; none also builds the flow with no reader
    // at all.
    reader.ready = row.reader == ReaderSetup::ready;
    reader.script = {row.read};
    permission.allowed = row.allowed;
    capturer.script = {captureOf(row.capture, png)};
    sender.script = {row.sendError};
    if (row.paired)
        pair();
    makeFlow(0.05, Folder::plain, row.reader != ReaderSetup::none);

    EXPECT_EQ(await(flow->getText()), row.result);

    EXPECT_FALSE(flow->isBusy());
    EXPECT_EQ(journal, row.calls);
    EXPECT_EQ(notices.shown, row.shown);
    // getText never puts the picture into history.
    EXPECT_TRUE(history.kept.isEmpty());
    for (const QByteArray &picture : clipboard.screenshots + reader.pictures)
        EXPECT_EQ(picture, png);
    // Clipboard text is compared only when the read gave non-empty text and something was copied.
    if (const auto *text = std::get_if<QString>(&row.read); text && !text->isEmpty() && !clipboard.texts.isEmpty()) {
        EXPECT_EQ(clipboard.texts, QStringList{*text});
    }
    if (!sender.payloads.isEmpty()) {
        // The read text is what gets sent, as UTF-8 bytes.
        EXPECT_EQ(sender.payloads.first(), std::get<QString>(row.read).toUtf8());
        EXPECT_EQ(sender.kinds.first(), SentKind::text);
    }
    // getText never saves an unsent picture to the received folder, even when its send fails.
    EXPECT_TRUE(QDir(store->folder()).entryList(QDir::Files).isEmpty());
    expectLines(row.lines);
}

// Non-ASCII text, so both the UTF-8 send and the character count in the log are exercised.
const QString readText = QString::fromUtf8("Grüße aus der Küche \xF0\x9F\x8D\xB2");
// Unlike click, the icon shows sending before the read, and the picture reaches the clipboard only
// when no text comes back.
const QStringList readingCalls{"capture", "icon sending", "read"};

// Both needsSetup rows journal nothing; a send that fails after a copy still returns copied but
// adds a second notice; empty text and read errors put the picture on the clipboard instead.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, GetTextTest,
    ::testing::Values(
        TextCase{"noReader", ReaderSetup::none, false, Capture::picture, readText, true, {}, TextResult::needsSetup, {}, {},
                 {{"text", QtInfoMsg, "get text: no saved key for the chosen service"}}},
        TextCase{"readerNotReady", ReaderSetup::notReady, false, Capture::picture, readText, true, {},
                 TextResult::needsSetup, {}, {}, {{"text", QtInfoMsg, "get text: no saved key for the chosen service"}}},
        TextCase{"noPermission", ReaderSetup::ready, false, Capture::picture, readText, true, {},
                 TextResult::needsPermission, {"permission request"}, {},
                 {{"text", QtInfoMsg, "get text: Screen Recording is not allowed yet"}}},
        TextCase{"toolFailed", ReaderSetup::ready, true, Capture::failed, readText, true, {}, TextResult::captureFailed,
                 {"capture", "notice Couldn't take the screenshot", "icon idle"}, {NoticeText::toolFailed()},
                 {{"text", QtCriticalMsg, "get text: the screenshot tool failed"}}},
        TextCase{"cancelled", ReaderSetup::ready, true, Capture::cancelled, readText, true, {}, TextResult::cancelled,
                 {"capture", "icon idle"}, {}, {{"text", QtInfoMsg, "get text: capture cancelled"}}},
        TextCase{"capturerBusy", ReaderSetup::ready, true, Capture::busy, readText, true, {}, TextResult::busy,
                 {"capture"}, {}, {}},
        TextCase{"copiedNotPaired", ReaderSetup::ready, true, Capture::picture, readText, false, {}, TextResult::copied,
                 readingCalls + QStringList{"clipboard text", "notice Text copied", "icon sent"},
                 {NoticeText::textCopied(readText)},
                 {{"text", QtInfoMsg, "get text: OpenAI read 21 characters in "}}},
        TextCase{"copiedAndSent", ReaderSetup::ready, true, Capture::picture, readText, true, {}, TextResult::copied,
                 readingCalls + QStringList{"clipboard text", "notice Text copied", "send text", "icon sent"},
                 {NoticeText::textCopied(readText)},
                 {{"text", QtInfoMsg, "get text: text sent to the paired Mac in "}}},
        TextCase{"copiedSendRefused", ReaderSetup::ready, true, Capture::picture, readText, true,
                 error(TransferError::refused(RefusalReason::notText)), TextResult::copied,
                 readingCalls + QStringList{"clipboard text", "notice Text copied", "send text", "notice Couldn't send", "icon failed"},
                 {NoticeText::textCopied(readText), NoticeText::refused(macName, SentKind::text)},
                 {{"text", QtCriticalMsg, "get text: sending the text failed after "}}},
        TextCase{"copiedSendNotFound", ReaderSetup::ready, true, Capture::picture, readText, true,
                 error(TransferError(TransferError::Case::notFound)), TextResult::copied,
                 readingCalls + QStringList{"clipboard text", "notice Text copied", "send text", "notice Couldn't send", "icon failed"},
                 {NoticeText::textCopied(readText), NoticeText::notAnswering(macName, SentKind::text)}, {}},
        TextCase{"emptyText", ReaderSetup::ready, true, Capture::picture, QString(), true, {}, TextResult::notCopied,
                 readingCalls + QStringList{"clipboard picture", "notice No text found", "icon failed"}, {NoticeText::noText()},
                 {{"text", QtInfoMsg, "get text: OpenAI found no words in "}}},
        TextCase{"keyGoneBeforeRead", ReaderSetup::ready, true, Capture::picture,
                 error(TextReadError(TextReadError::Case::noKey)), true, {}, TextResult::notCopied,
                 readingCalls + QStringList{"clipboard picture", "notice API key not accepted", "icon failed"},
                 {NoticeText::keyNotAccepted()}, {{"text", QtCriticalMsg, "get text: OpenAI failed after "}}},
        TextCase{"readFailedOtherError", ReaderSetup::ready, true, Capture::picture,
                 error(std::runtime_error("connection reset")), true, {}, TextResult::notCopied,
                 readingCalls + QStringList{"clipboard picture", "notice Couldn't get the text", "icon failed"},
                 {NoticeText::noAnswer(QStringLiteral("OpenAI"))}, {{"text", QtCriticalMsg, "get text: OpenAI failed after "}}}),
    RowName());

class GetTextFixture : public SendFlowFixture, public ::testing::Test
{
};

TEST_F(GetTextFixture, NeedsSetupComesBeforeThePermissionQuestion)
{
    permission.allowed = false;
    // The flow is built with no reader.
    makeFlow(0.05, Folder::plain, false);

    EXPECT_EQ(await(flow->getText()), TextResult::needsSetup);
    // Zero checks, requests and captures show the flow returns before touching permission or the
    // capturer.
    EXPECT_EQ(permission.checks, 0);
    EXPECT_EQ(permission.requests, 0);
    EXPECT_EQ(capturer.calls, 0);
}

TEST_F(GetTextFixture, ReadCountsUserPerceivedCharacters)
{
    // Built from escaped UTF-8 bytes; the log must report 3 characters, counted as the user sees
    // them.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 e\xCC\x81");
    capturer.script = {CaptureResults::Screenshot{png}};
    reader.script = {family};
    makeFlow();

    EXPECT_EQ(await(flow->getText()), TextResult::copied);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("text"), QStringLiteral("get text: OpenAI read 3 characters in ")));
}

// The failed-read line names the error's case; the service's own words go to the notice only.
TEST_F(GetTextFixture, TheFailedReadLineNamesTheCase)
{
    capturer.script = {CaptureResults::Screenshot{png}};
    // A service error carrying the service's own message.
    reader.script = {error(TextReadError::service(QStringLiteral("quota used up")))};
    makeFlow();

    EXPECT_EQ(await(flow->getText()), TextResult::notCopied);
    const QStringList lines = log.messages(QStringLiteral("text"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QRegularExpression(QStringLiteral("^get text: OpenAI failed after \\d+\\.\\d\\d s: service$"))))
        << lines.last().toStdString();
    // The service's message appears only here, inside the notice.
    EXPECT_EQ(notices.shown, QList<Notice>{NoticeText::serviceSaid(QStringLiteral("OpenAI"), QStringLiteral("quota used up"))});
}

// One error and the notice textFailureNotice must choose for it.
struct FailureNoticeCase {
    const char *name;
    std::exception_ptr error;
    Notice expected;
};

class TextFailureNoticeTest : public ::testing::TestWithParam<FailureNoticeCase>
{
};

TEST_P(TextFailureNoticeTest, PicksTheNoticeByError)
{
    // Static, so no flow is needed: the notice depends only on the exception pointer and the
    // service name.
    EXPECT_EQ(SendFlow::textFailureNotice(GetParam().error, QStringLiteral("OpenAI")), GetParam().expected);
}

// Both key errors share one notice; any exception that is not a TextReadError, even a thrown int,
// falls back to the no-answer notice.
INSTANTIATE_TEST_SUITE_P(
    Errors, TextFailureNoticeTest,
    ::testing::Values(
        FailureNoticeCase{"noKey", error(TextReadError(TextReadError::Case::noKey)), NoticeText::keyNotAccepted()},
        FailureNoticeCase{"keyRejected", error(TextReadError(TextReadError::Case::keyRejected)), NoticeText::keyNotAccepted()},
        FailureNoticeCase{"tooBig", error(TextReadError(TextReadError::Case::tooBig)), NoticeText::tooBig()},
        FailureNoticeCase{"noAnswer", error(TextReadError(TextReadError::Case::noAnswer)),
                          NoticeText::noAnswer(QStringLiteral("OpenAI"))},
        FailureNoticeCase{"unreadableReply", error(TextReadError(TextReadError::Case::unreadableReply)),
                          NoticeText::unreadableReply(QStringLiteral("OpenAI"))},
        FailureNoticeCase{"serviceMessage", error(TextReadError::service(QStringLiteral("You exceeded your quota."))),
                          {QStringLiteral("Couldn't get the text"),
                           QStringLiteral("OpenAI said: You exceeded your quota. The screenshot is on your clipboard.")}},
        FailureNoticeCase{"otherType", error(std::logic_error("boom")), NoticeText::noAnswer(QStringLiteral("OpenAI"))},
        FailureNoticeCase{"notAnException", std::make_exception_ptr(42), NoticeText::noAnswer(QStringLiteral("OpenAI"))}),
    RowName());

// --- One action at a time ----------------------------------------------------------------------

enum class Action { click, getText };

// The first action, where it is held, the second action, and the category and line its refusal
// must log.
struct BusyCase {
    const char *name;
    Action first;
    bool holdAtCapture; // else held at the send (click) or the read (get text)
    Action second;
    const char *category;
    const char *line;
};

class BusyTest : public SendFlowFixture, public ::testing::TestWithParam<BusyCase>
{
protected:
    // Both result enums are cast to int so one task type can carry either action.
    QCoro::Task<int> start(Action action)
    {
        if (action == Action::click)
            co_return static_cast<int>(co_await flow->click());
        co_return static_cast<int>(co_await flow->getText());
    }
};

TEST_P(BusyTest, ASecondActionIsRefusedAndChangesNothing)
{
    const BusyCase &row = GetParam();
    pair();
    capturer.script = {CaptureResults::Screenshot{png}};
    reader.script = {QStringLiteral("hello")};
    // Chooses where the first action waits: at the capturer, or else at the sender for click or at
    // the reader for getText.
    Gate &gate = row.holdAtCapture ? capturer.gate : row.first == Action::click ? sender.gate : reader.gate;
    gate.close();
    makeFlow();

    QCoro::Task<int> first = start(row.first);
    // Busy is set as soon as the action starts, before it reaches any gate.
    ASSERT_TRUE(flow->isBusy());
    // Some steps before the gate run on a worker: wait until the first action stands at its gate.
    ASSERT_TRUE(spinUntil([&] {
        if (row.holdAtCapture)
            return capturer.calls == 1;
        return row.first == Action::click ? sender.payloads.size() == 1 : reader.pictures.size() == 1;
    }));
    // The journal is copied only once the first action is parked, so any later change must come
    // from the second.
    const QStringList callsBefore = journal;

    QCoro::Task<int> second = start(row.second);
    // The refused action completes on its own while the gate is still closed.
    const int refused = await(std::move(second));

    EXPECT_EQ(refused, row.second == Action::click ? static_cast<int>(ClickResult::busy) : static_cast<int>(TextResult::busy));
    // The refused action must not call any port.
    EXPECT_EQ(journal, callsBefore);
    EXPECT_TRUE(log.contains(QString::fromLatin1(row.category), QString::fromLatin1(row.line)));

    // Opening the gate lets the first action finish, and it must succeed as if it had run alone.
    gate.open();
    const int done = await(std::move(first));
    EXPECT_EQ(done, row.first == Action::click ? static_cast<int>(ClickResult::sent) : static_cast<int>(TextResult::copied));
    EXPECT_FALSE(flow->isBusy());
    // A single capture shows the refused action never reached the capturer.
    EXPECT_EQ(capturer.calls, 1);
}

// getText's refusal line also names a read, since a running read blocks it too.
const char clickIgnored[] = "click ignored: a capture or a send is still running";
const char getTextIgnored[] = "get text ignored: a capture, a send or a read is still running";

INSTANTIATE_TEST_SUITE_P(
    Pairs, BusyTest,
    ::testing::Values(BusyCase{"twoClicks", Action::click, true, Action::click, "send", clickIgnored},
                      BusyCase{"getTextWhileClickSends", Action::click, false, Action::getText, "text", getTextIgnored},
                      BusyCase{"clickWhileTextIsRead", Action::getText, false, Action::click, "send", clickIgnored},
                      BusyCase{"getTextWhileGetTextCaptures", Action::getText, true, Action::getText, "text", getTextIgnored}),
    RowName());

// A port that throws (none should, but a broken adapter may) must not leave the flow busy for good.
class ThrowingPortTest : public BusyTest
{
};

TEST_P(ThrowingPortTest, TheNextActionIsNotRefused)
{
    const BusyCase &row = GetParam();
    // Every capture call throws while this is set.
    capturer.failure = error(std::runtime_error("display gone"));
    makeFlow();

    // The throw reaches the caller as it is, and busy must still be cleared afterwards.
    EXPECT_THROW(await(start(row.first)), std::runtime_error);
    EXPECT_FALSE(flow->isBusy());

    // With the failure cleared and a cancel scripted, the next action ends quickly with a known
    // result.
    capturer.failure = nullptr;
    capturer.script = {CaptureResults::Cancelled{}};
    const int next = await(start(row.second));
    EXPECT_EQ(next, row.second == Action::click ? static_cast<int>(ClickResult::cancelled)
                                                : static_cast<int>(TextResult::cancelled));
    // The absence of the ignored line shows the second action was not refused as busy.
    EXPECT_FALSE(log.contains(QString::fromLatin1(row.category), QString::fromLatin1(row.line)));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ThrowingPortTest,
    ::testing::Values(BusyCase{"clickAfterClick", Action::click, true, Action::click, "send", clickIgnored},
                      BusyCase{"getTextAfterClick", Action::click, true, Action::getText, "text", getTextIgnored},
                      BusyCase{"clickAfterGetText", Action::getText, true, Action::click, "send", clickIgnored}),
    RowName());

// --- Work that may block stays off the main thread ----------------------------------------------

class BlockingWorkTest : public SendFlowFixture, public ::testing::Test
{
};

// Work sent off the main thread takes values, never pointers to the main thread's objects: a
// history keep still waiting for a worker when the flow and the history go (the app quitting)
// writes its picture without touching either.
TEST_F(BlockingWorkTest, AKeepStillQueuedWhenTheFlowAndTheHistoryGoWritesItsPicture)
{
    // A real history store writing inside the test's temporary folder.
    const QString taken = dir.filePath(QStringLiteral("Received/Taken"));
    auto realHistory = std::make_unique<HistoryStore>(taken);
    capturer.script = {CaptureResults::Screenshot{png}};
    store = std::make_unique<ReceivedStore>(receivedFolder(Folder::plain), &ReceivedStore::systemClock,
                                            AppInfo::maxScreenshotBytes, &lcReceive);
    flow = std::make_unique<SendFlow>(*settings, permission, capturer, sender, *store, clipboard, notices, icon,
                                      &reader, realHistory.get(), 0.05);
    FilledPool filled(*QThreadPool::globalInstance());

    QCoro::Task<ClickResult> click = flow->click();
    // The picture is on the clipboard: the keep has been handed to the pool in the same step.
    ASSERT_TRUE(spinUntil([&] { return !clipboard.screenshots.isEmpty(); }));
    // The flow and the history are destroyed while the click task is unfinished.
    flow.reset();
    realHistory.reset();
    // The pool is released only after both owners are gone, so the keep can only run after they
    // are destroyed.
    filled.release();
    await(std::move(click));
    // Waits up to ten seconds for queued work before counting files.
    QThreadPool::globalInstance()->waitForDone(10'000);

    // Exactly one picture must have been written.
    EXPECT_EQ(QDir(taken).entryList(QDir::Files).size(), 1);
}

// --- The icon's hold ---------------------------------------------------------------------------

class IconHoldTest : public SendFlowFixture, public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each icon test starts paired with one picture scripted, so a click sends.
        pair();
        capturer.script = {CaptureResults::Screenshot{png}};
    }
};

TEST_F(IconHoldTest, AResultHoldsThenReturnsToIdle)
{
    makeFlow(0.15);
    QElapsedTimer clock;
    clock.start();

    EXPECT_EQ(await(flow->click()), ClickResult::sent);
    // When click returns, the icon shows sent, and the return to idle is still pending.
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent}));

    ASSERT_TRUE(spinUntil([&] { return icon.states.size() == 3; }));
    // 140 ms leaves a 10 ms margin below the 0.15-second hold.
    EXPECT_GE(clock.elapsed(), 140);
    EXPECT_EQ(icon.states.last(), FlowIcon::idle);
}

TEST_F(IconHoldTest, ACaptureDuringTheHoldKeepsItsOwnIcon)
{
    makeFlow(0.1);
    EXPECT_EQ(await(flow->click()), ClickResult::sent);

    // The second click is held at the sender, so it stays in its sending state through the first
    // hold's deadline.
    sender.gate.close();
    QCoro::Task<ClickResult> second = flow->click();
    ASSERT_TRUE(spinUntil([&] { return sender.payloads.size() == 2; }));
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent, FlowIcon::sending}));

    // Well past the first hold: its stale return to idle must not land on the new send.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent, FlowIcon::sending}));

    sender.gate.open();
    EXPECT_EQ(await(std::move(second)), ClickResult::sent);
    ASSERT_TRUE(spinUntil([&] { return icon.states.size() == 5; }));
    // The extra wait shows that nothing follows the final idle.
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent, FlowIcon::sending, FlowIcon::sent,
                                            FlowIcon::idle}));
}

TEST_F(IconHoldTest, AnImmediateIdleEndsAnEarlierHold)
{
    makeFlow(0.1);
    EXPECT_EQ(await(flow->click()), ClickResult::sent);
    capturer.script = {CaptureResults::Cancelled{}};
    // A cancelled capture sets idle at once.
    EXPECT_EQ(await(flow->click()), ClickResult::cancelled);

    spinUntil([] { return false; }, 250ms);
    // That idle replaces the pending return, so the first hold adds no second idle later.
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent, FlowIcon::idle}));
}

struct HoldCase {
    const char *name;
    double seconds;
};

class ZeroHoldTest : public IconHoldTest, public ::testing::WithParamInterface<HoldCase>
{
};

TEST_P(ZeroHoldTest, ReturnsToIdleAfterOneTurnOfTheEventLoop)
{
    makeFlow(GetParam().seconds);

    EXPECT_EQ(await(flow->click()), ClickResult::sent);
    // Even with no hold, idle is not set before click returns.
    EXPECT_EQ(icon.states.size(), 2);
    EXPECT_TRUE(spinUntil([&] { return icon.states.size() == 3; }));
    EXPECT_EQ(icon.states.last(), FlowIcon::idle);
}

// Zero and negative holds both lead to idle after one turn of the event loop.
INSTANTIATE_TEST_SUITE_P(Holds, ZeroHoldTest,
                         ::testing::Values(HoldCase{"zero", 0.0}, HoldCase{"negative", -3.0}),
                         RowName());

TEST_F(IconHoldTest, AFlowThatIsGoneLeavesTheIconAlone)
{
    makeFlow(0.05);
    EXPECT_EQ(await(flow->click()), ClickResult::sent);
    // Destroying the flow during its hold must drop the pending return to idle.
    flow.reset();

    spinUntil([] { return false; }, 150ms);
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::sent}));
}

TEST_F(IconHoldTest, AFailedSendHoldsFailedThenIdle)
{
    sender.script = {error(TransferError(TransferError::Case::unreachable))};
    makeFlow(0.05);

    EXPECT_EQ(await(flow->click()), ClickResult::notSent);
    ASSERT_TRUE(spinUntil([&] { return icon.states.size() == 3; }));
    // A failed send holds the failed icon, then returns to idle like a success.
    EXPECT_EQ(icon.states, (QList<FlowIcon>{FlowIcon::sending, FlowIcon::failed, FlowIcon::idle}));
}

} // namespace
