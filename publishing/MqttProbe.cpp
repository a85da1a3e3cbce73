/*
 * Tries one broker login on a detached thread and brings the result back to the thread of the
 * object that asked. start() makes a fresh Shared for the object and the worker; attempt() then
 * drives a mosquitto client by hand with poll() until a CONNACK, an error, the deadline or a
 * cancel ends it. The outcome travels back as a queued call, which is ignored unless its Shared is
 * still the current one. The setup helpers, the client id and the texts are static and touch no
 * state of the object, so the worker can call them without the mutex.
 */
#include "publishing/MqttProbe.h"

#include "publishing/MqttSession.h"
#include "publishing/MqttTopics.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcMqttProbe, "lampwatch.mqtt.probe")

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the dialog and the attempt's thread share: the thread reports to the
// probe only while it is there, and only the newest attempt reports.
struct MqttProbe::Shared
{
    std::mutex mutex;
    QPointer<MqttProbe> probe; // cleared, under the mutex, when the attempt is forgotten
    std::atomic<bool> cancelled = false;
};

MqttProbe::MqttProbe(QObject *parent)
    : QObject(parent)
{
}

MqttProbe::~MqttProbe()
{
    // Under the mutex this either comes before the worker's look at probe, which then finds null,
    // or waits until its call is queued. QPointer alone would clear only in QObject's destructor,
    // without the lock.
    if (m_shared) {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->probe.clear();
        m_shared->cancelled = true;
    }
}

