/*
 * Publishes a station's monitoring events, state, statistics, picture and lamp states to an MQTT
 * broker without holding up the caller. The public methods keep the latest values and push
 * commands into a mutex-guarded queue; a Worker thread takes them, drives a mosquitto client by
 * hand around poll(), and posts its status back as queued calls. Events go through an Outbox,
 * where an entry stays until the broker acknowledges it, the queue overflows or publishing is
 * turned off; the other values are retained messages sent again on a new connection. When the
 * publisher goes away it detaches itself from the worker, asks it to finish and hands it to the
 * Finisher, which keeps the Worker object alive until its thread has ended.
 */
#include "MqttPublisher.h"

#include "HaDiscovery.h"
#include "MqttTopics.h"
#include "Outbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMqtt, "lampwatch.mqtt")

using Clock = std::chrono::steady_clock;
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

// Called from the Worker's constructor, so the library is ready before attempt() creates a client.
// The static local makes the call happen once even if several workers are constructed at the same
// time.
void initLibrary()
{
    // OpenSSL and the socket layer are set up once for the process; they stay
    // until it ends, as the library expects of its users.
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
}

QString retryNote()
{
    return QStringLiteral("程序会在后台继续重试，监视、报警声音和记录不受影响。");
}

// Takes the first of the two files that opens and is not blank, and falls back to the host name.
// The result goes into the client id, which has to stay the same between runs for the broker to
// recognise the session.
QByteArray machineId()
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

// Each outbox folder is used by one network thread at a time: a publisher
// that is still saying goodbye keeps it until it is done.
std::unique_lock<std::mutex> lockFolder(const QString &folder)
{
    // Guards the map alone. It is held just long enough to find or create the folder's mutex.
    static std::mutex registry;
    // Never freed: threads may still use their lock while the process ends.
    static auto *locks = new std::map<QString, std::unique_ptr<std::mutex>>;
    std::mutex *lock = nullptr;
    {
        std::lock_guard guard(registry);
        auto &slot = (*locks)[folder];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    // Locked after the registry guard is gone: waiting here can last as long as another worker's
    // goodbye, and in that time workers of other folders must still get through the registry. The
    // pointer stays valid because map entries are not erased.
    return std::unique_lock(*lock);
}

} // namespace

// The network side of one publisher. The constructor, push() and release() run in the publisher's
// thread, the rest in the worker's. The mosquitto callbacks run inside the loop calls that step()
// makes, thus on the worker's thread too, which is why the connection fields need no lock.
// Anything shared with the publisher must go through the mutex.
struct MqttPublisher::Worker
{
    // An aggregate that callers fill by position, so the order of the fields matters and new ones
    // belong at the end with a default. Each kind reads just its own field: Configure and Lamps
    // use config, Finish uses none.
    struct Command
    {
        enum class Kind { Configure, Event, State, Stats, Finish, Picture, Lamps, LampStates } kind;
        Config config;
        MonitorEvent event;
        StationState state = StationState::Stopped;
        QByteArray stats;
        QByteArray picture{};
        QStringList lampStates = {};
    };
    // The values double as bit positions in problemsShown, so there must not be more of them than
    // an unsigned has bits.
    enum class Problem { Address, Login, Certificate, CaFile, Takeover };

    Worker(MqttPublisher *owner, const QString &folder);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // The publisher's thread.
    void push(Command command);
    void release();

    // The worker's thread.
    void run();
    void take(std::deque<Command> &commands);
    void reconfigure(const Config &next);
    void addEvents(std::vector<MonitorEvent> &events);
    void attempt();
    void step();
    void onConnack(int code);
    void onConnected();
    void onPublished(int mid);
    void ended(int rc, int errnum, const QString &reason);
    void failed(Problem problem, const QString &detail);
    void goodbye(bool offlineSent);
    void dropClient();
    bool send(const QByteArray &topic, const QByteArray &payload, bool retain, qint64 seq = 0, int *sentAs = nullptr);
    void sendDiscovery();
    void sendPicture();
    void sendLampStates(bool all);
    void reportDropped();
    void postStatus();
    void postProblem(const QString &message);
    void post(std::function<void(MqttPublisher *)> call);
    QString server() const { return QStringLiteral("%1:%2").arg(config.host).arg(config.port); }

    // Shared with the publisher, under mutex.
    std::mutex mutex;
    std::deque<Command> commands;
    // Null after release(). post() checks it under the mutex, so a worker that outlives its
    // publisher drops its calls instead of reaching a destroyed object.
    MqttPublisher *owner;
    bool finished = false; // the thread has returned (guarded by the finisher's mutex)

    // An eventfd that poll() watches next to the socket. It is non-blocking, so reading it when
    // nobody has written fails with EAGAIN instead of stalling the loop, and several writes add up
    // to one wake-up.
    const int wakeFd;
    std::thread thread;

