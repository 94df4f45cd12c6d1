#include "shots/ReceivedStore.h"

#include "base/Log.h"
#include "LogCapture.h"
#include "shots/ScreenshotFileNamer.h"
#include "ScreenshotFolderTools.h"
#include "TestPng.h"
#include "transfer/TransferMessages.h"
#include "RowName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

const QDateTime fixedNow(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());

QString nameAt(const QDateTime &date, int number = 1)
{
    QString name = ScreenshotFileNamer::fileName(date, QTimeZone::systemTimeZone(), [](const QString &) { return false; });
    if (number > 1)
        name.insert(name.size() - 4, QStringLiteral(" %1").arg(number));
    return name;
}

class ReceivedStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    QString path(const QString &relative) const { return root.filePath(relative); }
    ReceivedStore store(const QString &folder, std::int64_t limit = 1'000'000) const
    {
        return ReceivedStore(folder, [] { return fixedNow; }, limit, lcReceive);
    }

    QTemporaryDir root;
    LogCapture log;
};

} // namespace

TEST_F(ReceivedStoreFixture, savesInOneSecondNeverOverwrite)
{
    const ReceivedStore received = store(path("Kelvandrum"));
    const QByteArray first = makePng(20, 10), second = makePng(21, 10), third = makePng(22, 10);

    const QString a = received.save(first);
    const QString b = received.save(second);
    const QString c = received.save(third);

    EXPECT_EQ(QFileInfo(a).fileName(), nameAt(fixedNow));
    EXPECT_EQ(QFileInfo(b).fileName(), nameAt(fixedNow, 2));
    EXPECT_EQ(QFileInfo(c).fileName(), nameAt(fixedNow, 3));
    EXPECT_EQ(readFile(a), first);
    EXPECT_EQ(readFile(b), second);
    EXPECT_EQ(readFile(c), third);
    EXPECT_EQ(log.messages("receive"),
              (QStringList{QStringLiteral("saved a screenshot, %1 bytes").arg(first.size()),
                           QStringLiteral("saved a screenshot, %1 bytes").arg(second.size()),
                           QStringLiteral("saved a screenshot, %1 bytes").arg(third.size())}));
}

