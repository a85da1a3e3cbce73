#pragma once

#include "qovImagemath/LampColour.h"
#include "monitor/MonitorEvent.h"
#include "jobs/OwnerLink.h"
#include "publishing/AlarmCommand.h"
#include "publishing/MqttCommandLink.h"
#include "publishing/Outbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

class QObject;
struct mosquitto;

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

/// A station's connection to its MQTT broker, on a thread of its own: it
/// takes commands (settings, events, state, figures, picture, lamps),
/// connects and retries with a growing wait, keeps events in the outbox
/// until the broker acknowledges them, and publishes everything retained
/// again on every connection. It reports its status and its troubles to an
/// owner, on the owner's thread, as codes and details for the owner to word.
///
/// The owner makes it, starts it, pushes commands and hands it to finish();
/// the thread then says goodbye and ends by itself.
class MqttSession
{
public:
    static constexpr int queueLimit = 10000;
    static constexpr int firstRetryS = 1;
    static constexpr int lastRetryS = 60;
    /// A broker that acknowledges nothing for this long is taken as gone;
    /// the time the station's own data still waits in its socket, on a slow
    /// line, does not count.
    static constexpr int ackTimeoutS = 10;
    /// The most lamps a station has, and so the lamp topics it may clear.
    static constexpr int maxLamps = 8;

    struct Config
    {
        bool enabled = false;
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile;
        QString username;
        QString password;
        QString station;
        QString prefix;
        bool discovery = true;
        int keepAliveS = 30;
        std::vector<LampColour> lamps; // for discovery
        /// For discovery: the PC a machine of several is watched from; empty
        /// for a station that is its own machine.
        QString stationPc;
        /// The alarm is answered at the station: discovery announces its
        /// sensor on <base>/alarm.
        bool alarmAcknowledge = false;
        /// Take alarm commands from <base>/command, on a clean connection of
        /// their own (MqttCommandLink) while on.
        bool commands = false;
        friend bool operator==(const Config &, const Config &) = default;
    };

    /// Lost: a connection broke. Outbox: events cannot be kept on disk (they
    /// are still sent). Refused: the client library would not take a message
    /// (or the last will) for a topic. Denied: the broker acknowledged a
    /// message with a refusal (MQTT 5, its access list): an event stays in
    /// the outbox. The others keep a connection from being made;
    /// Credentials: the library refused the login's words.
    enum class Problem { None, Lost, Address, Login, Certificate, CaFile, Takeover, Outbox, Credentials, Refused, Denied };
    /// What went wrong, with what the owner needs to say so.
    struct Trouble
    {
        Problem problem = Problem::None;
        QString detail;   // the library's or the system's words
        QString server;   // host:port
        QString caFile;
        QString base;     // the base topic
        QString clientId;
        QString topic;    // Refused, Denied: the topic refused
        friend bool operator==(const Trouble &, const Trouble &) = default;
    };
    struct Status
    {
        bool connected = false;
        QDateTime since;   // of the connection, or of the attempts to make one
        Trouble error;     // of the last failed attempt or the lost connection
        int waiting = 0;   // in the outbox
        qint64 taken = 0;  // events the thread has taken over
        QString outboxError; // why events are not kept on disk; empty while they are
        friend bool operator==(const Status &, const Status &) = default;
    };

    struct Command
    {
        enum class Kind { Configure, Event, State, Stats, Finish, Picture, Lamps, LampStates, Answer, AlarmState, Fault } kind;
        /// Lamps: the lamps, alarmAcknowledge or commands changed alone.
        Config config{};              // Configure, Lamps
        MonitorEvent event{};
        qint64 ticket = 0;            // Event: the owner's number of it, reported back with its seq
        QByteArray answer{};          // Answer: the JSON for <base>/command/result
        QByteArray alarmState{};      // AlarmState: for <base>/alarm; empty clears the topic
        StationState state = StationState::Stopped;
        bool fault = false;           // Fault: the machine's own fault flag, for <base>/fault
        QByteArray stats{};
        QByteArray picture{};
        QStringList lampStates{};
    };

    /// Called on the owner's thread, and only until the session is finished.
    struct Reports
    {
        std::function<void(const Status &)> status;
        std::function<void(bool connected)> connectedChanged;
        /// Once per kind for each configuration; retrying goes on quietly.
        std::function<void(const Trouble &)> problem;
        /// The seq each event was given, by its ticket (0: publishing was
        /// off and the event went nowhere). Optional.
        std::function<void(const std::vector<std::pair<qint64, qint64>> &ticketSeqs)> numbered = {};
        /// A valid command that arrived live on <base>/command. Optional.
        std::function<void(const AlarmCommand &)> command = {};
    };

    /// The outbox in `outboxFolder`, used by one session at a time: a session
    /// still saying goodbye keeps it until it is done.
    MqttSession(QObject *owner, Reports reports, const QString &outboxFolder);
    ~MqttSession();
    MqttSession(const MqttSession &) = delete;
    MqttSession &operator=(const MqttSession &) = delete;

    /// Tests only, before start(): called on the session's thread in every
    /// turn of its loop, between reading the wake-up and taking the commands,
    /// with the time left until the next attempt to connect (zero or less:
    /// none is waited for).
    void setTurnHook(std::function<void(std::chrono::milliseconds untilNextAttempt)> hook);
    void start();
    /// Any thread.
    void push(Command command);
    /// Reports nothing more, says goodbye ("offline" after what was pushed
    /// before) and lets the thread end by itself, at the latest when the
    /// application object goes.
    static void finish(std::shared_ptr<MqttSession> session);

