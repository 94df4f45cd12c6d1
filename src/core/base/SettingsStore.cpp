#include "base/SettingsStore.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMetaType>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

namespace {

constexpr char aiServiceKey[] = "aiService";
constexpr char modelKey[] = "openAIModel";
constexpr char pairedMacKey[] = "pairedMac";
constexpr char deviceIDKey[] = "deviceID";
constexpr char loginItemKey[] = "didSetLoginItem";
constexpr char offeredUpdateKey[] = "offeredUpdateVersion";

// Domains wiped in this run. Every write of every store checks this set and does its write while
// holding the same lock as the wipe, so a write racing a wipe either lands before the file is
// deleted or not at all: a wiped file never comes back.
struct WipedDomains {
    QMutex mutex;
    QSet<QString> names;
    // Device ids made while their domain's file could not be written, kept for the run (same lock).
    QHash<QString, QString> unsavedIDs;
};

WipedDomains &wipedDomains()
{
    static WipedDomains wiped;
    return wiped;
}

QString shortcutKey(ShortcutAction action)
{
    return QStringLiteral("shortcut.") + ShortcutActions::rawValue(action);
}

// INI keeps no type for a plain integer (it reads back as text), which is why a shortcut is stored
// as a QVariantMap: QSettings serialises a map as "@Variant(...)" with each member's type, so a
// member that was written as an integer reads back as one and a text member stays text. A member
// converts to an integer when it holds an integer type, or a floating-point number with no
// fraction (as a number read from a property list would); text, Booleans and anything else do not.
std::optional<std::int64_t> integerMember(const QVariantMap &map, const QString &name)
{
    const auto it = map.constFind(name);
    if (it == map.constEnd())
        return std::nullopt;
    const QVariant &v = *it;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

// The file a write replaces: a link is followed to the file it names, as Qt's own writes do.
QString linkTarget(const QString &file)
{
    QFileInfo info(file);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? file : info.filePath();
}

// Makes a name beside `file` that nothing holds yet: `make` creates it exclusively and answers
// whether it did (errno EEXIST: taken, try another). Empty when no name could be made; errno says why.
QString makeFreshNameBeside(const QString &file, const std::function<bool(const QByteArray &path)> &make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = file + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(6);
        if (make(QFile::encodeName(name)))
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// An empty file beside `file`, made under a fresh name.
QString makeFreshFileBeside(const QString &file)
{
    return makeFreshNameBeside(file, [](const QByteArray &path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    });
}

// What stops a write of the settings file, found by taking a write's steps without writing: its
// folder made, the file opened for writing, a fresh copy beside it (with the temporary file and the
// lock Qt makes to write that copy), the file's lock. Empty when nothing does (then the write
// itself failed, as on a full disk).
QString writeProblem(const QString &file)
{
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("the folder cannot be made");
    if (info.exists()) {
        QFile existing(file);
        if (!existing.open(QIODevice::ReadWrite))
            return existing.errorString();
    }
    const QString copyName = makeFreshFileBeside(linkTarget(file));
    if (copyName.isEmpty())
        return QString::fromLocal8Bit(std::strerror(errno));
    QString problem;
    {
        QSaveFile copy(copyName);
        QLockFile copyLock(copyName + QStringLiteral(".lock"));
        if (!copy.open(QIODevice::WriteOnly))
            problem = copy.errorString();
        else if (!copyLock.tryLock(0))
            problem = QStringLiteral("its lock file cannot be made");
        copy.cancelWriting();
    }
    QFile::remove(copyName);
    if (!problem.isEmpty())
        return problem;
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(0)) {
        return lock.error() == QLockFile::LockFailedError ? QStringLiteral("its lock file is held")
                                                          : QStringLiteral("its lock file cannot be made");
    }
    return {};
}

qint64 modifiedMs(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Whether a value parsed from the written text is the one that was written. INI keeps no type for
// plain text forms (a Boolean or a number reads back as text); every other value keeps its type.
bool readsAs(const QVariant &parsed, const QVariant &written)
{
    if (parsed.typeId() == written.typeId())
        return parsed == written;
    return parsed.typeId() == QMetaType::QString && written.canConvert<QString>()
           && parsed.toString() == written.toString();
}

// Removes the files it holds when it goes, so a failed write leaves nothing beside the file.
class Leftovers final
{
public:
    ~Leftovers()
    {
        for (const QString &name : std::as_const(m_names))
            QFile::remove(name);
    }
    void add(const QString &name) { m_names.append(name); }
    void drop(const QString &name) { m_names.removeAll(name); }

private:
    QStringList m_names;
};

// Writes `keys` as the whole of `file`. Qt writes a file through a temporary copy that it puts in
// place even when the copy's last flush failed (a full disk, a file-size limit), and answers no
// error: the file was left empty or cut. So Qt only ever writes a fresh copy beside the file, which
// is parsed again from disk and compared key by key with what was meant before it is renamed over
// the file: the file is replaced by a whole copy, or not touched. The caller holds the file's lock.
// A trial takes every step but the last: the copy is made, checked and synced, then removed, so it
// needs the room the write needs.
enum class Replace { inPlace, trial };
bool replaceFile(const QString &file, const QVariantMap &keys, Replace replace = Replace::inPlace)
{
    const QString target = linkTarget(file);
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat old {};
    const bool existed = ::stat(targetPath.constData(), &old) == 0;
    // A file its owner made read-only stays as it is, as with Qt's own writes.
    if (existed && ::access(targetPath.constData(), W_OK) != 0)
        return false;

    Leftovers leftovers;
    const QString written = makeFreshFileBeside(target);
    if (written.isEmpty())
        return false;
    leftovers.add(written);
    const QByteArray writtenPath = QFile::encodeName(written);
    // The file keeps its permission bits; a new one gets what the user's umask leaves of 0666, as
    // Qt and `open` make it (the fresh copy was made so).
    struct stat made {};
    if (::stat(writtenPath.constData(), &made) != 0)
        return false;
    const mode_t mode = existed ? (old.st_mode & 07777) : (made.st_mode & 07777);
    if (::chmod(writtenPath.constData(), mode) != 0)
        return false;
    {
        QSettings copy(written, QSettings::IniFormat);
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            copy.setValue(it.key(), *it);
        copy.sync();
        if (copy.status() != QSettings::NoError)
            return false;
    }

    // Qt keeps its parse of every file it has read or written, and would answer from it: under a
    // second fresh name the copy is parsed from disk.
    const QString checked = makeFreshNameBeside(target, [&writtenPath](const QByteArray &path) {
        return ::link(writtenPath.constData(), path.constData()) == 0;
    });
    if (checked.isEmpty())
        return false;
    leftovers.add(checked);
    const QByteArray checkedPath = QFile::encodeName(checked);
    {
        const QSettings parsed(checked, QSettings::IniFormat);
        if (parsed.status() != QSettings::NoError)
            return false;
        const QStringList names = parsed.allKeys();
        if (names.size() != keys.size())
            return false;
        for (const QString &name : names) {
            const auto it = keys.constFind(name);
            if (it == keys.constEnd() || !readsAs(parsed.value(name), *it))
                return false;
        }
    }
    const int fd = ::open(checkedPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return false;

    // Qt parses the file again only when its size or modification time (to the millisecond)
    // changed: a copy of the same size must not carry the old file's time.
    struct stat copied {};
    if (::stat(checkedPath.constData(), &copied) != 0)
        return false;
    if (replace == Replace::trial)
        return true;
    if (existed && modifiedMs(copied) <= modifiedMs(old)) {
        const qint64 ms = modifiedMs(old) + 1;
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        if (::utimensat(AT_FDCWD, checkedPath.constData(), times, 0) != 0)
            return false;
    }
    if (::rename(checkedPath.constData(), targetPath.constData()) != 0)
        return false;
    leftovers.drop(checked);
    return true;
}

// Sets (or, with none, removes) one key and answers whether the file took it. The key's change is
// made in a whole new copy of the file, under the file's lock as Qt's writes take it, so writes of
// other programs wait. The caller holds the store's lock and the wipe lock. A trial (a value to set
// only) writes and checks the whole copy as the write would, then drops it and leaves the file as it
// was; it logs nothing.
bool writeKey(const QString &file, const QString &name, const std::optional<QVariant> &value,
              Replace replace = Replace::inPlace)
{
    bool written = false;
    // The folder is made on the first write, as Qt does.
    if (QDir().mkpath(QFileInfo(file).absolutePath())) {
        QLockFile lock(file + QStringLiteral(".lock"));
        if (lock.lock()) {
            QVariantMap keys;
            const QSettings current(file, QSettings::IniFormat);
            // Removing an absent key would still create the file.
            if (!value && !current.contains(name))
                return true;
            // A damaged file (a format error) is read as far as it goes and written anew.
            if (current.status() != QSettings::AccessError) {
                for (const QString &key : current.allKeys())
                    keys.insert(key, current.value(key));
                if (value)
                    keys.insert(name, *value);
                else
                    keys.remove(name);
                written = replaceFile(file, keys, replace);
            }
        }
    }
    if (written || replace == Replace::trial)
        return written;
    // Taken after the lock is let go, which the steps take again.
    QString reason = writeProblem(file);
    if (reason.isEmpty())
        reason = QStringLiteral("the file could not be written in full");
    qCCritical(lcApp, "could not write the settings file %s: %s", qUtf8Printable(file), qUtf8Printable(reason));
    return false;
}

} // namespace

QByteArray PairedMac::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("name"), name);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PairedMac> PairedMac::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    return PairedMac{id.toString(), name.toString()};
}

SettingsStore::SettingsStore(QString domain) : m_domain(std::move(domain)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::preferencesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::fileFor(const QString &domain)
{
    return preferencesFolder() + QLatin1Char('/') + domain + QStringLiteral(".ini");
}

std::optional<QString> SettingsStore::unwritableFolderLine(const QString &file)
{
    const QString reason = writeProblem(file);
    if (reason.isEmpty())
        return std::nullopt;
    return QStringLiteral("the settings folder %1 cannot be written (%2): settings, shortcuts and pairings "
                          "changed from now on are lost when the app quits")
        .arg(QFileInfo(file).absolutePath(), reason);
}

std::optional<QString> SettingsStore::pairedMacUnwritableLine(const PairedMac &mac)
{
    const QString file = fileFor(m_domain);
    {
        QMutexLocker locker(&m_mutex);
        WipedDomains &wiped = wipedDomains();
        QMutexLocker wipeLocker(&wiped.mutex);
        // A wiped domain takes every write as done.
        if (wiped.names.contains(m_domain)
            || writeKey(file, QLatin1String(pairedMacKey), QVariant(mac.toJson()), Replace::trial))
            return std::nullopt;
    }
    if (std::optional<QString> line = unwritableFolderLine(file))
        return line;
    return QStringLiteral("the settings file %1 cannot take a pairing record: it could not be written in full")
        .arg(file);
}

// A fresh QSettings per call rather than one held by the store: QSettings is a QObject that posts
// itself sync requests, which would be delivered on the creating thread while another thread uses
// it. The parsed file is shared per process inside Qt and re-read only when the file changed, so
// this costs one stat per call. No change is ever made through it: writes replace the file.
QVariant SettingsStore::read(const char *key) const
{
    QMutexLocker locker(&m_mutex);
    // A wiped domain reads as empty and is not opened again.
    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    if (wiped.names.contains(m_domain))
        return {};
    QSettings settings(fileFor(m_domain), QSettings::IniFormat);
    return settings.value(QLatin1String(key));
}

std::optional<QString> SettingsStore::readText(const char *key) const
{
    const QVariant value = read(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool SettingsStore::write(const char *key, const std::optional<QVariant> &value)
{
    QMutexLocker locker(&m_mutex);
    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    if (wiped.names.contains(m_domain))
        return true;
    return writeKey(fileFor(m_domain), QLatin1String(key), value);
}

AIService SettingsStore::aiService() const
{
    // There is one service, so every stored value (or none) reads as it.
    const std::optional<QString> stored = readText(aiServiceKey);
    if (stored) {
        if (const std::optional<AIService> service = AIServices::fromRawValue(*stored))
            return *service;
    }
    return AIService::openAI;
}

bool SettingsStore::setAIService(AIService service)
{
    return write(aiServiceKey, QVariant(AIServices::rawValue(service)));
}

QString SettingsStore::model(AIService service) const
{
    const std::optional<QString> stored = readText(modelKey);
    if (stored) {
        for (const AIModel &model : AIServices::models(service)) {
            if (model.id == *stored)
                return model.id;
        }
    }
    return AIServices::defaultModelID(service);
}

bool SettingsStore::setModel(const QString &modelID, AIService)
{
    return write(modelKey, QVariant(modelID));
}

std::optional<PairedMac> SettingsStore::pairedMac() const
{
    const QVariant value = read(pairedMacKey);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return PairedMac::fromJson(value.toByteArray());
}

bool SettingsStore::setPairedMac(const std::optional<PairedMac> &mac)
{
    if (mac)
        return write(pairedMacKey, QVariant(mac->toJson()));
    return write(pairedMacKey, std::nullopt);
}

QString SettingsStore::deviceID()
{
    // Read and made under the process-wide write lock, so two stores of one domain reading for the
    // first time at once still agree on one id.
    QMutexLocker locker(&m_mutex);
    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    if (wiped.names.contains(m_domain))
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString file = fileFor(m_domain);
    {
        QSettings settings(file, QSettings::IniFormat);
        const QVariant value = settings.value(QLatin1String(deviceIDKey));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            return value.toString();
    }
    // An id that could not be written before is the one peers know from this run: written again.
    QString id = wiped.unsavedIDs.value(m_domain);
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (writeKey(file, QLatin1String(deviceIDKey), QVariant(id)))
        wiped.unsavedIDs.remove(m_domain);
    else
        wiped.unsavedIDs.insert(m_domain, id);
    return id;
}

bool SettingsStore::didSetLoginItem() const
{
    // INI keeps a Boolean as the text "true" or "false" (it reads back as text after a restart,
    // as a bool within the run that wrote it). Anything else reads as false.
    const QVariant value = read(loginItemKey);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("true");
}

bool SettingsStore::setDidSetLoginItem(bool value)
{
    return write(loginItemKey, QVariant(value));
}

std::optional<QString> SettingsStore::offeredUpdateVersion() const
{
    return readText(offeredUpdateKey);
}

bool SettingsStore::setOfferedUpdateVersion(const std::optional<QString> &version)
{
    if (version)
        return write(offeredUpdateKey, QVariant(*version));
    return write(offeredUpdateKey, std::nullopt);
}

std::optional<Shortcut> SettingsStore::shortcut(ShortcutAction action) const
{
    const QByteArray key = shortcutKey(action).toLatin1();
    const QVariant value = read(key.constData());
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const std::optional<std::int64_t> keyCode = integerMember(map, QStringLiteral("keyCode"));
    const std::optional<std::int64_t> modifiers = integerMember(map, QStringLiteral("modifiers"));
    if (!keyCode || !modifiers || *keyCode < 0 || *keyCode > 65535)
        return std::nullopt;
    Shortcut result;
    result.keyCode = static_cast<std::uint16_t>(*keyCode);
    result.modifiers.rawValue = *modifiers;
    if (!result.isValid())
        return std::nullopt;
    return result;
}

bool SettingsStore::setShortcut(const std::optional<Shortcut> &shortcut, ShortcutAction action)
{
    const QByteArray key = shortcutKey(action).toLatin1();
    if (!shortcut)
        return write(key.constData(), std::nullopt);
    QVariantMap map;
    map.insert(QStringLiteral("keyCode"), int(shortcut->keyCode));
    map.insert(QStringLiteral("modifiers"), qlonglong(shortcut->modifiers.rawValue));
    return write(key.constData(), QVariant(map));
}

bool SettingsStore::removeDomain(const QString &name, bool runsAsInstalledApp)
{
    if (!AppInfo::isOwnName(name))
        return false;
    if (name == QLatin1String(AppInfo::bundleID) && !runsAsInstalledApp)
        return false;

    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    wiped.names.insert(name);

    // There is no separate preferences daemon to tell: the file is the whole domain. lstat and
    // unlink act on a final symbolic link itself, never on what it points at; a directory in the
    // file's place is not removed (unlink refuses it) and the wipe reports failure.
    const QByteArray path = QFile::encodeName(fileFor(name));
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0)
        ::unlink(path.constData());
    if (::lstat(path.constData(), &info) == 0)
        return false;
    return errno == ENOENT;
}

} // namespace kelvandrum

namespace kelvandrum {

std::optional<QRect> SettingsStore::windowFrame(const QString &name) const
{
    const QVariant value = read(name.toUtf8().constData());
    if (value.typeId() != QMetaType::QRect || !value.toRect().isValid())
        return std::nullopt;
    return value.toRect();
}

void SettingsStore::setWindowFrame(const QString &name, const std::optional<QRect> &frame)
{
    if (frame)
        write(name.toUtf8().constData(), QVariant(*frame));
    else
        write(name.toUtf8().constData(), std::nullopt);
}

} // namespace kelvandrum
