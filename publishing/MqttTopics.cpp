#include "publishing/MqttTopics.h"

#include "monitor/CameraAddress.h"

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
    QString kept = text.trimmed().left(maxTopicPart);
    if (kept.size() == maxTopicPart && kept.back().isHighSurrogate())
        kept.chop(1); // not half a character
    QString part;
    part.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const qsizetype first = i;
        char32_t code = kept.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < kept.size() && kept.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(kept.at(i), kept.at(i + 1)), ++i;
        // A noncharacter or a lone surrogate is no valid UTF-8 for a broker:
        // the client library refuses every topic holding one.
        const bool forbidden = code == '/' || code == '+' || code == '#' || (part.isEmpty() && code == '$')
                               || QChar::category(code) == QChar::Other_Control || QChar::isNonCharacter(code)
                               || QChar::isSurrogate(code);
        if (forbidden)
            part += QLatin1Char('_');
        else
            part += QStringView(kept).sliced(first, i - first + 1);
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
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace MqttTopics
