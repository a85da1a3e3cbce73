#include "publishing/MqttSession.h"

#include "publishing/HaDiscovery.h"
#include "publishing/MqttProbe.h"
#include "publishing/MqttProtocol.h"
#include "publishing/MqttTopics.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMqtt, "lampwatch.mqtt")

using namespace std::chrono_literals;

namespace {

// Once the station says goodbye, a connected client gets this long for the
// broker to acknowledge what was sent before "offline".
constexpr auto goodbyeLimit = 2s;
// Three connections thrown off within this long after they were made, in a
// minute, are another client with the same id.
constexpr auto shortConnection = 10s;
constexpr auto takeoverWindow = 60s;
constexpr int takeoversShown = 3;

void initLibrary()
{
    // OpenSSL and the socket layer are set up once for the process; they stay
    // until it ends, as the library expects of its users.
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
}

} // namespace

// Sessions whose owner has gone, until their threads end. They end by
// themselves within a few seconds; the application's end waits a moment for
// the rest, so that a goodbye in progress reaches the broker.
class MqttSession::Finisher
{
public:
    static Finisher &instance()
    {
        static auto *finisher = new Finisher; // threads may outlive static destruction
        return *finisher;
    }
    void retire(std::shared_ptr<MqttSession> session)
    {
        static const bool registered = (qAddPostRoutine(&Finisher::finishAll), true);
        Q_UNUSED(registered);
        std::lock_guard lock(mutex);
        joinFinished();
        sessions.push_back(std::move(session));
    }
    void markFinished(MqttSession *session)
    {
        {
            std::lock_guard lock(mutex);
            session->m_finished = true;
        }
        ended.notify_all();
    }

private:
    static void finishAll()
    {
        Finisher &self = instance();
        std::unique_lock lock(self.mutex);
        self.ended.wait_for(lock, goodbyeLimit + 1s, [&] {
            return std::all_of(self.sessions.begin(), self.sessions.end(), [](const auto &s) { return s->m_finished; });
        });
        self.joinFinished();
        // A thread still waiting on a name server is left to the process's end.
        for (auto &session : self.sessions) {
            session->m_thread.detach();
            new std::shared_ptr<MqttSession>(std::move(session));
        }
        self.sessions.clear();
    }
    void joinFinished()
    {
        for (auto it = sessions.begin(); it != sessions.end();) {
            if ((*it)->m_finished) {
                (*it)->m_thread.join();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<MqttSession>> sessions;
};

QByteArray MqttSession::machineId()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return QSysInfo::machineHostName().toUtf8();
}

std::timed_mutex &MqttSession::outboxLock(const QString &folder)
{
    static std::mutex registry;
    // Never freed: threads may still use their lock while the process ends.
    static auto *locks = new std::map<QString, std::unique_ptr<std::timed_mutex>>;
    std::lock_guard guard(registry);
    auto &slot = (*locks)[folder];
    if (!slot)
        slot = std::make_unique<std::timed_mutex>();
    return *slot;
}

MqttSession::MqttSession(QObject *owner, Reports reports, const QString &outboxFolder)
    : m_owner(owner)
    , m_reports(std::move(reports))
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_outbox(outboxFolder, queueLimit)
    , m_commandLink([this](const QByteArray &payload, bool retained) { onMessage(payload, retained); })
{
    initLibrary();
}

MqttSession::~MqttSession()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void MqttSession::setTurnHook(std::function<void(std::chrono::milliseconds)> hook)
{
    m_turnHook = std::move(hook);
}

void MqttSession::start()
{
    m_thread = std::thread([this] { run(); });
}

void MqttSession::push(Command command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    const quint64 one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        qCWarning(lcMqtt, "cannot wake the network thread: %s", std::strerror(errno));
}

void MqttSession::finish(std::shared_ptr<MqttSession> session)
{
    session->release();
    session->push({Command::Kind::Finish});
    Finisher::instance().retire(std::move(session));
}

void MqttSession::release()
{
    m_owner.unlink();
}

void MqttSession::post(std::function<void()> call)
{
    m_owner.post(std::move(call));
}

void MqttSession::run()
{
    // Each outbox folder is used by one network thread at a time: a session
    // that is still saying goodbye keeps it until it is done.
    const std::unique_lock folderLock(outboxLock(m_outbox.folder()));
    m_machine = machineId();
    QString error;
    outboxKept(m_outbox.open(&error) ? QString() : error);
    reportDropped();
    for (;;) {
        // The wake-up before the queue: a command pushed in between is taken
        // now and its wake-up only costs an empty turn. The other way round
        // its wake-up would be eaten and the command left until the poll's
        // timeout, up to the retry backoff while the broker is away.
        drainWakeUp();
        if (m_turnHook)
            m_turnHook(std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - Clock::now()));
        std::deque<Command> next;
        {
            std::lock_guard lock(m_mutex);
            next.swap(m_commands);
        }
        take(next);
        const auto now = Clock::now();
        if (m_finishing && (m_link != Link::Connected || m_inflight.empty() || now >= m_finishBy))
            break;
        if (m_config.enabled && !m_client && !m_finishing && now >= m_nextAttempt)
            attempt();
        followCommands();
        sendOnlineWhenListening();
        sendLarge();
        step();
        sendOnlineWhenListening();
        postStatus();
    }
    goodbye(m_finishing && m_link == Link::Connected);
    Finisher::instance().markFinished(this);
}

void MqttSession::drainWakeUp()
{
    quint64 count = 0;
    if (::read(m_wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
        qCWarning(lcMqtt, "cannot read the wake-up count: %s", std::strerror(errno));
}

void MqttSession::take(std::deque<Command> &next)
{
    std::vector<std::pair<qint64, MonitorEvent>> events; // ticket, event
    for (Command &command : next) {
        if (command.kind == Command::Kind::Event) {
            events.emplace_back(command.ticket, std::move(command.event));
            continue;
        }
        addEvents(events);
        switch (command.kind) {
        case Command::Kind::Configure:
            reconfigure(command.config);
            break;
        case Command::Kind::State:
            m_state = command.state;
            if (m_link == Link::Connected)
                send(m_base + "/state", stateName(m_state).toUtf8(), true);
            break;
        case Command::Kind::Fault:
            m_fault = command.fault;
            if (m_link == Link::Connected)
                sendFault();
            break;
        case Command::Kind::Stats:
            m_stats = command.stats;
            if (m_link == Link::Connected)
                send(m_base + "/stats", m_stats, true);
            break;
        case Command::Kind::Picture:
            // Sent when no event waits and the one before is through.
            m_picture = command.picture;
            ++m_pictureSerial;
            m_pictureAcknowledged = false;
            break;
        case Command::Kind::Finish:
            if (m_finishing)
                break;
            m_finishing = true;
            m_onlineDue = false;
            m_finishBy = Clock::now() + goodbyeLimit;
            if (m_link == Link::Connected) {
                // The newest picture is kept nowhere else: it goes now, as
                // the events handed over before the end already did.
                if (!m_picture.isEmpty() && !m_pictureAcknowledged && m_pictureMid == 0)
                    sendPicture();
                send(m_base + "/availability", "offline", true);
            }
            break;
        case Command::Kind::Lamps: {
            // Discovery changes, and the taking of commands (on a connection
            // of its own), without a new connection.
            m_config.lamps = command.config.lamps;
            m_config.alarmAcknowledge = command.config.alarmAcknowledge;
            m_config.commands = command.config.commands;
            if (m_link == Link::Connected && m_config.discovery)
                sendDiscovery();
            break;
        }
        case Command::Kind::LampStates:
            m_lampStates = command.lampStates;
            if (m_link == Link::Connected)
                sendLampStates(false);
            break;
        case Command::Kind::Answer:
            // Only for whoever listens now: an answer is not kept for later.
            if (m_link == Link::Connected)
                send(m_base + "/command/result", command.answer, false);
            break;
        case Command::Kind::AlarmState:
            m_alarmState = command.alarmState;
            m_alarmStateKnown = true;
            if (m_link == Link::Connected)
                send(m_base + "/alarm", m_alarmState, true);
            break;
        case Command::Kind::Event:
            break;
        }
    }
    addEvents(events);
}

void MqttSession::sendFault()
{
    // A fault stays told while the state says something more serious (a
    // covered lens, a lost camera).
    send(m_base + "/fault", m_fault ? "fault" : "ok", true);
}

void MqttSession::addEvents(std::vector<std::pair<qint64, MonitorEvent>> &events)
{
    if (events.empty())
        return;
    m_status.taken += qint64(events.size());
    // The owner learns each event's seq, so that it can tell which alarm a
    // command names.
    std::vector<std::pair<qint64, qint64>> numbered;
    numbered.reserve(events.size());
    const auto report = [&] {
        if (m_reports.numbered)
            post([report = m_reports.numbered, numbered = std::move(numbered)] { report(numbered); });
    };
    if (!m_config.enabled) {
        for (const auto &[ticket, event] : events)
            numbered.emplace_back(ticket, 0);
        events.clear();
        report();
        return;
    }
    std::vector<std::pair<QByteArray, std::function<QByteArray(qint64)>>> batch;
    const QByteArray topic = m_base + "/event";
    for (const auto &[ticket, event] : events)
        batch.emplace_back(topic, [&numbered, ticket, &event](qint64 seq) {
            numbered.emplace_back(ticket, seq);
            return MqttTopics::eventJson(event, seq);
        });
    const int before = m_outbox.size();
    QString error;
    outboxKept(m_outbox.add(batch, &error) ? QString() : error);
    events.clear();
    report();
    if (m_link == Link::Connected) {
        const auto &entries = m_outbox.entries();
        const int added = m_outbox.size() - std::min(before, m_outbox.size());
        for (auto it = entries.end() - std::min<qsizetype>(added, qsizetype(entries.size())); it != entries.end(); ++it)
            send(it->topic, it->payload, false, it->seq);
    }
    reportDropped();
}

void MqttSession::reportDropped()
{
    if (const qint64 dropped = m_outbox.takeDropped(); dropped > 0)
        qCWarning(lcMqtt, "more than %d events wait for the broker: the oldest %lld were dropped",
                  queueLimit, static_cast<long long>(dropped));
}

void MqttSession::outboxKept(const QString &error)
{
    if (error.isEmpty() && !m_status.outboxError.isEmpty())
        qCInfo(lcMqtt, "outbox %s: events are kept on disk again", qUtf8Printable(m_outbox.folder()));
    else if (!error.isEmpty() && m_status.outboxError.isEmpty())
        qCWarning(lcMqtt, "outbox %s: %s; events are kept in memory only until the disk takes them",
                  qUtf8Printable(m_outbox.folder()), qUtf8Printable(error));
    else if (!error.isEmpty())
        qCDebug(lcMqtt, "outbox %s: still not kept: %s", qUtf8Printable(m_outbox.folder()), qUtf8Printable(error));
    m_status.outboxError = error;
    if (error.isEmpty())
        m_outboxTroubleShown = false;
}

void MqttSession::reconfigure(const Config &next)
{
    if (next == m_config && m_client)
        return;
    if (m_link == Link::Connected)
        send(m_base + "/availability", "offline", true);
    goodbye(m_link == Link::Connected);
    m_commandLink.close();
    const bool wasEnabled = m_config.enabled;
    m_config = next;
    m_base = MqttTopics::baseTopic(m_config.prefix, m_config.station).toUtf8();
    m_id = MqttTopics::clientId(QString::fromUtf8(m_base), m_machine);
    if (m_config.enabled)
        warnIfRenamed();
    m_pictureAcknowledged = false;
    m_v5 = true;
    m_problemsShown = 0;
    m_badCommandsLogged.clear();
    m_everConnected = false;
    m_throwOffs.clear();
    m_delayS = firstRetryS;
    m_nextAttempt = Clock::now();
    m_status.connected = false;
    m_status.since = QDateTime::currentDateTime();
    m_status.error = {};
    if (!m_config.enabled) {
        const int removed = m_outbox.clear();
        if (removed > 0 || wasEnabled)
            qCInfo(lcMqtt, "publishing off: %d waiting events removed from the outbox %s", removed,
                   qUtf8Printable(m_outbox.folder()));
        return;
    }
    qCInfo(lcMqtt, "publishing to %s as %s (client id %s)%s", qUtf8Printable(server()), m_base.constData(),
           m_id.constData(), m_config.tls ? " over TLS" : "");
}

void MqttSession::attempt()
{
    m_client = mosquitto_new(m_id.constData(), false, this);
    if (!m_client) {
        ended(MOSQ_ERR_NOMEM, 0, {});
        return;
    }
    m_link = Link::Connecting;
    m_attemptStarted = Clock::now();
    m_connack = -1;
    if (const int rc = MqttProtocol::use(m_client, m_v5); rc != MOSQ_ERR_SUCCESS) {
        ended(rc, errno, {});
        return;
    }
    // What the library refuses now it refuses again: tried after the usual
    // wait, as the settings may be put right meanwhile.
    const auto refused = [this](Problem problem, int rc, const QByteArray &topic) {
        dropClient();
        failed(problem, QString::fromUtf8(mosquitto_strerror(rc)), QString::fromUtf8(topic));
        waitBeforeNextAttempt(Clock::now());
    };
    const QByteArray availability = m_base + "/availability";
    if (const int rc = mosquitto_will_set(m_client, availability.constData(), 7, "offline", 1, true);
        rc != MOSQ_ERR_SUCCESS) {
        refused(Problem::Refused, rc, availability);
        return;
    }
    if (const int rc = MqttProbe::useLogin(m_client, m_config.username, m_config.password); rc != MOSQ_ERR_SUCCESS) {
        refused(Problem::Credentials, rc, {});
        return;
    }
    if (m_config.tls) {
        // Without a CA file the system's trusted authorities verify the broker.
        const int rc = MqttProbe::useTls(m_client, m_config.caFile);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Tried again after the usual wait: the file may be put right,
            // and trying at once would spin.
            dropClient();
            failed(Problem::CaFile, QString::fromUtf8(mosquitto_strerror(rc)));
            waitBeforeNextAttempt(Clock::now());
            return;
        }
    }
    mosquitto_connect_with_flags_callback_set(m_client, [](mosquitto *, void *self, int code, int flags) {
        static_cast<MqttSession *>(self)->onConnack(code, (flags & 1) != 0);
    });
    // Also with 3.1.1, then always with reason code 0.
    mosquitto_publish_v5_callback_set(m_client, [](mosquitto *, void *self, int mid, int reasonCode,
                                                   const mosquitto_property *) {
        static_cast<MqttSession *>(self)->onPublished(mid, reasonCode);
    });
    errno = 0;
    // The name is looked up here, on this thread: a slow name server holds
    // up nothing but this connection.
    const int rc = mosquitto_connect_async(m_client, m_config.host.toUtf8().constData(), m_config.port,
                                           m_config.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS)
        ended(rc, errno, {});
}

void MqttSession::step()
{
    const auto now = Clock::now();
    auto until = now + 1s;
    if (!m_client)
        until = m_config.enabled && !m_finishing ? std::max(now, m_nextAttempt) : now + 1h;
    if (m_finishing)
        until = std::min(until, m_finishBy);
    until = std::min(until, m_commandLink.nextTurn());
    // The wake-up, the station's connection, the command connection.
    pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (m_client && mosquitto_socket(m_client) >= 0)
        fds[1] = {mosquitto_socket(m_client), short(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
    if (m_commandLink.socket() >= 0)
        fds[2] = {m_commandLink.socket(), m_commandLink.events(), 0};
    // Rounded up: the last part of a millisecond is waited out, not spun through.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (::poll(fds, 3, int(std::clamp<qint64>(waitMs, 0, 3600 * 1000))) < 0 && errno != EINTR)
        qCWarning(lcMqtt, "poll: %s", std::strerror(errno));
    m_commandLink.turn(fds[2].fd >= 0 ? fds[2].revents : 0);
    if (!m_client)
        return;
    const bool polled = fds[1].fd >= 0;
    int rc = MOSQ_ERR_SUCCESS;
    if (polled && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
        rc = mosquitto_loop_read(m_client, 1);
    if (rc == MOSQ_ERR_SUCCESS && polled && (fds[1].revents & POLLOUT) && mosquitto_socket(m_client) >= 0)
        rc = mosquitto_loop_write(m_client, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(m_client);
    const int errnum = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        ended(rc, errnum, {});
        return;
    }
    const auto after = Clock::now();
    // A slow line is not a broker that is gone: the clock stands while the
    // station's own data still waits to leave.
    if (m_link == Link::Connected && !m_inflight.empty() && stillSending())
        m_waitingSince = std::min(after, m_waitingSince + (after - m_lastLook));
    m_lastLook = after;
    if (m_link == Link::Connecting && after - m_attemptStarted > std::chrono::seconds(ackTimeoutS)) {
        ended(MOSQ_ERR_CONN_LOST, 0, QStringLiteral("no answer within %1 s").arg(ackTimeoutS));
    } else if (m_link == Link::Connected && !m_inflight.empty()
               && after - m_waitingSince > std::chrono::seconds(ackTimeoutS)) {
        ended(MOSQ_ERR_CONN_LOST, 0, QStringLiteral("nothing acknowledged for %1 s").arg(ackTimeoutS));
    }
}

void MqttSession::onConnack(int code, bool sessionPresent)
{
    m_connack = code;
    if (code == 0)
        onConnected(sessionPresent);
}

void MqttSession::onConnected(bool sessionPresent)
{
    qCInfo(lcMqtt, "connected to %s as %s", qUtf8Printable(server()), m_id.constData());
    m_link = Link::Connected;
    m_connectedAt = Clock::now();
    m_lastLook = m_connectedAt;
    m_everConnected = true;
    m_delayS = firstRetryS;
    m_status.connected = true;
    m_status.since = QDateTime::currentDateTime();
    m_status.error = {};
    post([report = m_reports.connectedChanged] { report(true); });
    // Commands come on a connection of their own. A session the broker
    // kept from an earlier version of the program may still hold their
    // subscription: given up, so that nothing it queued comes here.
    if (sessionPresent) {
        const QByteArray commands = m_base + "/command";
        if (const int rc = mosquitto_unsubscribe(m_client, nullptr, commands.constData()); rc != MOSQ_ERR_SUCCESS)
            qCDebug(lcMqtt, "cannot unsubscribe from %s: %s", commands.constData(), mosquitto_strerror(rc));
    }
    // "online" once the command connection listens: whoever sees the
    // station online may command it.
    m_onlineDue = !m_finishing;
    m_onlineBy = m_connectedAt + std::chrono::seconds(ackTimeoutS);
    sendOnlineWhenListening();
    if (m_config.discovery)
        sendDiscovery();
    sendLampStates(true);
    sendFault();
    send(m_base + "/state", stateName(m_state).toUtf8(), true);
    if (!m_stats.isEmpty())
        send(m_base + "/stats", m_stats, true);
    if (m_alarmStateKnown)
        send(m_base + "/alarm", m_alarmState, true);
    // Everything not yet acknowledged, also what an earlier connection or an
    // earlier run of the program sent: the broker may never have had it. The
    // discovery configs and the picture follow once these are through.
    for (const Outbox::Entry &entry : m_outbox.entries())
        send(entry.topic, entry.payload, false, entry.seq);
    if (m_finishing)
        send(m_base + "/availability", "offline", true);
}

void MqttSession::onPublished(int mid, int reasonCode)
{
    const auto it = m_inflight.find(mid);
    if (it == m_inflight.end())
        return;
    const bool refused = MqttProtocol::refused(reasonCode);
    if (refused) {
        // Acknowledged, not taken: an event stays in the outbox, to go
        // again on the next connection, and the user is told.
        const QString why = MqttProtocol::reasonText(reasonCode);
        qCDebug(lcMqtt, "the broker refused %s: %s", it->second.topic.constData(), qUtf8Printable(why));
        failed(Problem::Denied, why, QString::fromUtf8(it->second.topic));
        if (it->second.seq > 0)
            m_denied.insert(it->second.seq);
    }
    if (mid == m_largeMid)
        m_largeMid = 0;
    if (mid == m_pictureMid) {
        // A newer picture taken meanwhile still has to go.
        m_pictureAcknowledged = m_pictureMidSerial == m_pictureSerial;
        m_pictureMid = 0;
    }
    if (it->second.seq > 0 && !refused)
        m_outbox.remove(it->second.seq);
    m_inflight.erase(it);
    m_waitingSince = Clock::now();
}

void MqttSession::followCommands()
{
    const bool wanted = m_config.enabled && m_config.commands && !m_finishing && m_client;
    if (!wanted) {
        if (m_commandLink.isOpen())
            m_commandLink.close();
        return;
    }
    if (m_commandLink.isOpen())
        return;
    MqttCommandLink::Config link;
    link.host = m_config.host;
    link.port = m_config.port;
    link.tls = m_config.tls;
    link.caFile = m_config.caFile;
    link.username = m_config.username;
    link.password = m_config.password;
    link.keepAliveS = m_config.keepAliveS;
    link.clientId = m_id + "-cmd";
    link.topic = m_base + "/command";
    link.v5 = m_v5;
    m_commandLink.open(link);
}

void MqttSession::sendOnlineWhenListening()
{
    if (!m_onlineDue || m_link != Link::Connected)
        return;
    if (m_config.commands && !m_commandLink.subscribed() && Clock::now() < m_onlineBy)
        return;
    m_onlineDue = false;
    send(m_base + "/availability", "online", true);
}

void MqttSession::onMessage(const QByteArray &payload, bool retained)
{
    const QByteArray topic = m_base + "/command";
    if (!m_config.commands)
        return;
    // A retained command is an old one, left for whoever subscribes: it is
    // never acted on. (An MQTT 3.1.1 broker clears the flag on one it
    // forwards live: such a one is taken.)
    if (retained) {
        qCDebug(lcMqtt, "ignored a retained command on %s", topic.constData());
        return;
    }
    QString problem;
    const std::optional<AlarmCommand> command = AlarmCommand::parse(payload, &problem);
    if (!command) {
        if (m_badCommandsLogged.insert(problem).second) {
            // Whatever was sent, the log gets one readable line of it.
            QString start = QString::fromUtf8(payload.left(120));
            for (QChar &c : start)
                if (!c.isPrint())
                    c = QLatin1Char('?');
            qCWarning(lcMqtt, "ignored a command on %s that cannot be taken (%s, %lld bytes): %s", topic.constData(),
                      qUtf8Printable(problem), static_cast<long long>(payload.size()), qUtf8Printable(start));
        }
        return;
    }
    // "by" is one line without direction controls (AlarmCommand).
    qCInfo(lcMqtt, "command on %s: %s by \"%s\"", topic.constData(), qUtf8Printable(command->actionName()),
           qUtf8Printable(command->by));
    if (m_reports.command)
        post([report = m_reports.command, command = *command] { report(command); });
}

bool MqttSession::send(const QByteArray &topic, const QByteArray &payload, bool retain, qint64 seq, int *sentAs)
{
    if (!m_client)
        return false;
    int mid = 0;
    const int rc =
        mosquitto_publish(m_client, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt, "%s not handed to the client: %s", topic.constData(), mosquitto_strerror(rc));
        // What the library refuses for the message itself it will refuse
        // again, and the user has to know; a broken connection the loop
        // notices by itself.
        if (rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE
            || rc == MOSQ_ERR_OVERSIZE_PACKET)
            failed(Problem::Refused, QString::fromUtf8(mosquitto_strerror(rc)), QString::fromUtf8(topic));
        return false;
    }
    if (m_inflight.empty())
        m_waitingSince = Clock::now();
    m_inflight[mid] = {seq, topic};
    if (sentAs)
        *sentAs = mid;
    return true;
}

void MqttSession::sendPicture()
{
    m_pictureMid = 0;
    m_pictureMidSerial = m_pictureSerial;
    // One the library refuses is given up, not tried again in every turn.
    if (!send(m_base + "/picture", m_picture, true, 0, &m_pictureMid))
        m_pictureAcknowledged = true;
    m_largeMid = m_pictureMid;
}

void MqttSession::sendDiscovery()
{
    const auto configs = HaDiscovery::configs(QString::fromUtf8(m_base), MqttTopics::station(m_config.station),
                                              m_config.lamps, maxLamps, m_config.stationPc, m_config.alarmAcknowledge,
                                              m_config.commands);
    m_discoveryDue.clear();
    for (const HaDiscovery::Message &config : configs)
        m_discoveryDue.emplace_back(config.topic, config.payload);
}

void MqttSession::sendLarge()
{
    // Events the broker refused wait for the next connection, not these.
    if (m_link != Link::Connected || m_finishing || m_largeMid != 0 || m_outbox.size() > int(m_denied.size()))
        return;
    if (!m_discoveryDue.empty()) {
        const auto [topic, payload] = std::move(m_discoveryDue.front());
        m_discoveryDue.pop_front();
        send(topic, payload, true, 0, &m_largeMid);
    } else if (!m_picture.isEmpty() && !m_pictureAcknowledged && m_pictureMid == 0) {
        sendPicture();
    }
}

bool MqttSession::stillSending() const
{
    if (!m_client)
        return false;
    if (mosquitto_want_write(m_client))
        return true;
    // Unsent, or sent and not yet taken by the other end.
    const int fd = mosquitto_socket(m_client);
    int queued = 0;
    return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

void MqttSession::warnIfRenamed()
{
    const QString prefix = m_config.prefix.trimmed();
    const QString station = m_config.station.trimmed();
    const bool renamed = (!prefix.isEmpty() && MqttTopics::topicPart(prefix, {}) != prefix)
                         || (!station.isEmpty() && MqttTopics::station(station) != station);
    const QString settings = prefix + QLatin1Char('\n') + station;
    if (!renamed || settings == m_renamedFrom)
        return;
    m_renamedFrom = settings;
    qCWarning(lcMqtt,
              "the topic %s was changed from the settings' prefix \"%s\" and station \"%s\": characters a topic "
              "level cannot hold became '_', so stations whose names differ only there share these topics",
              m_base.constData(), qUtf8Printable(prefix), qUtf8Printable(station));
}

void MqttSession::sendLampStates(bool all)
{
    const int count = std::min(int(m_lampStates.size()), maxLamps);
    for (int i = 0; i < count; ++i)
        if (all || i >= m_lampStatesSent.size() || m_lampStatesSent.at(i) != m_lampStates.at(i))
            send(m_base + "/lamp/" + QByteArray::number(i + 1), m_lampStates.at(i).toUtf8(), true);
    // A late subscriber must not see a lamp that is gone; on a new connection
    // an earlier run may have left any of them.
    const int held = all ? maxLamps : std::min(int(m_lampStatesSent.size()), maxLamps);
    for (int n = count + 1; n <= held; ++n)
        send(m_base + "/lamp/" + QByteArray::number(n), {}, true);
    m_lampStatesSent = m_lampStates.mid(0, count);
}

void MqttSession::dropClient()
{
    if (m_client)
        mosquitto_destroy(m_client);
    m_client = nullptr;
    m_link = Link::Idle;
    m_inflight.clear();
    m_denied.clear();
    m_onlineDue = false;
    m_pictureMid = 0;
    m_largeMid = 0;
    m_discoveryDue.clear();
}

void MqttSession::goodbye(bool offlineSent)
{
    m_commandLink.close();
    if (!m_client)
        return;
    if (m_link == Link::Connected) {
        if (!offlineSent)
            send(m_base + "/availability", "offline", true);
        // A clean disconnect: the broker drops the last will, and writes
        // whatever was still queued before it.
        mosquitto_disconnect(m_client);
        const auto until = Clock::now() + 1s;
        while (mosquitto_socket(m_client) >= 0 && mosquitto_want_write(m_client) && Clock::now() < until) {
            pollfd fd{mosquitto_socket(m_client), POLLOUT, 0};
            ::poll(&fd, 1, 100);
            if (mosquitto_loop_write(m_client, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        m_status.connected = false;
        post([report = m_reports.connectedChanged] { report(false); });
    }
    dropClient();
}

void MqttSession::ended(int rc, int errnum, const QString &reason)
{
    const bool wasConnected = m_link == Link::Connected;
    const int code = m_connack;
    dropClient();
    const auto now = Clock::now();
    const QString detail = !reason.isEmpty()                       ? reason
                           : rc == MOSQ_ERR_ERRNO && errnum != 0 ? QString::fromLocal8Bit(std::strerror(errnum))
                                                                   : QString::fromUtf8(mosquitto_strerror(rc));
    if (wasConnected) {
        qCWarning(lcMqtt, "lost the broker %s (%s); retrying", qUtf8Printable(server()), qUtf8Printable(detail));
        m_status.connected = false;
        m_status.since = QDateTime::currentDateTime();
        m_status.error = {Problem::Lost, detail, server(), m_config.caFile, QString::fromUtf8(m_base),
                          QString::fromUtf8(m_id), {}};
        post([report = m_reports.connectedChanged] { report(false); });
        m_delayS = firstRetryS;
        // The broker closing a connection right after it was made, again
        // and again: another client with this id takes the session over.
        if (rc == MOSQ_ERR_CONN_LOST && reason.isEmpty() && now - m_connectedAt < shortConnection) {
            m_throwOffs.push_back(now);
            while (!m_throwOffs.empty() && now - m_throwOffs.front() > takeoverWindow)
                m_throwOffs.pop_front();
            if (int(m_throwOffs.size()) >= takeoversShown)
                failed(Problem::Takeover, detail);
        }
    } else if (m_v5 && MqttProtocol::versionRefused(code)) {
        // A broker of MQTT 3.1.1 only: spoken to in 3.1.1 from now on, at once.
        qCInfo(lcMqtt, "the broker %s does not speak MQTT 5: publishing over MQTT 3.1.1", qUtf8Printable(server()));
        m_v5 = false;
        m_commandLink.close();
        m_nextAttempt = now;
        return;
    } else if (MqttProtocol::loginRefused(code)) {
        failed(Problem::Login, MqttProtocol::connackText(code));
    } else if (rc == MOSQ_ERR_TLS) {
        failed(Problem::Certificate, detail);
    } else {
        failed(Problem::Address, code > 0 ? MqttProtocol::connackText(code) : detail);
    }
    waitBeforeNextAttempt(now);
}

void MqttSession::waitBeforeNextAttempt(Clock::time_point now)
{
    // ±20 %: the stations of a plant that lost its broker together do not
    // all come back in the same second.
    const double jitter = std::uniform_real_distribution<double>(0.8, 1.2)(m_random);
    m_nextAttempt = now + std::chrono::milliseconds(qint64(m_delayS * 1000 * jitter));
    m_delayS = std::min(m_delayS * 2, lastRetryS);
}

void MqttSession::failed(Problem problem, const QString &detail, const QString &topic)
{
    m_status.error = {problem, detail, server(), m_config.caFile, QString::fromUtf8(m_base), QString::fromUtf8(m_id),
                      topic};
    const unsigned bit = 1u << unsigned(problem);
    // A broker that was reached once and is away now is restarting, not a
    // wrong address: that is only worth the log.
    const bool quiet = (m_problemsShown & bit) || (problem == Problem::Address && m_everConnected);
    if (quiet) {
        if (problem == Problem::Refused)
            qCDebug(lcMqtt, "%s refused again: %s", qUtf8Printable(topic), qUtf8Printable(detail));
        else
            qCDebug(lcMqtt, "no connection to %s yet: %s", qUtf8Printable(server()), qUtf8Printable(detail));
        return;
    }
    m_problemsShown |= bit;
    post([report = m_reports.problem, trouble = m_status.error] { report(trouble); });
}

void MqttSession::postStatus()
{
    // Told once while publishing is on, and again only after the disk has
    // kept events in between.
    if (m_config.enabled && !m_status.outboxError.isEmpty() && !m_outboxTroubleShown) {
        m_outboxTroubleShown = true;
        const Trouble trouble{Problem::Outbox, m_status.outboxError, server(), m_config.caFile,
                              QString::fromUtf8(m_base), QString::fromUtf8(m_id), {}};
        post([report = m_reports.problem, trouble] { report(trouble); });
    }
    m_status.waiting = m_outbox.size();
    if (m_status == m_posted)
        return;
    m_posted = m_status;
    post([report = m_reports.status, status = m_status] { report(status); });
}

QString MqttSession::server() const
{
    return QStringLiteral("%1:%2").arg(m_config.host).arg(m_config.port);
}
