#include "shots/HistoryStore.h"

#include "LogCapture.h"
#include "shots/ScreenshotFileNamer.h"
#include "ScreenshotFolderTools.h"
#include "TestPng.h"
#include "TestAsync.h"
#include "FilledPool.h"
#include "transfer/TransferMessages.h"
#include "RowName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>


using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

const QDateTime fixedNow(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());

QString nameAt(const QDateTime &date)
{
    return ScreenshotFileNamer::fileName(date, QTimeZone::systemTimeZone(), [](const QString &) { return false; });
}

class HistoryStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString path(const QString &relative) const { return root.filePath(relative); }
    QString taken(const QString &name = {}) const
    {
        return name.isEmpty() ? path("Kelvandrum/Taken") : path("Kelvandrum/Taken/" + name);
    }
    HistoryStore &store()
    {
        if (!m_store)
            m_store = std::make_unique<HistoryStore>(
                taken(), [] { return fixedNow; },
                [this](const QString &file) {
                    trashed.append(file);
                    if (trashFailure)
                        throw TrashError(*trashFailure);
                    QFile::remove(file);
                });
        return *m_store;
    }
    // A PNG file in the Taken folder with the given modification time.
    QString putPicture(const QString &name, const QDateTime &modified, int width = 12, int height = 7)
    {
        QDir().mkpath(taken());
        const QString file = taken(name);
        EXPECT_TRUE(writeFile(file, makePng(width, height)));
        EXPECT_TRUE(setModified(file, modified));
        return file;
    }

    QTemporaryDir root;
    LogCapture log;
    QStringList trashed;
    std::optional<QString> trashFailure;

private:
    std::unique_ptr<HistoryStore> m_store;
};

HistoryEntry entryFor(const QString &file, const QDateTime &date, int width, int height)
{
    return HistoryEntry{QUrl::fromLocalFile(file), date, width, height};
}

} // namespace

TEST_F(HistoryStoreFixture, firstKeepMakesTheFolderAndNotifies)
{
    QSignalSpy changed(&store(), &HistoryStore::didChange);
    EXPECT_TRUE(store().entries().isEmpty());
    EXPECT_FALSE(itemAt(taken()));

    const QByteArray png = makePng(64, 48);
    await(store().keep(png));

    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(namesIn(taken()), QStringList{nameAt(fixedNow)});
    EXPECT_EQ(readFile(taken(nameAt(fixedNow))), png);
    EXPECT_TRUE(log.contains("history", QStringLiteral("saved a screenshot, %1 bytes").arg(png.size())));
    const QList<HistoryEntry> listed = store().entries();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].url, QUrl::fromLocalFile(taken(nameAt(fixedNow))));
    EXPECT_EQ(listed[0].pixelWidth, 64);
    EXPECT_EQ(listed[0].pixelHeight, 48);
}

TEST_F(HistoryStoreFixture, refusedPicturesAreLoggedAndNotNotified)
{
    QSignalSpy changed(&store(), &HistoryStore::didChange);
    EXPECT_THROW(store().save("not a picture"), ScreenshotError);
    await(store().keep("not a picture"));

    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(log.contains(
        "history",
        "could not keep a screenshot: " + ScreenshotError(ScreenshotError::Case::notAPNG).describe()));
    EXPECT_FALSE(itemAt(taken()));
}

// The file work of a keep and of the background clean-up runs on Qt's pool with a copy of the
// files, never through the store: one still queued when the store goes (the app quitting) does its
// work, and nobody is told.
TEST_F(HistoryStoreFixture, workStillQueuedWhenTheStoreGoesDoesItsWorkWithoutTheStore)
{
    const QString old = putPicture(nameAt(fixedNow.addDays(-40)), fixedNow.addDays(-40));
    auto own = std::make_unique<HistoryStore>(taken(), [] { return fixedNow; }, [](const QString &) {});
    QSignalSpy changed(own.get(), &HistoryStore::didChange);
    FilledPool filled(*QThreadPool::globalInstance());

    QCoro::Task<void> keeping = own->keep(makePng(10, 10));
    QCoro::Task<std::int64_t> cleaning = own->cleanUpInBackground();
    own.reset();
    filled.release();
    await(std::move(keeping));
    EXPECT_EQ(await(std::move(cleaning)), 1);

    EXPECT_EQ(namesIn(taken()), QStringList{nameAt(fixedNow)});
    EXPECT_FALSE(itemAt(old));
    EXPECT_EQ(changed.count(), 0);
}

// The store tells its changes on its own thread, the work having run on a worker.
TEST_F(HistoryStoreFixture, changesAreToldOnTheStoresThread)
{
    putPicture(nameAt(fixedNow.addDays(-40)), fixedNow.addDays(-40));
    QThread *toldOn = nullptr;
    int told = 0;
    QObject::connect(&store(), &HistoryStore::didChange, &store(), [&] {
        toldOn = QThread::currentThread();
        ++told;
    });

    await(store().keep(makePng(10, 10)));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(await(store().cleanUpInBackground()), 1);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(toldOn, QThread::currentThread());
}

