/*
 * Runs a real mosquitto broker for tests, records what it delivers, and puts relays in front of it
 * that misbehave in a controlled way. The broker's constructor writes its configuration and any
 * credentials into a folder, and start() then launches the process; start() may move to another
 * port, so clients should take the port only after it succeeds. The subscriber is fed by the
 * client library's own thread, so its messages are shared under a mutex. Each relay runs one
 * polling thread that owns its links and ends when the destructor writes to an eventfd.
 */
#include "tests/mqttbroker.h"

#include "tests/support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <utility>
#include <vector>

namespace {

// Waits up to 30 seconds for the program to end with exit code 0. A program that cannot be started
// also ends in the failure branch, and the warning carries its stdout and stderr together because
// the channels are merged.
bool run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qUtf8Printable(program), process.readAll().constData());
        return false;
    }
    return true;
}

// Opens a real TCP connection to the loopback port and closes it at once. Success proves only that
// something listens there, not what it is, which is why launch() also reads the broker's log.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool makeCertificates(const QString &folder)
{
    // With -nodes the keys are written without a passphrase, so that openssl and the broker can
    // read them with nobody there to type one.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const auto req = [&](const QStringList &rest) {
        return run(QStringLiteral("openssl"), QStringList{QStringLiteral("req")} + ec + rest, folder);
    };
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
        return false;
    extensions.close();
    return req({"-x509", "-days", "2", "-subj", "/CN=lampwatch test CA", "-keyout", "ca.key", "-out", "ca.crt"})
           && req({"-x509", "-days", "2", "-subj", "/CN=unrelated CA", "-keyout", "other-ca.key", "-out",
                   "other-ca.crt"})
           && req({"-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"})
           && run(QStringLiteral("openssl"),
                  {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                   "-days", "2", "-extfile", "server.ext", "-out", "server.crt"},
                  folder);
}

} // namespace

// Binds to port 0, so the system picks an unused port, and reads the choice back with
// getsockname(). The socket is closed before returning, so nothing reserves the port; start()
// copes with losing it. Returns 0 on failure, which callers treat as no port.
int MqttBroker::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

MqttBroker::MqttBroker()
    : MqttBroker(Options())
{
}

MqttBroker::MqttBroker(Options options)
    : m_options(std::move(options))
    , m_port(freePort())
{
    // A failure here is only remembered: the constructor does not report it, and start() returns
    // false for as long as m_ready is false.
    m_ready = m_dir.isValid() && m_port > 0 && writeConfig();
}

MqttBroker::~MqttBroker()
{
    stop();
}

// Writes every file the broker needs, with mosquitto.conf last, and returns false at the first
// step that fails. It is called again whenever the port or the ACL changes, and then makes the
// password file and certificates anew as well, so a CA file that a client loaded earlier no longer
// matches.
bool MqttBroker::writeConfig()
{
    const QString folder = m_dir.path();
    // Other methods lean on these settings: launch() searches the log on stderr for the line that
    // says the broker runs, and savedAfter() watches the database that persistence writes, every
    // second through the autosave interval.
    QByteArray config = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                        "persistence true\n"
                        "persistence_location " + QFile::encodeName(folder) + "/\n"
                        "autosave_interval 1\n"
                        "max_queued_messages 20000\n"
                        "log_dest stderr\n"
                        "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (m_options.logSubscriptions)
        config += "log_type subscribe\nlog_type unsubscribe\n";
    if (m_options.queueQos0)
        config += "queue_qos0_messages true\n";
    if (m_options.maxPacketSize > 0)
        config += "max_packet_size " + QByteArray::number(m_options.maxPacketSize) + "\n";
    // With an empty ACL no acl_file line is written at all, so the broker applies no access rules,
    // rather than rules that allow nothing.
    if (!m_options.acl.isEmpty()) {
        const QString acl = folder + QStringLiteral("/acl");
        QFile file(acl);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_options.acl) != m_options.acl.size())
            return false;
        config += "acl_file " + QFile::encodeName(acl) + "\n";
    }
    // Run as root, mosquitto would change to its own user, who cannot read
    // this folder.
    if (::getuid() == 0)
        config += "user root\n";
    if (m_options.username.isEmpty()) {
        config += "allow_anonymous true\n";
    } else {
        const QString passwords = folder + QStringLiteral("/passwords");
        // The -c option creates the file afresh, so a second call replaces the old entry instead
        // of adding to it.
        if (!run(QStringLiteral("mosquitto_passwd"), {"-b", "-c", passwords, m_options.username, m_options.password},
                 folder))
            return false;
        config += "allow_anonymous false\npassword_file " + QFile::encodeName(passwords) + "\n";
    }
    if (m_options.tls) {
        if (!makeCertificates(folder))
            return false;
        config += "cafile " + QFile::encodeName(caFile()) + "\n";
        config += "certfile " + QFile::encodeName(folder + QStringLiteral("/server.crt")) + "\n";
        config += "keyfile " + QFile::encodeName(folder + QStringLiteral("/server.key")) + "\n";
    }
    QFile file(folder + QStringLiteral("/mosquitto.conf"));
    return file.open(QIODevice::WriteOnly) && file.write(config) == config.size();
}

