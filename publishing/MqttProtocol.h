#pragma once

#include <QString>

struct mosquitto;

/// The version of MQTT the station's clients speak, and what a broker's
/// answers mean in either. MQTT 5 first: it tells the broker the largest
/// message the station takes, keeps the retain flag on what is forwarded
/// live, and says in each acknowledgement whether a message was taken. A
/// broker that knows only 3.1.1 refuses the version; the client then
/// speaks 3.1.1 to it.
namespace MqttProtocol {

/// The largest MQTT packet a station's client announces it takes (MQTT 5):
/// far above any command, far below what would swell the station.
constexpr int maxPacketSize = 64 * 1024;

/// Sets the client, not yet connected, to speak MQTT 5 (announcing
/// maxPacketSize with every connection) or 3.1.1. A mosquitto error code.
int use(mosquitto *client, bool v5);
/// The CONNACK code of a broker that does not speak the version asked for
/// (3.1.1's 1, MQTT 5's 0x84).
bool versionRefused(int connack);
/// The CONNACK code of a refused login: a bad user name or password, or
/// not authorised, in either version.
bool loginRefused(int connack);
/// The CONNACK code in words.
QString connackText(int connack);
/// A reason code of MQTT 5 in an acknowledgement: 0x80 and above is a
/// refusal (0x87: not authorised, the broker's access list).
bool refused(int reasonCode);
QString reasonText(int reasonCode);

} // namespace MqttProtocol