// What stands at the Taken folder's path.
enum class TakenSetup { linkToFolder, danglingLink, plainFile };

struct UnsafeRow {
    const char *name;
    TakenSetup setup;
};

class HistoryUnsafeFolderTest : public HistoryStoreFixture, public ::testing::WithParamInterface<UnsafeRow>
{
};

TEST_P(HistoryUnsafeFolderTest, refusesEveryOperation)
{
    const QString target = path("target");
    const QString oldPicture = target + "/" + nameAt(fixedNow.addDays(-40));
    QDir().mkpath(path("Kelvandrum"));
    switch (GetParam().setup) {
    case TakenSetup::linkToFolder:
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(writeFile(oldPicture, makePng(5, 5)));
        ASSERT_TRUE(setModified(oldPicture, fixedNow.addDays(-40)));
        ASSERT_TRUE(QFile::link(target, taken()));
        break;
    case TakenSetup::danglingLink:
        ASSERT_TRUE(QFile::link(target, taken()));
        break;
    case TakenSetup::plainFile:
        ASSERT_TRUE(writeFile(taken(), "a file"));
        break;
    }
    const QStringList before = namesIn(target);
    QSignalSpy changed(&store(), &HistoryStore::didChange);

    try {
        store().save(makePng(8, 8));
        FAIL() << "saved into an unsafe folder";
    } catch (const HistoryError &error) {
        EXPECT_EQ(error.kind(), HistoryError::Case::unsafeFolder);
    }
    await(store().keep(makePng(8, 8)));
    EXPECT_TRUE(store().entries().isEmpty());
    EXPECT_EQ(store().cleanUp(), 0);
    try {
        store().moveToTrash(entryFor(taken(QFileInfo(oldPicture).fileName()), fixedNow, 5, 5));
        FAIL() << "trashed through an unsafe folder";
    } catch (const HistoryError &error) {
        EXPECT_EQ(error.kind(), HistoryError::Case::unsafeFolder);
    }

    EXPECT_EQ(log.messages("history"),
              (QStringList{QStringLiteral("refused to save: the Taken folder is not a plain folder"),
                           QStringLiteral("refused to save: the Taken folder is not a plain folder"),
                           QStringLiteral("could not keep a screenshot: unsafeFolder"),
                           QStringLiteral("refused to clean up: the Taken folder is not a plain folder"),
                           QStringLiteral("refused to move to the Trash: the Taken folder is not a plain folder")}));
    EXPECT_EQ(namesIn(target), before);
    EXPECT_EQ(QFileInfo(target).exists(), GetParam().setup == TakenSetup::linkToFolder);
    EXPECT_TRUE(trashed.isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(HistoryStore, HistoryUnsafeFolderTest,
                         ::testing::Values(UnsafeRow{"linkToFolder", TakenSetup::linkToFolder},
                                           UnsafeRow{"danglingLink", TakenSetup::danglingLink},
                                           UnsafeRow{"plainFile", TakenSetup::plainFile}),
                         RowName());

TEST_F(HistoryStoreFixture, listsReadablePicturesNewestFirstWithTheirSizes)
{
    const QDateTime t = fixedNow.addDays(-2);
    const QString oldest = putPicture(QStringLiteral("Screenshot a.png"), t.addSecs(-3600), 300, 200);
    const QString newest = putPicture(QStringLiteral("capitals.PNG"), t.addSecs(3600), 40, 30);
    const QString tieLow = putPicture(QStringLiteral("Screenshot m.png"), t, 20, 10);
    const QString tieHigh = putPicture(QStringLiteral("Screenshot n.png"), t, 21, 11);
    const QString hidden = putPicture(QStringLiteral(".hidden.png"), t.addSecs(-7200), 5, 6);

    // Left out: no readable size (logged), not a regular file, a link, another extension.
    const QByteArray zeroWidth = pngSignature() + ihdrChunk(0, 9, 8, 2) + iendChunk();
    ASSERT_TRUE(writeFile(taken("zero width.png"), zeroWidth));
    ASSERT_TRUE(writeFile(taken("text.png"), "hello"));
    ASSERT_TRUE(QDir().mkpath(taken("folder.png")));
    ASSERT_TRUE(QFile::link(newest, taken("link.png")));
    ASSERT_TRUE(writeFile(taken("notes.txt"), makePng(3, 3)));

    const QList<HistoryEntry> expected{
        entryFor(newest, t.addSecs(3600), 40, 30), entryFor(tieHigh, t, 21, 11), entryFor(tieLow, t, 20, 10),
        entryFor(oldest, t.addSecs(-3600), 300, 200), entryFor(hidden, t.addSecs(-7200), 5, 6)};
    EXPECT_EQ(store().entries(), expected);

    const QStringList lines = log.messages("history");
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("left out a file whose size can't be read, %1 bytes").arg(zeroWidth.size())));
    EXPECT_TRUE(lines.contains(QStringLiteral("left out a file whose size can't be read, 5 bytes")));
}

