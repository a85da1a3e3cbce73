// Alarm commands over a real mosquitto broker: taken from <base>/command
// only when the settings say so, answered on <base>/command/result, never
// acted on when retained or unreadable; the alarm's retained state; the
// seq each event was published with, learned back.
#include "publishing/MqttPublisher.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "publishing/MqttSession.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

StationSettings settingsFor(const MqttBroker &broker, const QString &station, bool commands)
{
    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttStation = station;
    s.mqttDiscovery = false;
    s.alarmAcknowledge = true;
    s.mqttCommands = commands;
    return s;
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// An operator's panel: publishes one message at QoS 1 and returns once the
// broker has it, so that what it sends next comes after it.
bool publishAt(const MqttBroker &broker, const QByteArray &topic, const QByteArray &payload, bool retain = false)
{
    mosquitto_lib_init();
    const std::unique_ptr<mosquitto, void (*)(mosquitto *)> client(mosquitto_new(nullptr, true, nullptr),
                                                                   &mosquitto_destroy);
    if (!client || mosquitto_connect(client.get(), "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS)
        return false;
    bool done = false;
    mosquitto_user_data_set(client.get(), &done);
    mosquitto_publish_callback_set(client.get(), [](mosquitto *, void *done, int) { *static_cast<bool *>(done) = true; });
    if (mosquitto_publish(client.get(), nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, retain)
        != MOSQ_ERR_SUCCESS)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        mosquitto_loop(client.get(), 100, 1);
    mosquitto_disconnect(client.get());
    mosquitto_loop(client.get(), 100, 1);
    return done;
}

// The commands a publisher handed up, in order.
struct Received
{
    explicit Received(MqttPublisher &publisher)
    {
        QObject::connect(&publisher, &MqttPublisher::commandReceived, &publisher,
                         [this](const AlarmCommand &command) { commands.push_back(command); });
    }
    std::vector<AlarmCommand> commands;
};

class MqttCommands : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_data.isValid()); }
    QString outbox() const { return m_data.filePath(QStringLiteral("outbox")); }

private:
    QTemporaryDir m_data;
};

} // namespace

TEST_F(MqttCommands, ACommandReachesTheStationAndIsAnswered)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-1";
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-1", true));
    // Subscribed before "online" is published.
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));

    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(),
                          R"({"action":"acknowledge","by":"王工","comment":"换了保险丝","alarm":12,"id":"hmi-1"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    const AlarmCommand command = received.commands.front();
    EXPECT_EQ(command.action, AlarmCommand::Action::Acknowledge);
    EXPECT_EQ(command.by, "王工");
    EXPECT_EQ(command.comment, "换了保险丝");
    EXPECT_EQ(command.alarm, 12);
    EXPECT_EQ(command.id, QJsonValue("hmi-1"));
    publisher.answerCommand(command, true);
    ASSERT_TRUE(waitUntil([&] { return !dashboard.payloads(base + "/command/result").isEmpty(); }, 5s));
    EXPECT_EQ(json(dashboard.last(base + "/command/result")),
              json(R"({"id":"hmi-1","action":"acknowledge","result":"ok"})"));

    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"shelve","minutes":30,"by":"Li"})"));
    ASSERT_TRUE(waitUntil([&] { return received.commands.size() == 2; }, 5s));
    publisher.answerCommand(received.commands.back(), false, "remote shelving is off");
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/command/result").size() == 2; }, 5s));
    EXPECT_EQ(json(dashboard.last(base + "/command/result")),
              json(R"({"action":"shelve","result":"refused","reason":"remote shelving is off"})"))
        << "no id when the command had none";
    for (const MqttSubscriber::Message &m : dashboard.messages()) {
        if (m.topic == base + "/command/result") {
            EXPECT_FALSE(m.retained);
        }
    }
    EXPECT_TRUE(dashboard.payloads(base + "/alarm").isEmpty()) << "no alarm topic before the station tells one";
}

