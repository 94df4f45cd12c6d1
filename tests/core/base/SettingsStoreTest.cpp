/*
 * Tests SettingsStore, which keeps each domain's settings in an INI file under preferencesFolder,
 * through its typed getters and setters. Each test takes a fresh domain from newDomain, so
 * TearDown can delete that domain's file. Most checks read the result back through a separate
 * QSettings or a new store over a file this process never opened, as the next run would.
 * Table-driven suites feed stray stored values, refused and out-of-room writes, replaced files,
 * folder checks and refused wipes through rows whose lambdas make the write and check the outcome.
 * Some rows need a small mounted file system and skip without one.
 */
#include "base/SettingsStore.h"

#include "base/AppInfo.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "SmallDisk.h"
#include "UnwritableSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QVariantMap>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace kelvandrum;

namespace {

// Id128 gives the UUID as bare hex digits, and left(12) keeps twelve of them, so each test's
// domain differs from the others under the shared test prefix.
QString uniqueDomain()
{
    return QStringLiteral("com.ostravelmund.kelvandrum.tests.")
           + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Answers an empty array when the file cannot be opened, so a missing file and an empty file read
// alike.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Parent folders are made first because the preferences folder may not exist yet. The ASSERTs
// return only from this helper, so a caller goes on after a failed write.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The INI text QSettings writes for one value, made in a scratch file so that the file under test
// is first parsed from disk, exactly as after a restart.
QByteArray iniFor(const QString &key, const QVariant &value)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("scratch.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }
    // Read only after the QSettings scope has ended, so the bytes are complete.
    return readBytes(path);
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    // Removes the file of every domain handed out, whether or not the test wrote it; QFile::remove
    // cannot delete a folder, so tests that put one there remove it themselves.
    void TearDown() override
    {
        for (const QString &domain : std::as_const(made))
            QFile::remove(SettingsStore::fileFor(domain));
    }
    QString newDomain()
    {
        made.append(uniqueDomain());
        return made.last();
    }
    // Every domain given out by newDomain, in order.
    QStringList made;
};

} // namespace

// ---- Stored values of the wrong type, or out of range ----

struct StoredValueCase {
    const char *name;
    QString key;
    QVariant stored;          // written through QSettings, so it has the form QSettings gives it
    QByteArray rawLine = {};  // or this line, verbatim, under [General]
    // Runs the getter under test on a store opened over the written file.
    std::function<void(const SettingsStore &)> expect;
};

class StoredValueTest : public SettingsStoreTest, public ::testing::WithParamInterface<StoredValueCase>
{};

namespace {

// An invalid QVariant leaves its member out, so rows can build maps that lack keyCode or
// modifiers.
QVariantMap shortcutMap(QVariant keyCode, QVariant modifiers)
{
    QVariantMap map;
    if (keyCode.isValid())
        map.insert(QStringLiteral("keyCode"), keyCode);
    if (modifiers.isValid())
        map.insert(QStringLiteral("modifiers"), modifiers);
    return map;
}

// Rows with a stray model value pass the default text the getter must fall back to.
std::function<void(const SettingsStore &)> modelIs(const char *id)
{
    return [id](const SettingsStore &s) { EXPECT_EQ(s.model(AIService::openAI), QLatin1String(id)); };
}

std::function<void(const SettingsStore &)> pairedMacIsNone()
{
    return [](const SettingsStore &s) { EXPECT_EQ(s.pairedMac(), std::nullopt); };
}

std::function<void(const SettingsStore &)> loginFlagIs(bool value)
{
    return [value](const SettingsStore &s) { EXPECT_EQ(s.didSetLoginItem(), value); };
}

std::function<void(const SettingsStore &)> offeredIs(std::optional<QString> value)
{
    return [value](const SettingsStore &s) { EXPECT_EQ(s.offeredUpdateVersion(), value); };
}

std::function<void(const SettingsStore &)> shortcutIsNone()
{
    return [](const SettingsStore &s) { EXPECT_EQ(s.shortcut(ShortcutAction::takeScreenshot), std::nullopt); };
}

std::function<void(const SettingsStore &)> shortcutIs(int keyCode, qint64 modifiers)
{
    return [=](const SettingsStore &s) {
        const std::optional<Shortcut> read = s.shortcut(ShortcutAction::takeScreenshot);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->keyCode, keyCode);
        EXPECT_EQ(read->modifiers.rawValue, modifiers);
    };
}

// The INI key every shortcut row writes, which belongs to the takeScreenshot action.
const QString sc = QStringLiteral("shortcut.takeScreenshot");

// Modifiers 24 are 8 plus 16, and the UnknownModifierBitKept row expects all 24 back. A keyCode of
// 12.0 is whole and reads as 12, while 12.5 reads as none. The value 1 << 63 is one past the
// largest qint64, so that modifiers row reads as none. pairedMac is accepted only as byte data
// holding an object with text id and name; the same JSON as a QString reads as none.
std::vector<StoredValueCase> storedValueCases()
{
    const QByteArray macJson = R"({"id":"A-1","name":"Desk"})";
    return {
        {"modelKnownText", "openAIModel", QStringLiteral("gpt-5.4"), {}, modelIs("gpt-5.4")},
        {"modelUnknownText", "openAIModel", QStringLiteral("gpt-4o"), {}, modelIs("gpt-5-mini")},
        {"modelNumber", "openAIModel", 5, {}, modelIs("gpt-5-mini")},
        {"modelAsData", "openAIModel", QByteArray("gpt-5.4"), {}, modelIs("gpt-5-mini")},
        {"modelAsList", "openAIModel", QStringList{"gpt-5.4", "gpt-5"}, {}, modelIs("gpt-5-mini")},
        {"aiServiceOtherText", "aiService", QStringLiteral("other"), {},
         [](const SettingsStore &s) { EXPECT_EQ(s.aiService(), AIService::openAI); }},
        {"aiServiceAsMap", "aiService", QVariantMap{{"a", 1}}, {},
         [](const SettingsStore &s) { EXPECT_EQ(s.aiService(), AIService::openAI); }},
        {"pairedMacAsData", "pairedMac", macJson, {},
         [](const SettingsStore &s) { EXPECT_EQ(s.pairedMac(), (PairedMac{"A-1", "Desk"})); }},
        {"pairedMacAsText", "pairedMac", QString::fromUtf8(macJson), {}, pairedMacIsNone()},
        {"pairedMacWithoutName", "pairedMac", QByteArray(R"({"id":"A-1"})"), {}, pairedMacIsNone()},
        {"pairedMacNumericId", "pairedMac", QByteArray(R"({"id":1,"name":"Desk"})"), {}, pairedMacIsNone()},
        {"pairedMacNotJson", "pairedMac", QByteArray("{\"id\":"), {}, pairedMacIsNone()},
        {"pairedMacArray", "pairedMac", QByteArray(R"(["A-1","Desk"])"), {}, pairedMacIsNone()},
        {"pairedMacAsMap", "pairedMac", QVariantMap{{"id", "A-1"}, {"name", "Desk"}}, {}, pairedMacIsNone()},
        {"loginFlagTrueText", "didSetLoginItem", {}, "didSetLoginItem=true", loginFlagIs(true)},
        {"loginFlagOtherText", "didSetLoginItem", QStringLiteral("yes"), {}, loginFlagIs(false)},
        {"loginFlagNumber", "didSetLoginItem", 1, {}, loginFlagIs(false)},
        {"loginFlagAsData", "didSetLoginItem", QByteArray("true"), {}, loginFlagIs(false)},
        {"offeredVersionText", "offeredUpdateVersion", QStringLiteral("2.1"), {}, offeredIs(QStringLiteral("2.1"))},
        {"offeredVersionAsData", "offeredUpdateVersion", QByteArray("2.1"), {}, offeredIs(std::nullopt)},
        {"offeredVersionAsList", "offeredUpdateVersion", QStringList{"2", "1"}, {}, offeredIs(std::nullopt)},
        {"shortcutCommandA", sc, shortcutMap(0, 8), {}, shortcutIs(0, 8)},
        {"shortcutShiftAlone", sc, shortcutMap(0, 4), {}, shortcutIsNone()},
        {"shortcutEscape", sc, shortcutMap(53, 8), {}, shortcutIsNone()},
        {"shortcutModifierKey", sc, shortcutMap(56, 1), {}, shortcutIsNone()},
        {"shortcutKeyCodeTooLarge", sc, shortcutMap(70000, 8), {}, shortcutIsNone()},
        {"shortcutKeyCodeNegative", sc, shortcutMap(-1, 8), {}, shortcutIsNone()},
        {"shortcutWithoutModifiers", sc, shortcutMap(0, {}), {}, shortcutIsNone()},
        {"shortcutWithoutKeyCode", sc, shortcutMap({}, 8), {}, shortcutIsNone()},
        {"shortcutUnknownModifierBitKept", sc, shortcutMap(0, 24), {}, shortcutIs(0, 24)},
        {"shortcutKeyCodeText", sc, shortcutMap(QStringLiteral("0"), 8), {}, shortcutIsNone()},
        {"shortcutModifiersText", sc, shortcutMap(0, QStringLiteral("8")), {}, shortcutIsNone()},
        {"shortcutKeyCodeBoolean", sc, shortcutMap(true, 8), {}, shortcutIsNone()},
        {"shortcutKeyCodeWholeDouble", sc, shortcutMap(12.0, 8), {}, shortcutIs(12, 8)},
        {"shortcutKeyCodeFraction", sc, shortcutMap(12.5, 8), {}, shortcutIsNone()},
        {"shortcutModifiersBeyondInt64", sc, shortcutMap(0, qulonglong(1) << 63), {}, shortcutIsNone()},
        {"shortcutAsText", sc, QStringLiteral("keyCode=0"), {}, shortcutIsNone()},
        {"shortcutAsList", sc, QVariantList{0, 8}, {}, shortcutIsNone()},
        {"shortcutCorruptVariant", sc, {}, "shortcut.takeScreenshot=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x2\\0\\0\\0\\xe)",
         shortcutIsNone()},
    };
}

} // namespace

