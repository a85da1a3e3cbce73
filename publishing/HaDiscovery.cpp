/*
 * Builds the topics and JSON configs that describe a station to Home Assistant. configs() derives
 * the node id and the device object once and passes them to the builders for states, statistics,
 * picture, lamps and alarm, then joins their messages in that order. An entity that is not wanted
 * still gets a message, with an empty payload, so the list covers the same topics whichever lamps
 * and options are on. configTopics() relies on that to list what may need removing. The templates
 * and payload words here must match what the station publishes under the same base.
 */
#include "publishing/HaDiscovery.h"

#include "monitor/StackLamp.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

QString entityId(const QString &node)
{
    // The stem of the device identifier and of each unique_id. Home Assistant recognises entities
    // by these, so another prefix would make them appear as new ones.
    return QStringLiteral("lampwatch_") + node;
}

// What every entity of the station shares: unavailable while it is offline.
QJsonObject common(const QString &base, const QString &stateTopic, const QJsonObject &device)
{
    // The callers add their own keys to this object. The topics all hang below the same base, and
    // one availability topic serves every entity built from here.
    return {
        {QStringLiteral("state_topic"), stateTopic},
        {QStringLiteral("availability_topic"), base + QStringLiteral("/availability")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), device},
    };
}

HaDiscovery::Message message(const QString &topic, const QJsonObject &config)
{
    // QJsonObject keeps its keys sorted, so equal configs give equal bytes whatever order the keys
    // were inserted in.
    return {topic.toUtf8(), QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

QString lampTopic(const QString &node, int n)
{
    // Lamps count from 1. Announcing and removing a lamp both take the topic from here, so they
    // cannot drift apart.
    return QStringLiteral("homeassistant/binary_sensor/%1/lamp_%2/config").arg(node).arg(n);
}

} // namespace

namespace HaDiscovery {

QString nodeId(const QString &station)
{
    QString node;
    bool replaced = false;
    for (const QChar c : station) {
        // isLetterOrNumber() also accepts letters such as "ü", so the limit to ASCII has to be
        // tested separately.
        const bool plain = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-'));
        node += plain ? c : QLatin1Char('_');
        replaced = replaced || !plain;
    }
    if (replaced)
        node += QLatin1Char('_')
                + QString::fromLatin1(QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return node;
}

QJsonObject device(const QString &station, const QString &node, const QString &stationPc)
{
    // The identifier is what joins the separate entities into one device, so each config has to
    // carry the same one.
    return {
        {QStringLiteral("identifiers"), QJsonArray{entityId(node)}},
        {QStringLiteral("name"), station},
        {QStringLiteral("manufacturer"), QStringLiteral("lampwatch")},
        {QStringLiteral("model"), stationPc.isEmpty() ? QStringLiteral("lampwatch station")
                                                      : QStringLiteral("lampwatch station on %1").arg(stationPc)},
    };
}

std::vector<Message> stateConfigs(const QString &base, const QString &node, const QJsonObject &device)
{
    const QString id = entityId(node);
    // Serves the camera and the state below, which both read the one state topic; each works on
    // its own copy.
    const QJsonObject shared = common(base, base + QStringLiteral("/state"), device);
    // The fault from a topic of its own: a covered lens or a lost camera,
    // which the state shows above a fault, never hides it.
    QJsonObject fault = common(base, base + QStringLiteral("/fault"), device);
    fault.insert(QStringLiteral("name"), QStringLiteral("Fault"));
    fault.insert(QStringLiteral("unique_id"), id + QStringLiteral("_fault"));
    fault.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    // These words are compared with the payload on the fault topic as it arrives, as this entity
    // has no template.
    fault.insert(QStringLiteral("payload_on"), QStringLiteral("fault"));
    fault.insert(QStringLiteral("payload_off"), QStringLiteral("ok"));
    // The camera cannot be trusted: its picture is blind, or it is gone.
    QJsonObject camera = shared;
    camera.insert(QStringLiteral("name"), QStringLiteral("Camera"));
    camera.insert(QStringLiteral("unique_id"), id + QStringLiteral("_camera"));
    camera.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    // This word and the "ok" below are what the template yields, not what the station sends:
    // "blind" becomes "problem", while "fault" becomes "ok", since the camera still sees.
    camera.insert(QStringLiteral("payload_on"), QStringLiteral("problem"));
    camera.insert(QStringLiteral("value_template"),
                  QStringLiteral("{{ 'problem' if value in ['blind', 'camera_lost'] else 'ok' }}"));
    camera.insert(QStringLiteral("payload_off"), QStringLiteral("ok"));
    QJsonObject state = shared;
    state.insert(QStringLiteral("name"), QStringLiteral("State"));
    state.insert(QStringLiteral("unique_id"), id + QStringLiteral("_state"));
    state.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
    // An enum sensor accepts only the values listed, so a new state published by the station has
    // to be added here as well.
    state.insert(QStringLiteral("options"),
                 QJsonArray{QStringLiteral("stopped"), QStringLiteral("running"), QStringLiteral("fault"),
                            QStringLiteral("warning"), QStringLiteral("attention"), QStringLiteral("blind"),
                            QStringLiteral("camera_lost")});
    return {message(QStringLiteral("homeassistant/binary_sensor/%1/fault/config").arg(node), fault),
            message(QStringLiteral("homeassistant/binary_sensor/%1/camera/config").arg(node), camera),
            message(QStringLiteral("homeassistant/sensor/%1/state/config").arg(node), state)};
}

std::vector<Message> statsConfigs(const QString &base, const QString &node, const QJsonObject &device)
{
    const QString id = entityId(node);
    // Both sensors listen to the same JSON document, and each template picks its own field out of
    // it.
    const QJsonObject shared = common(base, base + QStringLiteral("/stats"), device);
    QJsonObject availability = shared;
    availability.insert(QStringLiteral("name"), QStringLiteral("Availability today"));
    availability.insert(QStringLiteral("unique_id"), id + QStringLiteral("_availability_today"));
    // The template scales the published fraction to fit this unit: 0.98761 is shown as 98.76.
    availability.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
    availability.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    // "None" is Home Assistant's word for unknown: a day without monitoring.
    availability.insert(QStringLiteral("value_template"),
                        QStringLiteral("{{ (value_json.availability * 100) | round(2) "
                                       "if value_json.availability is not none else 'None' }}"));
    QJsonObject faults = shared;
    faults.insert(QStringLiteral("name"), QStringLiteral("Faults today"));
    faults.insert(QStringLiteral("unique_id"), id + QStringLiteral("_faults_today"));
    // With this class Home Assistant takes a fall of the value as the start of a new count, not as
    // a negative change, which suits a figure that starts afresh each day.
    faults.insert(QStringLiteral("state_class"), QStringLiteral("total_increasing"));
    faults.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.faults }}"));
    return {message(QStringLiteral("homeassistant/sensor/%1/availability_today/config").arg(node), availability),
            message(QStringLiteral("homeassistant/sensor/%1/faults_today/config").arg(node), faults)};
}

Message pictureConfig(const QString &base, const QString &node, const QJsonObject &device)
{
    // Written out instead of taken from common(), because an MQTT camera names its source "topic"
    // and has no "state_topic".
    const QJsonObject camera{
        {QStringLiteral("name"), QStringLiteral("Fault picture")},
        {QStringLiteral("unique_id"), entityId(node) + QStringLiteral("_picture")},
        {QStringLiteral("topic"), base + QStringLiteral("/picture")},
        {QStringLiteral("availability_topic"), base + QStringLiteral("/availability")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), device},
    };
    return message(QStringLiteral("homeassistant/camera/%1/picture/config").arg(node), camera);
}

