#include "desktop/SystemdNotifier.h"

#include <QLoggingCategory>

#include <systemd/sd-daemon.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcSystemd, "lampwatch.systemd")

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent), m_active(!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
{
    m_watchdog.setInterval(0);
    if (!m_active)
        return;
    uint64_t usec = 0;
    // Only for this process (WATCHDOG_PID), so that a child never keeps it alive.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period, as systemd advises: one late tick is no restart.
        m_watchdog.setInterval(int(qBound<uint64_t>(1, usec / 2000, 24 * 3600 * 1000)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
    }
}

void SystemdNotifier::ready()
{
    if (!m_active)
        return;
    send("READY=1");
    if (m_watchdog.interval() > 0) {
        qCInfo(lcSystemd, "telling systemd every %d ms that the station is alive", m_watchdog.interval());
        m_watchdog.start();
    }
}

void SystemdNotifier::stopping()
{
    if (!m_active)
        return;
    m_watchdog.stop();
    send("STOPPING=1");
}

void SystemdNotifier::send(const char *state)
{
    // A datagram to a local socket: no wait the GUI thread could notice.
    const int result = sd_notify(0, state);
    if (result < 0)
        qCWarning(lcSystemd, "cannot tell systemd %s: %s", state, strerror(-result));
}
