#pragma once

#include "qovImagemath/LampColour.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

/// Home Assistant's MQTT discovery of a station: the retained configs that
/// make it a device with a "Fault" binary sensor and a "State" sensor, two
/// sensors of today's figures, the fault picture as a camera, a binary
/// sensor per lamp and, when alarms are answered at the station, an "Alarm"
/// sensor and an "Acknowledge" button, all unavailable while the station is
/// offline. Pure
/// functions: they build topics and payloads; publishing them (retained) is
/// the caller's.
namespace HaDiscovery {

/// One config: its topic and its JSON; an empty payload removes the entity.
struct Message
{
    QByteArray topic;
    QByteArray payload;
    friend bool operator==(const Message &, const Message &) = default;
};

/// The station's node id: only [a-zA-Z0-9_-]; where other characters were
/// replaced, a short hash of the name keeps two such stations apart.
QString nodeId(const QString &station);
/// The device every entity of the station belongs to, named after it. For
/// one machine of several, `stationPc` names the PC that watches it, in the
/// model Home Assistant shows on the device's page; empty leaves it out.
QJsonObject device(const QString &station, const QString &node, const QString &stationPc = {});

/// "Fault" (on while in fault) and "State" (one of the states), on <base>/state.
std::vector<Message> stateConfigs(const QString &base, const QString &node, const QJsonObject &device);
/// "Availability today" (%) and "Faults today", from the JSON on <base>/stats.
std::vector<Message> statsConfigs(const QString &base, const QString &node, const QJsonObject &device);
/// "Fault picture", a camera showing the JPEG on <base>/picture.
Message pictureConfig(const QString &base, const QString &node, const QJsonObject &device);
/// "Lamp n (colour)" for each lamp (at most `maxLamps`), on while the lamp on
/// <base>/lamp/n is lit or blinking; then an emptied config for every
/// further lamp up to `maxLamps`, so that lamps announced before are removed.
std::vector<Message> lampConfigs(const QString &base, const QString &node, const QJsonObject &device,
                                 const std::vector<LampColour> &lamps, int maxLamps);

/// "Alarm" (none, unacknowledged, acknowledged or shelved, on <base>/alarm)
/// when `alarm`, and "Acknowledge", a button that publishes an
/// acknowledgement on <base>/command, when `commands` too; the config of
/// each that is off is emptied, so that one announced before is removed.
std::vector<Message> alarmConfigs(const QString &base, const QString &node, const QJsonObject &device, bool alarm,
                                  bool commands);

/// Every config of a station publishing under `base`, in the order above;
/// `station` is its cleaned topic level, `stationPc` as for device(),
/// `alarm` and `commands` as for alarmConfigs().
std::vector<Message> configs(const QString &base, const QString &station, const std::vector<LampColour> &lamps,
                             int maxLamps, const QString &stationPc = {}, bool alarm = false, bool commands = false);
/// Every config topic a station publishing under `base` may have left on
/// the broker, lamps up to `maxLamps`: what emptying them removes.
QList<QByteArray> configTopics(const QString &base, int maxLamps);

} // namespace HaDiscovery
