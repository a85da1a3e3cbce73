/*
 * Keeps an MQTT connection that subscribes to one topic and passes its messages to a handler,
 * without a thread of its own. After open(), the owner polls socket() for events() until
 * nextTurn() and gives the result to turn(), which runs the mosquitto loop functions; the
 * callbacks fire from there. An accepted connection leads to the subscription. A failed attempt or
 * a lost connection goes through drop(), which destroys the client and sets the time of the next
 * try.
 */
#include "publishing/MqttCommandLink.h"

#include "publishing/MqttProbe.h"
#include "publishing/MqttProtocol.h"
#include "publishing/MqttSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

MqttCommandLink::MqttCommandLink(Handler handler)
    : m_handler(std::move(handler))
{
}

MqttCommandLink::~MqttCommandLink()
{
    close();
}

void MqttCommandLink::open(const Config &config)
{
    // Opening again replaces the earlier connection, so no client is leaked.
    close();
    m_config = config;
    // Set before the attempt: if that fails at once, drop() keeps this flag and the retries go on.
    m_open = true;
    m_delayS = 1;
    m_troubleLogged = false;
    m_nextAttempt = Clock::now();
    attempt();
}

void MqttCommandLink::close()
{
    if (m_client) {
        if (m_connected) {
            mosquitto_disconnect(m_client);
            // One write gives a DISCONNECT still queued the chance to leave before the client is
            // destroyed.
            if (mosquitto_want_write(m_client))
                mosquitto_loop_write(m_client, 1);
        }
        mosquitto_destroy(m_client);
    }
    m_client = nullptr;
    m_connected = false;
    m_subscribed = false;
    m_open = false;
}

int MqttCommandLink::socket() const
{
    // poll() skips a negative descriptor, so the result can go into the poll set even with no
    // client.
    return m_client ? mosquitto_socket(m_client) : -1;
}

short MqttCommandLink::events() const
{
    // Room to write is asked for only with data waiting; an idle socket is nearly always writable
    // and would keep waking the loop.
    return short(POLLIN | (m_client && mosquitto_want_write(m_client) ? POLLOUT : 0));
}

MqttCommandLink::Clock::time_point MqttCommandLink::nextTurn() const
{
    if (!m_open)
        return Clock::time_point::max();
    if (!m_client)
        return m_nextAttempt;
    return Clock::now() + 1s; // the keep-alive, and the answer a new connection waits for
}

void MqttCommandLink::attempt()
{
    // The session is a clean one, and `this` is what the callbacks get back as `self`.
    m_client = mosquitto_new(m_config.clientId.constData(), true, this);
    if (!m_client) {
        drop(QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NOMEM)));
        return;
    }
    // Stands for no answer yet; 0 is acceptance and a positive code a refusal, which turn() uses
    // to explain a failure.
    m_connack = -1;
    m_connected = false;
    m_subscribed = false;
    m_attemptStarted = Clock::now();
    // Version, login and TLS have to be in place before connecting. The first step that fails
    // skips the rest.
    int rc = MqttProtocol::use(m_client, m_config.v5);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = MqttProbe::useLogin(m_client, m_config.username, m_config.password);
    if (rc == MOSQ_ERR_SUCCESS && m_config.tls)
        rc = MqttProbe::useTls(m_client, m_config.caFile);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(QString::fromUtf8(mosquitto_strerror(rc)));
        return;
    }
    mosquitto_connect_callback_set(m_client, [](mosquitto *, void *self, int code) {
        static_cast<MqttCommandLink *>(self)->onConnack(code);
    });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int count, const int *granted) {
        // An answer without any result counts as refused.
        static_cast<MqttCommandLink *>(self)->onSubscribed(count > 0 ? granted[0] : 0x80);
    });
    mosquitto_message_callback_set(m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
        const auto *link = static_cast<MqttCommandLink *>(self);
        // The payload is copied because mosquitto frees the message once the callback returns. The
        // retain flag goes along for the handler to judge.
        if (link->m_handler && QByteArray(message->topic) == link->m_config.topic)
            link->m_handler(QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                            message->retain);
    });
    // Keeps an error left by an earlier call out of the text below.
    errno = 0;
    rc = mosquitto_connect_async(m_client, m_config.host.toUtf8().constData(), m_config.port, m_config.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS)
        drop(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(mosquitto_strerror(rc)));
}