// Rewrites the files only. A broker that is already running is not told about them, so the new
// rules apply from the next start().
bool MqttBroker::setAcl(const QByteArray &acl)
{
    m_options.acl = acl;
    m_ready = m_dir.isValid() && m_port > 0 && writeConfig();
    return m_ready;
}

bool MqttBroker::start()
{
    if (!m_ready)
        return false;
    // The port was free when it was chosen, but a test running beside this
    // one may have taken it since. Until the broker has run on it once,
    // another port is chosen; after that, restarts keep it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch()) {
            m_portHeld = true;
            return true;
        }
        // After a failed launch(), an empty m_process means the broker exited by itself, as it
        // does when the port is taken, and only then is another port worth trying. A process that
        // is still held failed in some other way, such as not answering in time.
        if (m_portHeld || m_process)
            return false;
        m_port = freePort();
        // The port is part of mosquitto.conf, so the file has to be written again before the next
        // attempt.
        if (m_port <= 0 || !writeConfig())
            return false;
    }
    return false;
}

// Starts one process and waits until it serves the port. It stops any earlier one first, so
// start() on a running broker is a restart.
bool MqttBroker::launch()
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("mosquitto"), {"-c", m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // m_process stays set on this path, which makes start() give up instead of trying further
    // ports.
    if (!m_process->waitForStarted(10000))
        return false;
    // mosquitto says it runs once its listener is open; another program
    // that listens on the port must not pass for it.
    const qsizetype before = m_output.size();
    // The search begins at the old end of the output, because m_output is kept across restarts and
    // the line from an earlier run would match at once. The connection is tried only after that
    // line has appeared.
    const bool up = waitUntil(
        [&] {
            m_output += m_process->readAll();
            return m_process->state() == QProcess::Running && m_output.indexOf(" running", before) >= 0
                   && accepts(m_port);
        },
        std::chrono::seconds(10));
    if (!up && m_process->state() != QProcess::Running) {
        // It could not listen (or start at all): gone, and said why in output().
        m_output += m_process->readAll();
        m_process.reset();
    }
    return up;
}

// Asks the broker to end with SIGTERM, which lets it save its state, and kills it if it is still
// there after 10 seconds. A frozen broker cannot act on SIGTERM, so stopping one takes that full
// wait. The remaining output is read before the process object goes, or it would be lost.
void MqttBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_output += m_process->readAll();
    m_process.reset();
}

// Suspends the process without ending it. Its sockets stay open and the kernel still completes
// connections, but nothing is answered, so clients see silence rather than a closed connection.
// running() stays true meanwhile.
void MqttBroker::freeze()
{
    if (m_process && m_process->state() == QProcess::Running)
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

// Ends the broker with SIGKILL, so it gets no chance to save on the way out. What survives for the
// next start() is what the last autosave wrote; savedAfter() lets a test wait for that first.
void MqttBroker::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
    m_output += m_process->readAll();
    m_process.reset();
}

// The comparison is strict: a file stamped exactly at the given time does not count, nor does one
// that does not exist yet.
bool MqttBroker::savedAfter(const QDateTime &time) const
{
    const QFileInfo file(m_dir.filePath(QStringLiteral("mosquitto.db")));
    return file.exists() && file.lastModified() > time;
}

bool MqttBroker::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString MqttBroker::output() const
{
    // Kept: what is read now is still there for the next call.
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromLocal8Bit(m_output);
}

