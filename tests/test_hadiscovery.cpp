// Home Assistant's discovery configs of a station, as built before any
// broker sees them; test_mqtt.cpp checks that they reach the broker retained.
#include "publishing/HaDiscovery.h"
#include "monitor/StackLamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QByteArray payloadOf(const std::vector<HaDiscovery::Message> &configs, const QString &topic)
{
    for (const HaDiscovery::Message &config : configs)
        if (config.topic == topic.toUtf8())
            return config.payload;
    return {};
}

} // namespace

TEST(HaDiscovery, AStationIsOneDeviceWithEachEntityOnItsTopic)
{
    const QString base = "plant/line-07";
    const std::vector<LampColour> lamps{LampColour::Red, LampColour::Amber, LampColour::Green};
    const std::vector<HaDiscovery::Message> configs = HaDiscovery::configs(base, "line-07", lamps, 8);

    QStringList topics;
    for (const HaDiscovery::Message &config : configs)
        topics << QString::fromUtf8(config.topic);
    QStringList expected{"homeassistant/binary_sensor/line-07/fault/config",
                         "homeassistant/binary_sensor/line-07/camera/config",
                         "homeassistant/sensor/line-07/state/config",
                         "homeassistant/sensor/line-07/availability_today/config",
                         "homeassistant/sensor/line-07/faults_today/config",
                         "homeassistant/camera/line-07/picture/config"};
    for (int n = 1; n <= 8; ++n)
        expected << QStringLiteral("homeassistant/binary_sensor/line-07/lamp_%1/config").arg(n);
    // Alarms are not answered at the station: their entities are removed.
    const QStringList alarmTopics{"homeassistant/sensor/line-07/alarm/config",
                                  "homeassistant/button/line-07/acknowledge/config"};
    EXPECT_EQ(topics, expected + alarmTopics);
    for (const QString &topic : alarmTopics)
        EXPECT_TRUE(payloadOf(configs, topic).isEmpty()) << topic.toStdString();

    const QJsonObject device = json(payloadOf(configs, expected.first())).value("device").toObject();
    EXPECT_EQ(device.value("name").toString(), "line-07");
    EXPECT_EQ(device.value("identifiers").toArray(), QJsonArray{"lampwatch_line-07"});
    QSet<QString> ids;
    for (qsizetype i = 0; i < expected.size() - 5; ++i) {
        SCOPED_TRACE(expected[i].toStdString());
        const QJsonObject config = json(payloadOf(configs, expected[i]));
        EXPECT_EQ(config.value("device").toObject(), device) << "one device per station";
        EXPECT_EQ(config.value("availability_topic").toString(), base + "/availability");
        EXPECT_EQ(config.value("payload_available").toString(), "online");
        EXPECT_EQ(config.value("payload_not_available").toString(), "offline");
        EXPECT_TRUE(config.value("unique_id").toString().startsWith("lampwatch_line-07_"));
        ids.insert(config.value("unique_id").toString());
    }
    EXPECT_EQ(ids.size(), expected.size() - 5);
    for (int n = 4; n <= 8; ++n)
        EXPECT_TRUE(payloadOf(configs, expected[5 + n]).isEmpty()) << "lamp " << n << " is removed";

    const struct
    {
        const char *entity;
        const char *key;
        QJsonValue value;
    } fields[] = {
        {"binary_sensor/line-07/fault", "name", "Fault"},
        // The fault from its own topic: a blind or lost camera shows in the
        // state above it and must not hide it.
        {"binary_sensor/line-07/fault", "state_topic", base + "/fault"},
        {"binary_sensor/line-07/fault", "device_class", "problem"},
        {"binary_sensor/line-07/fault", "value_template", QJsonValue::Undefined},
        {"binary_sensor/line-07/fault", "payload_on", "fault"},
        {"binary_sensor/line-07/fault", "payload_off", "ok"},
        {"binary_sensor/line-07/camera", "name", "Camera"},
        {"binary_sensor/line-07/camera", "state_topic", base + "/state"},
        {"binary_sensor/line-07/camera", "device_class", "problem"},
        {"binary_sensor/line-07/camera", "value_template",
         "{{ 'problem' if value in ['blind', 'camera_lost'] else 'ok' }}"},
        {"binary_sensor/line-07/camera", "payload_on", "problem"},
        {"sensor/line-07/state", "name", "State"},
        {"sensor/line-07/state", "state_topic", base + "/state"},
        {"sensor/line-07/state", "device_class", "enum"},
        {"sensor/line-07/state", "options",
         QJsonArray{"stopped", "running", "fault", "warning", "attention", "blind", "camera_lost"}},
        {"sensor/line-07/availability_today", "state_topic", base + "/stats"},
        {"sensor/line-07/availability_today", "unit_of_measurement", "%"},
        {"sensor/line-07/availability_today", "state_class", "measurement"},
        {"sensor/line-07/availability_today", "value_template",
         "{{ (value_json.availability * 100) | round(2) if value_json.availability is not none else 'None' }}"},
        {"sensor/line-07/faults_today", "state_topic", base + "/stats"},
        {"sensor/line-07/faults_today", "state_class", "total_increasing"},
        {"sensor/line-07/faults_today", "value_template", "{{ value_json.faults }}"},
        {"camera/line-07/picture", "name", "Fault picture"},
        {"camera/line-07/picture", "topic", base + "/picture"},
        {"binary_sensor/line-07/lamp_1", "name", "Lamp 1 (red)"},
        {"binary_sensor/line-07/lamp_2", "name", "Lamp 2 (amber)"},
        {"binary_sensor/line-07/lamp_3", "name", "Lamp 3 (green)"},
        {"binary_sensor/line-07/lamp_3", "state_topic", base + "/lamp/3"},
        {"binary_sensor/line-07/lamp_3", "payload_on", "on"},
        {"binary_sensor/line-07/lamp_3", "payload_off", "off"},
        {"binary_sensor/line-07/lamp_3", "value_template",
         "{{ 'on' if value in ('on', 'blinking') else ('off' if value == 'off' else 'None') }}"},
    };
    for (const auto &f : fields) {
        const QJsonObject config = json(payloadOf(configs, QStringLiteral("homeassistant/%1/config").arg(f.entity)));
        EXPECT_EQ(config.value(f.key), f.value) << f.entity << " " << f.key;
    }
}