    // The worker's thread only.
    Outbox outbox;
    Config config;
    QByteArray base;
    QByteArray id;
    QByteArray machine;
    StationState state = StationState::Stopped;
    QByteArray stats; // today's figures, retained; empty until the first
    // The latest picture, retained; sent again on a new connection until
    // the broker has acknowledged it. Only the newest matters: no outbox.
    QByteArray picture;
    bool pictureAcknowledged = false;
    // The message id of the newest picture's publication, 0 when none is under way. It keeps a
    // late acknowledgement of an older picture from counting for the newest one.
    int pictureMid = 0;
    QStringList lampStates;
    QStringList lampStatesSent; // on this connection
    mosquitto *client = nullptr;
    enum class Link { Idle, Connecting, Connected } link = Link::Idle;
    // The broker's answer to the current attempt, -1 until there is one. ended() uses it to tell a
    // refused login from an unreachable server.
    int connack = -1;
    Clock::time_point attemptStarted;
    Clock::time_point connectedAt;
    // The start of the current silence, not the age of one message: set when inflight goes from
    // empty to one entry and again at each acknowledgement of a message in it. A long backlog
    // therefore does not time out as long as the broker keeps answering.
    Clock::time_point waitingSince;
    Clock::time_point nextAttempt;
    Clock::time_point finishBy;
    bool finishing = false;
    int delayS = firstRetryS;
    std::map<int, qint64> inflight; // message id -> seq (0: not an event)
    bool everConnected = false;
    unsigned problemsShown = 0;
    std::deque<Clock::time_point> throwOffs;
    std::mt19937 random{std::random_device{}()};
    // status is what the worker knows now, posted what the publisher was last told; postStatus()
    // sends the difference.
    Status status;
    Status posted;
};

// Network threads whose publisher has gone, until they end. They end by
// themselves within a few seconds; the application's end waits a moment for
// the rest, so that a goodbye in progress reaches the broker.
class Finisher
{
public:
    static Finisher &instance()
    {
        static auto *finisher = new Finisher; // threads may outlive static destruction
        return *finisher;
    }
    // Takes over the last reference to a worker that has been told to finish. Workers that ended
    // earlier are joined here, so they do not pile up in a program that creates publishers
    // repeatedly. The post routine is registered on the first call and runs when the application
    // object is destroyed.
    void retire(std::shared_ptr<MqttPublisher::Worker> worker)
    {
        static const bool registered = (qAddPostRoutine(&Finisher::finishAll), true);
        Q_UNUSED(registered);
        std::lock_guard lock(mutex);
        joinFinished();
        workers.push_back(std::move(worker));
    }
    // The thread's last use of this mutex. After it the thread has only to notify and return, so
    // joinFinished() can join it while holding the mutex without a deadlock.
    void markFinished(MqttPublisher::Worker *worker)
    {
        {
            std::lock_guard lock(mutex);
            worker->finished = true;
        }
        ended.notify_all();
    }

private:
    static void finishAll()
    {
        Finisher &self = instance();
        std::unique_lock lock(self.mutex);
        // A goodbye may take goodbyeLimit (2 s) for acknowledgements and then up to 1 s to write
        // out what is queued, hence 3 s in all. The wait ends early once all workers have
        // finished.
        self.ended.wait_for(lock, goodbyeLimit + 1s, [&] {
            return std::all_of(self.workers.begin(), self.workers.end(), [](const auto &w) { return w->finished; });
        });
        self.joinFinished();
        // A thread still waiting on a name server is left to the process's end.
        for (auto &worker : self.workers) {
            worker->thread.detach();
            // Leaked on purpose: the detached thread still uses its Worker, and freeing the last
            // reference here would pull the object from under it.
            new std::shared_ptr<MqttPublisher::Worker>(std::move(worker));
        }
        self.workers.clear();
    }
    void joinFinished()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<MqttPublisher::Worker>> workers;
};

// Runs in the publisher's thread, so the outbox is merely given its folder here. run() opens it
// after taking the folder's lock, as another worker may still be using the files.
MqttPublisher::Worker::Worker(MqttPublisher *owner, const QString &folder)
    : owner(owner)
    , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , outbox(folder, queueLimit)
{
    initLibrary();
}

MqttPublisher::Worker::~Worker()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void MqttPublisher::Worker::push(Command command)
{
    {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(command));
    }
    // EAGAIN means the counter is at its limit. The descriptor is then readable already and poll()
    // returns anyway, so it is not worth a warning.
    const quint64 one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        qCWarning(lcMqtt, "cannot wake the network thread: %s", std::strerror(errno));
}

// Waits for a post() in progress and turns later ones into no-ops. It has to come before the
// publisher is destroyed, and the destructor calls it first.
void MqttPublisher::Worker::release()
{
    std::lock_guard lock(mutex);
    owner = nullptr;
}

// Runs the call in the publisher's thread. The mutex is held while it is queued, so the owner
// cannot be destroyed meanwhile, because its destructor needs the same mutex in release(). Calls
// still queued when the owner dies are discarded by Qt, as the owner is their context object.
void MqttPublisher::Worker::post(std::function<void(MqttPublisher *)> call)
{
    std::lock_guard lock(mutex);
    if (owner)
        QMetaObject::invokeMethod(owner, [o = owner, call = std::move(call)] { call(o); }, Qt::QueuedConnection);
}

