#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

struct mosquitto;

/// One trial connection to a broker with settings as the user entered them,
/// before they are saved: made on a thread of its own, under a client id of
/// its own ("...-test"), with a clean session and no last will, so that the
/// station's own session on the broker is never taken over or disturbed.
/// It connects, says goodbye at once and reports what happened.
class MqttProbe : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Connected,
        LoginRefused, // bad user name or password, or not authorised
        Certificate,  // the TLS handshake failed (an unknown or wrong certificate)
        NoAnswer,     // refused, unreachable or silent within the time allowed
    };
    Q_ENUM(Outcome)

    struct Target
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile; // empty: the system's trusted authorities
        QString username;
        QString password;
        QString prefix;  // with station: the base topic the test's client id is made from
        QString station;
    };

    static constexpr std::chrono::seconds limit{10};

    explicit MqttProbe(QObject *parent = nullptr);
    /// Returns at once: an attempt still running is told to stop and ends on
    /// its own thread; its outcome is no longer reported.
    ~MqttProbe() override;

    /// Starts a trial, forgetting any earlier one still running. finished()
    /// follows on this object's thread within `limit` (and a moment).
    void start(const Target &target);
    bool running() const { return m_running; }

    /// The trial itself, blocking for at most `limit`: for the worker thread.
    static Outcome attempt(const Target &target, std::chrono::milliseconds limit,
                           const std::atomic<bool> &cancelled, QString *detail);

    /// The client id a trial uses: the station's own id (as the session makes
    /// it from the base topic and the computer) shortened, with "-test".
    static QByteArray clientId(const Target &target);

    /// Sets up TLS on a client as the station does: with the CA file given,
    /// or the system's trusted authorities without one. A mosquitto error code.
    static int useTls(mosquitto *client, const QString &caFile);
    /// Sets the login on a client as the station does (nothing without a
    /// user name; no password when it is empty). A mosquitto error code.
    static int useLogin(mosquitto *client, const QString &username, const QString &password);

    /// The outcome as shown beside the test button.
    static QString text(Outcome outcome);

Q_SIGNALS:
    void finished(MqttProbe::Outcome outcome, const QString &detail);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared; // the current attempt's, shared with its thread
    bool m_running = false;
};