TEST(HaDiscovery, EveryLampUpToTheMostIsAnnouncedOrRemoved)
{
    const struct
    {
        int lamps;
        int announced;
    } cases[] = {{0, 0}, {2, 2}, {8, 8}, {9, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lamps);
        const std::vector<LampColour> lamps(std::size_t(c.lamps), LampColour::Blue);
        const auto configs = HaDiscovery::lampConfigs("lampwatch/s", "s", HaDiscovery::device("s", "s"), lamps, 8);
        ASSERT_EQ(configs.size(), 8u);
        for (int n = 1; n <= 8; ++n) {
            EXPECT_EQ(configs[std::size_t(n - 1)].topic, QStringLiteral("homeassistant/binary_sensor/s/lamp_%1/config").arg(n).toUtf8());
            EXPECT_EQ(configs[std::size_t(n - 1)].payload.isEmpty(), n > c.announced) << "lamp " << n;
        }
    }
}

TEST(HaDiscovery, NodeIdsHoldOnlyWhatHomeAssistantAllowsAndKeepStationsApart)
{
    const QRegularExpression allowed("^[A-Za-z0-9_-]+$");
    const struct
    {
        QString station;
        QString node; // empty: replaced characters, checked below
    } cases[] = {{"line-07", "line-07"}, {"Line_7", "Line_7"}, {"车间 1", {}}, {"车间 2", {}},
                 {"hall.2", {}},         {"hall:2", {}},      {"hall_2", "hall_2"}};
    QSet<QString> nodes;
    for (const auto &c : cases) {
        const QString node = HaDiscovery::nodeId(c.station);
        EXPECT_TRUE(allowed.match(node).hasMatch()) << node.toStdString();
        if (!c.node.isEmpty()) {
            EXPECT_EQ(node, c.node);
        }
        nodes.insert(node);
        const auto configs = HaDiscovery::configs("lampwatch/" + c.station, c.station, {}, 8);
        EXPECT_EQ(json(configs.front().payload).value("unique_id").toString(), "lampwatch_" + node + "_fault");
        EXPECT_EQ(json(configs.front().payload).value("device").toObject().value("name").toString(), c.station)
            << "the device keeps the station's own name";
    }
    EXPECT_EQ(nodes.size(), qsizetype(std::size(cases))) << "no two stations share a node";
}