void MqttProbe::start(const Target &target)
{
    if (m_shared) {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->probe.clear();
        m_shared->cancelled = true;
    }
    // A new Shared each time, not a reset of the old one: the old worker may still be reading its
    // flag, and setting that back to false would let it run on.
    auto shared = std::make_shared<Shared>();
    shared->probe = this;
    m_shared = shared;
    m_running = true;
    // Detached: the dialog may close meanwhile, and the attempt must not
    // hold it up; it stops within a poll's turn once cancelled.
    std::thread([shared, target] {
        QString detail;
        const Outcome outcome = attempt(target, limit, shared->cancelled, &detail);
        const std::lock_guard lock(shared->mutex);
        if (MqttProbe *probe = shared->probe.data()) {
            // Queued: the probe cannot go while the mutex is held, and a
            // call still queued when it goes is dropped with it.
            QMetaObject::invokeMethod(
                probe,
                [probe, shared, outcome, detail] {
                    // Runs later on the probe's thread. If start() was called again meanwhile,
                    // m_shared is another object, and the older outcome must not clear m_running
                    // for the trial now under way.
                    if (probe->m_shared != shared)
                        return;
                    // Cleared before the signal, so that a slot on finished() sees running() false
                    // and can start the next trial.
                    probe->m_running = false;
                    Q_EMIT probe->finished(outcome, detail);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

QByteArray MqttProbe::clientId(const Target &target)
{
    // The id is cut to 18 characters to leave room for the 5 of "-test": 18 + 5 = 23. A shorter id
    // is kept whole.
    const QByteArray own = MqttTopics::clientId(MqttTopics::baseTopic(target.prefix, target.station),
                                                MqttSession::machineId());
    // Within the 23 characters every broker takes, and never the station's.
    return own.left(18) + "-test";
}

int MqttProbe::useTls(mosquitto *client, const QString &caFile)
{
    if (caFile.isEmpty())
        return mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    const QByteArray caPath = QFile::encodeName(QFileInfo(caFile).absoluteFilePath());
    return mosquitto_tls_set(client, caPath.constData(), nullptr, nullptr, nullptr, nullptr);
}

int MqttProbe::useLogin(mosquitto *client, const QString &username, const QString &password)
{
    if (username.isEmpty())
        return MOSQ_ERR_SUCCESS;
    const QByteArray user = username.toUtf8();
    const QByteArray secret = password.toUtf8();
    // A null password means that none is sent; an empty string would go out as a password of
    // length zero.
    return mosquitto_username_pw_set(client, user.constData(), secret.isEmpty() ? nullptr : secret.constData());
}

QString MqttProbe::text(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Connected:
        return tr("已连接");
    case Outcome::LoginRefused:
        return tr("登录被拒绝");
    case Outcome::Certificate:
        return tr("证书错误");
    case Outcome::NoAnswer:
        break;
    }
    return tr("无应答");
}

namespace {

struct Attempt
{
    int connack = -1;
};

struct ClientDeleter
{
    void operator()(mosquitto *client) const { mosquitto_destroy(client); }
};

} // namespace

MqttProbe::Outcome MqttProbe::attempt(const Target &target, std::chrono::milliseconds limit,
                                      const std::atomic<bool> &cancelled, QString *detail)
{
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
    const auto deadline = Clock::now() + limit;
    const QByteArray id = clientId(target);
    // Declared before the client and so destroyed after it, as the client keeps a pointer to it
    // for its callback.
    Attempt state;
    // A clean session and no will: the broker forgets the trial at once and
    // tells nobody that it went.
    const std::unique_ptr<mosquitto, ClientDeleter> client(mosquitto_new(id.constData(), true, &state));
    const auto failed = [detail](Outcome outcome, const QString &why) {
        *detail = why;
        qCInfo(lcMqttProbe).noquote() << "trial connection:" << text(outcome) << why;
        return outcome;
    };
    if (!client)
        return failed(Outcome::NoAnswer, QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NOMEM)));
    // Set explicitly, because the login codes 4 and 5 judged at the end are those of 3.1.1; MQTT 5
    // has others.
    mosquitto_int_option(client.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (const int rc = useLogin(client.get(), target.username, target.password); rc != MOSQ_ERR_SUCCESS)
        return failed(Outcome::LoginRefused, QString::fromUtf8(mosquitto_strerror(rc)));
    if (target.tls) {
        if (const int rc = useTls(client.get(), target.caFile); rc != MOSQ_ERR_SUCCESS)
            return failed(Outcome::Certificate, QString::fromUtf8(mosquitto_strerror(rc)));
    }
    // Called from within mosquitto_loop_read on this same thread, so connack needs no lock.
    mosquitto_connect_callback_set(client.get(), [](mosquitto *, void *self, int code) {
        static_cast<Attempt *>(self)->connack = code;
    });

    const auto ended = [&](int rc, int errnum) {
        const QString why = rc == MOSQ_ERR_ERRNO && errnum != 0 ? QString::fromLocal8Bit(std::strerror(errnum))
                                                                : QString::fromUtf8(mosquitto_strerror(rc));
        if (rc == MOSQ_ERR_TLS)
            return failed(Outcome::Certificate, why);
        return failed(Outcome::NoAnswer, why);
    };
    errno = 0;
    const QByteArray host = target.host.trimmed().toUtf8();
    // Keep-alive: the least the library takes; the trial lasts a moment.
    if (const int rc = mosquitto_connect_async(client.get(), host.constData(), target.port, 5);
        rc != MOSQ_ERR_SUCCESS)
        return ended(rc, errno);

    while (state.connack < 0) {
        const auto now = Clock::now();
        if (cancelled)
            return failed(Outcome::NoAnswer, QStringLiteral("cancelled"));
        if (now >= deadline)
            return failed(Outcome::NoAnswer, tr("%1 秒内没有应答").arg(limit.count() / 1000));
        const int socket = mosquitto_socket(client.get());
        if (socket < 0)
            return failed(Outcome::NoAnswer, QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NO_CONN)));
        // POLLOUT is asked for only while the library has something to write; otherwise a writable
        // socket would make poll() return at once, turn after turn. With 250 ms left the wait is
        // 100 ms; with 0.4 ms left it is rounded up to 1 ms, not down to a busy 0.
        pollfd fd{socket, short(POLLIN | (mosquitto_want_write(client.get()) ? POLLOUT : 0)), 0};
        // Short turns: a cancelled trial ends soon.
        const auto waitMs = std::clamp<qint64>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), 0, 100);
        // An interrupted wait is no failure: revents is still 0, so this turn goes straight to
        // mosquitto_loop_misc.
        if (::poll(&fd, 1, int(waitMs)) < 0 && errno != EINTR)
            return ended(MOSQ_ERR_ERRNO, errno);
        int rc = MOSQ_ERR_SUCCESS;
        errno = 0;
        if (fd.revents & (POLLIN | POLLERR | POLLHUP))
            rc = mosquitto_loop_read(client.get(), 1);
        if (rc == MOSQ_ERR_SUCCESS && (fd.revents & POLLOUT) && mosquitto_socket(client.get()) >= 0)
            rc = mosquitto_loop_write(client.get(), 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(client.get());
        // Ahead of the error check: a refusal can make the read fail as well, and the CONNACK code
        // says more than that error.
        if (state.connack >= 0)
            break;
        if (rc != MOSQ_ERR_SUCCESS)
            return ended(rc, errno);
    }
    if (state.connack == 4 || state.connack == 5)
        return failed(Outcome::LoginRefused, QString::fromUtf8(mosquitto_connack_string(state.connack)));
    if (state.connack != 0)
        return failed(Outcome::NoAnswer, QString::fromUtf8(mosquitto_connack_string(state.connack)));
    mosquitto_disconnect(client.get());
    mosquitto_loop_write(client.get(), 1); // the goodbye goes out; the broker closes quietly
    *detail = QString::fromUtf8(id);
    qCInfo(lcMqttProbe, "trial connection to %s:%d as %s: connected", host.constData(), target.port, id.constData());
    return Outcome::Connected;
}
