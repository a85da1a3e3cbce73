#include "publishing/MqttTopics.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

constexpr int maxTopicPart = 100;

} // namespace

namespace MqttTopics {

QString topicPart(const QString &text, const QString &fallback)
{
    QString part = text.trimmed().left(maxTopicPart);
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.category() == QChar::Other_Control
            || (i == 0 && c == QLatin1Char('$')))
            part[i] = QLatin1Char('_');
    }
    if (part.isEmpty())
        return fallback.isEmpty() ? QStringLiteral("lampwatch") : topicPart(fallback, QStringLiteral("lampwatch"));
    return part;
}

QString station(const QString &setting)
{
    return topicPart(setting, QSysInfo::machineHostName());
}

QString baseTopic(const QString &prefix, const QString &station)
{
    return topicPart(prefix, QStringLiteral("lampwatch")) + QLatin1Char('/') + MqttTopics::station(station);
}

QByteArray clientId(const QString &baseTopic, const QByteArray &machineId)
{
    // 23 characters: the longest id every MQTT 3.1.1 broker must accept.
    return "lampwatch-"
           + QCryptographicHash::hash(machineId + '\n' + baseTopic.toUtf8(), QCryptographicHash::Sha256).toHex().left(13);
}

QByteArray eventJson(const MonitorEvent &event, qint64 seq)
{
    const QDateTime withOffset = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    const QJsonObject json{
        {QStringLiteral("seq"), seq},
        {QStringLiteral("time"), withOffset.toString(Qt::ISODate)},
        {QStringLiteral("event"), eventName(event.kind)},
        {QStringLiteral("camera"), event.camera},
        {QStringLiteral("red"), event.red},
        {QStringLiteral("green"), event.green},
        {QStringLiteral("red_reference"), event.redReference},
        {QStringLiteral("green_reference"), event.greenReference},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace MqttTopics