// A station that is its own machine announces its device as it always did;
// a machine of several names the PC watching it, and nothing else differs.
TEST(HaDiscovery, AMachineOfSeveralNamesThePcWatchingIt)
{
    const std::vector<LampColour> lamps{LampColour::Green, LampColour::Red};
    const auto own = HaDiscovery::configs("lampwatch/line-1", "line-1", lamps, 8);
    EXPECT_EQ(json(own.front().payload).value("device").toObject(),
              json(R"({"identifiers":["lampwatch_line-1"],"manufacturer":"lampwatch","model":"lampwatch station","name":"line-1"})"));
    const auto machine = HaDiscovery::configs("lampwatch/line-1", "line-1", lamps, 8, "pc-7");
    ASSERT_EQ(machine.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE(own[i].topic.toStdString());
        EXPECT_EQ(machine[i].topic, own[i].topic);
        if (own[i].payload.isEmpty()) {
            EXPECT_TRUE(machine[i].payload.isEmpty());
            continue;
        }
        QJsonObject config = json(machine[i].payload);
        QJsonObject device = config.value("device").toObject();
        EXPECT_EQ(device.value("model").toString(), "lampwatch station on pc-7");
        device.insert("model", "lampwatch station");
        config.insert("device", device);
        EXPECT_EQ(config, json(own[i].payload));
    }
    QList<QByteArray> topics;
    for (const HaDiscovery::Message &m : own)
        topics << m.topic;
    EXPECT_EQ(HaDiscovery::configTopics("lampwatch/line-1", 8), topics) << "every config a station may leave";
}

// The alarm's sensor with alarms answered at the station, and the button
// that acknowledges from the dashboard only when commands are taken too;
// each one that is off is emptied, so that one announced before goes.
TEST(HaDiscovery, TheAlarmIsASensorAndAcknowledgingAButtonOnlyWithTheirSettings)
{
    const QString base = "lampwatch/line-3";
    const QString sensorTopic = "homeassistant/sensor/line-3/alarm/config";
    const QString buttonTopic = "homeassistant/button/line-3/acknowledge/config";
    const struct
    {
        bool alarm;
        bool commands;
        bool sensor;
        bool button;
    } cases[] = {{false, false, false, false}, {false, true, false, false}, {true, false, true, false}, {true, true, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "alarm " << c.alarm << ", commands " << c.commands);
        const auto configs = HaDiscovery::configs(base, "line-3", {}, 8, {}, c.alarm, c.commands);
        const QByteArray sensorPayload = payloadOf(configs, sensorTopic);
        const QByteArray buttonPayload = payloadOf(configs, buttonTopic);
        ASSERT_EQ(!sensorPayload.isEmpty(), c.sensor);
        ASSERT_EQ(!buttonPayload.isEmpty(), c.button);
        const QJsonObject device = json(configs.front().payload).value("device").toObject();
        if (c.sensor) {
            const QJsonObject sensor = json(sensorPayload);
            EXPECT_EQ(sensor.value("name").toString(), "Alarm");
            EXPECT_EQ(sensor.value("state_topic").toString(), base + "/alarm");
            EXPECT_EQ(sensor.value("device_class").toString(), "enum");
            EXPECT_EQ(sensor.value("options").toArray(), QJsonArray({"none", "unacknowledged", "acknowledged", "shelved"}));
            EXPECT_EQ(sensor.value("unique_id").toString(), "lampwatch_line-3_alarm");
            EXPECT_EQ(sensor.value("availability_topic").toString(), base + "/availability");
            EXPECT_EQ(sensor.value("device").toObject(), device);
        }
        if (c.button) {
            const QJsonObject button = json(buttonPayload);
            EXPECT_EQ(button.value("name").toString(), "Acknowledge");
            EXPECT_EQ(button.value("command_topic").toString(), base + "/command");
            EXPECT_EQ(json(button.value("payload_press").toString().toUtf8()),
                      json(R"({"action":"acknowledge","by":"Home Assistant"})"));
            EXPECT_EQ(button.value("unique_id").toString(), "lampwatch_line-3_acknowledge");
            EXPECT_EQ(button.value("availability_topic").toString(), base + "/availability");
            EXPECT_EQ(button.value("device").toObject(), device);
        }
    }
    EXPECT_TRUE(HaDiscovery::configTopics(base, 8).contains(sensorTopic.toUtf8()));
    EXPECT_TRUE(HaDiscovery::configTopics(base, 8).contains(buttonTopic.toUtf8()));
}
