/*
 * Tests the history window's view model against a real store over a temporary folder, a recording
 * fake clipboard and a reveal callback that the test captures. The fixture writes PNGs whose
 * modification times are set back by a number of minutes, so their age fixes the list order.
 * open() builds the model and spins the event loop until it has loaded. Teardown drops the model,
 * then waits for every blocking pool and settles the event loop, so no thumbnail, preview or
 * listing coroutine outlives the fixture. Parameterised suites cover deleting, a picked file
 * swapped after listing, and time texts in fixed locales.
 */
#include "history/HistoryViewModel.h"

#include "history/HistoryText.h"
#include "base/BlockingCalls.h"
#include "FakePorts.h"
#include "FilledPool.h"
#include "RowName.h"
#include "ScreenshotFolderTools.h"
#include "TestAsync.h"
#include "TestPng.h"

#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {
namespace {

using test::spinUntil;

// The model, the time texts and at() all share this one zone, so days are counted in Berlin
// whatever the machine's zone is.
const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));

// A Berlin wall-clock time; for example, at(2026, 3, 15, 0, 30) is 23:30 UTC on March 14, since
// Berlin is one hour ahead then.
QDateTime at(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), berlin);
}

// A history folder in a temporary folder, a store over it whose Trash can be made to refuse, and a
// clipboard that records.
class HistoryModel : public ::testing::Test
{
protected:
    HistoryModel()
    {
        // The history is a subfolder, so files written to dir itself, such as elsewhere.png, lie
        // outside it.
        folder = dir.filePath(QStringLiteral("Taken"));
        QDir().mkpath(folder);
        // The callback is how the store discards a file. It throws TrashError while trashRefuses
        // is set and deletes the file outright otherwise; it captures this, so the store must not
        // outlive the fixture.
        store = std::make_unique<HistoryStore>(folder, ReceivedStore::systemClock, [this](const QString &path) {
            if (trashRefuses)
                throw TrashError(QStringLiteral("refused"));
            QFile::remove(path);
        });
    }

    // The model's thumbnails and previews run on the history's pool: the test ends after they have,
    // and after the coroutines that await them have finished on the event loop.
    ~HistoryModel() override
    {
        // The model goes first, so that the wait covers the jobs it started. waitForEveryPool
        // returns the names of pools still busy, and an empty list means all finished within 10 s.
        model.reset();
        EXPECT_TRUE(BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000)).isEmpty());
        test::settle();
    }

    // Writes a screenshot named after its minute, dated back by that many minutes from now.
    QString add(const QString &name, int minutesAgo, const QByteArray &png = test::makePng(40, 30))
    {
        // Only the modification time sets the age: a larger minutesAgo lists the file further
        // down.
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        test::writeFile(path, png);
        test::setModified(path, QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        return path;
    }

    HistoryViewModel &open()
    {
        // The reveal callback records the URL and keeps the failure callback, so a test can report
        // a failed reveal later, even after the model is gone.
        model = std::make_unique<HistoryViewModel>(
            *store, clipboard, [this](const QUrl &url, std::function<void()> failed) {
                revealed.append(url);
                revealFailed = std::move(failed);
            }, &QDateTime::currentDateTime,
            QLocale(QStringLiteral("en_US")), berlin);
        // A failed wait is recorded but does not stop the test; the model is returned either way.
        EXPECT_TRUE(spinUntil([&] { return model->loaded(); }));
        return *model;
    }

    // Waits until the model's worker jobs have all come back.
    void quiet()
    {
        EXPECT_TRUE(spinUntil([&] { return model->jobsRunning() == 0; }));
    }

    // chopped(4) drops the ".png" suffix that add() appends.
    static QString nameOf(const QUrl &url) { return url.fileName().chopped(4); }

    QStringList listed() const
    {
        // The names come in the model's order, newest first.
        QStringList names;
        for (const HistoryEntry &entry : model->entries())
            names.append(nameOf(entry.url));
        return names;
    }

    QTemporaryDir dir;
    QString folder;
    // The trash lambda reads this on every call, so setting it after the store is built still
    // takes effect.
    bool trashRefuses = false;
    std::unique_ptr<HistoryStore> store;
    test::FakeClipboard clipboard;
    QList<QUrl> revealed;
    std::function<void()> revealFailed;
    std::unique_ptr<HistoryViewModel> model;
};

