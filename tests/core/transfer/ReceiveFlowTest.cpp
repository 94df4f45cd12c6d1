#include "transfer/ReceiveFlow.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "shots/ReceivedStore.h"

#include "FakePorts.h"
#include "LogCapture.h"
#include "TestAsync.h"
#include "TestPng.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

class ReceiveFlowTest : public ::testing::Test
{
protected:
    ReceiveFlowTest()
        : store(dir.path(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive)
        , flow(store, clipboard, notices)
    {
    }

    // The flow is handed a file, as the receiver hands it; gives once it has been read.
    void arrive(SentKind kind, const QByteArray &payload, const QString &fromName)
    {
        const QString path = dir.filePath(QStringLiteral("arrival"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(payload), payload.size());
        file.close();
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
    ASSERT_TRUE(oldFile.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    oldFile.close();

    arrive(SentKind::text, "hi", QStringLiteral("Studio"));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(old); }));
    EXPECT_TRUE(QFile::exists(recent));
}

} // namespace
