/*
 * Holds two separate inhibitors, a cookie from the desktop's screen saver service and a file
 * descriptor from logind, and keeps them in step with the last setHeld() call. Taking is
 * asynchronous: setHeld(true) sends a request for whichever is neither held nor under way, and the
 * reply stores the cookie or descriptor. Since the wish may have changed meanwhile, each
 * successful reply checks m_wanted and releases again if it is no longer wanted. The two sides
 * fail independently, and a failure is retried at the next setHeld(true).
 */
#include "desktop/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

#include <atomic>
#include <optional>

Q_LOGGING_CATEGORY(lcInhibit, "lampwatch.inhibit")

namespace {

// One connection per inhibitor and bus: the test and a user's environment
// may point a bus elsewhere after the process's shared connection was made.
QString connectionName(const char *bus)
{
    static std::atomic<int> next{0};
    return QStringLiteral("lampwatch-inhibit-%1-%2").arg(QLatin1String(bus)).arg(next++);
}

// One bus with its connection and the state of the one request that may be under way on it. The
// connection is opened on first use, and closed at the end only if this object opened it.
struct Bus
{
    const char *name; // "session" or "system", for the log
    const char *addressVariable;
    QDBusConnection::BusType type;
    std::optional<QDBusConnection> connection;
    QString ownName; // set when this object opened the connection itself
    // True from sending the request until its reply, good or bad; it keeps setHeld() from asking
    // twice and ending up with an inhibitor nobody releases.
    bool pending = false;
    bool warned = false;

    ~Bus()
    {
        if (!ownName.isEmpty())
            QDBusConnection::disconnectFromBus(ownName);
    }

    QDBusConnection &connect()
    {
        // The environment is read just once, at the first call; later calls reuse the connection
        // even if it failed to open.
        if (!connection) {
            const QByteArray address = qgetenv(addressVariable);
            if (address.isEmpty()) {
                connection = type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                                 : QDBusConnection::systemBus();
            } else {
                ownName = connectionName(name);
                connection = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), ownName);
            }
        }
        return *connection;
    }

    void warnOnce(const QString &what, const QString &why)
    {
        // One warning per bus, whatever the cause, so that repeated setHeld(true) calls do not
        // fill the log.
        if (warned)
            return;
        warned = true;
        qCWarning(lcInhibit, "%s on the %s bus is not available (%s); monitoring goes on without it",
                  qUtf8Printable(what), name, qUtf8Printable(why));
    }
};

} // namespace

struct SleepInhibitor::Private
{
    QString reason;
    Bus session{"session", "DBUS_SESSION_BUS_ADDRESS", QDBusConnection::SessionBus, {}, {}, false, false};
    Bus system{"system", "DBUS_SYSTEM_BUS_ADDRESS", QDBusConnection::SystemBus, {}, {}, false, false};
    // Empty means not held; any number the service returns, including 0, counts as a valid cookie.
    std::optional<uint> cookie;    // the desktop's idle inhibitor
    QDBusUnixFileDescriptor lock;  // logind's lock: held while this descriptor is open

    void releaseIdle()
    {
        // Makes releasing safe to repeat: with no cookie there is nothing to hand back.
        if (!cookie)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << *cookie;
        call.setAutoStartService(false);
        // Sent without waiting for an answer. The cookie is forgotten right away, so it is given
        // back once at most.
        session.connect().send(call);
        cookie.reset();
        qCDebug(lcInhibit, "idle inhibitor released");
    }

    void releaseSleep()
    {
        if (!lock.isValid())
            return;
        lock = QDBusUnixFileDescriptor(); // closing our descriptor ends the lock
        qCDebug(lcInhibit, "sleep lock released");
    }
};

SleepInhibitor::SleepInhibitor(const QString &reason, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->reason = reason;
}

SleepInhibitor::~SleepInhibitor()
{
    // Released here while the session connection is still there to carry UnInhibit; destroying
    // Private afterwards may close it.
    d->releaseIdle();
    d->releaseSleep();
}

bool SleepInhibitor::idleInhibited() const
{
    return d->cookie.has_value();
}

bool SleepInhibitor::sleepLocked() const
{
    return d->lock.isValid();
}

void SleepInhibitor::setHeld(bool held)
{
    // Recorded before anything else, because replies still under way read it to decide whether to
    // keep what they bring.
    m_wanted = held;
    if (!held) {
        d->releaseIdle();
        d->releaseSleep();
        return;
    }

    // Example: setHeld(true), setHeld(false), setHeld(true) before the first reply sends one
    // request only; the reply finds m_wanted true and the cookie is kept. Had the last call been
    // false, the reply would store the cookie and release it at once.
    if (!d->cookie && !d->session.pending) {
        QDBusConnection &bus = d->session.connect();
        if (!bus.isConnected()) {
            d->session.warnOnce(QStringLiteral("the idle inhibitor"), bus.lastError().message());
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
            call << QStringLiteral("lampwatch") << d->reason;
            // A missing service is not started for this; it gives an error reply, which is warned
            // about once.
            call.setAutoStartService(false);
            d->session.pending = true;
            auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // Cleared before the error check, so that a failed request does not block the next
                // attempt.
                d->session.pending = false;
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    d->session.warnOnce(QStringLiteral("org.freedesktop.ScreenSaver"), reply.error().message());
                    return;
                }
                // Stored even when no longer wanted, since releaseIdle() needs the cookie to undo
                // the request.
                d->cookie = reply.value();
                qCDebug(lcInhibit, "idle inhibitor taken (cookie %u)", *d->cookie);
                if (!m_wanted)
                    d->releaseIdle();
            });
        }
    }

    // Judged apart from the idle inhibitor: either may be held, missing or still pending without
    // the other.
    if (!d->lock.isValid() && !d->system.pending) {
        QDBusConnection &bus = d->system.connect();
        if (!bus.isConnected()) {
            d->system.warnOnce(QStringLiteral("the logind sleep lock"), bus.lastError().message());
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            // The arguments are what to inhibit, who asks, why, and the mode; "block" holds sleep
            // off for as long as the lock exists, where "delay" would only postpone it briefly.
            call << QStringLiteral("sleep:idle") << QStringLiteral("lampwatch") << d->reason
                 << QStringLiteral("block");
            call.setAutoStartService(false);
            d->system.pending = true;
            auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                d->system.pending = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                // A reply without error can still lack a usable descriptor, and without one there
                // is no lock to hold.
                if (reply.isError() || !reply.value().isValid()) {
                    d->system.warnOnce(QStringLiteral("org.freedesktop.login1"),
                                       reply.isError() ? reply.error().message()
                                                       : QStringLiteral("no descriptor passed"));
                    return;
                }
                // The copy shares the descriptor with the reply, and the descriptor closes with
                // its last copy. On a release right here, the lock therefore ends once the reply
                // and its watcher are destroyed too.
                d->lock = reply.value();
                qCDebug(lcInhibit, "sleep lock taken");
                if (!m_wanted)
                    d->releaseSleep();
            });
        }
    }
}
