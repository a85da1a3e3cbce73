#pragma once

#include "monitor/MonitorEvent.h"
#include "publishing/AlarmCommand.h"
#include "publishing/MqttSession.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

/// Publishes the station's state and events to an MQTT broker, so that one
/// dashboard shows every station:
///   <prefix>/<station>/availability  retained: "online", or "offline" (last will, clean exit)
///   <prefix>/<station>/state         retained: stopped | running | fault | warning | attention | blind | camera_lost
///   <prefix>/<station>/fault         retained: fault | ok, the machine's own fault whatever the state shows
///   <prefix>/<station>/lamp/<n>      retained: on | off | blinking, lamp n of the settings (from 1);
///                                    emptied for lamps that are no longer there
///   <prefix>/<station>/event         QoS 1: one JSON object per event, numbered by `seq`
///   <prefix>/<station>/stats         retained: today's downtime figures (JSON)
///   <prefix>/<station>/picture       retained: the latest picture of a fault, warning or attention call (JPEG)
///   <prefix>/<station>/alarm         retained: none | unacknowledged | acknowledged | shelved, once told
///   <prefix>/<station>/command       taken (with mqtt/commands on, on a clean connection of its own):
///                                    alarm commands, see AlarmCommand
///   <prefix>/<station>/command/result  the answer to each command: {"id","action","result","reason"}
/// and, with discovery on, Home Assistant discovery configs for the station,
/// with one binary sensor per lamp (lit or blinking is on), a camera for
/// the picture and the alarm's sensor and button; the configs of lamps that
/// are no longer there, and of the alarm's entities while off, are emptied.
///
/// Events are delivered at least once: each is written to the outbox folder
/// and synced before it is sent, and leaves it only when the broker has
/// acknowledged it; after a reconnection, a restart of the program or a
/// power cut the unacknowledged ones are sent again in order, under the topic
/// they were raised with; one the broker refuses (MQTT 5) stays waiting and
/// is told. The client id is stable per station (station name and machine
/// id), with a persistent session, so that a restarted station takes over
/// its old connection at the broker. Commands come on a clean connection of
/// their own (MqttCommandLink). MQTT 5 is spoken where the broker does,
/// 3.1.1 otherwise (MqttProtocol).
///
/// The network and the disk are handled on a thread of its own; this object
/// hands work over and learns what happened through queued calls, so nothing
/// here waits, also not when the settings change or the object goes.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    static constexpr int queueLimit = MqttSession::queueLimit;
    static constexpr int firstRetryS = MqttSession::firstRetryS;
    static constexpr int lastRetryS = MqttSession::lastRetryS;
    /// A broker that acknowledges nothing for this long is taken as gone.
    static constexpr int ackTimeoutS = MqttSession::ackTimeoutS;
    /// The most lamps a station has, and so the lamp topics it may clear.
    static constexpr int maxLamps = MqttSession::maxLamps;

    /// The outbox in defaultOutboxFolder().
    explicit MqttPublisher(QObject *parent = nullptr);
    /// The outbox in the given folder (one publisher per folder at a time).
    explicit MqttPublisher(const QString &outboxFolder, QObject *parent = nullptr);
    /// Hands the goodbye ("offline" after what was published before) to the
    /// network thread and returns at once; the thread ends by itself, at the
    /// latest when the application object goes.
    ~MqttPublisher() override;

    /// Takes the mqtt values of the settings. A change of any of them starts
    /// a new connection (the old one says "offline" first); publishing off
    /// stops it and removes the waiting events. Waiting events are kept
    /// across any other change. The lamps judged (the stack light's, the
    /// green and red pair, or none without regions) are announced in
    /// discovery; a change of them alone keeps the connection.
    void configure(const StationSettings &settings);
    /// The same for one machine of a station that watches several: the
    /// station's settings as the machine's parts take them
    /// (MachineList::settingsFor), published under the machine's name, and
    /// a Home Assistant device that names the PC watching it (when the
    /// machine is not named as the PC is).
    void configure(const StationSettings &station, const Machine &machine);
    /// The keep-alive interval of the next connections (default 30 s, at least 5 s).
    void setKeepAlive(int seconds);

    bool isEnabled() const { return m_enabled; }
    bool isConnected() const { return m_status.connected; }
    /// "<prefix>/<station>" as published, after cleaning both parts.
    QString baseTopic() const;
    /// Events waiting for the broker's acknowledgement.
    int queuedEvents() const;
    QString outboxFolder() const { return m_outboxFolder; }
    /// The broker and the outbox in one line for the user: connected,
    /// connecting (since when) or the last error, the waiting events, and
    /// whether they cannot be kept on disk.
    /// Empty with publishing off.
    QString statusText() const;

    /// Counts the events handed to publishEvent(), from 1, also with
    /// publishing off: the ticket of the latest.
    qint64 lastEventTicket() const { return m_tickets; }
    /// The seq the event with this ticket was published with; 0 while the
    /// network thread has not numbered it yet, with publishing off, or for a
    /// ticket older than the last `seqsKept`.
    qint64 seqOf(qint64 ticket) const;
    static constexpr int seqsKept = 256;

    /// A level of a topic made from a setting: '/', '+', '#', a leading '$',
    /// control characters and noncharacters become '_' (no setting can add a
    /// level, a wildcard, reach the broker's own topics or make a topic the
    /// broker refuses); blank gives the fallback.
    static QString topicPart(const QString &text, const QString &fallback);
    /// The event as published: seq, time (ISO 8601 with offset), event,
    /// camera, red, green, red_reference, green_reference, and detail when
    /// the event has any.
    static QByteArray eventJson(const MonitorEvent &event, qint64 seq);
    /// The client id of a station: the same for the same base topic on the
    /// same machine, at most 23 characters.
    static QByteArray clientId(const QString &baseTopic, const QByteArray &machineId);
    /// $XDG_DATA_HOME/lampwatch/outbox: the outbox of a station that is its
    /// own machine.
    static QString defaultOutboxFolder();
    /// The outbox of one machine of several, beside the default one:
    /// lampwatch/outbox-machines/<name>-<hash>. The name is kept to letters,
    /// digits, '-' and '_' (never a path of its own), and the hash of the
    /// whole name keeps apart names that read alike once kept so.
    static QString outboxFolderFor(const QString &machine);

