#pragma once

#include <QObject>
#include <QTimer>

/// Tells systemd how the station is (a unit of Type=notify): READY=1 once it
/// runs, WATCHDOG=1 from the thread this object lives on (the GUI thread) at
/// half the unit's WatchdogSec, STOPPING=1 when it ends. A GUI thread that
/// hangs sends no WATCHDOG=1, and systemd restarts the station. Does nothing
/// unless systemd started the program (NOTIFY_SOCKET).
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    /// Whether systemd listens.
    bool isActive() const { return m_active; }
    /// The interval of WATCHDOG=1 in milliseconds; 0 without a watchdog.
    int watchdogIntervalMs() const { return m_watchdog.interval(); }

    /// The station runs: READY=1, and the watchdog's keep-alive starts.
    void ready();
    /// The station ends: STOPPING=1, and the keep-alive stops.
    void stopping();

private:
    void send(const char *state);

    bool m_active = false;
    QTimer m_watchdog;
};
