#pragma once

#include "MonitorEvent.h"
#include "Settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

/// Publishes the station's state and events to an MQTT broker, so that one
/// dashboard shows every station:
///   <prefix>/<station>/availability  retained: "online", or "offline" (last will, clean exit)
///   <prefix>/<station>/state         retained: stopped | running | fault | camera_lost
///   <prefix>/<station>/event         QoS 1: one JSON object per event
///   <prefix>/<station>/stats         retained: today's downtime figures (JSON)
/// and, with discovery on, Home Assistant discovery configs for the station.
///
/// The network runs on a thread of its own; everything it learns reaches this
/// object through queued calls, so nothing here waits on the network. While
/// the broker cannot be reached, events wait in order (the oldest go beyond
/// queueLimit) and the state and availability are republished on reconnection.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    static constexpr int queueLimit = 10000;
    static constexpr int firstRetryS = 1;
    static constexpr int lastRetryS = 60;

    explicit MqttPublisher(QObject *parent = nullptr);
    /// Publishes "offline" when connected, then disconnects; waits at most a
    /// moment for the network thread.
    ~MqttPublisher() override;

    /// Takes the mqtt values of the settings. A change of any of them starts
    /// a new connection (the old one says "offline" first); publishing off
    /// stops it. Queued events are kept across a change.
    void configure(const StationSettings &settings);

    bool isEnabled() const { return m_connection != nullptr; }
    bool isConnected() const { return m_connected; }
    /// "<prefix>/<station>" as published, after cleaning both parts.
    QString baseTopic() const;
    /// Events waiting for the broker.
    int queuedEvents() const { return int(m_queue.size()); }

    /// A level of a topic made from a setting: '/', '+', '#', a leading '$'
    /// and control characters become '_' (no setting can add a level, a
    /// wildcard or reach the broker's own topics); blank gives the fallback.
    static QString topicPart(const QString &text, const QString &fallback);
    /// The event as published: time (ISO 8601 with offset), event, camera,
    /// red, green, red_reference, green_reference.
    static QByteArray eventJson(const MonitorEvent &event);

public Q_SLOTS:
    void publishEvent(const MonitorEvent &event);
    void publishState(StationState state);
    /// Publishes today's downtime figures retained on <base>/stats; the
    /// newest are kept and published again on every connection.
    void publishStats(const QByteArray &json);

Q_SIGNALS:
    void connectedChanged(bool connected);
    /// A wrong address, a refused login or a certificate that cannot be
    /// verified: once per kind for each configuration, in words for the user.
    /// Retrying goes on quietly.
    void problemOccurred(const QString &message);

private:
    struct Connection;
    enum class Problem { Address, Login, Certificate, CaFile };
    friend struct Connection;

    struct Config
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile;
        QString username;
        QString password;
        QString station;
        QString prefix;
        bool discovery = true;
        friend bool operator==(const Config &, const Config &) = default;
    };

    void start();
    void stop();
    void onConnected(quint64 generation);
    void onDisconnected(quint64 generation, int code);
    void onProblem(quint64 generation, Problem problem, const QString &detail);
    bool send(const QString &topic, const QByteArray &payload, bool retain);
    void sendDiscovery();
    void sendStatsDiscovery(const QString &node, const QJsonObject &device);
    void flushQueue();

    Config m_config;
    std::unique_ptr<Connection> m_connection;
    quint64 m_generation = 0;
    bool m_connected = false;
    bool m_everConnected = false;
    unsigned m_problemsShown = 0;
    StationState m_state = StationState::Stopped;
    std::deque<QByteArray> m_queue;
    qint64 m_dropped = 0;
    QByteArray m_stats;
};
