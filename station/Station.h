#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class AlarmLifecycle;
struct AlarmCommand;
class MonitoringRun;
struct Machine;
class FaultNotifier;
class FaultPictures;
class Journal;
class MqttPublisher;
class RetiredMachines;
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
    /// The station of one machine, as described: its monitoring published
    /// under the station's name.
    Station(MonitoringRun *monitor, SettingsKeeper *settings, QObject *parent = nullptr);
    /// A station that watches several machines: each is added by watch().
    explicit Station(SettingsKeeper *settings, QObject *parent = nullptr);

    /// Adds a machine's monitoring: its events go to the journal (in the
    /// layout that names the machine), the notifications and the pictures,
    /// and to a publisher of its own under the machine's name, with today's
    /// figures of its own. The run must stay until forget().
    void watch(MonitoringRun *monitor, const Machine &machine);
    /// Lets go of every machine added by watch(): their publishers say
    /// "offline" and go.
    void forgetMachines();

    Journal *journal() const { return m_journal; }
    /// The publisher of the station's one machine, or of the first machine added.
    MqttPublisher *publisher() const { return m_publisher; }
    /// Clears from the broker the names published before that the settings
    /// no longer hold (renamed or removed machines); call once the machines
    /// of the settings are watched.
    void retireGone();
    /// The publisher of a machine added by watch(); null for another name.
    MqttPublisher *publisherOf(const QString &machine) const;
    FaultNotifier *notifier() const { return m_notifier; }
    /// The alarm of a machine's monitoring (the one machine's run, or one
    /// added by watch()); null for another run. Its events go where the
    /// monitoring's go, and it follows the alarm settings.
    AlarmLifecycle *alarmOf(const MonitoringRun *run) const;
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
    struct Watched
    {
        MonitoringRun *run = nullptr;
        std::shared_ptr<const Machine> machine;
        MqttPublisher *publisher = nullptr;
        TodayStats *stats = nullptr;
        AlarmLifecycle *alarm = nullptr;
    };

    /// The alarm of a watched machine, its events told like the
    /// monitoring's, after every other listener has taken the monitoring's.
    AlarmLifecycle *watchAlarm(MonitoringRun *run, MqttPublisher *publisher);
    /// What a command from the broker comes to, done or refused with the
    /// reason; `alarmSeq` is the seq of the event that started the alarm in
    /// force (0: not known).
    struct Answer
    {
        bool ok = false;
        QString reason;
    };
    Answer answer(AlarmLifecycle *alarm, const AlarmCommand &command, qint64 alarmSeq) const;

    void startShared();
    void followAutostart();
    void followInhibitor();

    SettingsKeeper *m_settings;
    Journal *m_journal = nullptr;
    MqttPublisher *m_publisher = nullptr;
    FaultNotifier *m_notifier = nullptr;
    FaultPictures *m_pictures = nullptr;
    SleepInhibitor *m_inhibitor = nullptr;
    TodayStats *m_stats = nullptr;
    RetiredMachines *m_retired = nullptr;
    std::vector<Watched> m_watched;
    /// The machine each picture not yet saved was taken for.
    QHash<QString, QString> m_pictureMachine;
};
