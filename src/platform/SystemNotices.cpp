#include "platform/SystemNotices.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace kelvandrum {

namespace {

constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";
constexpr char interface[] = "org.freedesktop.Notifications";

QDBusMessage notificationsCall(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                          QString::fromLatin1(interface), QString::fromLatin1(method));
}

// Calls `done` with the finished call on the next pass of the event loop. A call that could not
// even be sent (no bus) is finished already and never signals, so it is handed over directly.
template<typename Done>
void whenFinished(const QDBusPendingCall &call, QObject *context, Done done)
{
    if (call.isFinished()) {
        QMetaObject::invokeMethod(context, [call, done] { done(call); }, Qt::QueuedConnection);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        done(*watcher);
    });
}

QDBusMessage notifyCall(const QString &title, const QString &body)
{
    QDBusMessage notify = notificationsCall("Notify");
    // The icon and the desktop entry let the server show whose notice it is.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(AppInfo::bundleID)}};
    notify << QString::fromLatin1(AppInfo::appName) << 0u << SystemNotices::appIcon() << title << body
           << QStringList() << hints << -1;
    return notify;
}

} // namespace

QString SystemNotices::appIcon()
{
    // The installed icon's file where it is found (every server shows a file), else its theme name.
    const QString name = QString::fromLatin1(AppInfo::bundleID);
    const QString file = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(name));
    return file.isEmpty() ? name : file;
}

SystemNotices::SystemNotices(bool runsFromAppBundle, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_runsFromAppBundle(runsFromAppBundle)
    , m_bus(std::move(bus))
{
    // Only the notices still shown are kept: a run that shows many keeps none of the gone ones, and
    // a withdrawal never names a notice that is not ours any more.
    if (m_runsFromAppBundle)
        m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                      QStringLiteral("NotificationClosed"), this, SLOT(forget(uint)));
}

void SystemNotices::forget(uint id)
{
    m_delivered.removeAll(id);
}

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
    QMetaObject::invokeMethod(this, [this, notice] { post(notice); });
}

void SystemNotices::post(const Notice &notice)
{
    // Whether the body is read as markup is the server's choice: ask first, then escape only for a
    // server that reads it (escaping for one that does not would show the entities).
    whenFinished(m_bus.asyncCall(notificationsCall("GetCapabilities"), callTimeoutMs), this,
                 [this, notice](const QDBusPendingCall &call) {
                     const QDBusPendingReply<QStringList> reply = call;
                     if (reply.isError()) {
                         qCCritical(lcApp, "notice not shown: %s", qUtf8Printable(reply.error().message()));
                         return;
                     }
                     const bool markup = reply.value().contains(QStringLiteral("body-markup"));
                     const QDBusMessage notify =
                         notifyCall(notice.title, markup ? escapedBody(notice.text) : notice.text);
                     whenFinished(m_bus.asyncCall(notify, callTimeoutMs), this, [this](const QDBusPendingCall &sent) {
                         const QDBusPendingReply<uint> shown = sent;
                         if (shown.isError())
                             qCCritical(lcApp, "notice not shown: %s", qUtf8Printable(shown.error().message()));
                         else
                             m_delivered.append(shown.value());
                     });
                 });
}

void SystemNotices::showBeforeExit(const QString &title)
{
    if (!m_runsFromAppBundle)
        return;
    // A title needs no escaping: it is never read as markup.
    const QDBusMessage reply = m_bus.call(notifyCall(title, QString()), QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCCritical(lcApp, "notice not shown: %s", qUtf8Printable(reply.errorMessage()));
}

void SystemNotices::removeDelivered()
{
    for (const uint id : std::exchange(m_delivered, {})) {
        QDBusMessage close = notificationsCall("CloseNotification");
        close << id;
        // A notice the user closed already answers with an error: there is nothing left to do.
        m_bus.asyncCall(close, callTimeoutMs);
    }
}

void SystemNotices::requestPermission()
{
    if (!m_runsFromAppBundle) {
        qCInfo(lcApp, "no app bundle: not asking for notice permission");
        return;
    }
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(service);
    // The answer is only logged, so it needs nothing of this object, which may go away meanwhile:
    // the application object carries the wait.
    whenFinished(m_bus.asyncCall(hasOwner, callTimeoutMs), QCoreApplication::instance(), [](const QDBusPendingCall &call) {
        const QDBusPendingReply<bool> reply = call;
        if (reply.isError())
            qCCritical(lcApp, "notice permission failed: %s", qUtf8Printable(reply.error().message()));
        else
            qCInfo(lcApp, "notice permission: %s", reply.value() ? "allowed" : "not allowed");
    });
}

} // namespace kelvandrum
