/*
 * Sends notifications over D-Bus without blocking and keeps one Entry per key to order the calls.
 * show() stores the newest request in Entry::next, and send() turns it into a Notify call once a
 * server is known and no earlier call for that key is pending. The answer supplies the id that
 * later replacements, closes and incoming signals are matched by. Each change of server raises a
 * generation number, so that late answers from an earlier one are ignored. Requests that cannot be
 * delivered leave through notificationFailed().
 */
#include "desktop/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QLoggingCategory>

#include <atomic>
#include <optional>

Q_LOGGING_CATEGORY(lcNotify, "lampwatch.notify", QtInfoMsg)

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Copied from kService, so it has to stay below it: constants of one file are initialised in the
// order they are defined.
const QString kInterface = kService;
const QString kAcknowledge = QStringLiteral("acknowledge");
// The installed menu entry's name and its icon's.
const QString kProgram = QStringLiteral("lampwatch");

// The urgency levels of the notification protocol.
constexpr uchar kNormal = 1, kCritical = 2;

// The request as the caller made it, kept apart from the body actually sent, so that a failure
// hands back the original title and text.
struct Shown
{
    QString title, text;
    bool alarm = false;
};

// One key's notification: the server's id of the one on screen, and what is
// to go out once the Notify in flight has its answer.
struct Entry
{
    // 0 means that no notification is known to be on screen; Notify reads the same 0 as "create a
    // new one".
    uint id = 0;
    bool inFlight = false;
    // Set when close() comes while the id is still unknown; the answer to Notify then carries it
    // out.
    bool closeWanted = false;
    // Holds one request only: a second show() before the answer overwrites the first, which is
    // then never sent.
    std::optional<Shown> next;

    bool idle() const { return id == 0 && !inFlight && !next; }
};

} // namespace

struct DesktopNotifications::Private
{
    QString ownName; // the connection this object opened itself
    std::optional<QDBusConnection> bus;
    // Asking keeps requests waiting, There sends them, Absent hands them back at once.
    enum class Server { Asking, There, Absent } server = Server::Asking;
    bool actions = false;
    bool markup = false;
    bool reported = false; // what availabilityChanged() said last
    QString owner;        // the unique name of the server that answered
    quint64 generation = 0; // counts the servers asked; older answers are stale
    QHash<QString, Entry> entries;

    ~Private()
    {
        // Only a connection opened under its own name is closed; the shared session bus stays up
        // for the rest of the process.
        if (!ownName.isEmpty())
            QDBusConnection::disconnectFromBus(ownName);
    }

    // The key of a signal's notification, when it is one of ours from our server.
    std::optional<QString> keyOf(const QDBusMessage &message) const
    {
        const QList<QVariant> arguments = message.arguments();
        // The signals are subscribed from any sender, so this is where foreign ones are dropped,
        // and all of them while no server has answered. The size check also lets actionInvoked()
        // read argument 1.
        if (arguments.size() < 2 || owner.isEmpty() || message.service() != owner)
            return std::nullopt;
        const uint id = arguments.at(0).toUInt();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            if (id != 0 && it->id == id)
                return it.key();
        return std::nullopt;
    }

    void closeId(uint id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        call << id;
        // Taking a notification away must not start a server that is not running.
        call.setAutoStartService(false);
        bus->send(call); // nobody waits for its answer
    }
};

DesktopNotifications::DesktopNotifications(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    // A connection of its own: the tests and a user's environment may point
    // the session bus elsewhere after the process's shared connection was made.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        d->bus = QDBusConnection::sessionBus();
    } else {
        // connectToBus() returns the existing connection when a name is already in use, so each
        // object needs a name of its own.
        static std::atomic<int> next{0};
        d->ownName = QStringLiteral("lampwatch-notify-%1").arg(next++);
        d->bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), d->ownName);
    }
    if (!d->bus->isConnected()) {
        qCInfo(lcNotify, "no session bus (%s): notifications go to the tray",
               qUtf8Printable(d->bus->lastError().message()));
        d->server = Private::Server::Absent;
        return;
    }
    // Subscribed before asking, so that no change falls between the two.
    auto *watcher = new QDBusServiceWatcher(kService, *d->bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::ownerChanged);
    // From any sender: the server's unique name is checked here, which asks
    // the bus nothing.
    d->bus->connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(QDBusMessage)));
    d->bus->connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(QDBusMessage)));
    askCapabilities();
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::available() const
{
    return d->server == Private::Server::There;
}