TEST_F(ReceivedStoreFixture, concurrentSavesInOneSecondEachKeepTheirOwnFile)
{
    const ReceivedStore received = store(path("Kelvandrum"));
    constexpr int count = 12;
    std::vector<QByteArray> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(makePng(16 + i, 9));
    std::vector<QString> saved(count);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] { saved[i] = received.save(pictures[i]); });
    }

    QSet<QString> distinct(saved.begin(), saved.end());
    EXPECT_EQ(distinct.size(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(readFile(saved[i]), pictures[i]) << saved[i].toStdString();
    EXPECT_EQ(namesIn(path("Kelvandrum")).size(), count);
}

TEST_F(ReceivedStoreFixture, aLinkAtTheFreeNameIsSkippedNotFollowed)
{
    ASSERT_TRUE(QDir().mkpath(path("Kelvandrum")));
    const QString link = path("Kelvandrum/" + nameAt(fixedNow));
    ASSERT_TRUE(QFile::link(path("elsewhere.png"), link));

    const QString saved = store(path("Kelvandrum")).save(makePng(8, 8));

    EXPECT_EQ(QFileInfo(saved).fileName(), nameAt(fixedNow, 2));
    EXPECT_FALSE(itemAt(path("elsewhere.png")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(ReceivedStoreFixture, sizeLimitIsInclusiveAndARefusalWritesNothing)
{
    const QByteArray png = makePng(30, 30);
    const QString folder = path("deep/down/Kelvandrum");

    try {
        store(folder, png.size() - 1).save(png);
        FAIL() << "a picture over the limit was saved";
    } catch (const ScreenshotError &error) {
        EXPECT_EQ(error.kind(), ScreenshotError::Case::tooBig);
        EXPECT_TRUE(log.contains("receive", QStringLiteral("refused a screenshot: %1, %2 bytes")
                                                .arg(error.describe())
                                                .arg(png.size())));
    }
    EXPECT_FALSE(itemAt(path("deep")));

    // Exactly the limit passes, and the missing parents are made.
    const QString saved = store(folder, png.size()).save(png);
    EXPECT_EQ(QFileInfo(saved).path(), folder);
    EXPECT_EQ(readFile(saved), png);
}

TEST_F(ReceivedStoreFixture, bytesThatAreNotAPngAreRefused)
{
    const QByteArray text("just some text, not a picture");
    try {
        store(path("Kelvandrum")).save(text);
        FAIL() << "text was saved as a screenshot";
    } catch (const ScreenshotError &error) {
        EXPECT_EQ(error.kind(), ScreenshotError::Case::notAPNG);
        EXPECT_TRUE(log.contains("receive", QStringLiteral("refused a screenshot: %1, %2 bytes")
                                                .arg(error.describe())
                                                .arg(text.size())));
    }
    EXPECT_FALSE(itemAt(path("Kelvandrum")));
}

// What is at the folder's path before a save, and whether the store follows a link there.
enum class FolderSetup { linkToFolder, danglingLink, plainFile };

struct UnsafeFolderRow {
    const char *name;
    FolderSetup setup;
    ReceivedStore::FolderLink link;
};

class ReceivedStoreUnsafeFolderTest : public ReceivedStoreFixture, public ::testing::WithParamInterface<UnsafeFolderRow>
{
};

TEST_P(ReceivedStoreUnsafeFolderTest, writesAndDeletesNothingThere)
{
    const UnsafeFolderRow &row = GetParam();
    const QString folder = path("Kelvandrum");
    const QString target = path("target");
    const QString oldPicture = target + "/" + nameAt(fixedNow.addDays(-40));
    switch (row.setup) {
    case FolderSetup::linkToFolder:
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(writeFile(oldPicture, makePng(4, 4)));
        ASSERT_TRUE(setModified(oldPicture, fixedNow.addDays(-40)));
        ASSERT_TRUE(QFile::link(target, folder));
        break;
    case FolderSetup::danglingLink:
        ASSERT_TRUE(QFile::link(target, folder));
        break;
    case FolderSetup::plainFile:
        ASSERT_TRUE(writeFile(folder, "not a folder"));
        break;
    }
    const QStringList before = namesIn(target);
    const ReceivedStore received(folder, [] { return fixedNow; }, 1'000'000, lcReceive, row.link);

    try {
        received.save(makePng(8, 8));
        FAIL() << "saved into an unsafe folder";
    } catch (const ScreenshotError &error) {
        EXPECT_EQ(error.kind(), ScreenshotError::Case::saveFailed);
    }
    EXPECT_TRUE(log.containsPrefix("receive", "could not save a screenshot: "));
    EXPECT_EQ(received.cleanUp(), 0);
    EXPECT_EQ(namesIn(target), before);
    EXPECT_EQ(QFileInfo(target).exists(), row.setup == FolderSetup::linkToFolder);
}

constexpr ReceivedStore::FolderLink follow = ReceivedStore::FolderLink::follow;
constexpr ReceivedStore::FolderLink refuse = ReceivedStore::FolderLink::refuse;

INSTANTIATE_TEST_SUITE_P(ReceivedStore, ReceivedStoreUnsafeFolderTest,
                         ::testing::Values(UnsafeFolderRow{"linkToFolderRefused", FolderSetup::linkToFolder, refuse},
                                           UnsafeFolderRow{"danglingLink", FolderSetup::danglingLink, follow},
                                           UnsafeFolderRow{"danglingLinkRefused", FolderSetup::danglingLink, refuse},
                                           UnsafeFolderRow{"plainFile", FolderSetup::plainFile, follow},
                                           UnsafeFolderRow{"plainFileRefused", FolderSetup::plainFile, refuse}),
                         RowName());

// A Pictures folder moved to another disk leaves a link behind: the received folder is followed
// there, while links at file names inside it are still never followed nor deleted through.
TEST_F(ReceivedStoreFixture, aLinkedFolderIsFollowedButNotLinksInIt)
{
    const QString folder = path("Kelvandrum");
    const QString target = path("other disk/Kelvandrum");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, folder));
    const QString oldPicture = target + "/" + nameAt(fixedNow.addDays(-40));
    ASSERT_TRUE(writeFile(oldPicture, makePng(4, 4)));
    ASSERT_TRUE(setModified(oldPicture, fixedNow.addDays(-40)));
    const QString outside = path("keep me.png");
    ASSERT_TRUE(writeFile(outside, makePng(4, 4)));
    ASSERT_TRUE(setModified(outside, fixedNow.addDays(-50)));
    const QString linkName = target + "/" + nameAt(fixedNow.addDays(-50));
    ASSERT_TRUE(QFile::link(outside, linkName));
    ASSERT_TRUE(setModified(linkName, fixedNow.addDays(-50)));
    const QString freeNameLink = target + "/" + nameAt(fixedNow);
    ASSERT_TRUE(QFile::link(outside, freeNameLink));
    const ReceivedStore received = store(folder);

    const QByteArray picture = makePng(9, 9);
    const QString saved = received.save(picture);

    EXPECT_EQ(QFileInfo(saved).fileName(), nameAt(fixedNow, 2));
    EXPECT_EQ(readFile(target + "/" + nameAt(fixedNow, 2)), picture);
    EXPECT_EQ(received.cleanUp(), 1);
    EXPECT_FALSE(itemAt(oldPicture));
    EXPECT_TRUE(QFileInfo(linkName).isSymLink());
    EXPECT_TRUE(QFileInfo(freeNameLink).isSymLink());
    EXPECT_EQ(readFile(outside), makePng(4, 4));
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
}

// One item in the folder, of this kind and age; does the clean-up delete it?
enum class ItemKind { file, linkToOldPicture, folder };

struct CleanUpRow {
    const char *name;
    QString fileName;
    ItemKind kind;
    qint64 ageSeconds;
    bool deleted;
};

class ReceivedStoreCleanUpTest : public ReceivedStoreFixture, public ::testing::WithParamInterface<CleanUpRow>
{
};

TEST_P(ReceivedStoreCleanUpTest, deletesOnlyOurOwnOldPictures)
{
    const CleanUpRow &row = GetParam();
    const QString folder = path("Kelvandrum");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString item = folder + "/" + row.fileName;
    const QString outside = path(nameAt(fixedNow.addDays(-60)));
    switch (row.kind) {
    case ItemKind::file:
        ASSERT_TRUE(writeFile(item, makePng(4, 4)));
        break;
    case ItemKind::linkToOldPicture:
        ASSERT_TRUE(writeFile(outside, makePng(4, 4)));
        ASSERT_TRUE(setModified(outside, fixedNow.addDays(-60)));
        ASSERT_TRUE(QFile::link(outside, item));
        break;
    case ItemKind::folder:
        ASSERT_TRUE(QDir().mkpath(item));
        break;
    }
    ASSERT_TRUE(setModified(item, fixedNow.addSecs(-row.ageSeconds)));

    EXPECT_EQ(store(folder).cleanUp(), row.deleted ? 1 : 0);
    EXPECT_EQ(itemAt(item), !row.deleted);
    if (row.kind == ItemKind::linkToOldPicture) {
        EXPECT_TRUE(itemAt(outside));
    }
}

namespace {
constexpr qint64 day = 86'400;
const QString ownName = QStringLiteral("Screenshot 2024-01-20 at 09.15.00.png");
} // namespace

INSTANTIATE_TEST_SUITE_P(
    ReceivedStore, ReceivedStoreCleanUpTest,
    ::testing::Values(
        CleanUpRow{"ownPicture31Days", ownName, ItemKind::file, 31 * day, true},
        CleanUpRow{"upperCaseExtension", QStringLiteral("Screenshot 2024-01-20 at 09.15.00.PNG"), ItemKind::file,
                   31 * day, true},
        CleanUpRow{"numberedName", QStringLiteral("Screenshot 2024-01-20 at 09.15.00 3.png"), ItemKind::file,
                   31 * day, true},
        CleanUpRow{"oneSecondPastThirtyDays", ownName, ItemKind::file, 30 * day + 1, true},
        CleanUpRow{"exactlyThirtyDays", ownName, ItemKind::file, 30 * day, false},
        CleanUpRow{"ownPicture29Days", ownName, ItemKind::file, 29 * day, false},
        CleanUpRow{"usersOwnPicture", QStringLiteral("holiday.png"), ItemKind::file, 90 * day, false},
        CleanUpRow{"hiddenLookalike", "." + ownName, ItemKind::file, 90 * day, false},
        CleanUpRow{"otherExtension", QStringLiteral("Screenshot 2024-01-20 at 09.15.00.txt"), ItemKind::file,
                   90 * day, false},
        CleanUpRow{"linkWithOurName", ownName, ItemKind::linkToOldPicture, 90 * day, false},
        CleanUpRow{"folderWithOurName", ownName, ItemKind::folder, 90 * day, false}),
    RowName());

TEST_F(ReceivedStoreFixture, cleanUpCountsAndLogsOnlyWhenItDeleted)
{
    const QString folder = path("Kelvandrum");
    EXPECT_EQ(store(folder).cleanUp(), 0);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(itemAt(folder));

    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < 3; ++i) {
        const QString name = folder + "/" + nameAt(fixedNow.addDays(-35 - i));
        ASSERT_TRUE(writeFile(name, makePng(4, 4)));
        ASSERT_TRUE(setModified(name, fixedNow.addDays(-35 - i)));
    }
    ASSERT_TRUE(writeFile(folder + "/" + nameAt(fixedNow), makePng(4, 4)));

    EXPECT_EQ(store(folder).cleanUp(), 3);
    EXPECT_EQ(log.messages("receive"), QStringList{QStringLiteral("clean-up deleted 3 old screenshots")});
    EXPECT_EQ(namesIn(folder), QStringList{nameAt(fixedNow)});

    log.clear();
    EXPECT_EQ(store(folder).cleanUp(), 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

// A save writes a hidden scratch file and then publishes it under the screenshot's name, so only the
// finished picture is ever seen there. A scratch file left by a crash is removed by the clean-up once
// it is as old as an old screenshot, and is not counted as one.
TEST_F(ReceivedStoreFixture, savesLeaveOnlyThePictureAndOldScratchFilesGo)
{
    const QString folder = path("Kelvandrum");
    const QString saved = store(folder).save(makePng(12, 12));
    EXPECT_EQ(namesIn(folder), QStringList{nameAt(fixedNow)});

    const QString oldScratch = folder + "/.incoming-AbC123.part";
    const QString newScratch = folder + "/.incoming-XyZ789.part";
    ASSERT_TRUE(writeFile(oldScratch, "cut off"));
    ASSERT_TRUE(writeFile(newScratch, "being written"));
    ASSERT_TRUE(setModified(oldScratch, fixedNow.addDays(-31)));

    EXPECT_EQ(store(folder).cleanUp(), 0);
    EXPECT_FALSE(itemAt(oldScratch));
    EXPECT_TRUE(itemAt(newScratch));
    EXPECT_TRUE(itemAt(saved));
}

// At start every scratch file that no save under way holds goes, however new: it was left by a
// receive or a save that a crash, a kill or a quit cut off. Nothing else is touched.
TEST_F(ReceivedStoreFixture, leftoverScratchFilesGoButNotOneASaveHolds)
{
    const QString folder = path("Kelvandrum");
    const ReceivedStore received = store(folder);
    ReceivedStore::Incoming arriving(received);
    arriving.write("being written", 13);
    const QString held = arriving.scratchFile();
    ASSERT_TRUE(itemAt(held));

    const QString leftover = folder + "/.incoming-AbC123.part";
    const QString otherName = folder + "/.incoming-AbC123.partial";
    const QString aLink = folder + "/.incoming-LnK456.part";
    const QString aFolder = folder + "/.incoming-DiR789.part";
    const QString outside = path("outside.part");
    ASSERT_TRUE(writeFile(leftover, "cut off"));
    ASSERT_TRUE(writeFile(otherName, "not ours"));
    ASSERT_TRUE(writeFile(outside, "elsewhere"));
    ASSERT_TRUE(QFile::link(outside, aLink));
    ASSERT_TRUE(QDir().mkpath(aFolder));

    EXPECT_EQ(received.removeLeftoverScratch(), 1);
    EXPECT_FALSE(itemAt(leftover));
    EXPECT_TRUE(itemAt(held));
    EXPECT_TRUE(itemAt(otherName));
    EXPECT_TRUE(itemAt(aLink));
    EXPECT_TRUE(itemAt(outside));
    EXPECT_TRUE(itemAt(aFolder));
    EXPECT_TRUE(log.contains("receive", "removed 1 scratch files that an earlier run left"));

    // Once the save let its file go, nothing of it is left to remove.
    arriving.remove();
    EXPECT_FALSE(itemAt(held));
    EXPECT_EQ(received.removeLeftoverScratch(), 0);
}

TEST(ReceivedStore, defaultFolderIsKelvandrumInPictures)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_EQ(ReceivedStore::defaultFolder(), QDir(pictures).filePath("Kelvandrum"));
}