TEST_P(StoredValueTest, readsAsAbsentOrDefaultWithoutChangingTheFile)
{
    const StoredValueCase &row = GetParam();
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    // A row with a rawLine skips iniFor and writes that line exactly as it stands under [General].
    const QByteArray ini = row.rawLine.isEmpty() ? iniFor(row.key, row.stored)
                                                 : QByteArray("[General]\n") + row.rawLine + '\n';
    writeBytes(path, ini);
    // Taken before any read, so the check at the end shows that reading changed neither the file's
    // bytes nor its modification time.
    const QDateTime modified = QFileInfo(path).lastModified();

    const SettingsStore store(domain);
    row.expect(store);
    // Every other reader passes over the stray value too.
    (void)store.aiService();
    (void)store.model(AIService::openAI);
    (void)store.pairedMac();
    (void)store.didSetLoginItem();
    (void)store.offeredUpdateVersion();
    (void)store.shortcut(ShortcutAction::takeScreenshot);
    (void)store.shortcut(ShortcutAction::getText);

    EXPECT_EQ(readBytes(path), ini);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    // Only the domain's .ini may match the pattern afterwards, so reading left no lock or copy
    // beside it.
    EXPECT_EQ(QDir(SettingsStore::preferencesFolder()).entryList({domain + QStringLiteral("*")}, QDir::Files),
              QStringList{domain + QStringLiteral(".ini")});
}

INSTANTIATE_TEST_SUITE_P(Values, StoredValueTest, ::testing::ValuesIn(storedValueCases()),
                         RowName());

// ---- Writing and reading back ----