bool DesktopNotifications::offersActions() const
{
    return available() && d->actions;
}

void DesktopNotifications::askCapabilities()
{
    // The answer below is compared with this number; if the server changes meanwhile, the older
    // answer is dropped and the newer question decides.
    const quint64 generation = ++d->generation;
    d->server = Private::Server::Asking;
    // A server that is started on demand is started by this call.
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(d->bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (generation != d->generation)
            return;
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            qCInfo(lcNotify, "no notification server (%s): notifications go to the tray",
                   qUtf8Printable(reply.error().message()));
            d->owner.clear();
            setAvailable(false);
            return;
        }
        const QStringList capabilities = reply.value();
        // The reply's sender is the server's unique name, the form in which its signals arrive and
        // which keyOf() compares.
        d->owner = reply.reply().service();
        d->actions = capabilities.contains(QStringLiteral("actions"));
        d->markup = capabilities.contains(QStringLiteral("body-markup"));
        qCInfo(lcNotify, "notification server %s, %s", qUtf8Printable(d->owner),
               d->actions ? "with buttons" : "without buttons: an alarm is acknowledged in the window");
        setAvailable(true);
    });
}

void DesktopNotifications::setAvailable(bool available)
{
    d->server = available ? Private::Server::There : Private::Server::Absent;
    // What waited for the answer goes out now, or to the caller.
    const QStringList keys = d->entries.keys();
    // Walks a copy of the keys, because entries are removed here and a slot on
    // notificationFailed() may call show() and change the hash.
    for (const QString &key : keys) {
        Entry &entry = d->entries[key];
        if (!entry.next || entry.inFlight)
            continue;
        if (available) {
            send(key);
        } else {
            const Shown shown = *std::exchange(entry.next, std::nullopt);
            if (entry.idle())
                d->entries.remove(key);
            Q_EMIT notificationFailed(shown.title, shown.text);
        }
    }
    // Only real changes are announced. As reported starts out false, a first answer of "no server"
    // emits nothing.
    if (d->reported != available) {
        d->reported = available;
        Q_EMIT availabilityChanged(available);
    }
}

void DesktopNotifications::ownerChanged(const QString &, const QString &, const QString &newOwner)
{
    // Ids are the old server's: none of them means anything to a new one.
    for (Entry &entry : d->entries) {
        entry.id = 0;
        entry.closeWanted = false;
    }
    if (newOwner.isEmpty()) {
        qCInfo(lcNotify, "the notification server %s left the bus", qUtf8Printable(d->owner));
        // Makes any answer still on its way from the departed server stale, so that its id is not
        // stored.
        ++d->generation;
        d->owner.clear();
        setAvailable(false);
        return;
    }
    askCapabilities();
}

void DesktopNotifications::show(const QString &key, const QString &title, const QString &text, bool acknowledgeButton)
{
    if (d->server == Private::Server::Absent) {
        Q_EMIT notificationFailed(title, text);
        return;
    }
    Entry &entry = d->entries[key];
    entry.next = Shown{title, text, acknowledgeButton};
    if (d->server == Private::Server::There && !entry.inFlight)
        send(key);
}