std::vector<Message> lampConfigs(const QString &base, const QString &node, const QJsonObject &device,
                                 const std::vector<LampColour> &lamps, int maxLamps)
{
    std::vector<Message> configs;
    const QString id = entityId(node);
    // Lamps beyond the limit are not announced. With three lamps and a limit of five, lamps 1 to 3
    // get a config and the topics of 4 and 5 are emptied.
    const int count = std::min(int(lamps.size()), maxLamps);
    for (int n = 1; n <= count; ++n) {
        QJsonObject lamp = common(base, base + QStringLiteral("/lamp/%1").arg(n), device);
        // The number shown starts at 1 and the vector at 0. The colour is the fixed English name,
        // not the translated label.
        lamp.insert(QStringLiteral("name"), QStringLiteral("Lamp %1 (%2)").arg(n).arg(colourName(lamps[std::size_t(n - 1)])));
        lamp.insert(QStringLiteral("unique_id"), id + QStringLiteral("_lamp_%1").arg(n));
        // Compared with the result of the template below, so a raw "blinking" has already become
        // "on" by then.
        lamp.insert(QStringLiteral("payload_on"), QStringLiteral("on"));
        lamp.insert(QStringLiteral("payload_off"), QStringLiteral("off"));
        // A blinking lamp is lit for the dashboard; an emptied topic
        // (monitoring has not judged the lamp yet) is unknown.
        lamp.insert(QStringLiteral("value_template"),
                    QStringLiteral("{{ 'on' if value in ('on', 'blinking') else ('off' if value == 'off' else 'None') }}"));
        configs.push_back(message(lampTopic(node, n), lamp));
    }
    // Fewer lamps than an earlier run or marking announced: the dashboard
    // drops the sensors whose config is emptied.
    for (int n = count + 1; n <= maxLamps; ++n)
        configs.push_back({lampTopic(node, n).toUtf8(), {}});
    return configs;
}