public Q_SLOTS:
    void publishEvent(const MonitorEvent &event);
    void publishState(StationState state);
    /// Publishes today's downtime figures retained on <base>/stats; the
    /// newest are kept and published again on every connection.
    void publishStats(const QByteArray &json);
    /// Publishes a picture retained on <base>/picture: only the newest is
    /// kept, and sent again on a new connection until it is acknowledged.
    void publishPicture(const QByteArray &jpeg);
    /// Publishes each lamp's state ("on", "off" or "blinking", lamp 1 first)
    /// retained on <base>/lamp/<n>, those that changed now and all of them
    /// on every connection.
    void publishLampStates(const QStringList &states);
    /// Publishes the alarm's state ("none", "unacknowledged", "acknowledged"
    /// or "shelved") retained on <base>/alarm, again on every connection;
    /// nothing goes there until this is called. An empty state empties the
    /// topic (the alarm is no longer answered at the station).
    void publishAlarmState(const QString &state);
    /// Answers a command on <base>/command/result, not retained:
    /// {"id":…,"action":…,"result":"ok"|"refused","reason":…}, id only when
    /// the command had one, reason only when given. Only whoever listens
    /// while connected hears it.
    void answerCommand(const AlarmCommand &command, bool ok, const QString &reason = {});

Q_SIGNALS:
    void connectedChanged(bool connected);
    /// statusText() changed.
    void statusChanged(const QString &text);
    /// A wrong address, a refused login, a certificate that cannot be
    /// verified, another station with the same client id, a login or a
    /// topic the client library refuses, or a message the broker refused
    /// (MQTT 5, its access list; the event stays waiting): once per kind
    /// for each configuration, in words for the user. Retrying goes on quietly.
    /// Events that can no longer be kept on disk: once, and again only after
    /// the disk has kept them in between.
    void problemOccurred(const QString &message);
    /// A command that arrived on <base>/command with mqtt/commands on, read
    /// and valid; retained ones and those that cannot be read never come.
    /// The receiver decides, and answers with answerCommand().
    void commandReceived(const AlarmCommand &command);

private:
    /// What a trouble the session hands up reads as: the status line's
    /// words, and the error box's (empty for a lost connection, never shown
    /// in a box).
    struct Words
    {
        QString status;
        QString message;
    };
    static Words wordsFor(const MqttSession::Trouble &trouble);

    void configureAs(const StationSettings &settings, const QString &stationPc);
    void hand(MqttSession::Command command);
    void onStatus(const MqttSession::Status &status);
    void onProblem(const MqttSession::Trouble &trouble);

    const QString m_outboxFolder;
    MqttSession::Config m_config;
    bool m_enabled = false;
    int m_keepAliveS = 30;
    std::shared_ptr<MqttSession> m_session;
    MqttSession::Status m_status;
    qint64 m_handed = 0;
    StationState m_state = StationState::Stopped;
    bool m_fault = false; // from the events: fault raised, not yet cleared or stopped
    bool m_configured = false;
    QByteArray m_stats;
    QByteArray m_picture;
    QStringList m_lampStates;
    QByteArray m_alarmState;
    bool m_alarmStateKnown = false;
    qint64 m_tickets = 0;
    std::map<qint64, qint64> m_seqs; // ticket -> seq, the last seqsKept
};
