#include "base/SettingsStore.h"

#include "base/AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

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

// A fresh QSettings per call rather than one held by the store: QSettings is a QObject that posts
// itself sync requests, which would be delivered on the creating thread while another thread uses
// it. The parsed file is shared per process inside Qt and re-read only when the file changed, so
// this costs one stat per call. Every write is synced before the object goes, so its destructor
// never has anything left to write back.
QVariant SettingsStore::read(const char *key) const
{
    QMutexLocker locker(&m_mutex);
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

void SettingsStore::write(const char *key, const std::optional<QVariant> &value)
{
    QMutexLocker locker(&m_mutex);
    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    if (wiped.names.contains(m_domain))
        return;
    QSettings settings(fileFor(m_domain), QSettings::IniFormat);
    const QString name = QLatin1String(key);
    if (value) {
        settings.setValue(name, *value);
    } else {
        // Removing an absent key would still create the file.
        if (!settings.contains(name))
            return;
        settings.remove(name);
    }
    settings.sync();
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

void SettingsStore::setAIService(AIService service)
{
    write(aiServiceKey, QVariant(AIServices::rawValue(service)));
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

void SettingsStore::setModel(const QString &modelID, AIService)
{
    write(modelKey, QVariant(modelID));
}

std::optional<PairedMac> SettingsStore::pairedMac() const
{
    const QVariant value = read(pairedMacKey);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return PairedMac::fromJson(value.toByteArray());
}

void SettingsStore::setPairedMac(const std::optional<PairedMac> &mac)
{
    if (mac)
        write(pairedMacKey, QVariant(mac->toJson()));
    else
        write(pairedMacKey, std::nullopt);
}

QString SettingsStore::deviceID()
{
    QMutexLocker locker(&m_mutex);
    const QString file = fileFor(m_domain);
    const auto storedID = [&file]() -> QString {
        QSettings settings(file, QSettings::IniFormat);
        const QVariant value = settings.value(QLatin1String(deviceIDKey));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    if (QString id = storedID(); !id.isEmpty())
        return id;

    // Made under the process-wide write lock and looked up again there, so two stores of one
    // domain reading for the first time at once still agree on one id.
    WipedDomains &wiped = wipedDomains();
    QMutexLocker wipeLocker(&wiped.mutex);
    if (QString id = storedID(); !id.isEmpty())
        return id;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!wiped.names.contains(m_domain)) {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QLatin1String(deviceIDKey), id);
        settings.sync();
    }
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

void SettingsStore::setDidSetLoginItem(bool value)
{
    write(loginItemKey, QVariant(value));
}

std::optional<QString> SettingsStore::offeredUpdateVersion() const
{
    return readText(offeredUpdateKey);
}

void SettingsStore::setOfferedUpdateVersion(const std::optional<QString> &version)
{
    if (version)
        write(offeredUpdateKey, QVariant(*version));
    else
        write(offeredUpdateKey, std::nullopt);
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

void SettingsStore::setShortcut(const std::optional<Shortcut> &shortcut, ShortcutAction action)
{
    const QByteArray key = shortcutKey(action).toLatin1();
    if (!shortcut) {
        write(key.constData(), std::nullopt);
        return;
    }
    QVariantMap map;
    map.insert(QStringLiteral("keyCode"), int(shortcut->keyCode));
    map.insert(QStringLiteral("modifiers"), qlonglong(shortcut->modifiers.rawValue));
    write(key.constData(), QVariant(map));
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