TEST_F(HistoryModel, ListsNewestFirstPicksTheNewestAndCountsThem)
{
    add(QStringLiteral("old"), 30);
    add(QStringLiteral("new"), 1);
    HistoryViewModel &m = open();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
    EXPECT_EQ(nameOf(m.pickedURL()), QStringLiteral("new"));
    EXPECT_EQ(m.statusText(), QStringLiteral("2 screenshots, kept 30 days"));
    EXPECT_EQ(m.statusKind(), HistoryStatusKind::normal);
    EXPECT_EQ(HistoryText::count(1), QStringLiteral("1 screenshot, kept 30 days"));
    EXPECT_EQ(HistoryText::count(0), QStringLiteral("0 screenshots, kept 30 days"));
    EXPECT_EQ(HistoryText::count(1000), QStringLiteral("1000 screenshots, kept 30 days"));
    // The size text uses the multiplication sign U+00D7 between width and height.
    EXPECT_EQ(HistoryViewModel::sizeText({QUrl(), QDateTime(), 1512, 982}), QStringLiteral("1512 \u00D7 982"));
}

// A quit while the window lists: the window and the store go first, then the one shut-down wait
// covers the history's pool too, and the listing still queued reads nothing of the store.
TEST_F(HistoryModel, AListingQueuedWhenTheWindowAndTheStoreGoIsWaitedForAndReadsNeither)
{
    add(QStringLiteral("one"), 1);
    {
        // FilledPool keeps the history pool's threads busy, so the listing that the constructor
        // queues cannot start. While it is held, a 300 ms wait names that pool as unfinished. Once
        // the block ends, the queued listing runs after both the model and the store are gone.
        test::FilledPool busy(BlockingCalls::historyPool());
        model = std::make_unique<HistoryViewModel>(*store, clipboard, nullptr, &QDateTime::currentDateTime,
                                                   QLocale(QStringLiteral("en_US")), berlin);
        model.reset();
        store.reset();
        EXPECT_EQ(BlockingCalls::waitForEveryPool(QDeadlineTimer(300)), QStringList{QStringLiteral("history pool")});
    }
    EXPECT_TRUE(BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000)).isEmpty());
    // The listing's end is told through the event loop, where its coroutine finishes.
    test::settle();
}

TEST_F(HistoryModel, AnEmptyHistoryPicksNothing)
{
    // With nothing listed, copy, remove and show do nothing observable, and they must not fail.
    HistoryViewModel &m = open();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.pickedURL().isEmpty());
    test::await(m.copy());
    test::await(m.remove());
    m.showInFinder();
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(HistoryModel, PickingKeepsTheStatusOnlyForTheSameRow)
{
    add(QStringLiteral("a"), 1);
    add(QStringLiteral("b"), 2);
    HistoryViewModel &m = open();
    test::await(m.copy());
    ASSERT_EQ(m.status(), HistoryStatus::copied);
    // Picking the same row, an empty URL or a URL that is not listed keeps both the pick and the
    // copied status. Only a different listed row resets the status to the count.
    m.pick(m.pickedURL());
    m.pick(QUrl());
    m.pick(QUrl::fromLocalFile(dir.filePath(QStringLiteral("elsewhere.png"))));
    EXPECT_EQ(m.status(), HistoryStatus::copied);
    EXPECT_EQ(nameOf(m.pickedURL()), QStringLiteral("a"));
    m.pick(m.entries()[1].url);
    EXPECT_EQ(m.status(), HistoryStatus::count);
    m.showInFinder();
    EXPECT_EQ(revealed, QList<QUrl>{m.entries()[1].url});
}