// The thread's main loop. The folder lock comes first and is held until the function returns, so
// two workers never have the same outbox open. Each pass takes the commands, checks whether to
// finish, starts a connection if one is due, and then lets step() wait for the network or a
// wake-up.
void MqttPublisher::Worker::run()
{
    const auto folderLock = lockFolder(outbox.folder());
    machine = machineId();
    QString error;
    if (!outbox.open(&error))
        qCWarning(lcMqtt, "outbox %s: %s", qUtf8Printable(outbox.folder()), qUtf8Printable(error));
    reportDropped();
    for (;;) {
        std::deque<Command> next;
        {
            std::lock_guard lock(mutex);
            next.swap(commands);
        }
        quint64 count = 0;
        if (::read(wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
            qCWarning(lcMqtt, "cannot read the wake-up count: %s", std::strerror(errno));
        take(next);
        const auto now = Clock::now();
        // With a connection the worker stays until everything sent, the final "offline" included,
        // is acknowledged or finishBy has passed. Without one there is nobody to say goodbye to
        // and it leaves at once; unacknowledged events remain in the outbox folder if they could
        // be written there.
        if (finishing && (link != Link::Connected || inflight.empty() || now >= finishBy))
            break;
        if (config.enabled && !client && !finishing && now >= nextAttempt)
            attempt();
        step();
        postStatus();
    }
    goodbye(finishing && link == Link::Connected);
    Finisher::instance().markFinished(this);
}

// Carries out the commands in order but gathers neighbouring events into one batch, so that a
// burst costs one outbox write. Another kind of command flushes the batch first: with Event,
// Event, Configure, Event, the first two are added under the old settings and the last under the
// new ones.
void MqttPublisher::Worker::take(std::deque<Command> &next)
{
    std::vector<MonitorEvent> events;
    for (Command &command : next) {
        if (command.kind == Command::Kind::Event) {
            events.push_back(std::move(command.event));
            continue;
        }
        addEvents(events);
        switch (command.kind) {
        case Command::Kind::Configure:
            reconfigure(command.config);
            break;
        case Command::Kind::State:
            state = command.state;
            if (link == Link::Connected)
                send(base + "/state", stateName(state).toUtf8(), true);
            break;
        case Command::Kind::Stats:
            stats = command.stats;
            if (link == Link::Connected)
                send(base + "/stats", stats, true);
            break;
        case Command::Kind::Picture:
            picture = command.picture;
            // A new picture starts unacknowledged even if the previous one had arrived, so that
            // onConnected() sends it again should this connection break.
            pictureAcknowledged = false;
            if (link == Link::Connected)
                sendPicture();
            break;
        case Command::Kind::Finish:
            if (finishing)
                break;
            finishing = true;
            finishBy = Clock::now() + goodbyeLimit;
            if (link == Link::Connected)
                send(base + "/availability", "offline", true);
            break;
        case Command::Kind::Lamps:
            // Only the lamps are replaced, so the connection survives a change that affects
            // nothing but the discovery messages.
            config.lamps = command.config.lamps;
            if (link == Link::Connected && config.discovery)
                sendDiscovery();
            break;
        case Command::Kind::LampStates:
            lampStates = command.lampStates;
            if (link == Link::Connected)
                sendLampStates(false);
            break;
        case Command::Kind::Event:
            break;
        }
    }
    addEvents(events);
}

void MqttPublisher::Worker::addEvents(std::vector<MonitorEvent> &events)
{
    if (events.empty())
        return;
    // Counted before the check for enabled, because the publisher compares this number with how
    // many events it has handed over. Events discarded here would otherwise look as if they were
    // waiting for ever.
    status.taken += qint64(events.size());
    if (!config.enabled) {
        events.clear();
        return;
    }
    std::vector<std::pair<QByteArray, std::function<QByteArray(qint64)>>> batch;
    // The topic is stored with the entry, so an event that waits through a change of the station
    // name or prefix still goes out under the topic it was recorded for.
    const QByteArray topic = base + "/event";
    // The builders hold references into events, so the vector must not be changed before add() has
    // returned. The payload is built late because it contains the sequence number.
    for (const MonitorEvent &event : events)
        batch.emplace_back(topic, [&event](qint64 seq) { return eventJson(event, seq); });
    const int before = outbox.size();
    QString error;
    if (!outbox.add(batch, &error))
        qCWarning(lcMqtt, "outbox %s: %s; the events are kept in memory only", qUtf8Printable(outbox.folder()),
                  qUtf8Printable(error));
    events.clear();
    if (link == Link::Connected) {
        const auto &entries = outbox.entries();
        const int added = outbox.size() - std::min(before, outbox.size());
        for (auto it = entries.end() - std::min<qsizetype>(added, qsizetype(entries.size())); it != entries.end(); ++it)
            send(it->topic, it->payload, false, it->seq);
    }
    reportDropped();
}

void MqttPublisher::Worker::reportDropped()
{
    if (const qint64 dropped = outbox.takeDropped(); dropped > 0)
        qCWarning(lcMqtt, "more than %d events wait for the broker: the oldest %lld were dropped",
                  queueLimit, static_cast<long long>(dropped));
}

// Equal settings leave a live client alone. In the other cases the old connection is closed, the
// retry delay and the record of reported problems start afresh, and the next pass of run() may
// connect immediately, so that the user sees the effect of new settings without sitting out an old
// delay.
void MqttPublisher::Worker::reconfigure(const Config &next)
{
    if (next == config && client)
        return;
    // Must come before config and base are replaced: the "offline" belongs to the old station's
    // topic, and after the assignments it would be sent under the new name.
    if (link == Link::Connected)
        send(base + "/availability", "offline", true);
    goodbye(link == Link::Connected);
    const bool wasEnabled = config.enabled;
    config = next;
    base = baseTopicOf(config).toUtf8();
    id = clientId(QString::fromUtf8(base), machine);
    pictureAcknowledged = false;
    problemsShown = 0;
    everConnected = false;
    throwOffs.clear();
    delayS = firstRetryS;
    nextAttempt = Clock::now();
    status.connected = false;
    status.since = QDateTime::currentDateTime();
    status.error.clear();
    if (!config.enabled) {
        // Turning publishing off discards the events still waiting, so they do not turn up on the
        // broker when it is turned on again later.
        const int removed = outbox.clear();
        if (removed > 0 || wasEnabled)
            qCInfo(lcMqtt, "publishing off: %d waiting events removed from the outbox %s", removed,
                   qUtf8Printable(outbox.folder()));
        return;
    }
    qCInfo(lcMqtt, "publishing to %s as %s (client id %s)%s", qUtf8Printable(server()), base.constData(),
           id.constData(), config.tls ? " over TLS" : "");
}

// Starts one connection with a fresh client. The will, the login and the TLS options have to be
// set before the connect call to apply to it. Success here just means that the attempt is under
// way; the broker's answer arrives through onConnack().
void MqttPublisher::Worker::attempt()
{
    // The false asks the broker to keep the session between connections, which requires a stable
    // client id. The last argument is the pointer that the callbacks receive as self.
    client = mosquitto_new(id.constData(), false, this);
    if (!client) {
        ended(MOSQ_ERR_NOMEM, 0, {});
        return;
    }
    link = Link::Connecting;
    attemptStarted = Clock::now();
    connack = -1;
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const QByteArray availability = base + "/availability";
    // 7 is the length of "offline". The broker publishes this retained message itself, with QoS 1,
    // if the connection breaks without a proper disconnect, so subscribers also learn of a crash
    // or a power cut.
    mosquitto_will_set(client, availability.constData(), 7, "offline", 1, true);
    if (!config.username.isEmpty())
        mosquitto_username_pw_set(client, config.username.toUtf8().constData(),
                                  config.password.isEmpty() ? nullptr : config.password.toUtf8().constData());
    if (config.tls) {
        const QByteArray caPath = QFile::encodeName(QFileInfo(config.caFile).absoluteFilePath());
        // Without a CA file the system's trusted authorities verify the broker.
        const int rc = config.caFile.isEmpty()
                           ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(client, caPath.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            dropClient();
            failed(Problem::CaFile, QString::fromUtf8(mosquitto_strerror(rc)));
            return;
        }
    }
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int code) {
        static_cast<Worker *>(self)->onConnack(code);
    });
    mosquitto_publish_callback_set(client, [](mosquitto *, void *self, int mid) {
        static_cast<Worker *>(self)->onPublished(mid);
    });
    // Cleared so that ended() does not describe a failure with an error number left over from an
    // earlier call.
    errno = 0;
    // The name is looked up here, on this thread: a slow name server holds
    // up nothing but this connection.
    const int rc = mosquitto_connect_async(client, config.host.toUtf8().constData(), config.port, config.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS)
        ended(rc, errno, {});
}

