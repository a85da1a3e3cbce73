/*
 * Clears what a station left at the MQTT broker, and on disk, under names it no longer publishes
 * as. Each update() turns the settings into a numbered job for the writer queue, where run()
 * merges the names now in use into a remembered list kept in a JSON file; remembered names not in
 * use are the retired ones. For each of these it waits for the name's outbox lock, empties the
 * retained topics over a connection of its own, checks the result, and then removes the outbox. A
 * name leaves the list once the broker is seen empty; otherwise it stays there and a timer calls
 * update() again with the last settings. The object and its jobs share one block of state by
 * shared pointer, and a job stops early when a newer number has been given out.
 */
#include "publishing/RetiredMachines.h"

#include "jobs/OwnerLink.h"
#include "jobs/SyncedFiles.h"
#include "jobs/WriterQueue.h"
#include "publishing/HaDiscovery.h"
#include "publishing/MqttProbe.h"
#include "publishing/MqttProtocol.h"
#include "publishing/MqttPublisher.h"
#include "publishing/MqttSession.h"
#include "publishing/MqttTopics.h"
#include "publishing/Outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How long a clearing waits for the broker, and for the retired name's own
// connection to be done with its goodbye.
constexpr auto brokerLimit = 10s;
constexpr auto folderLimit = 10s;

// The connection settings as they stood when the job was made. The worker reads this copy and so
// needs no access to the settings object.
struct Broker
{
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile;
    QString username;
    QString password;

