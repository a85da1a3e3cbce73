#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

struct mosquitto;

/// The connection a station takes its alarm commands on: a clean session of
/// its own beside the station's (the station's client id with "-cmd", no
/// last will), subscribed to <base>/command at QoS 0. The broker keeps
/// nothing for it while the station is away, also a broker that queues
/// QoS 0 messages for kept sessions: only a command sent while the station
/// listens reaches it. With MQTT 5 it subscribes with Retain-As-Published,
/// so that a command published retained is seen to be retained also when
/// it is forwarded live; and the largest message it takes is announced.
///
/// It connects again by itself, with a growing wait, until closed. Driven
/// by the thread of the station's session: not thread-safe.
class MqttCommandLink
{
public:
    using Clock = std::chrono::steady_clock;

    struct Config
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile;
        QString username;
        QString password;
        int keepAliveS = 30;
        QByteArray clientId;
        QByteArray topic;
        bool v5 = true; // falls back to 3.1.1 by itself when the broker refuses it
    };
    /// A message on the topic, and whether it came retained.
    using Handler = std::function<void(const QByteArray &payload, bool retained)>;

    explicit MqttCommandLink(Handler handler);
    ~MqttCommandLink();
    MqttCommandLink(const MqttCommandLink &) = delete;
    MqttCommandLink &operator=(const MqttCommandLink &) = delete;

    /// Connects with this (closing what was open), now.
    void open(const Config &config);
    /// Disconnects cleanly: the broker forgets the subscription.
    void close();
    bool isOpen() const { return m_open; }
    /// The broker has granted the subscription on the present connection.
    bool subscribed() const { return m_subscribed; }
    /// The socket to wait on (-1: none now) and the events wanted on it.
    int socket() const;
    short events() const;
    /// When the link wants a turn at the latest, whatever its socket does.
    Clock::time_point nextTurn() const;
    /// Reads, writes and keeps the connection alive as the socket's events
    /// say; connects again when it is time.
    void turn(short revents);

private:
    void attempt();
    void drop(const QString &why);
    void onConnack(int code);
    void onSubscribed(int granted);

    const Handler m_handler;
    Config m_config;
    bool m_open = false;
    mosquitto *m_client = nullptr;
    bool m_connected = false;
    bool m_subscribed = false;
    int m_connack = -1;
    int m_delayS = 1;
    Clock::time_point m_attemptStarted;
    Clock::time_point m_nextAttempt;
    bool m_troubleLogged = false; // since the last connection
};