// Needs a filled entry.next, a server that is there and no call in flight for this key; the
// callers check all three.
void DesktopNotifications::send(const QString &key)
{
    Entry &entry = d->entries[key];
    const Shown shown = *std::exchange(entry.next, std::nullopt);
    QString body = shown.text;
    if (shown.alarm && !d->actions)
        body += QLatin1Char('\n') + tr("请在 lampwatch 窗口或托盘菜单中确认报警");
    // Escaped after the hint line is appended, so the whole body shows as plain text: "a<b" goes
    // out as "a&lt;b".
    if (d->markup)
        body = body.toHtmlEscaped();
    // A flat list of pairs, identifier then label; the identifier is what comes back in
    // ActionInvoked.
    QStringList actions;
    if (shown.alarm && d->actions)
        actions << kAcknowledge << tr("确认报警");
    // The urgency has to travel as a D-Bus byte, which is why the constants are uchar and not int.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(shown.alarm ? kCritical : kNormal)},
                            {QStringLiteral("desktop-entry"), kProgram}};

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and types are those of the Notify signature. A non-zero entry.id replaces that
    // notification in place, and -1 leaves the display time to the server.
    call << kProgram << entry.id << kProgram << shown.title << body << actions << hints << int(-1);
    call.setAutoStartService(false);
    entry.inFlight = true;
    const quint64 generation = d->generation;
    auto *watcher = new QDBusPendingCallWatcher(d->bus->asyncCall(call), this);
    // Captures the key and not the entry, since the hash may move or drop entries before the
    // answer comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, shown, generation](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                Entry &entry = d->entries[key];
                entry.inFlight = false;
                const QDBusPendingReply<uint> reply = *w;
                if (!reply.isError() && generation == d->generation)
                    entry.id = reply.value();
                // The close comes before any waiting request. With show(), close(), show() during
                // one call, the answer's id 7, say, is closed and reset to 0, and the second
                // request then goes out as a new notification.
                if (entry.closeWanted) {
                    entry.closeWanted = false;
                    if (entry.id != 0)
                        d->closeId(std::exchange(entry.id, 0));
                }
                std::optional<Shown> lost;
                // While the server is still being asked neither branch applies; the request stays
                // in next until setAvailable() deals with it.
                if (entry.next && available())
                    send(key);
                else if (entry.next && d->server == Private::Server::Absent)
                    lost = std::exchange(entry.next, std::nullopt);
                if (!entry.next && entry.idle())
                    d->entries.remove(key);
                // Last: whoever hears of it may show the next one at once.
                if (reply.isError()) {
                    qCWarning(lcNotify, "the notification \"%s\" was not shown (%s); it goes to the tray",
                              qUtf8Printable(shown.title), qUtf8Printable(reply.error().message()));
                    Q_EMIT notificationFailed(shown.title, shown.text);
                }
                if (lost)
                    Q_EMIT notificationFailed(lost->title, lost->text);
            });
}

void DesktopNotifications::close(const QString &key)
{
    const auto it = d->entries.find(key);
    if (it == d->entries.end())
        return;
    // A request that has not been sent yet is dropped, so it cannot appear after the close.
    it->next.reset();
    if (it->inFlight) {
        it->closeWanted = true;
        return;
    }
    if (it->id != 0 && available())
        d->closeId(it->id);
    d->entries.erase(it);
}

void DesktopNotifications::actionInvoked(const QDBusMessage &message)
{
    const std::optional<QString> key = d->keyOf(message);
    if (!key || message.arguments().at(1).toString() != kAcknowledge)
        return;
    qCInfo(lcNotify, "alarm of \"%s\" acknowledged from its notification", qUtf8Printable(*key));
    Q_EMIT acknowledgeRequested(*key);
}

void DesktopNotifications::notificationClosed(const QDBusMessage &message)
{
    const std::optional<QString> key = d->keyOf(message);
    if (!key)
        return;
    // With the id cleared, the next show() creates a new notification. The entry itself stays
    // while a call is in flight or a request is waiting.
    Entry &entry = d->entries[*key];
    entry.id = 0;
    if (entry.idle())
        d->entries.remove(*key);
}
