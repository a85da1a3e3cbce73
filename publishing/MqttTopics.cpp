/*
 * Turns a station's settings and events into the names and JSON its broker sees; the base topic
 * comes first, as the client id is hashed from it.
 */
#include "publishing/MqttTopics.h"

#include "monitor/CameraAddress.h"
#include "settings/TopicLevel.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace MqttTopics {

QString topicPart(const QString &text, const QString &fallback)
{
    return TopicLevel::of(text, fallback);
}

QString station(const QString &setting)
{
    return topicPart(setting, QSysInfo::machineHostName());
}

QString baseTopic(const QString &prefix, const QString &station)
{
    // The qualified call is needed because the parameter hides the function.
    return topicPart(prefix, QStringLiteral("lampwatch")) + QLatin1Char('/') + MqttTopics::station(station);
}

// Ten characters of prefix plus 13 hex digits make 23; hashing the base topic in keeps two
// stations on one machine apart.
QByteArray clientId(const QString &baseTopic, const QByteArray &machineId)
{
    // 23 characters: the longest id every MQTT 3.1.1 broker must accept.
    return "lampwatch-"
           + QCryptographicHash::hash(machineId + '\n' + baseTopic.toUtf8(), QCryptographicHash::Sha256).toHex().left(13);
}

QByteArray eventJson(const MonitorEvent &event, qint64 seq)
{
    // Qt::ISODate writes no offset for a plain local time.
    const QDateTime withOffset = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    QJsonObject json{
        {QStringLiteral("seq"), seq},
        {QStringLiteral("time"), withOffset.toString(Qt::ISODate)},
        {QStringLiteral("event"), eventName(event.kind)},
        {QStringLiteral("camera"), CameraAddress::masked(event.camera)},
        {QStringLiteral("red"), event.red},
        {QStringLiteral("green"), event.green},
        {QStringLiteral("red_reference"), event.redReference},
        {QStringLiteral("green_reference"), event.greenReference},
    };
    if (!event.detail.isEmpty())
        json.insert(QStringLiteral("detail"), event.detail);
    // Must stay compact: Outbox stores a payload as one line, and a line break would cut it.
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace MqttTopics