// One wait and one round of network work. The client has no thread of its own, so reading, writing
// and keep-alive happen here and nowhere else but in the goodbye.
void MqttPublisher::Worker::step()
{
    const auto now = Clock::now();
    // With a client the wait is at most 1 s, since keep-alive and the acknowledgement timeouts are
    // checked on each pass. Without one it lasts until the next attempt, or up to an hour when
    // publishing is off, unless wakeFd becomes readable first.
    auto until = now + 1s;
    if (!client)
        until = config.enabled && !finishing ? std::max(now, nextAttempt) : now + 1h;
    if (finishing)
        until = std::min(until, finishBy);
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (client && mosquitto_socket(client) >= 0) {
        // POLLOUT is requested only while there is something to write. An idle socket is nearly
        // always writable, and poll() would return at once on each pass.
        fds[1] = {mosquitto_socket(client), short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
        count = 2;
    }
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // A deadline already past gives a negative wait, which is clamped to 0: poll() then looks at
    // the descriptors without sleeping. After an error the revents are still 0, and the pass goes
    // on to the timed checks.
    if (::poll(fds, count, int(std::clamp<qint64>(waitMs, 0, 3600 * 1000))) < 0 && errno != EINTR)
        qCWarning(lcMqtt, "poll: %s", std::strerror(errno));
    if (!client)
        return;
    int rc = MOSQ_ERR_SUCCESS;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
        rc = mosquitto_loop_read(client, 1);
    // The socket is asked for again because the read just before may have closed it.
    if (rc == MOSQ_ERR_SUCCESS && count == 2 && (fds[1].revents & POLLOUT) && mosquitto_socket(client) >= 0)
        rc = mosquitto_loop_write(client, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client);
    // Saved right after the loop calls, before logging or cleanup can overwrite errno.
    const int errnum = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        ended(rc, errnum, {});
        return;
    }
    const auto after = Clock::now();
    if (link == Link::Connecting && after - attemptStarted > std::chrono::seconds(ackTimeoutS)) {
        ended(MOSQ_ERR_CONN_LOST, 0, QStringLiteral("no answer within %1 s").arg(ackTimeoutS));
    } else if (link == Link::Connected && !inflight.empty() && after - waitingSince > std::chrono::seconds(ackTimeoutS)) {
        // The reason given here also keeps ended() from counting this as the broker throwing the
        // station off.
        ended(MOSQ_ERR_CONN_LOST, 0, QStringLiteral("nothing acknowledged for %1 s").arg(ackTimeoutS));
    }
}