// Whether the station listens, as the broker itself logs it: commands come
// on a connection of their own ("-cmd"), made only with commands on and
// closed when they are turned off; a subscription that an earlier version
// left in the station's kept session is given up.
TEST_F(MqttCommands, WithCommandsOffTheStationIsNotSubscribed)
{
    MqttBroker::Options options;
    options.logSubscriptions = true;
    MqttBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-2";
    const QByteArray id = MqttPublisher::clientId(base, MqttSession::machineId());
    const QString commandId = QString::fromLatin1(id + "-cmd");
    // "<time>: <client id> <qos> <filter>" and "<time>: <client id> <filter>".
    const auto logged = [&](const QString &client, const QString &between) {
        const QRegularExpression line(": " + QRegularExpression::escape(client) + between
                                      + QRegularExpression::escape(base + "/command") + "$");
        return broker.output().split('\n').filter(line).size();
    };
    const auto subscriptions = [&] { return logged(commandId, " 0 "); };
    const auto ownSubscriptions = [&] { return logged(QString::fromLatin1(id), " [0-2] "); };
    const auto ownUnsubscriptions = [&] { return logged(QString::fromLatin1(id), " "); };
    const auto commandConnectionsEnded = [&] {
        const QString client = "Client " + commandId + " ";
        return broker.output().count(client + "disconnected") + broker.output().count(client + "closed its connection");
    };
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    const auto onlines = [&] { return dashboard.payloads(base + "/availability").count("online"); };
    const QByteArray command = R"({"action":"test","by":"Li"})";

    // An earlier version took commands on the station's own connection: the
    // broker keeps that subscription in the station's session.
    {
        mosquitto_lib_init();
        const std::unique_ptr<mosquitto, void (*)(mosquitto *)> old(mosquitto_new(id.constData(), false, nullptr),
                                                                    &mosquitto_destroy);
        ASSERT_EQ(mosquitto_connect(old.get(), "127.0.0.1", broker.port(), 30), MOSQ_ERR_SUCCESS);
        ASSERT_EQ(mosquitto_subscribe(old.get(), nullptr, (base + "/command").toUtf8().constData(), 0), MOSQ_ERR_SUCCESS);
        ASSERT_TRUE(waitUntil([&] {
            mosquitto_loop(old.get(), 10, 1);
            return ownSubscriptions() == 1;
        }, 5s)) << broker.output().toStdString();
        mosquitto_disconnect(old.get());
        mosquitto_loop(old.get(), 100, 1);
    }

    // Off from the start.
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-2", false));
    ASSERT_TRUE(waitUntil([&] { return onlines() == 1; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return ownUnsubscriptions() == 1; }, 5s)) << broker.output().toStdString();
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
    processEventsFor(1s);
    EXPECT_TRUE(received.commands.empty()) << "the kept subscription still delivers";
    EXPECT_EQ(subscriptions(), 0) << broker.output().toStdString();

    // Turned on and off again on the same connection.
    StationSettings s = settingsFor(broker, "cmd-2", true);
    publisher.configure(s);
    ASSERT_TRUE(waitUntil([&] { return subscriptions() == 1; }, 5s)) << broker.output().toStdString();
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
    ASSERT_TRUE(waitUntil([&] { return received.commands.size() == 1; }, 5s));
    s.mqttCommands = false;
    publisher.configure(s);
    ASSERT_TRUE(waitUntil([&] { return commandConnectionsEnded() == 1; }, 5s)) << broker.output().toStdString();
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
    processEventsFor(1s);
    EXPECT_EQ(received.commands.size(), 1u);
    EXPECT_EQ(onlines(), 1) << "one connection throughout";
    EXPECT_EQ(ownSubscriptions(), 1) << "the station's own connection subscribes to nothing";
}