std::vector<Message> alarmConfigs(const QString &base, const QString &node, const QJsonObject &device, bool alarm,
                                  bool commands)
{
    const QString id = entityId(node);
    // Both topics are made before the branches because an entity that is off needs its topic too,
    // to be emptied.
    const QString sensorTopic = QStringLiteral("homeassistant/sensor/%1/alarm/config").arg(node);
    const QString buttonTopic = QStringLiteral("homeassistant/button/%1/acknowledge/config").arg(node);
    std::vector<Message> configs;
    if (alarm) {
        QJsonObject sensor = common(base, base + QStringLiteral("/alarm"), device);
        sensor.insert(QStringLiteral("name"), QStringLiteral("Alarm"));
        sensor.insert(QStringLiteral("unique_id"), id + QStringLiteral("_alarm"));
        sensor.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
        // The alarm topic may carry only these words, for the same reason as the options of the
        // state sensor.
        sensor.insert(QStringLiteral("options"), QJsonArray{QStringLiteral("none"), QStringLiteral("unacknowledged"),
                                                            QStringLiteral("acknowledged"), QStringLiteral("shelved")});
        configs.push_back(message(sensorTopic, sensor));
    } else {
        configs.push_back({sensorTopic.toUtf8(), {}});
    }
    // The button depends on both flags: with commands on but alarms off it is removed, as there is
    // no alarm entity for it to go with.
    if (alarm && commands) {
        // A button has no state to read, so common() does not fit here either. The payload it
        // sends is one that AlarmCommand::parse() accepts; it names no particular alarm.
        const QJsonObject button{
            {QStringLiteral("name"), QStringLiteral("Acknowledge")},
            {QStringLiteral("unique_id"), id + QStringLiteral("_acknowledge")},
            {QStringLiteral("command_topic"), base + QStringLiteral("/command")},
            {QStringLiteral("payload_press"), QStringLiteral(R"({"action":"acknowledge","by":"Home Assistant"})")},
            {QStringLiteral("availability_topic"), base + QStringLiteral("/availability")},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("device"), device},
        };
        configs.push_back(message(buttonTopic, button));
    } else {
        configs.push_back({buttonTopic.toUtf8(), {}});
    }
    return configs;
}

std::vector<Message> configs(const QString &base, const QString &station, const std::vector<LampColour> &lamps,
                             int maxLamps, const QString &stationPc, bool alarm, bool commands)
{
    // Everything below uses this one id, so the topics, the unique ids and the device identifier
    // agree.
    const QString node = nodeId(station);
    const QJsonObject owner = device(station, node, stationPc);
    std::vector<Message> all = stateConfigs(base, node, owner);
    // The returned vector lives until the loop ends, so its messages can be moved out instead of
    // copied.
    for (Message &m : statsConfigs(base, node, owner))
        all.push_back(std::move(m));
    // What the camera saw with the latest fault, warning or attention call.
    all.push_back(pictureConfig(base, node, owner));
    for (Message &m : lampConfigs(base, node, owner, lamps, maxLamps))
        all.push_back(std::move(m));
    for (Message &m : alarmConfigs(base, node, owner, alarm, commands))
        all.push_back(std::move(m));
    return all;
}

QList<QByteArray> configTopics(const QString &base, int maxLamps)
{
    // The station's level is what follows the prefix, which holds no '/'.
    QList<QByteArray> topics;
    // Only the topics are used, so no lamps are passed and the alarm flags stay off: those
    // entities still come back, with empty payloads. A base of "plant/Press" gives the station
    // "Press", and a limit of five lamps gives 13 topics. They match the announced ones only while
    // configs() is given that same station level.
    for (const Message &m : configs(base, base.section(QLatin1Char('/'), 1), {}, maxLamps))
        topics << m.topic;
    return topics;
}

} // namespace HaDiscovery