// A refusal is just noted. This runs inside a library call that is still using the client, so the
// client must not be destroyed here; step() does that through ended() once the call has returned
// an error.
void MqttPublisher::Worker::onConnack(int code)
{
    connack = code;
    if (code == 0)
        onConnected();
}

// Brings the broker up to date on a new connection. "online" goes first, replacing the retained
// "offline" of the last goodbye or will; then come the retained values, then the waiting events.
// An event whose acknowledgement was lost is sent twice, with the same stored payload and thus the
// same sequence number.
void MqttPublisher::Worker::onConnected()
{
    qCInfo(lcMqtt, "connected to %s as %s", qUtf8Printable(server()), id.constData());
    link = Link::Connected;
    connectedAt = Clock::now();
    everConnected = true;
    delayS = firstRetryS;
    status.connected = true;
    status.since = QDateTime::currentDateTime();
    status.error.clear();
    post([](MqttPublisher *o) { Q_EMIT o->connectedChanged(true); });
    send(base + "/availability", "online", true);
    if (config.discovery)
        sendDiscovery();
    sendLampStates(true);
    send(base + "/state", stateName(state).toUtf8(), true);
    if (!stats.isEmpty())
        send(base + "/stats", stats, true);
    if (!picture.isEmpty() && !pictureAcknowledged)
        sendPicture();
    // Everything not yet acknowledged, also what an earlier connection or an
    // earlier run of the program sent: the broker may never have had it.
    for (const Outbox::Entry &entry : outbox.entries())
        send(entry.topic, entry.payload, false, entry.seq);
    if (finishing)
        send(base + "/availability", "offline", true);
}

// With QoS 1 this is called when the broker has confirmed the message. Only now is an event
// removed from the outbox; removing it when sending would lose it if the connection broke in
// between.
void MqttPublisher::Worker::onPublished(int mid)
{
    const auto it = inflight.find(mid);
    if (it == inflight.end())
        return;
    if (mid == pictureMid) {
        pictureAcknowledged = true;
        pictureMid = 0;
    }
    if (it->second > 0)
        outbox.remove(it->second);
    inflight.erase(it);
    waitingSince = Clock::now();
}

// Hands one QoS 1 message to the client; true does not mean that it has arrived. After a failure
// nothing is queued and sentAs is left untouched. An event is still in the outbox then, and goes
// out again on the next connection.
bool MqttPublisher::Worker::send(const QByteArray &topic, const QByteArray &payload, bool retain, qint64 seq, int *sentAs)
{
    if (!client)
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(client, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt, "%s not handed to the client: %s", topic.constData(), mosquitto_strerror(rc));
        return false;
    }
    if (inflight.empty())
        waitingSince = Clock::now();
    // Acknowledgements are read by a later loop call on this same thread, so the entry is in place
    // before onPublished() looks for it.
    inflight[mid] = seq;
    if (sentAs)
        *sentAs = mid;
    return true;
}

void MqttPublisher::Worker::sendPicture()
{
    // Reset first: if the send fails, the id of the previous picture must not remain, or its
    // acknowledgement would mark the new picture as delivered.
    pictureMid = 0;
    send(base + "/picture", picture, true, 0, &pictureMid);
}

// Frees the client without a word to the broker. The message ids go with it, as a new client
// numbers its messages from the start and an old id could match the wrong entry. The events
// themselves are still in the outbox.
void MqttPublisher::Worker::dropClient()
{
    if (client)
        mosquitto_destroy(client);
    client = nullptr;
    link = Link::Idle;
    inflight.clear();
    pictureMid = 0;
}