// Sets up the client and returns without waiting for the connection; subscribed() tells when the
// subscription is in place. The callbacks run on the library's thread and get this object as their
// user pointer, so it must stay at its address until the destructor has stopped that thread.
MqttSubscriber::MqttSubscriber(const MqttBroker &broker, const QString &filter)
    : m_filter(filter.toUtf8())
{
    static std::atomic<int> serial{0};
    mosquitto_lib_init();
    // The process id and the serial keep ids apart between test processes and within one. A broker
    // drops the older of two clients with the same id.
    const QByteArray id = "lampwatch-test-dashboard-" + QByteArray::number(QCoreApplication::applicationPid()) + "-"
                          + QByteArray::number(++serial);
    // The false asks for a session that is not clean: the broker keeps the subscription and queues
    // QoS 1 messages while this client is away.
    m_client = mosquitto_new(id.constData(), false, this);
    if (!m_client)
        return;
    const auto &options = broker.options();
    if (!options.username.isEmpty())
        mosquitto_username_pw_set(m_client, options.username.toUtf8().constData(),
                                  options.password.toUtf8().constData());
    if (options.tls)
        mosquitto_tls_set(m_client, QFile::encodeName(broker.caFile()).constData(), nullptr, nullptr, nullptr,
                          nullptr);
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    // Subscribing here rather than once after connecting repeats it on every reconnect, so it also
    // holds with a broker that came back without its saved sessions.
    mosquitto_connect_callback_set(m_client, [](mosquitto *client, void *self, int code) {
        auto *subscriber = static_cast<MqttSubscriber *>(self);
        if (code == 0)
            mosquitto_subscribe(client, nullptr, subscriber->m_filter.constData(), 1);
    });
    // The flag is never cleared again: it says that a subscription was acknowledged once, not that
    // the client is connected now.
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
        auto *subscriber = static_cast<MqttSubscriber *>(self);
        std::lock_guard lock(subscriber->m_mutex);
        subscriber->m_subscribed = true;
    });
    mosquitto_message_callback_set(m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
        auto *subscriber = static_cast<MqttSubscriber *>(self);
        // The library frees the message after the callback, so topic and payload are copied. This
        // is done before taking the lock, to hold it only for the append.
        Message kept{QString::fromUtf8(message->topic),
                     QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain};
        std::lock_guard lock(subscriber->m_mutex);
        subscriber->m_messages.append(std::move(kept));
    });
    mosquitto_connect_async(m_client, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(m_client);
}

