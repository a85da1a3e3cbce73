#pragma once

#include "MonitorEvent.h"

#include <QObject>
#include <QString>

class SettingsKeeper;

/// A desktop notification with every new state (a fault, a warning, an
/// attention call, and each one's end), while the settings ask for them:
/// desktops that refuse to raise a window nobody clicked still show it.
class FaultNotifier : public QObject
{
    Q_OBJECT

public:
    explicit FaultNotifier(SettingsKeeper *settings, QObject *parent = nullptr);

public Q_SLOTS:
    void take(const MonitorEvent &event);

Q_SIGNALS:
    /// A notification to show now (the window shows it at its tray icon).
    void notificationRaised(const QString &title, const QString &text);

private:
    SettingsKeeper *m_settings;
};