TEST_F(SettingsStoreTest, everyKeyKeepsItsTypeAcrossARestart)
{
    const QString domain = newDomain();
    // Non-ASCII letters, quotes, commas, an equals sign, brackets and a semicolon all have meaning
    // in INI text, so they test that the paired Mac's text survives the round trip unchanged.
    const PairedMac mac{QStringLiteral("5B1C-ÄÖ"), QStringLiteral("Ann's \"desk\", = [1] ; é")};
    QString id;
    {
        SettingsStore store(domain);
        store.setAIService(AIService::openAI);
        store.setModel(QStringLiteral("gpt-5.4-nano"), AIService::openAI);
        store.setPairedMac(mac);
        id = store.deviceID();
        store.setDidSetLoginItem(true);
        store.setOfferedUpdateVersion(QStringLiteral("1.2, beta; @x"));
        // Modifiers 24 carry a bit beyond the one the getText shortcut names, to show it survives
        // a restart.
        store.setShortcut(Shortcut{0, {24}}, ShortcutAction::takeScreenshot);
        store.setShortcut(Shortcut{64, {Shortcut::Modifiers::control}}, ShortcutAction::getText);
    }
    // Read after the store's scope has ended, so everything it wrote is on disk.
    const QByteArray ini = readBytes(SettingsStore::fileFor(domain));
    // Data stays data and the shortcut keeps typed members, not plain text.
    EXPECT_TRUE(ini.contains("@ByteArray({")) << ini.constData();
    EXPECT_TRUE(ini.contains("shortcut.takeScreenshot=@Variant(")) << ini.constData();

    // A file this process never opened is parsed from disk, as by the next run.
    const QString restarted = newDomain();
    writeBytes(SettingsStore::fileFor(restarted), ini);
    SettingsStore store(restarted);
    QSettings raw(SettingsStore::fileFor(restarted), QSettings::IniFormat);
    // The service is stored as lower-case text, not as a number.
    EXPECT_EQ(raw.value(QStringLiteral("aiService")).toString(), QStringLiteral("openai"));
    EXPECT_EQ(store.model(AIService::openAI), QStringLiteral("gpt-5.4-nano"));
    // The paired Mac's JSON stays byte data, not text, which the stray-value rows rely on when
    // they reject the text form.
    EXPECT_EQ(raw.value(QStringLiteral("pairedMac")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(store.pairedMac(), mac);
    EXPECT_EQ(store.deviceID(), id);
    EXPECT_TRUE(store.didSetLoginItem());
    EXPECT_EQ(store.offeredUpdateVersion(), QStringLiteral("1.2, beta; @x"));
    EXPECT_EQ(store.shortcut(ShortcutAction::takeScreenshot), (Shortcut{0, {24}}));
    EXPECT_EQ(store.shortcut(ShortcutAction::getText), (Shortcut{64, {Shortcut::Modifiers::control}}));
    const QVariantMap stored = raw.value(QStringLiteral("shortcut.getText")).toMap();
    EXPECT_EQ(stored.value(QStringLiteral("keyCode")).typeId(), QMetaType::Int);
    // keyCode is stored as int and modifiers as qint64; seededIni writes the same types.
    EXPECT_EQ(stored.value(QStringLiteral("modifiers")).typeId(), QMetaType::LongLong);
}

TEST_F(SettingsStoreTest, writingNoneRemovesTheKeyAndAnOutsideModelReadsAsTheDefault)
{
    const QString domain = newDomain();
    SettingsStore store(domain);
    // A second store over the same domain must see the first store's writes at once, without being
    // made again.
    SettingsStore other(domain);
    store.setPairedMac(PairedMac{QStringLiteral("A"), QStringLiteral("B")});
    store.setOfferedUpdateVersion(QStringLiteral("3.0"));
    store.setShortcut(Shortcut{0, {8}}, ShortcutAction::getText);
    store.setDidSetLoginItem(true);
    // The file keeps this model text, but the store does not offer it, so other reads the default;
    // the raw check at the end shows the text is still stored.
    store.setModel(QStringLiteral("gpt-9"), AIService::openAI);
    EXPECT_EQ(other.offeredUpdateVersion(), QStringLiteral("3.0"));
    EXPECT_TRUE(other.didSetLoginItem());
    EXPECT_EQ(other.model(AIService::openAI), QStringLiteral("gpt-5-mini"));

    // Clearing through other must show up through store.
    other.setPairedMac(std::nullopt);
    other.setOfferedUpdateVersion(std::nullopt);
    other.setShortcut(std::nullopt, ShortcutAction::getText);
    other.setDidSetLoginItem(false);
    EXPECT_EQ(store.pairedMac(), std::nullopt);
    EXPECT_EQ(store.offeredUpdateVersion(), std::nullopt);
    EXPECT_EQ(store.shortcut(ShortcutAction::getText), std::nullopt);
    EXPECT_FALSE(store.didSetLoginItem());
    QSettings raw(SettingsStore::fileFor(domain), QSettings::IniFormat);
    // Each nullopt removed its key, but setDidSetLoginItem(false) kept didSetLoginItem as false,
    // so exactly these two keys remain.
    EXPECT_EQ(raw.allKeys(), (QStringList{"didSetLoginItem", "openAIModel"}));
    EXPECT_EQ(raw.value(QStringLiteral("openAIModel")).toString(), QStringLiteral("gpt-9"));
}

TEST_F(SettingsStoreTest, writesOfTheSameSizeInOneMillisecondAreEachReadBack)
{
    // Qt parses a file again only when its size or modification time (to the millisecond) changed.
    // On a disk each write's fsync takes longer than a millisecond, and a tmpfs stamps files to the
    // nanosecond once they are looked at. A ramfs stamps them with the clock of the scheduler's tick
    // (4 ms or more), so writes follow each other under one time whatever the machine's speed.
    const QString folder = SettingsStore::preferencesFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!test::MemoryMount::possible())
        GTEST_SKIP() << "writes under one time need a ramfs, mounted only in a private mount namespace (needs root)";
    const test::MemoryMount ramfs(folder, "ramfs", "mode=0700");
    ASSERT_TRUE(ramfs.mounted()) << ramfs.error().toStdString();
    const QString domain = newDomain();
    SettingsStore writer(domain);
    SettingsStore reader(domain);
    // The first write must read back too, before the loop starts changing the value.
    ASSERT_TRUE(writer.setOfferedUpdateVersion(QStringLiteral("0")));
    EXPECT_EQ(reader.offeredUpdateVersion(), QStringLiteral("0"));
    // i % 10 gives one-digit versions, so every write leaves a file of the same size. On the ramfs
    // its time can stay the same too, and each of the 99 writes must still be read back.
    for (int i = 1; i < 100; ++i) {
        const QString version = QString::number(i % 10);
        ASSERT_TRUE(writer.setOfferedUpdateVersion(version));
        ASSERT_EQ(reader.offeredUpdateVersion(), version) << "write " << i;
    }
}

struct ReplacedFileCase {
    const char *name;
    // The user's umask while the file is written.
    mode_t umask;
    // Prepares the settings file at `path` (holding `ini`, or none) and gives the file that holds its text.
    std::function<QString(const QString &path, const QByteArray &ini, const QString &elsewhere)> place;
    // Checks what is at `path` and the holder after the write.
    std::function<void(const QString &path, const QString &holder)> expect;
};

class ReplacedFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReplacedFileCase>
{};

TEST_P(ReplacedFileTest, keepsWhatTheFileWas)
{
    const ReplacedFileCase &row = GetParam();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    QDir().mkpath(SettingsStore::preferencesFolder());
    // Seeds version 1 and gets back the holder: the settings file itself or, for a link, its
    // target.
    const QString holder = row.place(path, "[General]\nofferedUpdateVersion=1\n", elsewhere.path());

    // The umask is set only around the write and restored before any ASSERT, so a failure cannot
    // leave the process with the row's umask.
    const mode_t inherited = ::umask(row.umask);
    const bool written = SettingsStore(domain).setOfferedUpdateVersion(QStringLiteral("2"));
    ::umask(inherited);
    ASSERT_TRUE(written);

    EXPECT_EQ(SettingsStore(domain).offeredUpdateVersion(), QStringLiteral("2"));
    // The holder must hold exactly the rewritten text, so the write went into the holder and not
    // beside it.
    EXPECT_EQ(readBytes(holder), QByteArray("[General]\nofferedUpdateVersion=2\n"));
    row.expect(path, holder);
}

namespace {

// The permission bits of a file Qt makes, and of one `open` makes with 0666, under `mask`.
struct MadeModes {
    mode_t qt;
    mode_t open;
};

// Makes one file through QSettings and one through open with 0666, both under mask, in a scratch
// folder, then reads both modes. This ties the expected mode to what the platform really does.
// O_EXCL makes open fail rather than reuse a file. Masking with 07777 keeps the permission and
// special bits and drops the file type.
MadeModes madeModes(mode_t mask)
{
    QTemporaryDir scratch;
    const QByteArray qtMade = QFile::encodeName(scratch.filePath(QStringLiteral("qt.ini")));
    const QByteArray opened = QFile::encodeName(scratch.filePath(QStringLiteral("open.ini")));
    const mode_t inherited = ::umask(mask);
    {
        QSettings settings(QFile::decodeName(qtMade), QSettings::IniFormat);
        settings.setValue(QStringLiteral("offeredUpdateVersion"), QStringLiteral("2"));
    }
    const int fd = ::open(opened.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ::umask(inherited);
    if (fd >= 0)
        ::close(fd);
    struct stat qtInfo {};
    struct stat openInfo {};
    ::stat(qtMade.constData(), &qtInfo);
    ::stat(opened.constData(), &openInfo);
    return {mode_t(qtInfo.st_mode & 07777), mode_t(openInfo.st_mode & 07777)};
}

// Answers 0 when stat fails, which differs from every mode the rows expect, so a missing file
// fails the check.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A new settings file gets what `mask` leaves of 0666, as Qt and `open` would make it.
std::function<void(const QString &, const QString &)> madeUnder(mode_t mask, mode_t expected)
{
    // The holder argument is ignored: a new file is its own holder.
    return [mask, expected](const QString &path, const QString &) {
        // Under umask 022, 0666 becomes 0644, and under 077 it becomes 0600; the settings file
        // must match both ways of making a file.
        EXPECT_EQ(modeOf(path), expected);
        const MadeModes made = madeModes(mask);
        EXPECT_EQ(made.qt, expected);
        EXPECT_EQ(made.open, expected);
    };
}

// Writes the seed at the path and sets the given mode, so the row can check that the rewrite keeps
// it.
std::function<QString(const QString &, const QByteArray &, const QString &)> existingWithMode(mode_t mode)
{
    return [mode](const QString &path, const QByteArray &ini, const QString &) {
        writeBytes(path, ini);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
}

std::function<void(const QString &, const QString &)> keepsMode(mode_t mode)
{
    return [mode](const QString &path, const QString &) { EXPECT_EQ(modeOf(path), mode); };
}

} // namespace

// aFileAllReadUnderAStrictUmask shows that an existing 0644 file stays 0644 under umask 077, so a
// rewrite takes the old mode rather than the umask. The link row checks that the link stays a link
// and that its target is rewritten in place.
INSTANTIATE_TEST_SUITE_P(
    Files, ReplacedFileTest,
    ::testing::Values(
        ReplacedFileCase{"aFileOnlyItsOwnerReads", 022, existingWithMode(0600), keepsMode(0600)},
        ReplacedFileCase{"aFileAllReadUnderAStrictUmask", 077, existingWithMode(0644), keepsMode(0644)},
        ReplacedFileCase{"aNewFileUnderUmask022", 022, [](const QString &path, const QByteArray &, const QString &) { return path; },
                         madeUnder(022, 0644)},
        ReplacedFileCase{"aNewFileUnderUmask077", 077, [](const QString &path, const QByteArray &, const QString &) { return path; },
                         madeUnder(077, 0600)},
        ReplacedFileCase{"aLinkToAFileElsewhere", 022,
                         [](const QString &path, const QByteArray &ini, const QString &elsewhere) {
                             // The real file lives outside the preferences folder, and the
                             // settings path becomes a link to it.
                             const QString target = elsewhere + QStringLiteral("/kept.ini");
                             writeBytes(target, ini);
                             EXPECT_TRUE(QFile::link(target, path));
                             return target;
                         },
                         [](const QString &path, const QString &holder) {
                             EXPECT_EQ(QFileInfo(path).symLinkTarget(), holder);
                             // Hidden files count too, so a copy or lock left beside the target
                             // would show.
                             EXPECT_EQ(QDir(QFileInfo(holder).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                                       QStringList{QStringLiteral("kept.ini")});
                         }}),
    RowName());

// ---- Device id ----

TEST_F(SettingsStoreTest, deviceIDIsMadeOnceAsUpperCaseUUIDText)
{
    const QString domain = newDomain();
    SettingsStore store(domain);
    const QString id = store.deviceID();
    // 36 characters are 32 hex digits and four hyphens.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_EQ(store.deviceID(), id);
    // A new store reads the same id, so it was stored, not only cached.
    EXPECT_EQ(SettingsStore(domain).deviceID(), id);
}

TEST_F(SettingsStoreTest, deviceIDThatIsEmptyOrNotTextIsReplacedOnceAndThenKept)
{
    // An empty text and byte data each get a new valid id, which then stays the same on later
    // reads.
    for (const QVariant &stored : {QVariant(QString()), QVariant(QByteArray("ABC"))}) {
        const QString domain = newDomain();
        writeBytes(SettingsStore::fileFor(domain), iniFor(QStringLiteral("deviceID"), stored));
        SettingsStore store(domain);
        const QString id = store.deviceID();
        EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
        EXPECT_EQ(store.deviceID(), id);
    }
}

TEST_F(SettingsStoreTest, firstReadsOnManyThreadsAgreeOnOneDeviceID)
{
    const QString domain = newDomain();
    SettingsStore first(domain);
    SettingsStore second(domain);
    QList<QFuture<QString>> reads;
    for (int i = 0; i < 16; ++i)
        reads.append(QtConcurrent::run([&, i] { return (i % 2 ? first : second).deviceID(); }));
    QSet<QString> ids;
    for (QFuture<QString> &read : reads)
        ids.insert(read.result());
    // One element in the set means every racing first read answered the same id.
    EXPECT_EQ(ids.size(), 1);
    EXPECT_EQ(ids, QSet<QString>{first.deviceID()});
}

// ---- Writes the file refuses ----

namespace {

const PairedMac seededMac{QStringLiteral("OLD-ID"), QStringLiteral("Old desk")};
// Its modifiers are the control and shift flags combined, so two named bits must survive.
const Shortcut seededShortcut{1, {Shortcut::Modifiers::control | Shortcut::Modifiers::shift}};

// The text of a file holding one value of most keys, as the app writes it.
QByteArray seededIni()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("seed.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("pairedMac"), seededMac.toJson());
        settings.setValue(QStringLiteral("openAIModel"), QStringLiteral("gpt-5.4-nano"));
        settings.setValue(QStringLiteral("aiService"), QStringLiteral("openai"));
        settings.setValue(QStringLiteral("didSetLoginItem"), true);
        settings.setValue(QStringLiteral("offeredUpdateVersion"), QStringLiteral("2.0"));
        QVariantMap shortcut;
        // keyCode as int and modifiers as qlonglong, the types the store itself writes, as
        // everyKeyKeepsItsTypeAcrossARestart shows.
        shortcut.insert(QStringLiteral("keyCode"), int(seededShortcut.keyCode));
        shortcut.insert(QStringLiteral("modifiers"), qlonglong(seededShortcut.modifiers.rawValue));
        settings.setValue(QStringLiteral("shortcut.takeScreenshot"), shortcut);
        settings.sync();
    }
    return readBytes(path);
}

struct RefusedWriteCase {
    const char *name;
    // Makes one write and answers the setter's result, which must be false.
    std::function<bool(SettingsStore &)> write;
    // What reads give afterwards: the file's value, not the one that could not be written.
    std::function<void(const SettingsStore &)> readsTheFile;
};

std::function<void(const SettingsStore &)> pairedMacIsSeeded()
{
    return [](const SettingsStore &s) { EXPECT_EQ(s.pairedMac(), seededMac); };
}

std::function<void(const SettingsStore &)> shortcutIsSeeded()
{
    return [](const SettingsStore &s) { EXPECT_EQ(s.shortcut(ShortcutAction::takeScreenshot), seededShortcut); };
}

std::function<void(const SettingsStore &)> offeredIsSeeded()
{
    return [](const SettingsStore &s) { EXPECT_EQ(s.offeredUpdateVersion(), QStringLiteral("2.0")); };
}

// Each row changes one seeded key, removes it, or adds the getText shortcut the seed lacks. The
// aiService row sets the seeded service again and checks that the model is untouched.
std::vector<RefusedWriteCase> refusedWriteCases()
{
    const PairedMac other{QStringLiteral("NEW-ID"), QStringLiteral("New desk")};
    return {
        {"pairedMacReplaced", [other](SettingsStore &s) { return s.setPairedMac(other); }, pairedMacIsSeeded()},
        {"pairedMacRemoved", [](SettingsStore &s) { return s.setPairedMac(std::nullopt); }, pairedMacIsSeeded()},
        {"shortcutReplaced",
         [](SettingsStore &s) { return s.setShortcut(Shortcut{22, {Shortcut::Modifiers::option}}, ShortcutAction::takeScreenshot); },
         shortcutIsSeeded()},
        {"shortcutRemoved", [](SettingsStore &s) { return s.setShortcut(std::nullopt, ShortcutAction::takeScreenshot); },
         shortcutIsSeeded()},
        {"shortcutAdded",
         [](SettingsStore &s) { return s.setShortcut(Shortcut{5, {Shortcut::Modifiers::control}}, ShortcutAction::getText); },
         [](const SettingsStore &s) { EXPECT_EQ(s.shortcut(ShortcutAction::getText), std::nullopt); }},
        {"model", [](SettingsStore &s) { return s.setModel(QStringLiteral("gpt-5-mini"), AIService::openAI); },
         modelIs("gpt-5.4-nano")},
        {"aiService", [](SettingsStore &s) { return s.setAIService(AIService::openAI); }, modelIs("gpt-5.4-nano")},
        {"loginItem", [](SettingsStore &s) { return s.setDidSetLoginItem(false); }, loginFlagIs(true)},
        {"offeredUpdate", [](SettingsStore &s) { return s.setOfferedUpdateVersion(QStringLiteral("3.0")); },
         offeredIsSeeded()},
        {"offeredUpdateRemoved", [](SettingsStore &s) { return s.setOfferedUpdateVersion(std::nullopt); },
         offeredIsSeeded()},
    };
}

} // namespace

class RefusedWriteTest : public SettingsStoreTest, public ::testing::WithParamInterface<RefusedWriteCase>
{};

TEST_P(RefusedWriteTest, isReportedLoggedWithFileAndReasonAndNeverReadBack)
{
    const RefusedWriteCase &row = GetParam();
    // The seeded text sits in a file whose writes the store is refused, and before keeps its bytes
    // to show they never change.
    test::UnwritableSettings unwritable(seededIni());
    const QByteArray before = unwritable.bytes();
    SettingsStore store(unwritable.domain);
    // The capture starts after the store exists, so the one line counted belongs to the write.
    test::LogCapture log;

    EXPECT_FALSE(row.write(store));

    const QStringList lines = log.messages(QStringLiteral("app"));
    // Exactly one line under the app category: a refused write is logged once.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const QString prefix = QStringLiteral("could not write the settings file ") + unwritable.file + QStringLiteral(": ");
    EXPECT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
    // A line longer than the prefix carries text after the colon, the reason.
    EXPECT_GT(lines[0].size(), prefix.size()) << "the line gives a reason";
    // The refusal is logged at critical level.
    EXPECT_EQ(log.lines()[0].type, QtCriticalMsg);
    EXPECT_EQ(unwritable.bytes(), before);
    // Neither this store nor another one of the domain reads the value that was not written.
    row.readsTheFile(store);
    row.readsTheFile(SettingsStore(unwritable.domain));
}

INSTANTIATE_TEST_SUITE_P(Writes, RefusedWriteTest, ::testing::ValuesIn(refusedWriteCases()), RowName());

TEST_F(SettingsStoreTest, aDamagedFileStillTellsAWriteThatFailedFromOneThatWorked)
{
    // QSettings reports the damage first and keeps that, over a failed write after it.
    const QByteArray damaged("[General\nofferedUpdateVersion=2.0\n");
    const QString domain = newDomain();
    writeBytes(SettingsStore::fileFor(domain), damaged);
    SettingsStore store(domain);
    // A writable damaged file still takes the write, which answers true and reads back.
    EXPECT_TRUE(store.setOfferedUpdateVersion(QStringLiteral("3.0")));
    EXPECT_EQ(SettingsStore(domain).offeredUpdateVersion(), QStringLiteral("3.0"));

    test::UnwritableSettings unwritable(damaged);
    SettingsStore stuck(unwritable.domain);
    test::LogCapture log;
    // The same damaged text in a file that cannot be written answers false and logs, so the
    // earlier damage does not hide the failure.
    EXPECT_FALSE(stuck.setOfferedUpdateVersion(QStringLiteral("3.0")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not write the settings file ") + unwritable.file));
    EXPECT_EQ(unwritable.bytes(), damaged);
}

TEST_F(SettingsStoreTest, aDeviceIDThatCannotBeWrittenStaysTheSameForTheRunAndIsLogged)
{
    // The file holds no deviceID, so the first read must make one and try to write it.
    test::UnwritableSettings unwritable("[General]\nopenAIModel=gpt-5.4-nano\n");
    SettingsStore store(unwritable.domain);
    test::LogCapture log;
    const QString id = store.deviceID();
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not write the settings file ") + unwritable.file));
    EXPECT_EQ(store.deviceID(), id);
    // A new store of the domain gets the same id although the file never held it, so the id
    // outlives the store that made it for the whole run.
    EXPECT_EQ(SettingsStore(unwritable.domain).deviceID(), id);
    EXPECT_EQ(unwritable.bytes(), QByteArray("[General]\nopenAIModel=gpt-5.4-nano\n"));
}

// ---- Writes that run out of room ----

namespace {

// freePages runs on a small mounted file system with a set number of free pages; fileSizeLimit
// caps this process's file size instead.
enum class Room { freePages, fileSizeLimit };

struct OutOfRoomCase {
    const char *name;
    Room room;
    int freePages;        // with Room::freePages: what the file system has left before the write
    bool mustLand;        // when there is room enough, the write is also expected to land
    // Makes the write; answers the value expected under its key when it lands. Its own answer, when
    // it gives one, goes to `answered`.
    std::function<QVariant(SettingsStore &, std::optional<bool> &answered)> write;
    // The INI key the written value lands under, checked in the file afterwards.
    const char *key;
};

// Big enough that a write of it is cut by a small file-size limit and spans one page.
QByteArray paddedSeededIni()
{
    QByteArray ini = seededIni();
    // 1200 bytes of padding make the file long enough that a limit 200 bytes below its size still
    // leaves it a page or more.
    ini.append("padding=").append(QByteArray(1200, 'p')).append('\n');
    return ini;
}

std::vector<OutOfRoomCase> outOfRoomCases()
{
    const auto model = [](SettingsStore &s, std::optional<bool> &answered) {
        answered = s.setModel(QStringLiteral("gpt-5-mini"), AIService::openAI);
        return QVariant(QStringLiteral("gpt-5-mini"));
    };
    const auto pairedMac = [](SettingsStore &s, std::optional<bool> &answered) {
        const PairedMac mac{QStringLiteral("NEW-ID"), QStringLiteral("New desk")};
        answered = s.setPairedMac(mac);
        return QVariant(mac.toJson());
    };
    // The first read of the device id writes a new one. It gives no answer of its own, so answered
    // stays empty and only the log tells whether it was refused.
    const auto deviceID = [](SettingsStore &s, std::optional<bool> &) { return QVariant(s.deviceID()); };
    const auto windowFrame = [](SettingsStore &s, std::optional<bool> &) {
        // setWindowFrame gives no answer either, so its rows too are judged by the log alone.
        s.setWindowFrame(QStringLiteral("ClipboardImageWindow"), QRect(10, 20, 300, 200));
        return QVariant(QRect(10, 20, 300, 200));
    };
    // With 0, 1 or 2 pages free, the write may be refused or may land, as long as it does one or
    // the other whole. Only the row with 8 pages sets mustLand, so there a refusal fails.
    return {
        {"modelNoPageFree", Room::freePages, 0, false, model, "openAIModel"},
        {"modelOnePageFree", Room::freePages, 1, false, model, "openAIModel"},
        {"modelTwoPagesFree", Room::freePages, 2, false, model, "openAIModel"},
        {"modelRoomEnough", Room::freePages, 8, true, model, "openAIModel"},
        {"pairedMacOnePageFree", Room::freePages, 1, false, pairedMac, "pairedMac"},
        {"deviceIDAtFirstReadOnePageFree", Room::freePages, 1, false, deviceID, "deviceID"},
        {"windowFrameOnePageFree", Room::freePages, 1, false, windowFrame, "ClipboardImageWindow"},
        {"modelBeyondTheFileSizeLimit", Room::fileSizeLimit, 0, false, model, "openAIModel"},
        {"pairedMacBeyondTheFileSizeLimit", Room::fileSizeLimit, 0, false, pairedMac, "pairedMac"},
        {"windowFrameBeyondTheFileSizeLimit", Room::fileSizeLimit, 0, false, windowFrame, "ClipboardImageWindow"},
    };
}

// Every key and value of an INI text, parsed from a copy this process never opened.
QVariantMap parsedIni(const QByteArray &ini)
{
    // Writing a copy makes QSettings parse the text from disk; a failed write gives an empty map.
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("parsed.ini"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(ini) != ini.size())
        return {};
    out.close();
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap map;
    for (const QString &key : settings.allKeys())
        map.insert(key, settings.value(key));
    return map;
}

// A file-size limit for this process while it lives, with SIGXFSZ ignored so that a write beyond
// it fails with EFBIG instead of ending the process.
class FileSizeLimit final
{
public:
    // Keeps the hard limit from m_before and lowers only the soft one. set() reports whether
    // setrlimit accepted it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored before the handler, so the process is never under the low limit while
    // SIGXFSZ has its old action back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit and the handler a second time.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool set() const { return m_set; }

private:
    // The limits in force before, restored by the destructor.
    rlimit m_before{};
    // The SIGXFSZ handler in force before.
    sighandler_t m_handler = SIG_DFL;
    bool m_set = false;
};

} // namespace

// The tmpfs rows mount a file system of a few pages on the settings folder: only inside a mount
// namespace of the test's own (SettingsStoreTest.cmake runs this file's tests in one when it can).
class OutOfRoomTest : public SettingsStoreTest, public ::testing::WithParamInterface<OutOfRoomCase>
{
protected:
    void SetUp() override
    {
        // Made before any mount, so the small file system has a folder to be mounted on.
        folder = SettingsStore::preferencesFolder();
        ASSERT_TRUE(QDir().mkpath(folder));
        // Rows under a file-size limit need no mount and run everywhere.
        if (GetParam().room != Room::freePages)
            return;
        if (!test::SmallDisk::possible())
            GTEST_SKIP() << "a small file system is mounted only in a private mount namespace (needs root)";
        // Mounted on the settings folder itself, so every file the store writes there shares its
        // few pages.
        disk.emplace(folder);
        ASSERT_TRUE(disk->mounted()) << disk->error().toStdString();
    }
    void TearDown() override
    {
        // The disk is dropped before the base TearDown removes the domain files.
        disk.reset();
        SettingsStoreTest::TearDown();
    }

    // Fills the file system until exactly `pages` of its blocks are free.
    void leaveFree(int pages) { disk->leaveFree(pages); }

    QString folder;
    std::optional<test::SmallDisk> disk;
};

TEST_P(OutOfRoomTest, aWriteLandsWholeOrAnswersFalseAndLeavesTheFileAsItWas)
{
    const OutOfRoomCase &row = GetParam();
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    const QByteArray before = paddedSeededIni();
    // Written before room is taken away, so the seed always fits.
    writeBytes(path, before);
    if (row.room == Room::freePages) {
        ASSERT_NO_FATAL_FAILURE(leaveFree(row.freePages));
    }
    SettingsStore store(domain);
    test::LogCapture log;

    std::optional<bool> answered;
    QVariant written;
    {
        std::optional<FileSizeLimit> limit;
        if (row.room == Room::fileSizeLimit) {
            // The limit sits 200 bytes below the seed's size. The file as it is exceeds it, so any
            // rewrite of the whole file fails with EFBIG.
            limit.emplace(rlim_t(before.size() - 200));
            ASSERT_TRUE(limit->set());
        }
        // The limit ends with this block, so the reads and checks below are not capped.
        written = row.write(store, answered);
    }

    const QStringList lines = log.messages(QStringLiteral("app"));
    // A logged line is what marks a refusal, since some writes give no answer.
    const bool refused = !lines.isEmpty();
    if (answered) {
        // When the setter answers, it must be false exactly when a line was logged.
        EXPECT_EQ(*answered, !refused) << lines.join(QLatin1Char('\n')).toStdString();
    }
    const QByteArray after = readBytes(path);
    if (refused) {
        EXPECT_FALSE(row.mustLand) << lines.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("could not write the settings file ") + path + QStringLiteral(": ")))
            << lines[0].toStdString();
        EXPECT_EQ(after, before) << "a refused write leaves the file byte for byte";
    } else {
        // Landed whole: every key the file had, and the new value.
        QVariantMap expected = parsedIni(before);
        expected.insert(QLatin1String(row.key), written);
        const QVariantMap parsed = parsedIni(after);
        EXPECT_EQ(parsed.keys(), expected.keys()) << after.size() << " bytes on disk";
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            // A value parsed from the text has the type the text gives it (a Boolean comes back as text).
            const QVariant got = parsed.value(it.key());
            // A Boolean such as didSetLoginItem reads back from the text as the text "true", so
            // values of different types are compared by their text.
            EXPECT_TRUE(got.typeId() == it->typeId() ? got == *it : got.toString() == it->toString())
                << it.key().toStdString() << " reads " << got.typeName() << " " << got.toString().toStdString();
        }
    }
    // Reads in this process give what the file holds, never a value that did not land.
    const QVariant read = QSettings(path, QSettings::IniFormat).value(QLatin1String(row.key));
    const QVariant onDisk = parsedIni(after).value(QLatin1String(row.key));
    EXPECT_TRUE(read.typeId() == onDisk.typeId() ? read == onDisk : read.toString() == onDisk.toString())
        << read.typeName() << " " << read.toString().toStdString();
    // Nothing but the file (and the filler) is left in the folder.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Besides the filler, only the settings file may remain, so a refused or landed write leaves
    // no copy or lock in the folder.
    left.removeAll(QStringLiteral("filler"));
    EXPECT_EQ(left, QStringList{QFileInfo(path).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Rows, OutOfRoomTest, ::testing::ValuesIn(outOfRoomCases()), RowName());

// ---- The start-up check of the settings folder ----

struct FolderCheckCase {
    const char *name;
    // Prepares the place under `base` and gives the settings file's path there.
    std::function<QString(const QString &base)> place;
    // Whether unwritableFolderLine must answer a line for this place.
    bool refused;
};

class FolderCheckTest : public ::testing::TestWithParam<FolderCheckCase>
{};

TEST_P(FolderCheckTest, namesTheFolderWhenSettingsCannotBeWrittenThere)
{
    const FolderCheckCase &row = GetParam();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString file = row.place(base.path());
    const QString folder = QFileInfo(file).absolutePath();
    // Hidden entries count too, so a lock or probe file left behind would show.
    const auto entries = [&folder] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList before = entries();

    const std::optional<QString> line = SettingsStore::unwritableFolderLine(file);

    EXPECT_EQ(line.has_value(), row.refused);
    if (line) {
        // The line must name the folder, not the file, and open the bracket that gives the reason.
        EXPECT_TRUE(line->startsWith(QStringLiteral("the settings folder ") + folder + QStringLiteral(" cannot be written (")))
            << line->toStdString();
    }
    EXPECT_EQ(entries(), before) << "the check leaves nothing behind but the folder it may make";
}

// aFolderToBeMade names a folder that does not exist yet; the check may make it and must pass. A
// file in the folder's place, or a folder in the file's place, must be refused.
INSTANTIATE_TEST_SUITE_P(
    Places, FolderCheckTest,
    ::testing::Values(
        FolderCheckCase{"aFolderToBeMade", [](const QString &base) { return base + QStringLiteral("/config/app.ini"); }, false},
        FolderCheckCase{"aFileWhereTheFolderMustBe",
                        [](const QString &base) {
                            writeBytes(base + QStringLiteral("/config"), "not a folder");
                            return base + QStringLiteral("/config/app.ini");
                        },
                        true},
        FolderCheckCase{"aFolderWhereTheFileMustBe",
                        [](const QString &base) {
                            QDir().mkpath(base + QStringLiteral("/app.ini"));
                            return base + QStringLiteral("/app.ini");
                        },
                        true},
        FolderCheckCase{"noRoomBesideTheFileForItsCopyAndLock",
                        [](const QString &base) {
                            // nameMax - 4 letters plus ".ini" make a name exactly nameMax long,
                            // the most the folder allows. Any longer name beside it, such as one
                            // for a copy or a lock, would be refused.
                            const long nameMax = ::pathconf(QFile::encodeName(base).constData(), _PC_NAME_MAX);
                            return base + QLatin1Char('/') + QString(qsizetype(nameMax) - 4, QLatin1Char('n'))
                                   + QStringLiteral(".ini");
                        },
                        true}),
    RowName());

// ---- The domain wipe ----

struct RefusedWipeCase {
    const char *name;
    QString domain;
    bool runsAsInstalledApp;
    // runsAsInstalledApp tells removeDomain whether the caller runs as the installed app.
    bool makeFile;  // never for the app's own domain, which other programs of this account may use
};

class RefusedWipeTest : public SettingsStoreTest, public ::testing::WithParamInterface<RefusedWipeCase>
{};

TEST_P(RefusedWipeTest, changesNothing)
{
    const RefusedWipeCase &row = GetParam();
    const QString path = SettingsStore::fileFor(row.domain);
    if (row.makeFile) {
        // Added to made so TearDown deletes the file.
        made.append(row.domain);
        writeBytes(path, "[General]\nofferedUpdateVersion=1\n");
    }
    // The app-domain row makes no file, so existed may be false and both reads then give empty
    // bytes.
    const bool existed = QFileInfo::exists(path);
    const QByteArray before = readBytes(path);

    EXPECT_FALSE(SettingsStore::removeDomain(row.domain, row.runsAsInstalledApp));
    EXPECT_EQ(QFileInfo::exists(path), existed);
    EXPECT_EQ(readBytes(path), before);
    if (row.makeFile) {
        // Not marked as wiped: its stores still write.
        SettingsStore(row.domain).setOfferedUpdateVersion(QStringLiteral("2"));
        EXPECT_EQ(SettingsStore(row.domain).offeredUpdateVersion(), QStringLiteral("2"));
    }
}

// Only a test-prefix domain with a single suffix and no further dot, or the app's own domain as
// the installed app, may be wiped. Each row here breaks one of those conditions, and every one
// must be refused.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedWipeTest,
    ::testing::Values(
        RefusedWipeCase{"testPrefixWithoutSuffix", QStringLiteral("com.ostravelmund.kelvandrum.tests."), true, true},
        RefusedWipeCase{"anotherApp", QStringLiteral("com.example.otherapp"), true, true},
        RefusedWipeCase{"ownNameWithOtherCase", QStringLiteral("com.ostravelmund.Kelvandrum"), true, true},
        RefusedWipeCase{"testSuffixWithDot", QStringLiteral("com.ostravelmund.kelvandrum.tests.a.b"), true, true},
        RefusedWipeCase{"appDomainOutsideTheInstalledApp", QString::fromLatin1(AppInfo::bundleID), false, false}),
    RowName());

TEST_F(SettingsStoreTest, wipeDeletesTheFileAndNoStoreOfTheDomainWritesAgain)
{
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    {
        // The holder lives across the wipe, so writes through a store made before the wipe are
        // covered too.
        auto holder = std::make_unique<SettingsStore>(domain);
        holder->setPairedMac(PairedMac{QStringLiteral("A"), QStringLiteral("B")});
        const QString id = holder->deviceID();
        ASSERT_TRUE(QFileInfo::exists(path));

        // false: not running as the installed app, which a test domain does not need.
        EXPECT_TRUE(SettingsStore::removeDomain(domain, false));
        EXPECT_FALSE(QFileInfo::exists(path));

        holder->setOfferedUpdateVersion(QStringLiteral("9"));
        holder->setDidSetLoginItem(true);
        holder->setShortcut(Shortcut{0, {8}}, ShortcutAction::takeScreenshot);
        SettingsStore later(domain);
        later.setPairedMac(PairedMac{QStringLiteral("C"), QStringLiteral("D")});
        // The device id changes after the wipe, so the old one was not kept anywhere.
        EXPECT_NE(later.deviceID(), id);
        EXPECT_FALSE(QFileInfo::exists(path));
        // Even after writing again, the holder reads none: its writes after the wipe never landed.
        EXPECT_EQ(holder->pairedMac(), std::nullopt);
        EXPECT_EQ(holder->offeredUpdateVersion(), std::nullopt);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    // No file starting with the domain's name is left, not even a copy or a lock.
    EXPECT_TRUE(QDir(SettingsStore::preferencesFolder()).entryList({domain + QStringLiteral("*")}).isEmpty());
    // A second wipe finds nothing and still succeeds.
    EXPECT_TRUE(SettingsStore::removeDomain(domain, false));
}

TEST_F(SettingsStoreTest, wipeOfADomainThatWasNeverWrittenSucceeds)
{
    EXPECT_TRUE(SettingsStore::removeDomain(newDomain(), false));
}

TEST_F(SettingsStoreTest, wipeRacingAWriterLeavesNoFile)
{
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    SettingsStore store(domain);
    store.setDidSetLoginItem(true);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    QFuture<void> writer = QtConcurrent::run([&] {
        while (!stop) {
            // writes++ yields 0, 1, 2 and so on as version text, and the count tells the main
            // thread how far the writer has got.
            store.setOfferedUpdateVersion(QString::number(writes++));
        }
    });
    // Waits for five writes so the wipe meets a writer that is already running.
    while (writes < 5)
        QThread::yieldCurrentThread();
    EXPECT_TRUE(SettingsStore::removeDomain(domain, false));
    const int atWipe = writes;
    // Waits for five more writes after the wipe; the file must still be absent once they are done.
    while (writes < atWipe + 5)
        QThread::yieldCurrentThread();
    stop = true;
    writer.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(SettingsStoreTest, wipeRemovesALinkItselfNeverItsTarget)
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious.ini"));
    writeBytes(target, "[General]\ndeviceID=KEEP\n");
    const QString domain = newDomain();
    const QString path = SettingsStore::fileFor(domain);
    QDir().mkpath(SettingsStore::preferencesFolder());
    ASSERT_TRUE(QFile::link(target, path));

    EXPECT_TRUE(SettingsStore::removeDomain(domain, false));
    // The link itself is gone, not only hidden by a missing target.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path));
    // The target keeps its text byte for byte.
    EXPECT_EQ(readBytes(target), QByteArray("[General]\ndeviceID=KEEP\n"));

    // A dangling link goes too; a folder in the file's place is left alone and the wipe says so.
    const QString dangling = newDomain();
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("missing")), SettingsStore::fileFor(dangling)));
    EXPECT_TRUE(SettingsStore::removeDomain(dangling, false));
    EXPECT_FALSE(QFileInfo(SettingsStore::fileFor(dangling)).isSymLink());

    const QString folder = newDomain();
    ASSERT_TRUE(QDir().mkpath(SettingsStore::fileFor(folder) + QStringLiteral("/inner")));
    // The folder in the file's place makes the wipe answer false and stays as it is. The test
    // removes it here because TearDown's QFile::remove does not delete folders.
    EXPECT_FALSE(SettingsStore::removeDomain(folder, false));
    EXPECT_TRUE(QFileInfo(SettingsStore::fileFor(folder) + QStringLiteral("/inner")).isDir());
    QDir(SettingsStore::fileFor(folder)).removeRecursively();
}

// ---- Window frames ----

TEST_F(SettingsStoreTest, aWindowFrameIsKeptUnderItsNameAndAStrayValueReadsAsNone)
{
    const QString domain = newDomain();
    // A negative y checks that an edge above the top is kept as it is.
    const QRect frame(40, -20, 480, 360);
    {
        SettingsStore store(domain);
        EXPECT_EQ(store.windowFrame(QStringLiteral("ClipboardImageWindow")), std::nullopt);
        store.setWindowFrame(QStringLiteral("ClipboardImageWindow"), frame);
    }
    SettingsStore store(domain);
    EXPECT_EQ(store.windowFrame(QStringLiteral("ClipboardImageWindow")), frame);
    QSettings raw(SettingsStore::fileFor(domain), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("ClipboardImageWindow")).toRect(), frame);

    // Text, a null QRect and a QSize, each written and synced by a separate QSettings, must each
    // read as none through the store.
    for (const QVariant &stray : {QVariant(QStringLiteral("40 -20 480 360")), QVariant(QRect()), QVariant(QSize(480, 360))}) {
        raw.setValue(QStringLiteral("ClipboardImageWindow"), stray);
        raw.sync();
        EXPECT_EQ(store.windowFrame(QStringLiteral("ClipboardImageWindow")), std::nullopt) << stray.typeName();
    }
    store.setWindowFrame(QStringLiteral("ClipboardImageWindow"), std::nullopt);
    // sync reloads the file, so contains reflects the store's removal of the key.
    raw.sync();
    EXPECT_FALSE(raw.contains(QStringLiteral("ClipboardImageWindow")));
}
