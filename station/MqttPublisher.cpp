#include "MqttPublisher.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSysInfo>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcMqtt, "lampwatch.mqtt")

namespace {

constexpr int keepAliveS = 30;
// Once the window asks to stop, a connected client gets this long to write
// "offline" and its goodbye before the thread gives up on the broker.
constexpr auto goodbyeLimit = std::chrono::seconds(2);
constexpr int maxTopicPart = 100;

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

} // namespace

// One connection attempt's lifetime: the client handle and the thread that
// runs its network loop. A new configuration gets a new one; what an old one
// posts after that is ignored by its generation.
struct MqttPublisher::Connection
{
    Connection(MqttPublisher *owner, quint64 generation, const Config &config);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    /// Sets the client up; false with the problem in *detail when a setting
    /// cannot work (the CA file cannot be read).
    bool prepare(QString *detail);
    void start();
    void run();
    bool waitBeforeRetry(int seconds);
    void post(auto &&call)
    {
        QMetaObject::invokeMethod(owner, std::forward<decltype(call)>(call), Qt::QueuedConnection);
    }

    MqttPublisher *const owner;
    const quint64 generation;
    const Config config;
    mosquitto *client = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false; // guarded by mutex
    std::atomic<int> connack{-1};
};

MqttPublisher::Connection::Connection(MqttPublisher *owner, quint64 generation, const Config &config)
    : owner(owner)
    , generation(generation)
    , config(config)
{
    initLibrary();
    // No fixed client id: two stations given the same name by mistake must
    // not keep throwing each other off the broker.
    client = mosquitto_new(nullptr, true, this);
}

bool MqttPublisher::Connection::prepare(QString *detail)
{
    if (!client) {
        *detail = QStringLiteral("out of memory");
        return false;
    }
    // Published from the window's thread, written by the network thread.
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const QByteArray availability = (owner->baseTopic() + QStringLiteral("/availability")).toUtf8();
    mosquitto_will_set(client, availability.constData(), 7, "offline", 1, true);
    if (!config.username.isEmpty())
        mosquitto_username_pw_set(client, config.username.toUtf8().constData(),
                                  config.password.isEmpty() ? nullptr : config.password.toUtf8().constData());
    if (config.tls) {
        const QFileInfo ca(config.caFile);
        const QByteArray caPath = QFile::encodeName(ca.absoluteFilePath());
        // Without a CA file the system's trusted authorities verify the broker.
        const int rc = config.caFile.isEmpty()
                           ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(client, caPath.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *detail = QString::fromUtf8(mosquitto_strerror(rc));
            return false;
        }
    }
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int code) {
        auto *connection = static_cast<Connection *>(self);
        connection->connack = code;
        if (code == 0)
            connection->post([owner = connection->owner, generation = connection->generation] {
                owner->onConnected(generation);
            });
    });
    return true;
}

void MqttPublisher::Connection::start()
{
    thread = std::thread([this] { run(); });
}

MqttPublisher::Connection::~Connection()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (client)
        mosquitto_disconnect(client);
    if (thread.joinable())
        thread.join();
    if (client)
        mosquitto_destroy(client);
}

bool MqttPublisher::Connection::waitBeforeRetry(int seconds)
{
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping; });
}