TEST_F(HistoryModel, ShowInFolderThatNothingShowsSaysSoUntilTheNextAction)
{
    add(QStringLiteral("a"), 1);
    HistoryViewModel &m = open();
    m.showInFinder();
    // revealFailed is set only by the reveal callback, so this proves showInFinder reached it.
    ASSERT_TRUE(revealFailed);
    EXPECT_EQ(m.status(), HistoryStatus::count);
    revealFailed();
    EXPECT_EQ(m.status(), HistoryStatus::revealFailed);
    EXPECT_EQ(m.statusKind(), HistoryStatusKind::fail);
    EXPECT_EQ(m.statusText(), QStringLiteral("Couldn't show it in a folder."));
    test::await(m.copy());
    EXPECT_EQ(m.status(), HistoryStatus::copied);
    // A failure told after the window's model has gone touches nothing.
    m.showInFinder();
    // The callback is copied before the model is destroyed; calling it afterwards must touch
    // nothing.
    const std::function<void()> late = revealFailed;
    quiet();
    model.reset();
    late();
}

struct DeleteRow {
    const char *name;
    // Files are listed newest first because add() dates file i back by i + 1 minutes.
    QStringList files; // newest first
    QString picked;
    bool trashRefuses;
    QStringList after;
    // Compared with nameOf of the picked URL, or with an empty string when nothing is picked.
    QString pickedAfter; // empty: nothing picked
    HistoryStatus status;
};

class HistoryModelDelete : public HistoryModel, public ::testing::WithParamInterface<DeleteRow>
{
};

TEST_P(HistoryModelDelete, PicksTheNeighbour)
{
    const DeleteRow &row = GetParam();
    for (int i = 0; i < row.files.size(); ++i)
        add(row.files[i], i + 1);
    trashRefuses = row.trashRefuses;
    HistoryViewModel &m = open();
    for (const HistoryEntry &entry : m.entries()) {
        if (nameOf(entry.url) == row.picked)
            m.pick(entry.url);
    }
    // After a remove, the next older row is picked, or the next newer one if the oldest was
    // removed. When the trash refuses, every file stays, the pick is kept and the status becomes
    // trashFailed.
    test::await(m.remove());
    quiet();
    EXPECT_EQ(listed(), row.after);
    EXPECT_EQ(m.pickedURL().isEmpty() ? QString() : nameOf(m.pickedURL()), row.pickedAfter);
    EXPECT_EQ(m.status(), row.status);
}

