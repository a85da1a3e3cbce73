#pragma once

#include "monitor/MonitorEvent.h"

#include <QObject>
#include <QString>

/// A desktop notification with every new state (a fault, a warning, an
/// attention call, and each one's end) and with a test alarm, while it is enabled:
/// desktops that refuse to raise a window nobody clicked still show it.
class FaultNotifier : public QObject
{
    Q_OBJECT

public:
    explicit FaultNotifier(QObject *parent = nullptr);

    /// Whether notifications are shown (the settings' "notifications").
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

public Q_SLOTS:
    void take(const MonitorEvent &event);

Q_SIGNALS:
    /// A notification to show now (the window shows it at its tray icon),
    /// for the machine named (empty: the one machine); `alarm` when the
    /// event sounds the alarm.
    void notificationRaised(const QString &title, const QString &text, const QString &machine, bool alarm);

private:
    bool m_enabled = true;
};
