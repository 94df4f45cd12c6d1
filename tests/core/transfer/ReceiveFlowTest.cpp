/*
 * These tests cover ReceiveFlow, which takes each arrival the receiver hands it as a file, reads
 * it and passes the content to a clipboard as text or picture, with a notice and a log line. The
 * first fixture uses the flow's own read and a ReceivedStore over a temporary folder. Each arrival
 * also starts a clean-up of old pictures there on the global thread pool, which the destructor
 * waits for. The second fixture injects HeldReads, so each test decides when every read ends.
 * Arrivals must still be handed on in the order they came, unreadable ones only log, and a read
 * that ends after the flow is destroyed changes nothing.
 */
#include "transfer/ReceiveFlow.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "shots/ReceivedStore.h"

#include "FakePorts.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestAsync.h"
#include "TestPng.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

class ReceiveFlowTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order: dir, store, clipboard and notices exist before
    // the flow that takes references to them.
    ReceiveFlowTest()
        : store(dir.path(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive)
        , flow(store, clipboard, notices)
    {
    }
    // The clean-up each arrival starts works in the temporary folder.
    ~ReceiveFlowTest() override { QThreadPool::globalInstance()->waitForDone(10'000); }

    // The flow is handed a file, as the receiver hands it; gives once it has been read.
    void arrive(SentKind kind, const QByteArray &payload, const QString &fromName)
    {
        // Every call reuses one path, and the file is removed as soon as arrived() returns, so the
        // flow must open it before returning.
        const QString path = dir.filePath(QStringLiteral("arrival"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(payload), payload.size());
        file.close();
        // Counting first makes the wait below look for a new notice rather than any earlier one.
        const qsizetype before = notices.shown.size();
        flow.arrived(kind, path, fromName);
        QFile::remove(path); // as the receiver removes a text's scratch file once the handler returns
        EXPECT_TRUE(spinUntil([&] { return notices.shown.size() > before; }));
    }

    QTemporaryDir dir;
    ReceivedStore store;
    FakeClipboard clipboard;
    FakeNotices notices;
    ReceiveFlow flow;
};

TEST_F(ReceiveFlowTest, AScreenshotGoesToTheClipboardWithANotice)
{
    LogCapture log;
    const QByteArray png = makePng(8, 8);
    arrive(SentKind::screenshot, png, QStringLiteral("Studio"));
    EXPECT_EQ(clipboard.screenshots, QList<QByteArray>{png});
    EXPECT_TRUE(clipboard.texts.isEmpty());
    EXPECT_EQ(notices.shown, QList<Notice>{NoticeText::arrived(QStringLiteral("Studio"), SentKind::screenshot)});
    EXPECT_TRUE(log.contains("receive", QStringLiteral("a screenshot arrived from Studio, %1 bytes").arg(png.size())));
}

TEST_F(ReceiveFlowTest, ATextGoesToTheClipboardAsText)
{
    arrive(SentKind::text, QStringLiteral("naïve ✓").toUtf8(), QStringLiteral("Studio"));
    EXPECT_EQ(clipboard.texts, QStringList{QStringLiteral("naïve ✓")});
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    EXPECT_EQ(notices.shown, QList<Notice>{NoticeText::arrived(QStringLiteral("Studio"), SentKind::text)});
}

TEST_F(ReceiveFlowTest, OldPicturesOfTheFolderGoAfterAnArrival)
{
    const QString old = dir.filePath(QStringLiteral("Screenshot 2020-01-01 at 10.00.00.png"));
    const QString recent = dir.filePath(QStringLiteral("Screenshot 2020-01-02 at 10.00.00.png"));
    for (const QString &path : {old, recent}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    QFile oldFile(old);
    ASSERT_TRUE(oldFile.open(QIODevice::ReadWrite));
    // The file is moved 31 days back, while the other keeps the current time. Both names carry
    // equally old dates, so the one that is kept shows the clean-up goes by modification time, not
    // by name.
    ASSERT_TRUE(oldFile.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    oldFile.close();

    arrive(SentKind::text, "hi", QStringLiteral("Studio"));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(old); }));
    EXPECT_TRUE(QFile::exists(recent));
}

// Reads that end when the test says: each descriptor is read at once, and what it gave is held
// back until end() is called for it, so reads can be made to end in any order.
class HeldReads
{
public:
    // read() gives the flow its read function for a descriptor. The file is read whole right away
    // and the descriptor is closed, whether the open succeeded or not. A negative descriptor or a
    // failed open gives no data. The future is returned unfinished.
    ReceiveFlow::Read read()
    {
        return [this](int fd) {
            std::optional<QByteArray> data;
            QFile file;
            if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                data = file.readAll();
            else if (fd >= 0)
                ::close(fd);
            // A deque keeps earlier entries, and the promises whose futures the flow holds, in
            // place while new ones are pushed at the back.
            m_reads.push_back(Read{data, {}});
            m_reads.back().promise.start();
            return m_reads.back().promise.future();
        };
    }
    qsizetype started() const { return qsizetype(m_reads.size()); }
    // Reads start one per arrival in order, so index is the arrival's number. A held nullopt is
    // delivered like any result.
    void end(qsizetype index)
    {
        Read &read = m_reads.at(std::size_t(index));
        read.promise.addResult(read.data);
        read.promise.finish();
    }

private:
    struct Read {
        std::optional<QByteArray> data;
        QPromise<std::optional<QByteArray>> promise;
    };
    std::deque<Read> m_reads;
};

struct ReadOrder {
    const char *name;
    std::vector<int> endOrder; // the arrivals, by number, in the order their reads end
    std::vector<int> unreadable; // arrivals whose file is gone before the flow opens it
};

class ReceiveFlowOrderTest : public ::testing::TestWithParam<ReadOrder>
{
protected:
    struct Sent {
        SentKind kind;
        QByteArray payload;
        QString fromName;
    };

    // The flow sits behind a pointer so that a test can destroy it while a read is still held.
    ReceiveFlowOrderTest()
        : store(dir.path(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive)
        , flow(std::make_unique<ReceiveFlow>(store, clipboard, notices, reads.read()))
    {
    }
    ~ReceiveFlowOrderTest() override
    {
        // The flow goes first, then pending clean-up jobs are waited for, all before the temporary
        // folder is removed.
        flow.reset();
        QThreadPool::globalInstance()->waitForDone(10'000);
    }

    // What the flow must have handed on once the first `count` arrivals are: the log lines, notices,
    // texts and pictures, in order.
    void expectDelivered(qsizetype count, const std::vector<int> &unreadable, const LogCapture &log)
    {
        // Builds what the first count arrivals must yield. An unreadable arrival adds only a
        // "could not read" line, with no notice and nothing on the clipboard. For example, count 2
        // with unreadable {0} expects the Desk failure line, then the Studio screenshot line, one
        // notice and one picture.
        QStringList lines;
        QList<Notice> shown;
        QStringList texts;
        QList<QByteArray> screenshots;
        for (qsizetype i = 0; i < count; ++i) {
            const Sent &s = sent.at(i);
            const QString kind = SentKinds::rawValue(s.kind);
            if (std::find(unreadable.begin(), unreadable.end(), int(i)) != unreadable.end()) {
                lines << QStringLiteral("could not read the %1 that arrived from %2").arg(kind, s.fromName);
                continue;
            }
            lines << QStringLiteral("a %1 arrived from %2, %3 bytes").arg(kind, s.fromName).arg(s.payload.size());
            shown << NoticeText::arrived(s.fromName, s.kind);
            if (s.kind == SentKind::text)
                texts << QString::fromUtf8(s.payload);
            else
                screenshots << s.payload;
        }
        // The whole log is compared, so an extra line or a line out of order fails.
        EXPECT_EQ(log.messages(QStringLiteral("receive")), lines);
        EXPECT_EQ(notices.shown, shown);
        EXPECT_EQ(clipboard.texts, texts);
        EXPECT_EQ(clipboard.screenshots, screenshots);
    }

    QTemporaryDir dir;
    ReceivedStore store;
    FakeClipboard clipboard;
    FakeNotices notices;
    HeldReads reads;
    std::unique_ptr<ReceiveFlow> flow;
    // A text, a picture and another text, from three computers so that each line tells its arrival.
    const QList<Sent> sent{
        {SentKind::text, "the oldest", QStringLiteral("Desk")},
        {SentKind::screenshot, makePng(8, 8), QStringLiteral("Studio")},
        {SentKind::text, "the newest", QStringLiteral("Attic")},
    };
};

TEST_P(ReceiveFlowOrderTest, ArrivalsAreHandedOnInTheOrderTheyArrivedWheneverTheirReadsEnd)
{
    const ReadOrder &order = GetParam();
    LogCapture log;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("arrival %1").arg(i));
        const bool unreadable =
            std::find(order.unreadable.begin(), order.unreadable.end(), int(i)) != order.unreadable.end();
        // An unreadable arrival never gets a file, so the flow's open fails and its read holds no
        // data.
        if (!unreadable) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(sent.at(i).payload), sent.at(i).payload.size());
        }
        flow->arrived(sent.at(i).kind, path, sent.at(i).fromName);
        QFile::remove(path);
    }
    // Each arrival started its read at once, and none has ended, so nothing may be delivered yet.
    ASSERT_EQ(reads.started(), sent.size());
    expectDelivered(0, order.unreadable, log);

    std::vector<bool> ended(std::size_t(sent.size()), false);
    for (const int index : order.endOrder) {
        reads.end(index);
        ended.at(std::size_t(index)) = true;
        // Lets the flow's continuations run before checking.
        settle();
        // The number of leading reads that have ended is how many arrivals may be handed on. With
        // {2, 0, 1} that is 0 after arrival 2 ends, 1 after arrival 0 ends and 3 after arrival 1
        // ends.
        const auto due = std::find(ended.begin(), ended.end(), false) - ended.begin();
        SCOPED_TRACE(testing::Message() << "after the read of arrival " << index << " ended");
        expectDelivered(due, order.unreadable, log);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadsEndingInAnyOrder, ReceiveFlowOrderTest,
    ::testing::Values(ReadOrder{"Reversed", {2, 1, 0}, {}}, ReadOrder{"TheMiddleLast", {2, 0, 1}, {}},
                      ReadOrder{"AnUnreadableFirstEndingLast", {1, 2, 0}, {0}},
                      ReadOrder{"AnUnreadableMiddleEndingLast", {0, 2, 1}, {1}}),
    [](const ::testing::TestParamInfo<ReadOrder> &info) { return std::string(info.param.name); });

TEST_F(ReceiveFlowOrderTest, NothingHappensForAReadThatEndsOnceTheFlowIsGone)
{
    LogCapture log;
    const QString path = dir.filePath(QStringLiteral("arrival"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("late");
    file.close();
    flow->arrived(SentKind::text, path, QStringLiteral("Desk"));
    // The read is still held when the flow goes; ending it afterwards must produce no log line,
    // notice or clipboard entry.
    flow.reset();
    reads.end(0);
    settle();
    EXPECT_TRUE(log.messages(QStringLiteral("receive")).isEmpty());
    EXPECT_TRUE(notices.shown.isEmpty());
    EXPECT_TRUE(clipboard.texts.isEmpty());
}

} // namespace
