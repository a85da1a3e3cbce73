#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A private dbus-daemon that both bus variables point at while it lives,
// optionally with the stand-in screen saver and logind on it
// (fake_sleep_services, started with `serviceArguments`).
class PrivateBus
{
public:
    explicit PrivateBus(bool withServices, const QStringList &serviceArguments = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    static void pointBusesAt(const QString &address);

    bool ready() const { return m_ready; }
    // The Inhibit calls and releases the stand-ins saw, one per line.
    QString recordPath() const { return m_dir.filePath(QStringLiteral("calls")); }
    QStringList calls() const;
    // Tells the stand-ins to change a state ("screensaver active", "session locked", ...).
    void tell(const QString &command);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_services;
    QString m_address;
    bool m_ready = false;
};