const QStringList three{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")};

INSTANTIATE_TEST_SUITE_P(
    Rows, HistoryModelDelete,
    ::testing::Values(
        DeleteRow{"Newest", three, "c", false, {"b", "a"}, "b", HistoryStatus::count},
        DeleteRow{"Middle", three, "b", false, {"c", "a"}, "a", HistoryStatus::count},
        DeleteRow{"Oldest", three, "a", false, {"c", "b"}, "b", HistoryStatus::count},
        DeleteRow{"Only", {"c"}, "c", false, {}, "", HistoryStatus::count},
        DeleteRow{"TrashRefuses", three, "b", true, three, "b", HistoryStatus::trashFailed}),
    RowName());

// A valid PNG of exactly `bytes` bytes: a private ancillary chunk pads it before its end.
QByteArray pngOfBytes(qsizetype bytes)
{
    // A chunk adds 12 bytes around its data: 4 for the length, 4 for the type and 4 for the CRC.
    // So body + (12 + padding) + end totals exactly bytes, which needs bytes of at least
    // png.size() + 12.
    const QByteArray png = test::makePng(8, 8);
    const QByteArray end = test::iendChunk();
    const QByteArray body = png.left(png.size() - end.size());
    const qsizetype padding = bytes - png.size() - 12;
    return body + test::pngChunk("prVt", QByteArray(padding, 'x')) + end;
}

TEST_F(HistoryModel, CopiesUpToTheLimitAndNotOneByteMore)
{
    // 52'428'800 bytes is 50 × 1024 × 1024, which fits; the rewrite below adds a single byte.
    const QByteArray fits = pngOfBytes(52'428'800);
    ASSERT_EQ(fits.size(), 52'428'800);
    const QString path = add(QStringLiteral("big"), 1, fits);
    HistoryViewModel &m = open();
    test::await(m.copy());
    EXPECT_EQ(m.status(), HistoryStatus::copied);
    EXPECT_EQ(m.statusKind(), HistoryStatusKind::ok);
    ASSERT_EQ(clipboard.screenshots.size(), 1);
    EXPECT_EQ(clipboard.screenshots[0], fits);

    // The same path is rewritten one byte over. The copy then reports readFailed and leaves the
    // clipboard's one earlier screenshot alone.
    test::writeFile(path, pngOfBytes(52'428'801));
    test::await(m.copy());
    EXPECT_EQ(m.status(), HistoryStatus::readFailed);
    EXPECT_EQ(m.statusText(), QStringLiteral("Couldn't read that screenshot. It may have been moved."));
    EXPECT_EQ(clipboard.screenshots.size(), 1) << "the clipboard changed";
}

// The picked file is swapped for something that is not a plain file after it was listed.
struct SwapRow {
    const char *name;
    // swap receives the removed history path and a valid PNG outside the history.
    std::function<void(const QString &path, const QString &elsewhere)> swap;
};

class HistoryModelSwap : public HistoryModel, public ::testing::WithParamInterface<SwapRow>
{
};

TEST_P(HistoryModelSwap, CopyFailsAndNeverHangs)
{
    const QString path = add(QStringLiteral("a"), 1);
    add(QStringLiteral("b"), 2);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.png"));
    test::writeFile(elsewhere, test::makePng(10, 10));
    HistoryViewModel &m = open();
    ASSERT_EQ(nameOf(m.pickedURL()), QStringLiteral("a"));
    // The original is deleted first, so each swap sees an empty path. It then puts a symlink, a
    // FIFO or nothing there.
    QFile::remove(path);
    GetParam().swap(path, elsewhere);
    // Opening a FIFO for reading blocks until a writer appears, so the 10 s bound catches a copy
    // that hangs on it.
    test::await(m.copy(), std::chrono::seconds(10));
    EXPECT_EQ(m.status(), HistoryStatus::readFailed);
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    // The reload before the status no longer lists what is not a plain PNG file.
    EXPECT_EQ(listed(), QStringList{QStringLiteral("b")});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HistoryModelSwap,
    ::testing::Values(SwapRow{"Link", [](const QString &p, const QString &e) { QFile::link(e, p); }},
                      SwapRow{"Fifo", [](const QString &p, const QString &) {
                                  ::mkfifo(QFile::encodeName(p).constData(), 0600);
                              }},
                      SwapRow{"Gone", [](const QString &, const QString &) {}}),
    RowName());

TEST_F(HistoryModel, AChangeFromAnotherThreadKeepsThePickAndTheStatus)
{
    add(QStringLiteral("a"), 5);
    add(QStringLiteral("b"), 6);
    HistoryViewModel &m = open();
    m.pick(m.entries()[1].url);
    test::await(m.copy());
    ASSERT_EQ(m.status(), HistoryStatus::copied);

    HistoryStore *s = store.get();
    // The save runs on a worker thread. The model is expected to pick up the third entry while
    // keeping the earlier pick of b and its copied status.
    QFuture<QString> saving = QtConcurrent::run([s] { return s->save(test::makePng(20, 20)); });
    ASSERT_TRUE(spinUntil([&] { return saving.isFinished() && m.entries().size() == 3; }));
    quiet();
    EXPECT_EQ(nameOf(m.pickedURL()), QStringLiteral("b"));
    EXPECT_EQ(m.status(), HistoryStatus::copied);

    // The picked file goes behind the model's back: the pick moves to the newest.
    QFile::remove(m.pickedURL().toLocalFile());
    // cleanUp runs on another thread while the reload is awaited. With the picked file gone, the
    // pick falls to the newest entry and the status resets to the count.
    QFuture<std::int64_t> cleaning = QtConcurrent::run([s] { return s->cleanUp(); });
    test::await(m.reload());
    EXPECT_EQ(m.entries().size(), 2);
    EXPECT_EQ(m.pickedURL(), m.entries().first().url);
    EXPECT_EQ(m.status(), HistoryStatus::count);
    // This waits so the cleaning thread has finished before teardown destroys the store it uses.
    cleaning.waitForFinished();
}

TEST_F(HistoryModel, ThumbnailsFitIn128AndThePreviewKeepsItsSize)
{
    add(QStringLiteral("wide"), 1, test::makePng(400, 100));
    HistoryViewModel &m = open();
    const HistoryEntry entry = m.entries().first();
    EXPECT_TRUE(m.thumbnail(entry).isNull()) << "a thumbnail before it was made";
    ASSERT_TRUE(spinUntil([&] { return !m.thumbnail(entry).isNull(); }));
    // 400 × 100 scaled to fit 128 keeps its aspect ratio: 128 × (100 × 128 / 400) = 128 × 32.
    EXPECT_EQ(m.thumbnail(entry).size(), QSize(128, 32));
    ASSERT_TRUE(spinUntil([&] { return m.previewState() != HistoryViewModel::PreviewState::loading; }));
    EXPECT_EQ(m.previewState(), HistoryViewModel::PreviewState::shown);
    // The preview is the full picture, not scaled down like the thumbnail.
    EXPECT_EQ(m.picture().size(), QSize(400, 100));
}

// Time texts in a fixed locale and zone; the clock is the model's.
struct TimeRow {
    const char *name;
    const char *locale;
    QDateTime date;
    QDateTime now;
    QString expected;
};

class HistoryModelTime : public ::testing::TestWithParam<TimeRow>
{
};

TEST_P(HistoryModelTime, ReadsAsThePersonExpects)
{
    const TimeRow &row = GetParam();
    // The time texts are tested alone, without the fixture, the store or a model.
    HistoryTimeText texts(QLocale(QString::fromLatin1(row.locale)), berlin);
    const QString text = texts.text(row.date, row.now);
    EXPECT_EQ(text, row.expected);
    // The texts must use plain spaces, not the narrow or ordinary no-break spaces that some
    // locales put before AM/PM.
    EXPECT_FALSE(text.contains(QChar(0x202F)));
    EXPECT_FALSE(text.contains(QChar(0x00A0)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HistoryModelTime,
    ::testing::Values(
        TimeRow{"Today", "en_US", at(2026, 3, 15, 14, 5), at(2026, 3, 15, 18, 0), "Today 2:05 PM"},
        TimeRow{"TodayGerman", "de_DE", at(2026, 3, 15, 14, 5), at(2026, 3, 15, 18, 0), "Today 14:05"},
        TimeRow{"Yesterday", "en_US", at(2026, 3, 14, 9, 41), at(2026, 3, 15, 0, 10), "Yesterday 9:41 AM"},
        TimeRow{"NewYearsEveSeenOnNewYearsDay", "en_US", at(2025, 12, 31, 23, 30), at(2026, 1, 1, 0, 5),
                "Yesterday 11:30 PM"},
        TimeRow{"EarlierThisYear", "en_US", at(2026, 3, 3, 14, 5), at(2026, 3, 15, 18, 0), "Mar 3, 2:05 PM"},
        TimeRow{"OtherYear", "en_US", at(2025, 3, 3, 14, 5), at(2026, 3, 15, 18, 0), "Mar 3, 2025, 2:05 PM"},
        TimeRow{"OtherYearGerman", "de_DE", at(2025, 3, 3, 14, 5), at(2026, 3, 15, 18, 0), "3. März 2025, 14:05"},
        // Midnight in Berlin is still the day before in UTC: days are counted in the given zone.
        TimeRow{"DayOfTheZone", "en_US", at(2026, 3, 15, 0, 30), at(2026, 3, 15, 12, 0), "Today 12:30 AM"}),
    RowName());

} // namespace
} // namespace kelvandrum
