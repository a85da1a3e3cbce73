#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QProcess;
struct mosquitto;

// A real mosquitto broker on a free loopback port, with a config file written
// here in a temporary folder; stopped when it goes. Restarting keeps the port
// and, through its persistence file, the retained messages and the sessions
// of clients that asked for one (as a plant's broker does).
class MqttBroker
{
public:
    struct Options
    {
        QString username; // with a name, only this login is accepted
        QString password;
        bool tls = false; // a CA and a server certificate for 127.0.0.1 (and localhost) are made with openssl
        // Each subscription ("<client id> <qos> <filter>") and each
        // unsubscription ("<client id> <filter>") is a line of output().
        bool logSubscriptions = false;
        // Messages at QoS 0 are queued for a client whose session is kept
        // while it is away (as EMQX does by default).
        bool queueQos0 = false;
        // The largest packet the broker takes (0: mosquitto's own limit).
        int maxPacketSize = 0;
        // The access list, in mosquitto's acl_file format; empty: none.
        // Changed with setAcl(), taken at the next start.
        QByteArray acl = {};
    };

    MqttBroker();
    explicit MqttBroker(Options options);
    ~MqttBroker();
    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    // A new access list, taken at the next start().
    bool setAcl(const QByteArray &acl);
    // Starts the broker and waits until it accepts connections.
    bool start();
    // Stops it (SIGTERM) and waits for it to end.
    void stop();
    // Freezes it (SIGSTOP): connections stay open, nothing is answered.
    void freeze();
    // Kills it (SIGKILL), also when frozen, and waits for it to end.
    void kill();
    // True once the broker has written its persistence file after `time`
    // (it saves every second).
    bool savedAfter(const QDateTime &time) const;
    bool running() const;

    int port() const { return m_port; }
    const Options &options() const { return m_options; }
    // With tls: the CA that signed the broker's certificate, and one that did not.
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.crt")); }
    // What the broker wrote, for a failing test's message.
    QString output() const;

    // A loopback port nobody listens on at the time of asking.
    static int freePort();

private:
    bool writeConfig();
    bool launch();

    Options m_options;
    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_portHeld = false; // the broker has run on m_port
    bool m_ready = false;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_output;
};

// A dashboard's view of the broker: a libmosquitto client on its own network
// thread that subscribes to a filter and keeps everything it receives. Its
// session outlives a broker restart, so nothing sent meanwhile is missed.
class MqttSubscriber
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    explicit MqttSubscriber(const MqttBroker &broker, const QString &filter = QStringLiteral("#"));
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    bool subscribed() const;
    QList<Message> messages() const;
    // The payloads received on one topic, in order.
    QList<QByteArray> payloads(const QString &topic) const;
    // The newest payload on a topic; empty when none came.
    QByteArray last(const QString &topic) const;
    // Waits (processing Qt events) until the topic's newest payload is `payload`.
    bool waitFor(const QString &topic, const QByteArray &payload, int timeoutMs = 10000) const;

private:
    mosquitto *m_client = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};

/// Events written to an outbox folder and not yet acknowledged.
int waitingIn(const QString &outbox);

// A slow line in front of a broker: a loopback port that forwards every
// connection to the broker at most `bytesPerSecond` each way, on a thread of
// its own. It reads the station's side slowly through a small receive
// buffer, so what the station sends piles up in its own socket, as behind a
// radio link or a throttling proxy.
class SlowLine
{
public:
    SlowLine(int brokerPort, int bytesPerSecond);
    ~SlowLine();
    SlowLine(const SlowLine &) = delete;
    SlowLine &operator=(const SlowLine &) = delete;

    // Zero when the line could not be set up.
    int port() const { return m_port; }
    // Connections taken so far.
    int connections() const { return m_connections; }
    // Bytes forwarded from the stations to the broker so far.
    qint64 forwarded() const { return m_forwarded; }

private:
    void run();

    const int m_brokerPort;
    const int m_rate;
    int m_port = 0;
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_forwarded{0};
    std::thread m_thread;
};

// A broker that speaks MQTT 3.1.1 only, in front of the real one: a loopback
// port that answers an MQTT 5 CONNECT as such a broker does (a 3.1.1 CONNACK,
// "unacceptable protocol version", then closes) and forwards every other
// connection to the broker, on a thread of its own.
class Mqtt311Front
{
public:
    explicit Mqtt311Front(int brokerPort);
    ~Mqtt311Front();
    Mqtt311Front(const Mqtt311Front &) = delete;
    Mqtt311Front &operator=(const Mqtt311Front &) = delete;

    // Zero when the port could not be set up.
    int port() const { return m_port; }
    // MQTT 5 connections refused so far, and 3.1.1 ones forwarded.
    int refused() const { return m_refused; }
    int forwarded() const { return m_forwarded; }

private:
    void run();

    const int m_brokerPort;
    int m_port = 0;
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::atomic<int> m_refused{0};
    std::atomic<int> m_forwarded{0};
    std::thread m_thread;
};