// Closes the connection in an orderly way; offlineSent tells that "offline" has been published
// already. It has to be published explicitly, because after a clean disconnect the broker does not
// send the will. A client that is not yet connected is simply dropped.
void MqttPublisher::Worker::goodbye(bool offlineSent)
{
    if (!client)
        return;
    if (link == Link::Connected) {
        if (!offlineSent)
            send(base + "/availability", "offline", true);
        // A clean disconnect: the broker drops the last will, and writes
        // whatever was still queued before it.
        mosquitto_disconnect(client);
        // Nothing else drives the client any more, so the queued bytes are written here, for 1 s
        // at most. A broker that has stopped reading cannot hold the thread longer.
        const auto until = Clock::now() + 1s;
        while (mosquitto_socket(client) >= 0 && mosquitto_want_write(client) && Clock::now() < until) {
            pollfd fd{mosquitto_socket(client), POLLOUT, 0};
            ::poll(&fd, 1, 100);
            if (mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        status.connected = false;
        post([](MqttPublisher *o) { Q_EMIT o->connectedChanged(false); });
    }
    dropClient();
}

// The common end of a connection that failed or broke: drops the client, sorts out the cause and
// sets the time of the next attempt. The link state is read before dropClient() resets it. For the
// text, a given reason comes before the system error, and that before the library's message.
void MqttPublisher::Worker::ended(int rc, int errnum, const QString &reason)
{
    const bool wasConnected = link == Link::Connected;
    const int code = connack;
    dropClient();
    const auto now = Clock::now();
    const QString detail = !reason.isEmpty()                       ? reason
                           : rc == MOSQ_ERR_ERRNO && errnum != 0 ? QString::fromLocal8Bit(std::strerror(errnum))
                                                                   : QString::fromUtf8(mosquitto_strerror(rc));
    if (wasConnected) {
        qCWarning(lcMqtt, "lost the broker %s (%s); retrying", qUtf8Printable(server()), qUtf8Printable(detail));
        status.connected = false;
        status.since = QDateTime::currentDateTime();
        status.error = QStringLiteral("连接中断（%1）").arg(detail);
        post([](MqttPublisher *o) { Q_EMIT o->connectedChanged(false); });
        delayS = firstRetryS;
        // The broker closing a connection right after it was made, again
        // and again: another client with this id takes the session over.
        if (rc == MOSQ_ERR_CONN_LOST && reason.isEmpty() && now - connectedAt < shortConnection) {
            // Only throw-offs within the last 60 s count. At 0, 20 and 50 s the third one makes
            // three and is reported; at 0, 40 and 70 s the first has expired by then, two are
            // left, and nothing is reported.
            throwOffs.push_back(now);
            while (!throwOffs.empty() && now - throwOffs.front() > takeoverWindow)
                throwOffs.pop_front();
            if (int(throwOffs.size()) >= takeoversShown)
                failed(Problem::Takeover, detail);
        }
    } else if (code == 4 || code == 5) {
        // In MQTT 3.1.1, code 4 is a bad user name or password and code 5 means not authorised.
        // Other refusals are reported with the address problems, in the words of the broker's
        // code.
        failed(Problem::Login, QString::fromUtf8(mosquitto_connack_string(code)));
    } else if (rc == MOSQ_ERR_TLS) {
        failed(Problem::Certificate, detail);
    } else {
        failed(Problem::Address, code > 0 ? QString::fromUtf8(mosquitto_connack_string(code)) : detail);
    }
    // ±20 %: the stations of a plant that lost its broker together do not
    // all come back in the same second.
    const double jitter = std::uniform_real_distribution<double>(0.8, 1.2)(random);
    // A delay of 10 s becomes something between 8 and 12 s. The doubling below works on the plain
    // delay, so the random part does not build up from one attempt to the next.
    nextAttempt = now + std::chrono::milliseconds(qint64(delayS * 1000 * jitter));
    delayS = std::min(delayS * 2, lastRetryS);
}

// Sets the status text each time but shows the user a message once per kind of problem, until
// reconfigure() clears the record. Without that, a server that is down would bring up the same
// message at each retry.
void MqttPublisher::Worker::failed(Problem problem, const QString &detail)
{
    switch (problem) {
    case Problem::Address:
        status.error = QStringLiteral("无法连接（%1）").arg(detail);
        break;
    case Problem::Login:
        status.error = QStringLiteral("服务器拒绝了登录");
        break;
    case Problem::Certificate:
        status.error = QStringLiteral("服务器的证书未通过验证");
        break;
    case Problem::CaFile:
        status.error = QStringLiteral("CA 文件无法使用（%1）").arg(detail);
        break;
    case Problem::Takeover:
        status.error = QStringLiteral("另一个站点使用相同的客户端标识");
        break;
    }
    // One bit per kind: Login is 1 and gives 2, Takeover is 4 and gives 16. A login problem
    // already shown therefore does not hide a later certificate problem.
    const unsigned bit = 1u << unsigned(problem);
    // A broker that was reached once and is away now is restarting, not a
    // wrong address: that is only worth the log.
    const bool quiet = (problemsShown & bit) || (problem == Problem::Address && everConnected);
    if (quiet) {
        qCDebug(lcMqtt, "no connection to %s yet: %s", qUtf8Printable(server()), qUtf8Printable(detail));
        return;
    }
    problemsShown |= bit;
    QString message;
    switch (problem) {
    case Problem::Address:
        message = QStringLiteral("无法连接到 MQTT 服务器 %1（%2）。请检查设置中的服务器地址和端口，以及服务器是否在运行。")
                      .arg(server(), detail);
        break;
    case Problem::Login:
        message = QStringLiteral("MQTT 服务器 %1 拒绝了登录：用户名或密码不正确，或没有权限。请检查设置中的用户名和密码。")
                      .arg(server());
        break;
    case Problem::Certificate:
        message = QStringLiteral("无法与 MQTT 服务器 %1 建立加密连接：服务器的证书未能通过验证。请检查设置中的 CA 文件和服务器地址。")
                      .arg(server());
        break;
    case Problem::CaFile:
        message = QStringLiteral("无法使用 MQTT 的 CA 文件 “%1”（%2）。请检查设置中的 CA 文件。").arg(config.caFile, detail);
        break;
    case Problem::Takeover:
        message = QStringLiteral("MQTT 服务器 %1 反复断开本站点“%2”的连接：另一台计算机很可能以相同的站点名称连接着同一服务器"
                                 "（例如复制的电脑或复制的设置文件，客户端标识 %3），两者会不断互相挤下线。"
                                 "请在其中一台的设置中改用另一个站点名称。")
                      .arg(server(), QString::fromUtf8(base), QString::fromUtf8(id));
        break;
    }
    if (problem != Problem::CaFile && problem != Problem::Takeover)
        message += retryNote();
    qCWarning(lcMqtt, "%s (%s)", qUtf8Printable(message), qUtf8Printable(detail));
    postProblem(message);
}

void MqttPublisher::Worker::postProblem(const QString &message)
{
    post([message](MqttPublisher *o) { Q_EMIT o->problemOccurred(message); });
}

// Called on each pass of the loop; the comparison keeps unchanged passes from filling the
// publisher's event queue.
void MqttPublisher::Worker::postStatus()
{
    status.waiting = outbox.size();
    if (status == posted)
        return;
    posted = status;
    post([s = status](MqttPublisher *o) { o->onStatus(s); });
}

void MqttPublisher::Worker::sendDiscovery()
{
    const auto configs = HaDiscovery::configs(QString::fromUtf8(base), MqttTopics::station(config.station),
                                              config.lamps, maxLamps);
    // Inside this loop config is the discovery message, not the worker's settings.
    for (const HaDiscovery::Message &config : configs)
        send(config.topic, config.payload, true);
}

// Publishes the lamps that differ from what this connection has sent, or all of them on a new one.
// Topics count from 1. If A, B, C were sent and the states are now A, X, then lamp/2 gets X and
// lamp/3 an empty payload, given a maxLamps of at least 3. An empty retained message makes the
// broker forget the old value.
void MqttPublisher::Worker::sendLampStates(bool all)
{
    const int count = std::min(int(lampStates.size()), maxLamps);
    for (int i = 0; i < count; ++i)
        if (all || i >= lampStatesSent.size() || lampStatesSent.at(i) != lampStates.at(i))
            send(base + "/lamp/" + QByteArray::number(i + 1), lampStates.at(i).toUtf8(), true);
    // A late subscriber must not see a lamp that is gone; on a new connection
    // an earlier run may have left any of them.
    const int held = all ? maxLamps : std::min(int(lampStatesSent.size()), maxLamps);
    for (int n = count + 1; n <= held; ++n)
        send(base + "/lamp/" + QByteArray::number(n), {}, true);
    lampStatesSent = lampStates.mid(0, count);
}

MqttPublisher::MqttPublisher(QObject *parent)
    : MqttPublisher(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                        + QStringLiteral("/lampwatch/outbox"),
                    parent)
{
}

// No thread is started and no file touched here; the first hand() does that.
MqttPublisher::MqttPublisher(const QString &outboxFolder, QObject *parent)
    : QObject(parent)
    , m_outboxFolder(outboxFolder)
{
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<StationState>();
}

// Does not wait for the network. The order matters: release() stops calls into this object, Finish
// starts the goodbye, and retire() keeps the Worker alive, since destroying it with its thread
// still running would terminate the program.
MqttPublisher::~MqttPublisher()
{
    if (!m_worker)
        return;
    m_worker->release();
    m_worker->push({Worker::Command::Kind::Finish, {}, {}, {}, {}});
    Finisher::instance().retire(std::move(m_worker));
}

// Creates the worker on first use. The thread gets a bare pointer, so m_worker, and later the
// Finisher, must hold the object until the thread has ended.
void MqttPublisher::hand(auto &&command)
{
    if (!m_worker) {
        m_worker = std::make_shared<Worker>(this, m_outboxFolder);
        Worker *worker = m_worker.get();
        m_worker->thread = std::thread([worker] { worker->run(); });
    }
    m_worker->push(std::forward<decltype(command)>(command));
}

QString MqttPublisher::topicPart(const QString &text, const QString &fallback)
{
    return MqttTopics::topicPart(text, fallback);
}

QByteArray MqttPublisher::eventJson(const MonitorEvent &event, qint64 seq)
{
    return MqttTopics::eventJson(event, seq);
}

QByteArray MqttPublisher::clientId(const QString &baseTopic, const QByteArray &machineId)
{
    return MqttTopics::clientId(baseTopic, machineId);
}

QString MqttPublisher::baseTopicOf(const Config &config)
{
    return MqttTopics::baseTopic(config.prefix, config.station);
}

QString MqttPublisher::baseTopic() const
{
    return baseTopicOf(m_config);
}

// Takes effect with the next configure(), which copies it into the settings for the worker.
void MqttPublisher::setKeepAlive(int seconds)
{
    // The client library refuses less than 5 s.
    m_keepAliveS = std::max(5, seconds);
}

// Turns the settings into a Config and tells the worker as little as needed: nothing if they are
// the same, Lamps if just the lamps differ, and otherwise a full Configure that makes a new
// connection. The first call counts as a change even with publishing off. With regions on but no
// lamps listed, green and red are assumed.
void MqttPublisher::configure(const StationSettings &s)
{
    Config config;
    config.enabled = s.mqttEnabled;
    config.host = s.mqttHost.trimmed();
    config.port = s.mqttPort;
    config.tls = s.mqttTls;
    config.caFile = s.mqttCaFile;
    config.username = s.mqttUsername;
    config.password = s.mqttPassword;
    config.station = s.mqttStation;
    config.prefix = s.mqttPrefix;
    config.discovery = s.mqttDiscovery;
    config.keepAliveS = m_keepAliveS;
    // As the monitor judges them: without regions no lamp is told apart.
    if (s.regionsEnabled && s.lamps.empty())
        config.lamps = {LampColour::Green, LampColour::Red};
    else if (s.regionsEnabled)
        for (const StackLamp &lamp : s.lamps)
            config.lamps.push_back(lamp.colour);
    // Compared with the old lamps filled in, so that a difference in the lamps alone does not
    // count as a change of the connection.
    Config sameLamps = config;
    sameLamps.lamps = m_config.lamps;
    const bool changed = !m_configured || !(sameLamps == m_config);
    const bool lampsChanged = m_configured && config.lamps != m_config.lamps;
    m_configured = true;
    m_config = config;
    if (!changed) {
        if (lampsChanged && m_enabled)
            hand(Worker::Command{Worker::Command::Kind::Lamps, config, {}, {}, {}});
        return;
    }
    const bool wasEnabled = m_enabled;
    m_enabled = config.enabled;
    if (m_enabled) {
        m_status = Status();
        m_status.since = QDateTime::currentDateTime();
        // A fresh Status says that nothing was taken. With 7 events handed over earlier,
        // queuedEvents() would show those 7 as waiting until the worker reports for the first
        // time.
        m_status.taken = m_handed;
        // Configure goes first because it sets the base topic. The values after it were possibly
        // stored while publishing was off and not handed over, so the worker has to be given all
        // of them before it connects.
        hand(Worker::Command{Worker::Command::Kind::Configure, config, {}, {}, {}});
        hand(Worker::Command{Worker::Command::Kind::State, {}, {}, m_state, {}});
        if (!m_stats.isEmpty())
            hand(Worker::Command{Worker::Command::Kind::Stats, {}, {}, {}, m_stats});
        if (!m_picture.isEmpty())
            hand(Worker::Command{Worker::Command::Kind::Picture, {}, {}, {}, {}, m_picture});
        hand(Worker::Command{Worker::Command::Kind::LampStates, {}, {}, {}, {}, {}, m_lampStates});
    } else if (m_worker) {
        hand(Worker::Command{Worker::Command::Kind::Configure, config, {}, {}, {}});
    } else {
        // Publishing was turned off while the program was not running: what
        // waited then goes now, on a thread that ends right after.
        hand(Worker::Command{Worker::Command::Kind::Configure, config, {}, {}, {}});
        m_worker->release();
        m_worker->push({Worker::Command::Kind::Finish, {}, {}, {}, {}});
        // Moving leaves m_worker empty, so turning publishing on later creates a new worker. That
        // one waits for the folder lock until this one is done.
        Finisher::instance().retire(std::move(m_worker));
    }
    if (wasEnabled != m_enabled || m_enabled)
        Q_EMIT statusChanged(statusText());
}

void MqttPublisher::onStatus(const Status &status)
{
    const QString before = statusText();
    m_status = status;
    const QString after = statusText();
    if (after != before)
        Q_EMIT statusChanged(after);
}

// Adds the events the worker has not yet taken to those in its outbox: with 12 handed over, 10
// taken and 3 waiting, the result is 2 + 3 = 5. The outbox keeps no more than queueLimit, so the
// sum is capped there as well.
int MqttPublisher::queuedEvents() const
{
    if (!m_enabled)
        return 0;
    return int(std::min<qint64>(queueLimit, m_status.waiting + std::max<qint64>(0, m_handed - m_status.taken)));
}

QString MqttPublisher::statusText() const
{
    if (!m_enabled)
        return {};
    const QString since = m_status.since.toString(QStringLiteral("HH:mm:ss"));
    QString link;
    if (m_status.connected)
        link = QStringLiteral("已连接");
    else if (!m_status.error.isEmpty())
        link = QStringLiteral("%1，正在重试（自 %2）").arg(m_status.error, since);
    else
        link = QStringLiteral("正在连接（自 %1）").arg(since);
    return QStringLiteral("MQTT %1，%2 条事件待发送").arg(link).arg(queuedEvents());
}

// Events that happen while publishing is off are neither kept nor counted, unlike the state,
// figures, picture and lamp states, whose latest value is remembered.
void MqttPublisher::publishEvent(const MonitorEvent &event)
{
    if (!m_enabled)
        return;
    ++m_handed;
    hand(Worker::Command{Worker::Command::Kind::Event, {}, event, {}, {}});
    Q_EMIT statusChanged(statusText());
}

// The value is stored even while publishing is off, so that configure() can hand it over when it
// is turned on. The three methods below work the same way.
void MqttPublisher::publishStats(const QByteArray &json)
{
    m_stats = json;
    if (!m_enabled)
        return;
    hand(Worker::Command{Worker::Command::Kind::Stats, {}, {}, {}, json});
}

void MqttPublisher::publishPicture(const QByteArray &jpeg)
{
    m_picture = jpeg;
    if (!m_enabled)
        return;
    hand(Worker::Command{Worker::Command::Kind::Picture, {}, {}, {}, {}, jpeg});
}

void MqttPublisher::publishState(StationState state)
{
    m_state = state;
    if (!m_enabled)
        return;
    hand(Worker::Command{Worker::Command::Kind::State, {}, {}, state, {}});
}

void MqttPublisher::publishLampStates(const QStringList &states)
{
    m_lampStates = states;
    if (!m_enabled)
        return;
    hand(Worker::Command{Worker::Command::Kind::LampStates, {}, {}, {}, {}, {}, states});
}