// A broker that queues QoS 0 messages for a kept session (mosquitto's
// queue_qos0_messages, EMQX's default) would hand a command sent while the
// station was away to it when it comes back: minutes later, for an alarm
// that may not even be the one meant. The commands' clean connection gets
// only what is sent while it listens.
TEST_F(MqttCommands, ACommandSentWhileTheStationWasAwayIsNotActedOn)
{
    MqttBroker::Options options;
    options.queueQos0 = true;
    MqttBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-7";
    MqttSubscriber dashboard(broker, base + "/availability");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    {
        MqttPublisher publisher(outbox());
        publisher.configure(settingsFor(broker, "cmd-7", true));
        ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    }
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "offline"));
    // Gone as the broker sees it: a command now is for a station away.
    const QString id = QString::fromLatin1(MqttPublisher::clientId(base, MqttSession::machineId()));
    ASSERT_TRUE(waitUntil([&] { return broker.output().contains("Client " + id + " disconnected"); }, 5s))
        << broker.output().toStdString();
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"while away"})"));

    MqttPublisher restarted(outbox());
    Received received(restarted);
    restarted.configure(settingsFor(broker, "cmd-7", true));
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/availability").count("online") == 2; }, 10s));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"live"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    processEventsFor(300ms);
    ASSERT_EQ(received.commands.size(), 1u);
    EXPECT_EQ(received.commands.front().by, "live");
}

// A command left retained at the broker is delivered on every subscription;
// acting on it would acknowledge or shelve whatever alarm comes next.
TEST_F(MqttCommands, ARetainedCommandIsIgnored)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-3";
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"acknowledge","by":"stale"})", true));
    MqttPublisher publisher(outbox());
    Received received(publisher);
    MqttSubscriber dashboard(broker, base + "/availability");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    publisher.configure(settingsFor(broker, "cmd-3", true));
    // "online" once the station listens for commands.
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    // After the retained one, which comes with the subscription (3.1.1).
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"acknowledge","by":"live"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    processEventsFor(200ms);
    ASSERT_EQ(received.commands.size(), 1u);
    EXPECT_EQ(received.commands.front().by, "live");
}

// Payloads that cannot be taken are warned about once per kind and
// ignored; the station takes the next good one and goes on publishing.
TEST_F(MqttCommands, BadPayloadsAreIgnoredAndPublishingGoesOn)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-4";
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    LogCapture warnings("lampwatch.mqtt");
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-4", true));
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));

    const struct
    {
        QByteArray payload;
        const char *kind;
    } cases[] = {
        {QByteArray("\xff\xfe\x00{", 4), "not_json"},
        {"", "not_json"},
        {R"({"action":"acknowledge","by":")" + QByteArray(5 * 1024, 'x') + R"("})", "too_large"},
        {R"({"action":"shelve","minutes":-1,"by":"Li"})", "wrong_type"},
        {R"({"action":"acknowledge","by":42})", "wrong_type"},
        {R"({"action":"reboot","by":"Li"})", "unknown_action"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases)
            ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), c.payload));
        ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"Li"})"));
        ASSERT_TRUE(waitUntil([&] { return received.commands.size() == std::size_t(round + 1); }, 5s));
    }
    processEventsFor(200ms);
    EXPECT_EQ(received.commands.size(), 2u) << "only the good ones";
    for (const char *kind : {"not_json", "too_large", "wrong_type", "unknown_action"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(warnings.lines().filter(QStringLiteral("(%1,").arg(QLatin1String(kind))).size(), 1)
            << warnings.lines().join('\n').toStdString();
    }

    EXPECT_TRUE(publisher.isConnected());
    publisher.publishState(StationState::Fault);
    EXPECT_TRUE(dashboard.waitFor(base + "/state", "fault"));
    publisher.publishAlarmState("unacknowledged");
    EXPECT_TRUE(dashboard.waitFor(base + "/alarm", "unacknowledged"));
}