void MqttCommandLink::onConnack(int code)
{
    m_connack = code;
    // Only the code is kept here; turn() acts on it when the loop reports the failure.
    if (code != 0)
        return;
    m_connected = true;
    // The next trouble starts again with the shortest wait and is logged once more.
    m_delayS = 1;
    m_troubleLogged = false;
    // Retained commands are never acted on: with MQTT 5 the broker sends
    // none of those it holds, and keeps the flag on one forwarded live.
    const int options = m_config.v5 ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER : 0;
    if (const int rc = mosquitto_subscribe_v5(m_client, nullptr, m_config.topic.constData(), 0, options, nullptr);
        rc != MOSQ_ERR_SUCCESS)
        qCWarning(lcMqtt, "cannot subscribe to %s: %s", m_config.topic.constData(), mosquitto_strerror(rc));
}

void MqttCommandLink::onSubscribed(int granted)
{
    // Codes from 0x80 up are failures. The connection stays up, and the subscription is not tried
    // again on it.
    if (granted >= 0x80) {
        qCWarning(lcMqtt, "the broker %s:%d refused the subscription to %s: no commands reach this station "
                          "(check the broker's access list)",
                  qUtf8Printable(m_config.host), m_config.port, m_config.topic.constData());
        return;
    }
    m_subscribed = true;
}

void MqttCommandLink::turn(short revents)
{
    if (!m_open)
        return;
    const auto now = Clock::now();
    if (!m_client) {
        if (now >= m_nextAttempt)
            attempt();
        return;
    }
    int rc = MOSQ_ERR_SUCCESS;
    // Errors and hang-ups are read as well, so that the read returns the reason.
    if (revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(m_client, 1);
    // The read may have closed the socket, hence the second look at it.
    if (rc == MOSQ_ERR_SUCCESS && (revents & POLLOUT) && mosquitto_socket(m_client) >= 0)
        rc = mosquitto_loop_write(m_client, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(m_client);
    // Saved at once, because logging or closing below may change errno.
    const int errnum = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        if (!m_connected && m_config.v5 && MqttProtocol::versionRefused(m_connack)) {
            qCInfo(lcMqtt, "the broker %s:%d does not speak MQTT 5: commands are taken over MQTT 3.1.1",
                   qUtf8Printable(m_config.host), m_config.port);
            // Lasts until the next open() brings a fresh config. close() also clears m_open, so it
            // is set again, and the retry is due at once, without the usual wait.
            m_config.v5 = false;
            close();
            m_open = true;
            m_nextAttempt = now;
            return;
        }
        // The broker's own refusal says the most, then the system error, then the library's
        // general text.
        drop(m_connack > 0 ? MqttProtocol::connackText(m_connack)
             : rc == MOSQ_ERR_ERRNO && errnum != 0 ? QString::fromLocal8Bit(std::strerror(errnum))
                                                    : QString::fromUtf8(mosquitto_strerror(rc)));
        return;
    }
    // Covers a broker that never answers the CONNECT, where no loop call need fail.
    if (!m_connected && now - m_attemptStarted > std::chrono::seconds(MqttSession::ackTimeoutS))
        drop(QStringLiteral("no answer within %1 s").arg(MqttSession::ackTimeoutS));
}

void MqttCommandLink::drop(const QString &why)
{
    // The station's own connection tells the user of a broker that cannot
    // be reached; this one only notes it.
    if (!m_troubleLogged)
        qCInfo(lcMqtt, "the command connection %s to %s:%d ended (%s); trying again", m_config.clientId.constData(),
               qUtf8Printable(m_config.host), m_config.port, qUtf8Printable(why));
    m_troubleLogged = true;
    // close() clears the flag, but a dropped link must stay open to be retried.
    const bool open = m_open;
    close();
    m_open = open;
    m_nextAttempt = Clock::now() + std::chrono::seconds(m_delayS);
    // Doubled after use: the waits run 1, 2, 4 seconds and so on up to the limit.
    m_delayS = std::min(m_delayS * 2, MqttSession::lastRetryS);
}
