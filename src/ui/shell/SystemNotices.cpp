/*
 * Shows desktop notices through the freedesktop notifications service on the session bus given at
 * construction, and checks whether that service is present. show() does nothing outside an app
 * bundle; otherwise it moves the work to this object's thread. There post() first asks the server
 * for its capabilities and only then sends Notify, escaping the body for servers that read markup.
 * Every bus call is asynchronous with callTimeoutMs, each reply comes through a watcher that
 * deletes itself later, and failures are only logged.
 */
#include "shell/SystemNotices.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kelvandrum {

namespace {

constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";
constexpr char interface[] = "org.freedesktop.Notifications";

// Builds a call on the fixed service, object path and interface; only the method name varies, e.g.
// "GetCapabilities" or "Notify".
QDBusMessage notificationsCall(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                          QString::fromLatin1(interface), QString::fromLatin1(method));
}

} // namespace

SystemNotices::SystemNotices(bool runsFromAppBundle, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_runsFromAppBundle(runsFromAppBundle)
    , m_bus(std::move(bus))
{
}

// Escapes only &, < and > in a single pass, so the entities it produces are not escaped again:
// "a<b & c" becomes "a&lt;b &amp; c". Every other character, quotes included, passes unchanged.
QString SystemNotices::escapedBody(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void SystemNotices::show(const Notice &notice)
{
    if (!m_runsFromAppBundle) {
        qCInfo(lcApp, "no app bundle: notice not shown");
        return;
    }
    // The notice is captured by value, so it outlives the caller's copy; called on this object's
    // own thread the lambda runs at once, from another thread it is queued to this one.
    QMetaObject::invokeMethod(this, [this, notice] { post(notice); });
}

void SystemNotices::post(const Notice &notice)
{
    // Whether the body is read as markup is the server's choice: ask first, then escape only for a
    // server that reads it (escaping for one that does not would show the entities).
    auto *capabilities = new QDBusPendingCallWatcher(m_bus.asyncCall(notificationsCall("GetCapabilities"), callTimeoutMs), this);
    // With this object as context the handler is not run once the object is destroyed, and the
    // watcher, parented to it, goes with it.
    connect(capabilities, &QDBusPendingCallWatcher::finished, this, [this, notice](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) {
            qCCritical(lcApp, "notice not shown: %s", qUtf8Printable(reply.error().message()));
            return;
        }
        // Without a "body-markup" entry the server shows the body as plain text, so it is sent
        // unescaped.
        const bool markup = reply.value().contains(QStringLiteral("body-markup"));
        QDBusMessage notify = notificationsCall("Notify");
        // Notify's arguments in the specification's order: app name, replaces-id 0 for a new
        // notice, no icon, summary, body, no actions, no hints, and -1 to leave the expiry to the
        // server.
        notify << QString::fromLatin1(AppInfo::appName) << 0u << QString() << notice.title
               << (markup ? escapedBody(notice.text) : notice.text) << QStringList() << QVariantMap() << -1;
        auto *sent = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, callTimeoutMs), this);
        connect(sent, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            if (watcher->isError())
                qCCritical(lcApp, "notice not shown: %s", qUtf8Printable(watcher->error().message()));
        });
    });
}

void SystemNotices::requestPermission()
{
    if (!m_runsFromAppBundle) {
        qCInfo(lcApp, "no app bundle: not asking for notice permission");
        return;
    }
    // NameHasOwner reports whether some process currently owns the notifications name, so
    // "allowed" in the log means a notification server is running; nothing is asked of that server
    // itself.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(service);
    // The answer is only logged, so it needs nothing of this object: it may go away meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(hasOwner, callTimeoutMs));
    // The watcher has no parent and is its own context, so it lives until its reply arrives and
    // then deletes itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isError())
            qCCritical(lcApp, "notice permission failed: %s", qUtf8Printable(reply.error().message()));
        else
            qCInfo(lcApp, "notice permission: %s", reply.value() ? "allowed" : "not allowed");
    });
}

} // namespace kelvandrum