    QString server() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// A missing file is the normal first run and gives an empty list without a warning; an unreadable
// or malformed one gives an empty list with a warning. Entries without a base are skipped, as
// there would be no topics to clear for them. A missing outbox becomes an empty string, which
// run() and dropOutbox() take as having no folder to remove.
std::vector<RetiredMachines::Published> readList(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcMqtt, "cannot read %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isArray())
        qCWarning(lcMqtt, "%s is no list of topics (%s): started afresh", qUtf8Printable(path),
                  qUtf8Printable(error.errorString()));
    std::vector<RetiredMachines::Published> list;
    // For a document that is no array, array() is empty, so the loop adds nothing and the list
    // starts afresh.
    for (const QJsonValue &entry : doc.array()) {
        const QJsonObject o = entry.toObject();
        const QString base = o.value(QStringLiteral("base")).toString();
        if (!base.isEmpty())
            list.push_back({base, o.value(QStringLiteral("outbox")).toString()});
    }
    return list;
}

// Writes the whole list anew. The folder is synced after the file is replaced, because a new
// directory entry can otherwise be lost in a power cut even if the file's data is on disk.
bool writeList(const QString &path, const std::vector<RetiredMachines::Published> &list)
{
    QJsonArray entries;
    for (const RetiredMachines::Published &p : list)
        entries.append(QJsonObject{{QStringLiteral("base"), p.baseTopic}, {QStringLiteral("outbox"), p.outboxFolder}});
    const QString folder = QFileInfo(path).path();
    QString error;
    int errnum = 0;
    // The order matters for the message below: errnum is still 0 only when making the folders
    // failed, and then `error` holds the reason; the two later steps report through errnum.
    if (!SyncedFiles::makeFolders(folder, &error)
        || ((errnum = SyncedFiles::replaceFile(path, QJsonDocument(entries).toJson(), SyncedFiles::fileMode)) != 0)
        || ((errnum = SyncedFiles::syncFolder(folder)) != 0)) {
        qCWarning(lcMqtt, "cannot write %s: %s", qUtf8Printable(path),
                  qUtf8Printable(errnum != 0 ? SyncedFiles::errorText(errnum) : error));
        return false;
    }
    return true;
}

// The retained topics a station publishing under `base` may have left.
QList<QByteArray> retainedTopics(const QString &base)
{
    QList<QByteArray> topics;
    for (const char *level : {"/availability", "/state", "/fault", "/stats", "/picture", "/alarm"})
        topics << base.toUtf8() + level;
    // How many lamps the retired name had is not remembered, so every possible number is emptied.
    // Under base "a/b" this gives "a/b/lamp/1" up to the highest lamp number; emptying a topic
    // that holds nothing does no harm.
    for (int n = 1; n <= MqttSession::maxLamps; ++n)
        topics << base.toUtf8() + "/lamp/" + QByteArray::number(n);
    return topics;
}

// Leaves out the first level of the base: "home/desk" and "work/desk" both yield the node of
// "desk". run() relies on this to see that two names under different prefixes are one device.
QString nodeOf(const QString &base)
{
    return HaDiscovery::nodeId(base.section(QLatin1Char('/'), 1));
}

// What one connection to the broker saw while clearing.
struct Progress
{
    // -1 stands for no answer yet; the codes a broker sends are 0 or higher, 0 meaning accepted.
    int connack = -1;
    std::set<int> waiting;        // message ids not yet acknowledged
    QStringList refused;          // topics whose emptying the broker refused (MQTT 5)
    std::set<int> looking;        // subscriptions not yet answered
    int lookMid = 0;              // the one that looks; the other only ends the look
    bool lookGranted = false;
    std::map<QByteArray, bool> held; // topic -> a retained message still there
};

// Empties the topics at the broker as the station under `base` did (its
// client id, a clean session), in the version given; then looks at what the
// broker still holds there. True once the broker is seen to hold nothing:
// every emptying acknowledged (and, with MQTT 5, taken), and nothing
// retained given to a subscriber. *versionRefused: the broker does not
// speak MQTT 5.
bool emptyAtBroker(const Broker &broker, const QString &base, const QList<QByteArray> &topics,
                   const QByteArray &machine, bool v5, bool *versionRefused, QString *why)
{
    // The library has to be initialised before any other call to it. A static local does this
    // once, on the first clearing, however many connections follow.
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
    Progress progress;
    const QByteArray id = MqttTopics::clientId(base, machine);
    // The callbacks get &progress as their user pointer. Progress is declared before the client
    // and so is destroyed after it, which keeps the pointer valid for the client's whole life.
    const std::unique_ptr<mosquitto, void (*)(mosquitto *)> client(mosquitto_new(id.constData(), true, &progress),
                                                                   &mosquitto_destroy);
    if (!client) {
        *why = QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NOMEM));
        return false;
    }
    mosquitto *c = client.get();
    // Must be called straight after the failing call: with MOSQ_ERR_ERRNO the reason is in errno,
    // which a later call may overwrite. It returns false so that callers can return its result
    // directly.
    const auto failed = [why](int rc) {
        *why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(mosquitto_strerror(rc));
        return false;
    };
    // Version, login and TLS are set before connecting, since they shape the connection and its
    // first packet.
    if (const int rc = MqttProtocol::use(c, v5); rc != MOSQ_ERR_SUCCESS)
        return failed(rc);
    if (const int rc = MqttProbe::useLogin(c, broker.username, broker.password); rc != MOSQ_ERR_SUCCESS)
        return failed(rc);
    if (broker.tls) {
        if (const int rc = MqttProbe::useTls(c, broker.caFile); rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
    }
    // The callbacks run inside mosquitto_loop, on the thread that calls it here, so Progress needs
    // no lock.
    mosquitto_connect_callback_set(c, [](mosquitto *, void *p, int code) { static_cast<Progress *>(p)->connack = code; });
    // Also with 3.1.1, then always with reason code 0.
    mosquitto_publish_v5_callback_set(c, [](mosquitto *, void *p, int mid, int reasonCode, const mosquitto_property *) {
        auto *progress = static_cast<Progress *>(p);
        // A refused message is taken off the waiting list too, or the wait would run to its time
        // limit instead of ending with the refusal.
        progress->waiting.erase(mid);
        if (MqttProtocol::refused(reasonCode))
            progress->refused << MqttProtocol::reasonText(reasonCode);
    });
    mosquitto_subscribe_callback_set(c, [](mosquitto *, void *p, int mid, int count, const int *granted) {
        auto *progress = static_cast<Progress *>(p);
        // Granted values below 0x80 are the QoS given, those from 0x80 up are refusals. One
        // readable topic is enough to count the look as granted.
        if (mid == progress->lookMid)
            progress->lookGranted = std::any_of(granted, granted + count, [](int g) { return g < 0x80; });
        progress->looking.erase(mid);
    });
    mosquitto_message_callback_set(c, [](mosquitto *, void *p, const mosquitto_message *message) {
        auto *progress = static_cast<Progress *>(p);
        // The retain flag tells a stored message, sent because of the new subscription, from one
        // that is just being published. An empty payload is how a retained message is deleted, so
        // it does not count as held.
        if (message->retain && message->payloadlen > 0)
            progress->held[QByteArray(message->topic)] = true;
    });
    // Keeps an old errno from being reported as the reason for a failed connect.
    errno = 0;
    if (const int rc = mosquitto_connect(c, broker.host.toUtf8().constData(), broker.port, 30); rc != MOSQ_ERR_SUCCESS)
        return failed(rc);
    // One deadline covers all the waits below together: if the broker takes 4 s to accept the
    // connection, 6 s are left for the acknowledgements and the look.
    const auto deadline = std::chrono::steady_clock::now() + brokerLimit;
    // Runs the network loop in turns of up to 100 ms until done() holds, time is up or the
    // connection fails. False always comes with the reason in *why.
    const auto turnUntil = [&](const std::function<bool()> &done) {
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (const int rc = mosquitto_loop(c, 100, 1); rc != MOSQ_ERR_SUCCESS)
                return failed(rc);
        // Asks once more, since the last turn may have brought the answer just as time ran out.
        return done() || (*why = QStringLiteral("no answer within %1 s").arg(brokerLimit.count()), false);
    };
    const bool answered = turnUntil([&] { return progress.connack >= 0; });
    // Looked at before `answered`: a broker may close the connection right after refusing the
    // version, and then the loop ends in an error although the code has arrived. The caller needs
    // *versionRefused to try again with 3.1.1.
    if (v5 && MqttProtocol::versionRefused(progress.connack)) {
        *versionRefused = true;
        *why = MqttProtocol::connackText(progress.connack);
        return false;
    }
    if (!answered)
        return false;
    if (progress.connack != 0) {
        *why = MqttProtocol::connackText(progress.connack);
        return false;
    }
    for (const QByteArray &topic : topics) {
        int mid = 0;
        // A retained message of length 0 makes the broker delete what it holds for the topic. QoS
        // 1 is needed because the broker acknowledges it; with QoS 0 there would be nothing to
        // wait for.
        if (const int rc = mosquitto_publish(c, &mid, topic.constData(), 0, nullptr, 1, true); rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
        // Adding the id after publishing is early enough, because the acknowledgement is read in
        // the loop, which does not run before turnUntil below.
        progress.waiting.insert(mid);
    }
    bool seen = turnUntil([&] { return progress.waiting.empty(); });
    // Acknowledged is not the same as taken: with MQTT 5 the acknowledgement can carry a refusal.
    // The list holds one reason text for each refused topic, and the first is quoted.
    if (seen && !progress.refused.isEmpty()) {
        *why = QStringLiteral("the broker refused to empty %1 topics (%2); check its access list")
                   .arg(progress.refused.size())
                   .arg(progress.refused.constFirst());
        seen = false;
    }
    if (seen) {
        // What a subscriber is given now: every retained message left. The
        // broker answers a second subscription only after it has handed
        // over what the first one found, so its answer ends the look.
        std::vector<char *> filters;
        // The library wants pointers to non-const characters. They point into `topics`, which must
        // stay unchanged until the subscribe call is done.
        for (const QByteArray &topic : topics)
            filters.push_back(const_cast<char *>(topic.constData()));
        int look = 0;
        int fence = 0;
        const QByteArray fenceTopic = base.toUtf8() + "/retired-check";
        if (const int rc = mosquitto_subscribe_multiple(c, &look, int(filters.size()), filters.data(), 0, 0, nullptr);
            rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
        if (const int rc = mosquitto_subscribe(c, &fence, fenceTopic.constData(), 0); rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
        // Both ids are set before the loop runs again, so the subscribe callback can tell the look
        // from the fence.
        progress.lookMid = look;
        progress.looking = {look, fence};
        seen = turnUntil([&] { return progress.looking.empty(); });
        // The message names the first topic in sort order and counts the rest: with three still
        // held it says "and 2 more".
        if (seen && !progress.held.empty()) {
            *why = QStringLiteral("the broker still holds %1 (and %2 more) after emptying it")
                       .arg(QString::fromUtf8(progress.held.begin()->first))
                       .arg(progress.held.size() - 1);
            seen = false;
        } else if (seen && !progress.lookGranted) {
            // A broker that lets the station write there but not read: its
            // acknowledgements are all there is to go by.
            qCDebug(lcMqtt, "%s: the broker does not let the station look at what it holds; its "
                            "acknowledgements are taken", qUtf8Printable(base));
        }
    }
    // Ends the connection properly; the extra turn gives the library a chance to send the goodbye.
    // The outcome is already settled, so errors here are ignored.
    mosquitto_disconnect(c);
    mosquitto_loop(c, 100, 1);
    return seen;
}

// A descriptor that is closed when it goes.
struct Fd
{
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int fd;
};

// The outbox's own files: its counter, its batches, a batch half written.
bool isOutboxFile(const QByteArray &name)
{
    // The length checks want something before the ending: "7.batch" matches, a bare ".batch" with
    // its 6 characters does not.
    return name == "seq" || (name.endsWith(".batch") && name.size() > 6) || (name.endsWith(".tmp") && name.size() > 4);
}

// Removes a retired name's outbox; what it still held is lost and said so.
// Only an outbox where the station keeps them (its own, or a machine's in
// outbox-machines/ beside it), whatever the list of names says; never
// through a link, and only the outbox's own files: the folder goes when
// nothing else is in it.
void dropOutbox(const QString &folder, const QString &base)
{
    // Paths are cleaned before they are compared, so ".." or doubled slashes in the remembered
    // folder cannot make it look like a place it is not.
    const QString own = QDir::cleanPath(MqttPublisher::defaultOutboxFolder());
    const QString data = QFileInfo(own).path();
    const QString machines = data + QStringLiteral("/outbox-machines");
    const QString path = QDir::cleanPath(folder);
    const QString parent = QFileInfo(path).path();
    const QString leaf = QFileInfo(path).fileName();
    if (folder.isEmpty())
        return;
    // Two places are accepted: the station's own outbox, or a direct child of outbox-machines. A
    // folder deeper down has another parent and is left alone, as are names starting with a dot.
    if (!QDir::isAbsolutePath(folder) || (path != own && parent != machines) || leaf.isEmpty()
        || leaf.startsWith(QLatin1Char('.'))) {
        qCWarning(lcMqtt, "%s is retired; %s is not an outbox of this station's data folder %s: left as it is",
                  qUtf8Printable(base), qUtf8Printable(folder), qUtf8Printable(data));
        return;
    }
    // The data folder may be a link (put on another disk); nothing below it.
    const Fd dataFd(::open(QFile::encodeName(data).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Opened relative to the data folder with O_NOFOLLOW, so a link in place of outbox-machines
    // makes the open fail. For the station's own outbox this step is not needed and the descriptor
    // stays -1.
    const Fd machinesFd(parent == machines && dataFd.fd >= 0
                            ? ::openat(dataFd.fd, "outbox-machines", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1);
    const int parentFd = parent == machines ? machinesFd.fd : dataFd.fd;
    if (parentFd < 0) {
        // errno still comes from the failed open, so no other call may be put in between. ENOENT
        // means there is no such folder and thus nothing to drop, which needs no warning.
        if (errno != ENOENT)
            qCWarning(lcMqtt, "%s is retired; its outbox %s is not reached without a link (%s): left as it is",
                      qUtf8Printable(base), qUtf8Printable(folder), std::strerror(errno));
        return;
    }
    const QByteArray leafName = QFile::encodeName(leaf);
    // Reading and removing the files below go through this descriptor, so they stay in the folder
    // checked here even if its path comes to name another one.
    const Fd dirFd(::openat(parentFd, leafName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.fd < 0) {
        if (errno != ENOENT)
            qCWarning(lcMqtt, "%s is retired; its outbox %s is no folder of its own (%s): left as it is",
                      qUtf8Printable(base), qUtf8Printable(folder), std::strerror(errno));
        return;
    }
    // The names are gathered first and removed afterwards, because it is not defined what readdir
    // returns for a folder that changes while it is read.
    QList<QByteArray> names;
    {
        // closedir also closes the descriptor the stream was made from. The stream therefore gets
        // a duplicate, and dirFd stays open for the removals.
        DIR *dir = ::fdopendir(::dup(dirFd.fd));
        if (!dir)
            return;
        while (const dirent *entry = ::readdir(dir))
            if (isOutboxFile(QByteArray(entry->d_name)))
                names << QByteArray(entry->d_name);
        ::closedir(dir);
    }
    int dropped = 0;
    for (const QByteArray &name : names) {
        if (name.endsWith(".batch")) {
            const Fd file(::openat(dirFd.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            char buffer[4096];
            ssize_t n = 0;
            // Each line end counts as one event, so a batch of three lines adds 3. Reading in
            // pieces keeps memory use fixed whatever the file's size. A batch that cannot be
            // opened adds nothing but is still removed below.
            while (file.fd >= 0 && (n = ::read(file.fd, buffer, sizeof buffer)) > 0)
                dropped += int(std::count(buffer, buffer + n, '\n'));
        }
        // Never follows a link: a link is removed, not what it names.
        if (::unlinkat(dirFd.fd, name.constData(), 0) != 0)
            qCWarning(lcMqtt, "cannot remove %s/%s of the retired %s: %s", qUtf8Printable(folder), name.constData(),
                      qUtf8Printable(base), std::strerror(errno));
    }
    // AT_REMOVEDIR removes only an empty folder, so a file that isOutboxFile did not accept keeps
    // the folder in place and leads to the warning.
    if (::unlinkat(parentFd, leafName.constData(), AT_REMOVEDIR) != 0)
        qCWarning(lcMqtt, "cannot remove the outbox %s of the retired %s (%s): what is not the outbox's own is left",
                  qUtf8Printable(folder), qUtf8Printable(base), std::strerror(errno));
    if (dropped > 0)
        qCWarning(lcMqtt, "%s is retired: %d events it never delivered are dropped with its outbox %s",
                  qUtf8Printable(base), dropped, qUtf8Printable(folder));
}

} // namespace

// What the object and its worker jobs have in common. Each job holds it by shared pointer, so it
// stays valid for a job that is still running when the object goes. `latest` is atomic because
// update() raises it while the worker reads it.
struct RetiredMachines::Shared
{
    Shared(RetiredMachines *owner, QString file) : owner(owner), file(std::move(file)) {}

    OwnerLink<RetiredMachines> owner;
    const QString file;
    std::atomic<quint64> latest{0}; // the newest update's number
    // The worker's only.
    bool read = false;
    // Read from the file by the first job that gets that far and kept in memory from then on;
    // later jobs do not read the file again.
    std::vector<Published> remembered;
};

// Everything one run needs, copied when update() is called, so that later changes to the settings
// do not reach a job already queued.
struct RetiredMachines::Job
{
    quint64 number = 0;
    Broker broker;
    std::vector<Published> current;
};

RetiredMachines::RetiredMachines(QObject *parent)
    : RetiredMachines(defaultFile(), parent)
{
}

RetiredMachines::RetiredMachines(const QString &file, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>(this, file))
    , m_queue(std::make_unique<WriterQueue>(1s))
{
    // Single shot: each run that leaves something behind starts the timer anew, and a run that
    // clears everything lets the retries end.
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryS * 1000);
    connect(&m_retry, &QTimer::timeout, this, [this] { update(m_last); });
}

RetiredMachines::~RetiredMachines()
{
    // The link to this object is cut before the queue is taken down, so that a job finishing
    // meanwhile does not reach an object half destroyed.
    m_shared->owner.unlink();
    m_queue.reset();
}

QString RetiredMachines::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/lampwatch/mqtt-published.json");
}

// Without machines the station publishes as one name with the default outbox; with machines each
// one has its own base and outbox. Blank names are left out, and when two names lead to the same
// base the first one's outbox is listed.
std::vector<RetiredMachines::Published> RetiredMachines::publishedUnder(const StationSettings &s)
{
    if (s.machines.empty())
        return {{MqttTopics::baseTopic(s.mqttPrefix, s.mqttStation), MqttPublisher::defaultOutboxFolder()}};
    std::vector<Published> list;
    QSet<QString> seen;
    for (const Machine &m : s.machines) {
        const QString name = m.name.trimmed();
        const QString base = MqttTopics::baseTopic(s.mqttPrefix, name);
        if (name.isEmpty() || seen.contains(base))
            continue;
        seen.insert(base);
        list.push_back({base, MqttPublisher::outboxFolderFor(name)});
    }
    return list;
}

// The settings are kept even when publishing is off. In that case nothing is queued: there is no
// broker to talk to, and remembered names wait until it is on again.
void RetiredMachines::update(const StationSettings &settings)
{
    m_last = settings;
    // This update does what a pending retry would have done, and with newer settings.
    m_retry.stop();
    if (!settings.mqttEnabled)
        return;
    Job job;
    // Raised before the job is queued, so a job already running notices at its next check that it
    // is out of date and makes way for this one.
    job.number = ++m_shared->latest;
    job.broker = {settings.mqttHost.trimmed(), settings.mqttPort,     settings.mqttTls,
                  settings.mqttCaFile,         settings.mqttUsername, settings.mqttPassword};
    job.current = publishedUnder(settings);
    // The job captures the shared state and not `this`, as it may outlive the object.
    m_queue->push([shared = m_shared, job = std::move(job)] { run(shared, job); },
                  QStringLiteral("retired MQTT topics"));
}

// Runs on the worker. With "a" and "b" remembered and "b" and "c" in use, the list becomes "a",
// "b", "c" and "a" is retired.
void RetiredMachines::run(const std::shared_ptr<Shared> &shared, const Job &job)
{
    // A newer update follows, with the settings that count.
    if (job.number != shared->latest)
        return;
    if (!shared->read) {
        shared->remembered = readList(shared->file);
        shared->read = true;
    }
    std::vector<Published> all = shared->remembered;
    for (const Published &now : job.current) {
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const Published &p) { return p.baseTopic == now.baseTopic; });
        if (found == all.end())
            all.push_back(now);
        else
            found->outboxFolder = now.outboxFolder;
    }
    // The list is written before any clearing starts, so a name now in use is on record and can be
    // cleared after a later rename, even across a restart.
    if (all != shared->remembered) {
        writeList(shared->file, all);
        shared->remembered = all;
    }

    QSet<QString> bases, nodes, folders;
    for (const Published &now : job.current) {
        bases.insert(now.baseTopic);
        nodes.insert(nodeOf(now.baseTopic));
        folders.insert(now.outboxFolder);
    }
    std::vector<Published> retired;
    for (const Published &p : all)
        if (!bases.contains(p.baseTopic))
            retired.push_back(p);
    if (retired.empty())
        return;

    const QByteArray machine = MqttSession::machineId();
    QStringList cleared;
    bool left = false;
    for (const Published &p : retired) {
        // Checked again for each name, since one name can take many seconds. Names already cleared
        // are still taken off the list below; the others stay for the newer job.
        if (job.number != shared->latest)
            break;
        // Its outbox is held by its own connection until that has said goodbye.
        const bool ownFolder = !p.outboxFolder.isEmpty() && !folders.contains(p.outboxFolder);
        // Declared outside the `if` so that the lock is held until the end of this name's turn,
        // through the clearing and dropOutbox().
        std::unique_lock<std::timed_mutex> folderLock;
        // A folder that a current name also uses is neither locked nor removed. This happens when
        // a station without machines is renamed: both names have the default outbox, and events
        // waiting there still belong to the station.
        if (ownFolder) {
            folderLock = std::unique_lock(MqttSession::outboxLock(p.outboxFolder), std::defer_lock);
            // A busy outbox does not hold up the other names: this one is skipped and the retry
            // timer comes back to it.
            if (!folderLock.try_lock_for(folderLimit)) {
                qCWarning(lcMqtt, "%s is retired but its outbox %s is still in use: cleared later",
                          qUtf8Printable(p.baseTopic), qUtf8Printable(p.outboxFolder));
                left = true;
                continue;
            }
        }
        QList<QByteArray> topics = retainedTopics(p.baseTopic);
        // Another prefix with the same station's name is the same device.
        if (!nodes.contains(nodeOf(p.baseTopic)))
            topics += HaDiscovery::configTopics(p.baseTopic, MqttSession::maxLamps);
        QString why;
        bool versionRefused = false;
        // MQTT 5 comes first because there the broker can say that it refused an emptying. Only a
        // refused version leads to the second try with 3.1.1; other failures would be no different
        // there. Each try has its own time limit.
        bool empty = emptyAtBroker(job.broker, p.baseTopic, topics, machine, true, &versionRefused, &why);
        if (!empty && versionRefused)
            empty = emptyAtBroker(job.broker, p.baseTopic, topics, machine, false, &versionRefused, &why);
        if (!empty) {
            qCWarning(lcMqtt, "cannot clear the retired %s at %s (%s): it is kept and tried again later",
                      qUtf8Printable(p.baseTopic),
                      qUtf8Printable(job.broker.server()), qUtf8Printable(why));
            left = true;
            continue;
        }
        qCInfo(lcMqtt, "cleared the retired %s at %s", qUtf8Printable(p.baseTopic), qUtf8Printable(job.broker.server()));
        // The outbox goes only after the broker is cleared. If clearing fails, the loop has
        // already moved on and the waiting events are still on disk.
        if (ownFolder)
            dropOutbox(p.outboxFolder, p.baseTopic);
        cleared << p.baseTopic;
    }
    if (!cleared.isEmpty()) {
        // Taken off the list last: if the program ends before this is written, the name is still
        // in the file and is simply cleared once more.
        std::erase_if(shared->remembered, [&](const Published &p) { return cleared.contains(p.baseTopic); });
        writeList(shared->file, shared->remembered);
        shared->owner.post([cleared](RetiredMachines &self) { Q_EMIT self.cleared(cleared); });
    }
    // A timer may only be started from its own thread, so the worker hands the start over to the
    // owner.
    if (left)
        shared->owner.post([](RetiredMachines &self) { self.m_retry.start(); });
}
