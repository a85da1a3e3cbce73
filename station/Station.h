#pragma once

#include <QObject>
#include <QString>

class MonitoringRun;
class FaultNotifier;
class FaultPictures;
class Journal;
class MqttPublisher;
class SettingsKeeper;
class SleepInhibitor;
class TodayStats;

/// What a station adds to the fault monitor: the listeners of its events (the
/// journal, the MQTT publisher and today's downtime figures for it, the fault
/// notifications, the sleep inhibitor), the pictures of its faults
/// and the services that follow the settings (those, and the autostart
/// entry). The window, or a start without a screen, wires its own parts to
/// the signals here.
class Station : public QObject
{
    Q_OBJECT

public:
    Station(MonitoringRun *monitor, SettingsKeeper *settings, QObject *parent = nullptr);

    Journal *journal() const { return m_journal; }
    MqttPublisher *publisher() const { return m_publisher; }
    FaultNotifier *notifier() const { return m_notifier; }
    /// Takes the monitor's pictures; the window hands it the camera's frames.
    FaultPictures *pictures() const { return m_pictures; }
    SleepInhibitor *inhibitor() const { return m_inhibitor; }
    TodayStats *todayStats() const { return m_stats; }

    /// Brings the autostart entry in line with the settings now (and, from
    /// here on, whenever they change); call once the signals are wired.
    void start();

    /// Shows the journal's folder, which also holds the pictures, in the
    /// desktop's file manager, made first when missing; a message for the
    /// user when it cannot.
    QString openJournalFolder() const;

    /// The program ends: lets go of what the station holds.
    void shutdown();

Q_SIGNALS:
    /// Something the user must know about. Problems found while a monitoring
    /// step runs arrive after the step.
    void problemOccurred(const QString &message);

private:
    void followAutostart();

    SettingsKeeper *m_settings;
    Journal *m_journal = nullptr;
    MqttPublisher *m_publisher = nullptr;
    FaultNotifier *m_notifier = nullptr;
    FaultPictures *m_pictures = nullptr;
    SleepInhibitor *m_inhibitor = nullptr;
    TodayStats *m_stats = nullptr;
};