    /// What keeps an outbox folder to one user at a time: a session holds it
    /// from its start until its goodbye is done. Any thread.
    static std::timed_mutex &outboxLock(const QString &folder);
    /// This computer's id (/etc/machine-id), for client ids; reads a file.
    static QByteArray machineId();

private:
    using Clock = std::chrono::steady_clock;
    class Finisher;

    void release();
    void post(std::function<void()> call);

    void run();
    void drainWakeUp();
    void take(std::deque<Command> &commands);
    void reconfigure(const Config &next);
    void addEvents(std::vector<std::pair<qint64, MonitorEvent>> &events);
    void attempt();
    void step();
    void onConnack(int code, bool sessionPresent);
    void onConnected(bool sessionPresent);
    void onPublished(int mid, int reasonCode);
    void onMessage(const QByteArray &payload, bool retained);
    /// Opens or closes the command connection as the settings say.
    void followCommands();
    /// "online", once the command connection listens (or has had its time).
    void sendOnlineWhenListening();
    void ended(int rc, int errnum, const QString &reason);
    /// Sets the next attempt after the retry backoff, which then doubles.
    void waitBeforeNextAttempt(Clock::time_point now);
    void failed(Problem problem, const QString &detail, const QString &topic = {});
    void goodbye(bool offlineSent);
    void dropClient();
    bool send(const QByteArray &topic, const QByteArray &payload, bool retain, qint64 seq = 0, int *sentAs = nullptr);
    void sendDiscovery();
    void sendPicture();
    /// Hands the library the next large message (a discovery config, then
    /// the picture) when no event waits and no other large one is on its way.
    void sendLarge();
    /// The station's own data still waits to leave: in the library or unsent
    /// in the socket.
    bool stillSending() const;
    void warnIfRenamed();
    void sendLampStates(bool all);
    /// <base>/fault, retained.
    void sendFault();
    void reportDropped();
    /// Notes whether the outbox keeps events on disk (an empty error: it does).
    void outboxKept(const QString &error);
    void postStatus();
    QString server() const;

    // Shared with the owner's thread, under m_mutex.
    std::mutex m_mutex;
    std::deque<Command> m_commands;
    /// The way back to the owner's thread, cut when the owner goes.
    OwnerLink<QObject> m_owner;
    bool m_finished = false; // the thread has returned (guarded by the finisher's mutex)

    const Reports m_reports;
    const int m_wakeFd;
    std::thread m_thread;
    std::function<void(std::chrono::milliseconds)> m_turnHook;

    // The session's thread only.
    Outbox m_outbox;
    Config m_config;
    QByteArray m_base;
    QByteArray m_id;
    QByteArray m_machine;
    StationState m_state = StationState::Stopped;
    bool m_fault = false;
    QByteArray m_stats; // today's figures, retained; empty until the first
    // The latest picture, retained; sent again on a new connection until
    // the broker has acknowledged it. Only the newest matters: no outbox.
    QByteArray m_picture;
    quint64 m_pictureSerial = 0; // counts the pictures taken
    bool m_pictureAcknowledged = false;
    int m_pictureMid = 0;
    quint64 m_pictureMidSerial = 0; // the picture m_pictureMid carries
    // Large messages go one at a time, and only while no event waits: the
    // library sends in order, and an event must not wait behind them.
    std::deque<std::pair<QByteArray, QByteArray>> m_discoveryDue; // topic, payload
    int m_largeMid = 0;
    QString m_renamedFrom; // the settings last warned about
    QStringList m_lampStates;
    QStringList m_lampStatesSent; // on this connection
    QByteArray m_alarmState;
    bool m_alarmStateKnown = false; // handed over at least once: published on every connection
    std::set<QString> m_badCommandsLogged; // the kinds of bad command warned about in this configuration
    mosquitto *m_client = nullptr;
    enum class Link { Idle, Connecting, Connected } m_link = Link::Idle;
    int m_connack = -1;
    Clock::time_point m_attemptStarted;
    Clock::time_point m_connectedAt;
    Clock::time_point m_waitingSince; // of the acknowledgement clock, paused while sending
    Clock::time_point m_lastLook;
    Clock::time_point m_nextAttempt;
    Clock::time_point m_finishBy;
    bool m_finishing = false;
    int m_delayS = firstRetryS;
    struct Inflight
    {
        qint64 seq = 0; // 0: not an event
        QByteArray topic;
    };
    std::map<int, Inflight> m_inflight; // by message id
    std::set<qint64> m_denied; // events the broker refused on this connection; they stay in the outbox
    bool m_v5 = true; // until the broker refuses MQTT 5, for this configuration
    MqttCommandLink m_commandLink;
    bool m_onlineDue = false;
    Clock::time_point m_onlineBy;
    bool m_everConnected = false;
    unsigned m_problemsShown = 0;
    bool m_outboxTroubleShown = false; // until the disk keeps events again
    std::deque<Clock::time_point> m_throwOffs;
    std::mt19937 m_random{std::random_device{}()};
    Status m_status;
    Status m_posted;
};
