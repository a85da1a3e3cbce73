#pragma once

#include "monitor/MonitorEvent.h"

#include <QByteArray>
#include <QString>

/// How a station shows at its MQTT broker: the levels of its topics, its
/// client id and the JSON of its events. Pure functions, safe on any thread.
namespace MqttTopics {

/// A level of a topic made from a setting: '/', '+', '#', a leading '$',
/// control characters and Unicode's noncharacters become '_' (one each);
/// blank gives the fallback (cleaned too).
QString topicPart(const QString &text, const QString &fallback);
/// The station's level: the setting cleaned, the host name when blank.
QString station(const QString &setting);
/// "<prefix>/<station>", both cleaned; "lampwatch" for a blank prefix.
QString baseTopic(const QString &prefix, const QString &station);
/// The same for the same base topic on the same machine, at most 23 characters.
QByteArray clientId(const QString &baseTopic, const QByteArray &machineId);
/// The event as published on <base>/event: seq, time (ISO 8601 with
/// offset), event, camera, red, green, red_reference, green_reference.
QByteArray eventJson(const MonitorEvent &event, qint64 seq);

} // namespace MqttTopics
