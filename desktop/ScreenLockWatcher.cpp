/*
 * Combines two independent sources, the desktop's screen saver and logind's session, into one
 * locked state. The constructor opens both buses and sends the first questions; the replies and
 * the later change signals arrive through the event loop and each set one flag in Private. Every
 * flag change ends in update(), which alone changes m_locked and emits lockedChanged. A source
 * that fails leaves its flag as it was, initially false, so the other one goes on working by
 * itself.
 */
#include "desktop/ScreenLockWatcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <atomic>
#include <optional>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcScreenLock, "lampwatch.screenlock", QtInfoMsg)

namespace {

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A connection of its own per watcher and bus: the tests and a user's
// environment may point a bus elsewhere after the process's shared
// connection was made.
QDBusConnection connectBus(const char *addressVariable, QDBusConnection::BusType type, QString &ownName)
{
    // Each opened connection needs a name of its own: connectToBus() hands back the existing
    // connection for a name already in use, and one watcher's destructor would then close
    // another's bus.
    static std::atomic<int> next{0};
    const QByteArray address = qgetenv(addressVariable);
    // Unset and empty are treated alike. ownName stays empty on this path, which tells the
    // destructor that the connection is shared and not ours to close.
    if (address.isEmpty())
        return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
    ownName = QStringLiteral("lampwatch-screenlock-%1").arg(next++);
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), ownName);
}

} // namespace

struct ScreenLockWatcher::Private
{
    QString sessionName, systemName; // connections this watcher opened itself
    // Optional because a QDBusConnection cannot be made without a name; both are filled in by the
    // constructor.
    std::optional<QDBusConnection> session, system;
    QString sessionPath; // logind's object of this process's session
    bool screenSaverActive = false;
    bool lockedHint = false;

    ~Private()
    {
        // Closes just the connections connectBus() opened by name; the process's shared ones have
        // an empty name here and stay open for other users.
        for (const QString &name : {sessionName, systemName})
            if (!name.isEmpty())
                QDBusConnection::disconnectFromBus(name);
    }
};

ScreenLockWatcher::ScreenLockWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->session = connectBus("DBUS_SESSION_BUS_ADDRESS", QDBusConnection::SessionBus, d->sessionName);
    if (!d->session->isConnected()) {
        qCInfo(lcScreenLock, "no session bus (%s): a locked screen saver is not seen",
               qUtf8Printable(d->session->lastError().message()));
    } else {
        // Subscribed before asking, so that no change falls between the two.
        d->session->connect(kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                           QStringLiteral("GetActive"));
        // Asking must not start a screen saver service that is not running; the call then ends in
        // an error and the flag stays false.
        call.setAutoStartService(false);
        // The watcher is a child of this object, so if this object goes before the reply comes,
        // the watcher goes with it and the lambda never runs on a dead object.
        auto *watcher = new QDBusPendingCallWatcher(d->session->asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<bool> reply = *w;
            if (reply.isError()) {
                qCInfo(lcScreenLock, "org.freedesktop.ScreenSaver is not available (%s)",
                       qUtf8Printable(reply.error().message()));
                return;
            }
            screenSaverActiveChanged(reply.value());
        });
    }

    // Reached with or without a session bus, since logind's hint does not depend on the screen
    // saver.
    d->system = connectBus("DBUS_SYSTEM_BUS_ADDRESS", QDBusConnection::SystemBus, d->systemName);
    if (!d->system->isConnected()) {
        qCInfo(lcScreenLock, "no system bus (%s): logind's lock is not seen",
               qUtf8Printable(d->system->lastError().message()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetSessionByPID"));
    // logind looks the session up by process id; a process outside any session gets an error
    // reply, and the hint is then not followed.
    call << uint(::getpid());
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(d->system->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            qCInfo(lcScreenLock, "no logind session for this program (%s)", qUtf8Printable(reply.error().message()));
            return;
        }
        // The path has to be stored first: both the subscription and readLockedHint() address the
        // session object by it. Subscribing before reading means a change in between still arrives
        // as a signal.
        d->sessionPath = reply.value().path();
        d->system->connect(kLogin, d->sessionPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QDBusMessage)));
        readLockedHint();
    });
}

ScreenLockWatcher::~ScreenLockWatcher() = default;

void ScreenLockWatcher::screenSaverActiveChanged(bool active)
{
    d->screenSaverActive = active;
    update();
}

void ScreenLockWatcher::sessionPropertiesChanged(const QDBusMessage &message)
{
    // PropertiesChanged carries the interface name, a map of changed properties with their new
    // values, and a list of properties that changed without their value being sent.
    const QList<QVariant> arguments = message.arguments();
    // The session object may report properties of other interfaces too; those and messages with
    // too few arguments are ignored.
    if (arguments.size() < 3 || arguments.at(0).toString() != kSessionInterface)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    if (hint != changed.constEnd()) {
        d->lockedHint = hint->toBool();
        update();
    } else if (arguments.at(2).toStringList().contains(QStringLiteral("LockedHint"))) {
        readLockedHint();
    }
}

void ScreenLockWatcher::readLockedHint()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, d->sessionPath, kProperties, QStringLiteral("Get"));
    call << kSessionInterface << QStringLiteral("LockedHint");
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(d->system->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Properties.Get wraps its result in a D-Bus variant whatever the property's type, hence
        // the extra variant() before toBool().
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            qCInfo(lcScreenLock, "logind's LockedHint of %s cannot be read (%s)", qUtf8Printable(d->sessionPath),
                   qUtf8Printable(reply.error().message()));
            return;
        }
        d->lockedHint = reply.value().variant().toBool();
        update();
    });
}

void ScreenLockWatcher::update()
{
    // Either source is enough to lock, and both must be clear to unlock. Example: the screen saver
    // turns active (locked, signal true), logind's hint follows (no change, no signal), the screen
    // saver ends while the hint is still set (still locked), the hint clears (unlocked, signal
    // false).
    const bool locked = d->screenSaverActive || d->lockedHint;
    if (locked == m_locked)
        return;
    // Stored before the signal, so that a slot calling locked() sees the new state.
    m_locked = locked;
    qCInfo(lcScreenLock, "the screen is %s (screen saver %s, logind %s)", locked ? "locked" : "unlocked",
           d->screenSaverActive ? "active" : "inactive", d->lockedHint ? "locked" : "unlocked");
    Q_EMIT lockedChanged(locked);
}
