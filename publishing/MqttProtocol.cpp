#include "publishing/MqttProtocol.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace MqttProtocol {

int use(mosquitto *client, bool v5)
{
    if (const int rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        rc != MOSQ_ERR_SUCCESS || !v5)
        return rc;
    // libmosquitto keeps the CONNECT properties handed to
    // mosquitto_connect_bind_v5 for every later connection of the client,
    // also the asynchronous one that follows; the call itself is made to
    // stop before it looks up a name or touches the network (a keep-alive
    // below 5 s is refused at once).
    mosquitto_property *properties = nullptr;
    int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, maxPacketSize);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_connect_bind_v5(client, "127.0.0.1", 1, 1, nullptr, properties);
        if (rc == MOSQ_ERR_INVAL)
            rc = MOSQ_ERR_SUCCESS;
    }
    mosquitto_property_free_all(&properties);
    return rc;
}

bool versionRefused(int connack)
{
    return connack == CONNACK_REFUSED_PROTOCOL_VERSION || connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

bool loginRefused(int connack)
{
    return connack == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || connack == CONNACK_REFUSED_NOT_AUTHORIZED
           || connack == MQTT_RC_BAD_USERNAME_OR_PASSWORD || connack == MQTT_RC_NOT_AUTHORIZED;
}

QString connackText(int connack)
{
    return QString::fromUtf8(connack >= 0x80 ? mosquitto_reason_string(connack) : mosquitto_connack_string(connack));
}

bool refused(int reasonCode)
{
    return reasonCode >= 0x80;
}

QString reasonText(int reasonCode)
{
    return QStringLiteral("%1, 0x%2").arg(QString::fromUtf8(mosquitto_reason_string(reasonCode)))
        .arg(reasonCode, 2, 16, QLatin1Char('0'));
}

} // namespace MqttProtocol