// The retry rule is ours rather than the library's own loop: it doubles
// (1, 2, 4 ... 60 s), it also retries after a refused certificate or a name
// that does not resolve (which end the library's loop), and a stop wakes it
// at once instead of after the current delay.
void MqttPublisher::Connection::run()
{
    const QByteArray host = config.host.toUtf8();
    int delay = firstRetryS;
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
        }
        connack = -1;
        errno = 0;
        int rc = first ? mosquitto_connect_async(client, host.constData(), config.port, keepAliveS)
                       : mosquitto_reconnect_async(client);
        first = false;
        // A started connection leaves EINPROGRESS behind: only a refused start says why.
        const int connectErrno = rc == MOSQ_ERR_SUCCESS ? 0 : errno;
        bool connected = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            std::chrono::steady_clock::time_point goodbyeEnd{};
            for (;;) {
                rc = mosquitto_loop(client, 500, 1);
                if (connack == 0)
                    connected = true;
                if (rc != MOSQ_ERR_SUCCESS)
                    break;
                std::lock_guard lock(mutex);
                if (stopping) {
                    const auto now = std::chrono::steady_clock::now();
                    if (goodbyeEnd == std::chrono::steady_clock::time_point{})
                        goodbyeEnd = now + goodbyeLimit;
                    else if (now > goodbyeEnd)
                        break;
                }
            }
        }
        const int loopErrno = errno;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
        }
        if (connected) {
            delay = firstRetryS;
            post([owner = owner, generation = generation, rc] { owner->onDisconnected(generation, rc); });
        } else {
            Problem problem = Problem::Address;
            QString detail;
            const int code = connack;
            if (code == 4 || code == 5) {
                problem = Problem::Login;
                detail = QString::fromUtf8(mosquitto_connack_string(code));
            } else if (rc == MOSQ_ERR_TLS) {
                problem = Problem::Certificate;
                detail = QString::fromUtf8(mosquitto_strerror(rc));
            } else if (rc == MOSQ_ERR_ERRNO) {
                const int e = connectErrno ? connectErrno : loopErrno;
                detail = e ? QString::fromLocal8Bit(std::strerror(e)) : QString::fromUtf8(mosquitto_strerror(rc));
            } else if (code > 0) {
                detail = QString::fromUtf8(mosquitto_connack_string(code));
            } else {
                detail = QString::fromUtf8(mosquitto_strerror(rc));
            }
            post([owner = owner, generation = generation, problem, detail] {
                owner->onProblem(generation, problem, detail);
            });
        }
        if (!waitBeforeRetry(delay))
            return;
        delay = std::min(delay * 2, lastRetryS);
    }
}

MqttPublisher::MqttPublisher(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<StationState>();
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

QString MqttPublisher::topicPart(const QString &text, const QString &fallback)
{
    QString part = text.trimmed().left(maxTopicPart);
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.category() == QChar::Other_Control
            || (i == 0 && c == QLatin1Char('$')))
            part[i] = QLatin1Char('_');
    }
    if (part.isEmpty())
        return fallback.isEmpty() ? QStringLiteral("lampwatch") : topicPart(fallback, QStringLiteral("lampwatch"));
    return part;
}