MqttSubscriber::~MqttSubscriber()
{
    if (!m_client)
        return;
    // The order matters: disconnecting lets the network loop end, stopping without force then
    // joins its thread, and only after that can the client be freed with no callback still using
    // it or this object.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

bool MqttSubscriber::subscribed() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

// Returns a copy taken under the lock, so callers can walk the list while the library's thread
// goes on appending.
QList<MqttSubscriber::Message> MqttSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Keeps the order of arrival and also keeps repeats, so a message delivered twice is listed twice.
QList<QByteArray> MqttSubscriber::payloads(const QString &topic) const
{
    QList<QByteArray> found;
    for (const Message &message : messages())
        if (message.topic == topic)
            found.append(message.payload);
    return found;
}

// An empty result stands both for no message on the topic and for a last message with an empty
// payload.
QByteArray MqttSubscriber::last(const QString &topic) const
{
    const QList<QByteArray> all = payloads(topic);
    return all.isEmpty() ? QByteArray() : all.last();
}

// Looks only at the newest message on the topic at each check. A payload that is quickly followed
// by another can be missed; payloads() still has it.
bool MqttSubscriber::waitFor(const QString &topic, const QByteArray &payload, int timeoutMs) const
{
    return waitUntil([&] { return last(topic) == payload; }, std::chrono::milliseconds(timeoutMs));
}

// Counts newline characters over all .batch files, one for each entry. A last line without its
// newline is not counted: "a\nb\nc" gives 2. A file that is gone between the listing and the
// opening adds nothing.
int waitingIn(const QString &outbox)
{
    int count = 0;
    const QDir dir(outbox);
    for (const QString &name : dir.entryList({"*.batch"}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            count += int(file.readAll().count('\n'));
    }
    return count;
}

namespace {

// A file descriptor that is closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Moving leaves -1 behind, so just one object closes the descriptor. Declaring the moves also
    // removes the copies, which would close it twice.
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A write to a socket may take only part of the data, so this goes on from where the last one
// ended. An interrupted write is repeated; any other failure returns false, with part of the data
// possibly sent.
bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Listens on a loopback port the system hands out: the port, or 0.
int listenOnLoopback(int fd)
{
    // The port is left at 0 by the braces, which makes bind() choose one. On failure the
    // descriptor stays open and still belongs to the caller.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Ends a relay's thread through its eventfd and closes both descriptors.
void stopRelay(std::thread &thread, int stopFd, int listenFd)
{
    // The thread polls both descriptors, so it is joined before they are closed; otherwise it
    // could poll a number already given to another file. A relay whose setup failed has no thread
    // and only needs the closing.
    if (thread.joinable()) {
        const quint64 one = 1;
        if (::write(stopFd, &one, sizeof one) == sizeof one)
            thread.join();
        else
            thread.detach(); // cannot happen with an eventfd; never block the test's end on it
    }
    if (listenFd >= 0)
        ::close(listenFd);
    if (stopFd >= 0)
        ::close(stopFd);
}

} // namespace

SlowLine::SlowLine(int brokerPort, int bytesPerSecond)
    : m_brokerPort(brokerPort)
    , m_rate(std::max(1, bytesPerSecond))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    // No thread is started then, and the destructor closes whichever of the two was opened.
    if (m_listenFd < 0 || m_stopFd < 0)
        return;
    // Set before listening, so that every connection taken has it and the
    // station sees a small window from the start.
    const int small = 4096;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    m_port = listenOnLoopback(m_listenFd);
    if (m_port > 0)
        m_thread = std::thread([this] { run(); });
}

SlowLine::~SlowLine()
{
    stopRelay(m_thread, m_stopFd, m_listenFd);
}

// Relays bytes at a limited rate, with a separate budget for each direction of each link. Budgets
// grow with the time passed and are spent by reading, so unread bytes wait in the kernel and TCP
// itself slows the sender down.
void SlowLine::run()
{
    using Clock = std::chrono::steady_clock;
    struct Link
    {
        Fd station;
        Fd broker;
        double up = 0;   // bytes the station may send now
        double down = 0; // bytes the broker may send now
    };
    std::list<Link> links;
    // At most a twentieth of a second's worth at once: the rate holds also
    // over short stretches.
    const double burst = std::max(1.0, m_rate / 20.0);
    auto last = Clock::now();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto now = Clock::now();
        const double earned = std::chrono::duration<double>(now - last).count() * m_rate;
        last = now;
        for (Link &link : links) {
            link.up = std::min(burst, link.up + earned);
            link.down = std::min(burst, link.down + earned);
        }
        // Slot 0 is the stop signal and slot 1 the listener; each link then has two slots, in list
        // order. The forwarding loop below relies on that order.
        std::vector<pollfd> fds{{m_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const Link &link : links) {
            // A side without a whole byte of budget is not polled for input, or waiting data would
            // wake the loop at once each time.
            fds.push_back({link.station.get(), short(link.up >= 1 ? POLLIN : 0), 0});
            fds.push_back({link.broker.get(), short(link.down >= 1 ? POLLIN : 0), 0});
        }
        // The timeout lets budgets refill when nothing happens on the sockets. After an
        // interrupted poll all revents are still 0, so that round forwards nothing.
        if (::poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            Fd station(::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            Fd broker(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(m_brokerPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // If the broker cannot be reached, both descriptors close at the end of this block, so
            // the station sees its connection end and the connection is not counted.
            if (station.get() >= 0 && broker.get() >= 0
                && ::connect(broker.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                ++m_connections;
                links.push_back({std::move(station), std::move(broker)});
            }
        }
        auto it = links.begin();
        // Goes by the slots and not by the links: a link added in this round is at the end of the
        // list and has no slots until the next one.
        for (size_t i = 2; i < fds.size(); i += 2) {
            Link &link = *it;
            bool open = true;
            const auto forward = [&](const pollfd &from, int to, double &budget, bool upwards) {
                if (!open || budget < 1 || !(from.revents & (POLLIN | POLLHUP | POLLERR)))
                    return;
                // The fraction of a byte is cut off for the read but stays in the budget: with
                // 20.7, at most 20 bytes are read and 0.7 is carried over.
                const ssize_t n = ::read(from.fd, buffer.data(), std::min(buffer.size(), size_t(budget)));
                if (n <= 0 || !writeAll(to, buffer.data(), n)) {
                    // End of stream or an error on one side ends the whole link. The flag also
                    // keeps the second call below from using it again, and erasing the link closes
                    // both sockets.
                    open = false;
                    return;
                }
                budget -= double(n);
                // Counts only bytes from the station that were written to the broker; the other
                // direction is left out.
                if (upwards)
                    m_forwarded += n;
            };
            forward(fds[i], link.broker.get(), link.up, true);
            forward(fds[i + 1], link.station.get(), link.down, false);
            it = open ? std::next(it) : links.erase(it);
        }
    }
}

Mqtt311Front::Mqtt311Front(int brokerPort)
    : m_brokerPort(brokerPort)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_listenFd < 0 || m_stopFd < 0)
        return;
    m_port = listenOnLoopback(m_listenFd);
    if (m_port > 0)
        m_thread = std::thread([this] { run(); });
}

Mqtt311Front::~Mqtt311Front()
{
    stopRelay(m_thread, m_stopFd, m_listenFd);
}

// Holds each client back until the protocol level in its CONNECT is known. Level 5 is refused
// here; any other client gets its own broker connection and is then relayed unchanged in both
// directions.
void Mqtt311Front::run()
{
    struct Link
    {
        Fd client;
        Fd broker;      // -1 until the CONNECT has been read
        QByteArray start; // what came before the CONNECT was whole
    };
    std::list<Link> links;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        std::vector<pollfd> fds{{m_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const Link &link : links) {
            fds.push_back({link.client.get(), POLLIN, 0});
            // poll() skips a negative descriptor and sets its revents to 0, so a link without a
            // broker can keep its second slot and the numbering stays regular.
            fds.push_back({link.broker.get(), short(link.broker.get() >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            Fd client(::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0)
                links.push_back({std::move(client), Fd(), {}});
        }
        auto it = links.begin();
        for (size_t i = 2; i < fds.size() && it != links.end(); i += 2) {
            Link &link = *it;
            bool open = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(link.client.get(), buffer.data(), buffer.size());
                if (n <= 0) {
                    open = false;
                } else if (link.broker.get() >= 0) {
                    open = writeAll(link.broker.get(), buffer.data(), n);
                } else {
                    // The CONNECT may arrive in pieces, so they are gathered until the level byte
                    // is there.
                    link.start.append(buffer.data(), n);
                    // CONNECT: type, remaining length (here always one byte
                    // or more), 00 04 "MQTT", the protocol level.
                    qsizetype at = 1;
                    // Length bytes with the high bit set are followed by another one. If all bytes
                    // so far have it, the loop stops at the end of the data and the size check
                    // below waits for more.
                    while (at < link.start.size() && (link.start.at(at) & 0x80))
                        ++at;
                    // Skips the last length byte and the six bytes of the protocol name. With a
                    // one-byte length, at is 1 and the level is at index 8; with two length bytes
                    // they are 2 and 9.
                    const qsizetype level = at + 1 + 6;
                    if (link.start.size() > level) {
                        if (link.start.at(level) == 5) {
                            const char refusal[] = {0x20, 0x02, 0x00, 0x01};
                            // The client is told that its protocol version is not accepted, and
                            // the link then closes without the broker having seen it.
                            writeAll(link.client.get(), refusal, sizeof refusal);
                            ++m_refused;
                            open = false;
                        } else {
                            Fd broker(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                            sockaddr_in address{};
                            address.sin_family = AF_INET;
                            address.sin_port = htons(quint16(m_brokerPort));
                            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                            // Everything gathered is sent on, including bytes that followed the
                            // CONNECT in the same read, so the broker gets the stream from its
                            // first byte.
                            open = broker.get() >= 0
                                   && ::connect(broker.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                                   && writeAll(broker.get(), link.start.constData(), link.start.size());
                            if (open) {
                                link.broker = std::move(broker);
                                // Counts connections passed on to the broker, not bytes.
                                ++m_forwarded;
                            }
                        }
                    }
                }
            }
            // A broker connected just above has revents 0 from this round's poll, so its first
            // answer is read in the next round.
            if (open && link.broker.get() >= 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(link.broker.get(), buffer.data(), buffer.size());
                open = n > 0 && writeAll(link.client.get(), buffer.data(), n);
            }
            it = open ? std::next(it) : links.erase(it);
        }
    }
}
