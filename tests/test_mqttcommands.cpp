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

// Whether the station is subscribed, as the broker itself logs it: never
// with commands off, and a subscription kept in its session from a run
// with them on, or from before they were turned off, is given up.
TEST_F(MqttCommands, WithCommandsOffTheStationIsNotSubscribed)
{
    MqttBroker::Options options;
    options.logSubscriptions = true;
    MqttBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString base = "lampwatch/cmd-2";
    const QByteArray id = MqttPublisher::clientId(base, MqttSession::machineId());
    // "<time>: <client id> <qos> <filter>" and "<time>: <client id> <filter>".
    const auto logged = [&](const QString &between) {
        const QRegularExpression line(": " + QRegularExpression::escape(QString::fromLatin1(id)) + between
                                      + QRegularExpression::escape(base + "/command") + "$");
        return broker.output().split('\n').filter(line).size();
    };
    const auto subscriptions = [&] { return logged(" 0 "); };
    const auto unsubscriptions = [&] { return logged(" "); };
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    const auto onlines = [&] { return dashboard.payloads(base + "/availability").count("online"); };
    const QByteArray command = R"({"action":"test","by":"Li"})";

    {
        // Off from the start.
        MqttPublisher publisher(outbox());
        Received received(publisher);
        publisher.configure(settingsFor(broker, "cmd-2", false));
        ASSERT_TRUE(waitUntil([&] { return onlines() == 1; }, 10s));
        ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
        processEventsFor(1s);
        EXPECT_TRUE(received.commands.empty());
        EXPECT_EQ(subscriptions(), 0) << broker.output().toStdString();

        // Turned on and off again on the same connection.
        StationSettings s = settingsFor(broker, "cmd-2", true);
        publisher.configure(s);
        ASSERT_TRUE(waitUntil([&] { return subscriptions() == 1; }, 5s)) << broker.output().toStdString();
        ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
        ASSERT_TRUE(waitUntil([&] { return received.commands.size() == 1; }, 5s));
        s.mqttCommands = false;
        publisher.configure(s);
        ASSERT_TRUE(waitUntil([&] { return unsubscriptions() >= 1; }, 5s)) << broker.output().toStdString();
        ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
        processEventsFor(1s);
        EXPECT_EQ(received.commands.size(), 1u);
        EXPECT_EQ(onlines(), 1) << "one connection throughout";

        // On when the program ends: the broker keeps the subscription in
        // the station's session.
        s.mqttCommands = true;
        publisher.configure(s);
        ASSERT_TRUE(waitUntil([&] { return subscriptions() == 2; }, 5s));
    }
    const int before = unsubscriptions();
    MqttPublisher restarted(outbox());
    Received received(restarted);
    restarted.configure(settingsFor(broker, "cmd-2", false));
    ASSERT_TRUE(waitUntil([&] { return onlines() == 2; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return unsubscriptions() == before + 1; }, 5s)) << broker.output().toStdString();
    ASSERT_TRUE(publishAt(broker, (base + "/command").toUtf8(), command));
    processEventsFor(1s);
    EXPECT_TRUE(received.commands.empty()) << "the kept subscription still delivers";
    EXPECT_EQ(subscriptions(), 2);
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
    publisher.configure(settingsFor(broker, "cmd-3", true));
    ASSERT_TRUE(waitUntil([&] { return publisher.isConnected(); }, 10s));
    // After the retained one, which comes with the subscription.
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