QByteArray MqttPublisher::eventJson(const MonitorEvent &event)
{
    const QDateTime withOffset = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    const QJsonObject json{
        {QStringLiteral("time"), withOffset.toString(Qt::ISODate)},
        {QStringLiteral("event"), eventName(event.kind)},
        {QStringLiteral("camera"), event.camera},
        {QStringLiteral("red"), event.red},
        {QStringLiteral("green"), event.green},
        {QStringLiteral("red_reference"), event.redReference},
        {QStringLiteral("green_reference"), event.greenReference},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QString MqttPublisher::baseTopic() const
{
    return topicPart(m_config.prefix, QStringLiteral("lampwatch")) + QLatin1Char('/')
           + topicPart(m_config.station, QSysInfo::machineHostName());
}

void MqttPublisher::configure(const StationSettings &s)
{
    Config config;
    config.host = s.mqttHost.trimmed();
    config.port = s.mqttPort;
    config.tls = s.mqttTls;
    config.caFile = s.mqttCaFile;
    config.username = s.mqttUsername;
    config.password = s.mqttPassword;
    config.station = s.mqttStation;
    config.prefix = s.mqttPrefix;
    config.discovery = s.mqttDiscovery;
    if (!s.mqttEnabled) {
        stop();
        m_queue.clear();
        m_config = config;
        return;
    }
    if (m_connection && config == m_config)
        return;
    stop();
    m_config = config;
    start();
}

void MqttPublisher::start()
{
    ++m_generation;
    m_everConnected = false;
    m_problemsShown = 0;
    auto connection = std::make_unique<Connection>(this, m_generation, m_config);
    QString detail;
    if (!connection->prepare(&detail)) {
        m_connection = std::move(connection);
        onProblem(m_generation, Problem::CaFile, detail);
        return;
    }
    qCInfo(lcMqtt, "publishing to %s:%d as %s%s", qUtf8Printable(m_config.host), m_config.port,
           qUtf8Printable(baseTopic()), m_config.tls ? " over TLS" : "");
    connection->start();
    m_connection = std::move(connection);
}

void MqttPublisher::stop()
{
    if (!m_connection)
        return;
    if (m_connected)
        send(baseTopic() + QStringLiteral("/availability"), "offline", true);
    const bool wasConnected = m_connected;
    m_connected = false;
    m_connection.reset();
    ++m_generation;
    if (wasConnected)
        Q_EMIT connectedChanged(false);
}

bool MqttPublisher::send(const QString &topic, const QByteArray &payload, bool retain)
{
    if (!m_connection || !m_connection->client)
        return false;
    const QByteArray name = topic.toUtf8();
    const int rc = mosquitto_publish(m_connection->client, nullptr, name.constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt, "%s not handed to the client: %s", name.constData(), mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void MqttPublisher::onConnected(quint64 generation)
{
    if (generation != m_generation)
        return;
    qCInfo(lcMqtt, "connected to %s:%d", qUtf8Printable(m_config.host), m_config.port);
    m_connected = true;
    m_everConnected = true;
    const QString base = baseTopic();
    send(base + QStringLiteral("/availability"), "online", true);
    if (m_config.discovery)
        sendDiscovery();
    send(base + QStringLiteral("/state"), stateName(m_state).toUtf8(), true);
    if (!m_stats.isEmpty())
        send(base + QStringLiteral("/stats"), m_stats, true);
    flushQueue();
    Q_EMIT connectedChanged(true);
}

void MqttPublisher::onDisconnected(quint64 generation, int code)
{
    if (generation != m_generation)
        return;
    qCWarning(lcMqtt, "lost the broker %s:%d (%s); retrying", qUtf8Printable(m_config.host), m_config.port,
              mosquitto_strerror(code));
    m_connected = false;
    Q_EMIT connectedChanged(false);
}

void MqttPublisher::onProblem(quint64 generation, Problem problem, const QString &detail)
{
    if (generation != m_generation)
        return;
    const unsigned bit = 1u << unsigned(problem);
    // A broker that was reached once and is away now is restarting, not a
    // wrong address: that is only worth the log.
    const bool quiet = (m_problemsShown & bit) || (problem == Problem::Address && m_everConnected);
    const QString server = QStringLiteral("%1:%2").arg(m_config.host).arg(m_config.port);
    if (quiet) {
        qCDebug(lcMqtt, "no connection to %s yet: %s", qUtf8Printable(server), qUtf8Printable(detail));
        return;
    }
    m_problemsShown |= bit;
    QString message;
    switch (problem) {
    case Problem::Address:
        message = QStringLiteral("无法连接到 MQTT 服务器 %1（%2）。请检查设置中的服务器地址和端口，以及服务器是否在运行。")
                      .arg(server, detail);
        break;
    case Problem::Login:
        message = QStringLiteral("MQTT 服务器 %1 拒绝了登录：用户名或密码不正确，或没有权限。请检查设置中的用户名和密码。")
                      .arg(server);
        break;
    case Problem::Certificate:
        message = QStringLiteral("无法与 MQTT 服务器 %1 建立加密连接：服务器的证书未能通过验证。请检查设置中的 CA 文件和服务器地址。")
                      .arg(server);
        break;
    case Problem::CaFile:
        message = QStringLiteral("无法使用 MQTT 的 CA 文件 “%1”（%2）。请检查设置中的 CA 文件。").arg(m_config.caFile, detail);
        break;
    }
    if (problem != Problem::CaFile)
        message += retryNote();
    qCWarning(lcMqtt, "%s (%s)", qUtf8Printable(message), qUtf8Printable(detail));
    Q_EMIT problemOccurred(message);
}

void MqttPublisher::sendDiscovery()
{
    const QString base = baseTopic();
    const QString station = topicPart(m_config.station, QSysInfo::machineHostName());
    // Home Assistant ids allow only [a-zA-Z0-9_-]; a short hash of the name
    // keeps two stations apart whose names differ only in other characters.
    QString node;
    bool replaced = false;
    for (const QChar c : station) {
        const bool plain = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-'));
        node += plain ? c : QLatin1Char('_');
        replaced = replaced || !plain;
    }
    if (replaced)
        node += QLatin1Char('_')
                + QString::fromLatin1(QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    const QString id = QStringLiteral("lampwatch_") + node;
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), station},
        {QStringLiteral("manufacturer"), QStringLiteral("lampwatch")},
        {QStringLiteral("model"), QStringLiteral("lampwatch station")},
    };
    QJsonObject common{
        {QStringLiteral("state_topic"), base + QStringLiteral("/state")},
        {QStringLiteral("availability_topic"), base + QStringLiteral("/availability")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), device},
    };
    QJsonObject fault = common;
    fault.insert(QStringLiteral("name"), QStringLiteral("Fault"));
    fault.insert(QStringLiteral("unique_id"), id + QStringLiteral("_fault"));
    fault.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    fault.insert(QStringLiteral("payload_on"), QStringLiteral("fault"));
    fault.insert(QStringLiteral("value_template"),
                 QStringLiteral("{{ 'fault' if value == 'fault' else 'ok' }}"));
    fault.insert(QStringLiteral("payload_off"), QStringLiteral("ok"));
    QJsonObject state = common;
    state.insert(QStringLiteral("name"), QStringLiteral("State"));
    state.insert(QStringLiteral("unique_id"), id + QStringLiteral("_state"));
    state.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
    state.insert(QStringLiteral("options"), QJsonArray{QStringLiteral("stopped"), QStringLiteral("running"),
                                                       QStringLiteral("fault"), QStringLiteral("camera_lost")});
    send(QStringLiteral("homeassistant/binary_sensor/%1/fault/config").arg(node),
         QJsonDocument(fault).toJson(QJsonDocument::Compact), true);
    send(QStringLiteral("homeassistant/sensor/%1/state/config").arg(node),
         QJsonDocument(state).toJson(QJsonDocument::Compact), true);
    sendStatsDiscovery(node, device);
}

void MqttPublisher::sendStatsDiscovery(const QString &node, const QJsonObject &device)
{
    const QString base = baseTopic();
    const QString id = QStringLiteral("lampwatch_") + node;
    const QJsonObject common{
        {QStringLiteral("state_topic"), base + QStringLiteral("/stats")},
        {QStringLiteral("availability_topic"), base + QStringLiteral("/availability")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), device},
    };
    QJsonObject availability = common;
    availability.insert(QStringLiteral("name"), QStringLiteral("Availability today"));
    availability.insert(QStringLiteral("unique_id"), id + QStringLiteral("_availability_today"));
    availability.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
    availability.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    // "None" is Home Assistant's word for unknown: a day without monitoring.
    availability.insert(QStringLiteral("value_template"),
                        QStringLiteral("{{ (value_json.availability * 100) | round(2) "
                                       "if value_json.availability is not none else 'None' }}"));
    QJsonObject faults = common;
    faults.insert(QStringLiteral("name"), QStringLiteral("Faults today"));
    faults.insert(QStringLiteral("unique_id"), id + QStringLiteral("_faults_today"));
    faults.insert(QStringLiteral("state_class"), QStringLiteral("total_increasing"));
    faults.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.faults }}"));
    send(QStringLiteral("homeassistant/sensor/%1/availability_today/config").arg(node),
         QJsonDocument(availability).toJson(QJsonDocument::Compact), true);
    send(QStringLiteral("homeassistant/sensor/%1/faults_today/config").arg(node),
         QJsonDocument(faults).toJson(QJsonDocument::Compact), true);
}