TEST_F(HistoryStoreFixture, cleanUpNotifiesOnlyWhenItDeleted)
{
    const QString old = putPicture(nameAt(fixedNow.addDays(-31)), fixedNow.addDays(-31));
    const QString recent = putPicture(nameAt(fixedNow.addDays(-1)), fixedNow.addDays(-1));
    const QString users = putPicture(QStringLiteral("kept by hand.png"), fixedNow.addDays(-90));
    QSignalSpy changed(&store(), &HistoryStore::didChange);

    EXPECT_EQ(store().cleanUp(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(log.messages("history"), (QStringList{QStringLiteral("clean-up deleted 1 old screenshots"),
                                                    QStringLiteral("history clean-up deleted 1 screenshots")}));
    EXPECT_FALSE(itemAt(old));
    EXPECT_TRUE(itemAt(recent));
    EXPECT_TRUE(itemAt(users));

    log.clear();
    EXPECT_EQ(store().cleanUp(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
}

// An entry that names something the history does not list.
struct NotListedRow {
    const char *name;
    QString relativeToRoot; // empty for a non-file URL
};

class HistoryNotListedTest : public HistoryStoreFixture, public ::testing::WithParamInterface<NotListedRow>
{
};

TEST_P(HistoryNotListedTest, isNotTrashed)
{
    const QString listedName = nameAt(fixedNow);
    putPicture(listedName, fixedNow);
    QDir().mkpath(taken("sub"));
    QDir().mkpath(path("other"));
    ASSERT_TRUE(writeFile(taken("sub/" + listedName), makePng(4, 4)));
    ASSERT_TRUE(writeFile(path("other/" + listedName), makePng(4, 4)));
    ASSERT_TRUE(writeFile(path("Kelvandrum/" + listedName), makePng(4, 4)));
    ASSERT_TRUE(writeFile(taken("words.png"), "not a picture"));
    QSignalSpy changed(&store(), &HistoryStore::didChange);

    const QString relative = QString(GetParam().relativeToRoot).replace("NAME", listedName);
    const QUrl url = relative.isEmpty() ? QUrl(QStringLiteral("https://example.invalid/x.png"))
                                        : QUrl::fromLocalFile(root.path() + "/" + relative);
    try {
        store().moveToTrash(HistoryEntry{url, fixedNow, 12, 7});
        FAIL() << "trashed " << url.toString().toStdString();
    } catch (const HistoryError &error) {
        EXPECT_EQ(error.kind(), HistoryError::Case::notInHistory);
    }
    EXPECT_TRUE(trashed.isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(log.contains("history", QStringLiteral("refused to move a file that is not in the history")));
    EXPECT_TRUE(itemAt(taken(listedName)));
}

INSTANTIATE_TEST_SUITE_P(
    HistoryStore, HistoryNotListedTest,
    ::testing::Values(NotListedRow{"otherFolder", QStringLiteral("other/NAME")},
                      NotListedRow{"subfolderOfTaken", QStringLiteral("Kelvandrum/Taken/sub/NAME")},
                      NotListedRow{"parentOfTaken", QStringLiteral("Kelvandrum/NAME")},
                      NotListedRow{"dotDotOutOfTaken", QStringLiteral("Kelvandrum/Taken/../NAME")},
                      NotListedRow{"unlistedFileInTaken", QStringLiteral("Kelvandrum/Taken/words.png")},
                      NotListedRow{"missingFileInTaken", QStringLiteral("Kelvandrum/Taken/gone.png")},
                      NotListedRow{"notAFileUrl", QString()}),
    RowName());

TEST_F(HistoryStoreFixture, aHandBuiltEntryOfAListedFileIsTrashed)
{
    const QString name = nameAt(fixedNow);
    const QString file = putPicture(name, fixedNow);
    QSignalSpy changed(&store(), &HistoryStore::didChange);

    // Date and size need not match; the location is what counts, once standardised.
    store().moveToTrash(entryFor(taken("sub/../" + name), fixedNow.addYears(-1), 1, 1));

    EXPECT_EQ(trashed, QStringList{file});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.contains("history", QStringLiteral("moved a screenshot to the Trash")));
    EXPECT_TRUE(store().entries().isEmpty());
}

TEST_F(HistoryStoreFixture, aTrashFailureReachesTheCallerUnchanged)
{
    const QString file = putPicture(nameAt(fixedNow), fixedNow);
    trashFailure = QStringLiteral("no room in the trash");
    QSignalSpy changed(&store(), &HistoryStore::didChange);

    try {
        store().moveToTrash(store().entries().value(0));
        FAIL() << "a failed trash was reported as done";
    } catch (const TrashError &error) {
        EXPECT_EQ(error.describe(), QStringLiteral("no room in the trash"));
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(log.contains("history", QStringLiteral("moved a screenshot to the Trash")));
    EXPECT_TRUE(itemAt(file));
}

TEST(HistoryStore, defaultFolderIsTakenInsideTheReceivedFolder)
{
    EXPECT_EQ(HistoryStore::defaultFolder(), QDir(ReceivedStore::defaultFolder()).filePath("Taken"));
}