// A command names an alarm by the seq of the event that started it: the
// station learns the seq each event went out with.
TEST_F(MqttCommands, TheSeqOfEachPublishedEventIsLearned)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-5";
    MqttSubscriber dashboard(broker, base + "/event");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    StationSettings s = settingsFor(broker, "cmd-5", true);
    s.mqttEnabled = false;
    publisher.configure(s);
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Fault;
    event.time = QDateTime::currentDateTime();
    publisher.publishEvent(event);
    EXPECT_EQ(publisher.lastEventTicket(), 1) << "counted also with publishing off";
    EXPECT_EQ(publisher.seqOf(1), 0);

    s.mqttEnabled = true;
    publisher.configure(s);
    event.kind = MonitorEvent::Kind::Alarm;
    event.detail = QJsonObject{{"cause", "fault"}};
    for (int i = 0; i < 3; ++i)
        publisher.publishEvent(event);
    ASSERT_EQ(publisher.lastEventTicket(), 4);
    ASSERT_TRUE(waitUntil([&] { return publisher.seqOf(4) != 0; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/event").size() == 3; }, 10s));
    const QList<QByteArray> events = dashboard.payloads(base + "/event");
    for (int ticket = 2; ticket <= 4; ++ticket)
        EXPECT_EQ(publisher.seqOf(ticket), json(events[ticket - 2]).value("seq").toInteger()) << "ticket " << ticket;
    EXPECT_EQ(publisher.seqOf(1), 0) << "never published";
    EXPECT_EQ(publisher.seqOf(5), 0) << "not handed over yet";
}

// The alarm's state stays at the broker for a dashboard that comes later,
// and the station tells it again on each new connection, also what it
// became while the broker was away.
TEST_F(MqttCommands, TheAlarmStateIsRetainedAndPublishedAgainAfterABrokerRestart)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-6";
    const QString topic = base + "/alarm";
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    publisher.configure(settingsFor(broker, "cmd-6", false));
    publisher.publishAlarmState("unacknowledged");
    ASSERT_TRUE(dashboard.waitFor(topic, "unacknowledged"));

    // The dashboard subscribes again after the restart and gets the
    // broker's retained copy; what the station sends comes live.
    const auto live = [&] {
        QList<QByteArray> payloads;
        for (const MqttSubscriber::Message &m : dashboard.messages())
            if (m.topic == topic && !m.retained)
                payloads << m.payload;
        return payloads;
    };
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !publisher.isConnected(); }, 10s));
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return live().size() >= 2; }, 20s)) << "published again";
    // (A station that had to try twice to reach the restarting broker says it twice.)
    for (const QByteArray &payload : live())
        EXPECT_EQ(payload, "unacknowledged");

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !publisher.isConnected(); }, 10s));
    publisher.publishAlarmState("acknowledged");
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    ASSERT_TRUE(dashboard.waitFor(topic, "acknowledged", 20000));
    MqttSubscriber newcomer(broker, topic);
    ASSERT_TRUE(newcomer.waitFor(topic, "acknowledged"));
    EXPECT_TRUE(newcomer.messages().last().retained);
}

// A command published retained while the station listens: an MQTT 3.1.1
// broker forwards it live without the flag; with MQTT 5 and
// Retain-As-Published the station sees the flag and ignores it.
TEST_F(MqttCommands, ACommandPublishedRetainedWhileListeningIsIgnored)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-8";
    MqttSubscriber dashboard(broker, base + "/availability");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-8", true));
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"retained"})", true));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"live"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    processEventsFor(300ms);
    ASSERT_EQ(received.commands.size(), 1u);
    EXPECT_EQ(received.commands.front().by, "live");
}

// A broker that speaks MQTT 3.1.1 only refuses MQTT 5: the station speaks
// 3.1.1 to it and publishes and takes commands as before. There a command
// published retained while the station listens is taken, once; one left
// retained before is not.
TEST_F(MqttCommands, ABrokerOf311OnlyIsSpokenToIn311)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    Mqtt311Front front(broker.port());
    ASSERT_NE(front.port(), 0);
    const QString base = "lampwatch/cmd-9";
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"left"})", true));
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    Received received(publisher);
    QStringList problems;
    QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
    StationSettings s = settingsFor(broker, "cmd-9", true);
    s.mqttPort = front.port();
    publisher.configure(s);
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    EXPECT_GE(front.refused(), 1) << "MQTT 5 was tried first";
    EXPECT_GE(front.forwarded(), 2) << "both connections in 3.1.1";

    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"retained"})", true));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"live"})"));
    ASSERT_TRUE(waitUntil([&] { return received.commands.size() == 2; }, 5s));
    processEventsFor(300ms);
    ASSERT_EQ(received.commands.size(), 2u);
    EXPECT_EQ(received.commands[0].by, "retained");
    EXPECT_EQ(received.commands[1].by, "live");

    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Fault;
    event.time = QDateTime::currentDateTime();
    publisher.publishEvent(event);
    EXPECT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/event").size() == 1; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return waitingIn(outbox()) == 0; }, 5s));
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