void MqttPublisher::flushQueue()
{
    if (m_dropped > 0) {
        qCWarning(lcMqtt, "the broker was away for long: the oldest %lld events were dropped, %d kept",
                  static_cast<long long>(m_dropped), queueLimit);
        m_dropped = 0;
    }
    const QString topic = baseTopic() + QStringLiteral("/event");
    while (!m_queue.empty() && send(topic, m_queue.front(), false))
        m_queue.pop_front();
}

void MqttPublisher::publishEvent(const MonitorEvent &event)
{
    if (!m_connection)
        return;
    m_queue.push_back(eventJson(event));
    if (m_queue.size() > size_t(queueLimit)) {
        if (m_dropped == 0)
            qCWarning(lcMqtt, "more than %d events wait for the broker: dropping the oldest", queueLimit);
        m_queue.pop_front();
        ++m_dropped;
    }
    if (m_connected)
        flushQueue();
}

void MqttPublisher::publishStats(const QByteArray &json)
{
    m_stats = json;
    if (m_connected)
        send(baseTopic() + QStringLiteral("/stats"), json, true);
}

void MqttPublisher::publishState(StationState state)
{
    m_state = state;
    if (m_connected)
        send(baseTopic() + QStringLiteral("/state"), stateName(state).toUtf8(), true);
}