// The station announces the largest message it takes (MQTT 5): one far
// larger sent to its command topic is never delivered to it, so it never
// has to hold it. A good command after it is taken.
TEST_F(MqttCommands, AHugeCommandIsNeverDelivered)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-10";
    MqttSubscriber dashboard(broker, base + "/availability");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    LogCapture warnings("lampwatch.mqtt");
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-10", true));
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    const QByteArray huge = R"({"action":"test","by":")" + QByteArray(8 * 1024 * 1024, 'x') + R"("})";
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), huge));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), R"({"action":"test","by":"after"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 10s));
    EXPECT_EQ(received.commands.front().by, "after");
    EXPECT_TRUE(warnings.lines().filter("too_large").isEmpty()) << warnings.lines().join('\n').toStdString();
}

// An event the broker's access list refuses is acknowledged with a refusal
// (MQTT 5): it is not delivered, so it stays in the outbox, the user is
// told, and it goes once the broker takes it.
TEST_F(MqttCommands, AnEventTheBrokerRefusesStaysWaitingAndIsTold)
{
    const QString base = "lampwatch/deny-1";
    MqttBroker::Options options;
    options.acl = "topic readwrite #\ntopic deny " + (base + "/event").toUtf8() + "\n";
    MqttBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher(outbox());
    QStringList problems;
    QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
    publisher.configure(settingsFor(broker, "deny-1", false));
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Fault;
    event.time = QDateTime::currentDateTime();
    publisher.publishEvent(event);
    ASSERT_TRUE(waitUntil([&] { return !problems.isEmpty(); }, 10s));
    EXPECT_TRUE(problems.front().contains(base + "/event")) << problems.front().toStdString();
    EXPECT_TRUE(publisher.statusText().contains(base + "/event")) << publisher.statusText().toStdString();
    EXPECT_EQ(waitingIn(outbox()), 1) << "a refused event is not delivered";
    EXPECT_EQ(publisher.queuedEvents(), 1);
    EXPECT_TRUE(dashboard.payloads(base + "/event").isEmpty());

    // The access list put right: the next connection delivers it, and the
    // broker's acknowledgement says it took it.
    broker.stop();
    ASSERT_TRUE(broker.setAcl("topic readwrite #\n"));
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return waitingIn(outbox()) == 0 && publisher.queuedEvents() == 0; }, 20s));
    EXPECT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
}

// A name in a command reaches the log as one line, without the characters
// that would show it reversed.
TEST_F(MqttCommands, ANameInACommandCannotForgeALogLine)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-11";
    MqttSubscriber dashboard(broker, base + "/availability");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    LogCapture log;
    MqttPublisher publisher(outbox());
    Received received(publisher);
    publisher.configure(settingsFor(broker, "cmd-11", true));
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(),
                          R"({"action":"acknowledge","by":"Li\nlampwatch.mqtt: publishing off\u202Eevil","comment":"a\r\nb"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.commands.empty(); }, 5s));
    EXPECT_EQ(received.commands.front().by, "Li lampwatch.mqtt: publishing offevil");
    EXPECT_EQ(received.commands.front().comment, "a  b");
    const QStringList said = log.lines().filter("command on");
    ASSERT_EQ(said.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(said.front().contains('\n'));
    EXPECT_FALSE(said.front().contains(QChar(0x202E)));
}
