/*
 * Wires monitoring runs to what reacts to them: the broker, the journal, fault pictures, today's
 * figures, notifications, the sleep inhibitor and the alarm's life. Events and states flow out
 * through signals, while alarm commands come back from the publisher and are judged in answer().
 * One constructor takes a single run for the whole station; the other takes none, and watch() then
 * adds one run per machine to m_watched. Settings are pushed again to the parts on every change,
 * and as directly connected slots run in the order they were connected, the order of the connect
 * calls matters.
 */
#include "station/Station.h"

#include "desktop/Autostart.h"
#include "station/AlarmLifecycle.h"
#include "monitor/MonitoringRun.h"
#include "desktop/FaultNotifier.h"
#include "records/FaultPictures.h"
#include "records/Journal.h"
#include "publishing/AlarmCommand.h"
#include "publishing/MqttPublisher.h"
#include "publishing/RetiredMachines.h"
#include "settings/SettingsKeeper.h"
#include "desktop/SleepInhibitor.h"
#include "settings/MachineList.h"
#include "records/TodayStats.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QUrl>

// One run for the whole station, under the station's own name. Its entry in m_watched has no
// machine, so publisherOf() never finds it, while alarmOf() and followInhibitor() treat it like
// the others.
Station::Station(MonitoringRun *monitor, SettingsKeeper *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    // It says "offline" to the broker when the station goes at the program's end.
    m_publisher = new MqttPublisher(this);
    m_publisher->setObjectName(QStringLiteral("mqttPublisher"));
    connect(monitor, &MonitoringRun::eventOccurred, m_publisher, &MqttPublisher::publishEvent);
    connect(monitor, &MonitoringRun::stateChanged, m_publisher, &MqttPublisher::publishState);
    connect(monitor, &MonitoringRun::lampStatesChanged, m_publisher, &MqttPublisher::publishLampStates);
    // Queued, so a problem raised inside configure() below is passed on only when the event loop
    // runs, by when others can have connected to this station's own signal.
    connect(m_publisher, &MqttPublisher::problemOccurred, this, &Station::problemOccurred, Qt::QueuedConnection);
    connect(m_settings, &SettingsKeeper::changed, m_publisher, [this] { m_publisher->configure(m_settings->current()); });
    m_publisher->configure(m_settings->current());

    startShared();
    connect(monitor, &MonitoringRun::eventOccurred, m_journal, &Journal::record);
    // The run keeps this function and may outlive the pictures; the QPointer then turns null and
    // the event simply gets no picture name.
    monitor->setPictureTaker([pictures = QPointer<FaultPictures>(m_pictures)](const MonitorEvent &event) {
        return pictures ? pictures->take(event) : QString();
    });
    connect(m_pictures, &FaultPictures::saved, m_publisher,
            [this](const QString &, const QByteArray &dashboard) { m_publisher->publishPicture(dashboard); });

    // Today's figures for the dashboard, read from the journal after its lines.
    m_stats = new TodayStats(this);
    connect(monitor, &MonitoringRun::stateChanged, m_stats, &TodayStats::noteState);
    connect(m_journal, &Journal::written, m_stats, &TodayStats::noteWritten);
    connect(m_stats, &TodayStats::updated, m_publisher, &MqttPublisher::publishStats);
    // The figures go to the broker alone, so they are worked out only while publishing is on. The
    // journal's own folder connection was made earlier, in startShared(), so folder() is already
    // the new one when a settings change arrives here.
    const auto followStats = [this] {
        m_stats->setFolder(m_journal->folder());
        m_stats->setEnabled(m_settings->current().mqttEnabled);
    };
    followStats();
    connect(m_settings, &SettingsKeeper::changed, m_stats, followStats);

    connect(monitor, &MonitoringRun::eventOccurred, m_notifier, &FaultNotifier::take);
    connect(monitor, &MonitoringRun::stateChanged, m_inhibitor, [this] { followInhibitor(); });
    // The alarm's own rows carry who answered it: in the layout with a detail.
    const auto followLayout = [this] { m_journal->setMachineLayout(m_settings->current().alarmAcknowledge); };
    followLayout();
    connect(m_settings, &SettingsKeeper::changed, m_journal, followLayout);
    // watchAlarm() comes after the run's connections to the journal and the notifier, so an event
    // is recorded before the rows the alarm makes of it.
    m_watched.push_back({monitor, nullptr, m_publisher, m_stats, watchAlarm(monitor, m_publisher)});

    // A station renamed leaves nothing under its old name; after the
    // publisher, which says "offline" under the old name first.
    m_retired = new RetiredMachines(this);
    connect(m_settings, &SettingsKeeper::changed, m_retired, [this] { retireGone(); });
    retireGone();
}

Station::Station(SettingsKeeper *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    startShared();
    // Each row names its machine.
    m_journal->setMachineLayout(true);
    m_retired = new RetiredMachines(this);
    // The signal carries a picture's name but not its machine; take() looks the machine up and
    // removes the entry in one step. A name without an entry finds no publisher and is not
    // published.
    connect(m_pictures, &FaultPictures::saved, this, [this](const QString &name, const QByteArray &dashboard) {
        if (MqttPublisher *publisher = publisherOf(m_pictureMachine.take(name)))
            publisher->publishPicture(dashboard);
    });
}

void Station::startShared()
{
    m_journal = new Journal(m_settings->current().journalFolder, this);
    connect(m_journal, &Journal::failed, this, &Station::problemOccurred, Qt::QueuedConnection);
    connect(m_settings, &SettingsKeeper::changed, m_journal,
            [this] { m_journal->setFolder(m_settings->current().journalFolder); });

    // Pictures live in the journal's folder, which follows the settings first.
    m_pictures = new FaultPictures(this);
    // A row names its picture once the picture is on the disk.
    m_journal->setPictures(m_pictures);
    const auto followPictures = [this] {
        const StationSettings &s = m_settings->current();
        m_pictures->configure(m_journal->folder(), s.pictures, s.keepPicturesDays, s.maxPicturesMb);
    };
    followPictures();
    // Must be connected after the journal's setFolder() above: the other way round, a changed
    // folder would reach the pictures one settings change late.
    connect(m_settings, &SettingsKeeper::changed, m_pictures, followPictures);
    connect(m_pictures, &FaultPictures::failed, this, &Station::problemOccurred, Qt::QueuedConnection);

    m_notifier = new FaultNotifier(this);
    const auto followNotifications = [this] { m_notifier->setEnabled(m_settings->current().notifications); };
    followNotifications();
    connect(m_settings, &SettingsKeeper::changed, m_notifier, followNotifications);

    m_inhibitor = new SleepInhibitor(tr("正在监视设备指示灯"), this);

    connect(m_settings, &SettingsKeeper::changed, this, &Station::followAutostart);
}

// Adds one machine with a publisher, figures and alarm of its own, while the journal, pictures,
// notifier and inhibitor are shared by all machines. The run is used, not owned, and must still
// exist when forgetMachines() is called.
void Station::watch(MonitoringRun *monitor, const Machine &machine)
{
    Watched watched;
    watched.run = monitor;
    // One constant copy shared with the configure function: later settings changes reach the
    // publisher together with the machine as it was when watch() was called.
    watched.machine = std::make_shared<const Machine>(machine);

    // Each machine is on the broker as a whole station is: its own
    // connection, outbox and numbering, under its own name.
    auto *publisher = new MqttPublisher(MqttPublisher::outboxFolderFor(machine.name), this);
    publisher->setObjectName(QStringLiteral("mqttPublisher:") + machine.name);
    connect(monitor, &MonitoringRun::eventOccurred, publisher, &MqttPublisher::publishEvent);
    connect(monitor, &MonitoringRun::stateChanged, publisher, &MqttPublisher::publishState);
    connect(monitor, &MonitoringRun::lampStatesChanged, publisher, &MqttPublisher::publishLampStates);
    connect(publisher, &MqttPublisher::problemOccurred, this, &Station::problemOccurred, Qt::QueuedConnection);
    const auto configure = [this, publisher, machine = watched.machine] {
        publisher->configure(m_settings->current(), *machine);
    };
    connect(m_settings, &SettingsKeeper::changed, publisher, configure);
    configure();
    watched.publisher = publisher;

    connect(monitor, &MonitoringRun::eventOccurred, m_journal, &Journal::record);
    monitor->setPictureTaker([this, monitor, pictures = QPointer<FaultPictures>(m_pictures),
                              name = machine.name](const MonitorEvent &event) {
        // Also guards the use of this station below: the pictures are its child, so once it is
        // gone the function returns here.
        if (!pictures)
            return QString();
        // The frame comes from this machine's run, because the pictures are shared. The name is
        // remembered for the saved signal, which needs it to find the publisher.
        const QString picture = pictures->take(event, monitor->frame());
        if (!picture.isEmpty())
            m_pictureMachine.insert(picture, name);
        return picture;
    });

    auto *stats = new TodayStats(this);
    stats->setMachine(machine.name, machine.number == 1);
    connect(monitor, &MonitoringRun::stateChanged, stats, &TodayStats::noteState);
    connect(m_journal, &Journal::written, stats, &TodayStats::noteWritten);
    connect(stats, &TodayStats::updated, publisher, &MqttPublisher::publishStats);
    const auto followStats = [this, stats] {
        stats->setFolder(m_journal->folder());
        stats->setEnabled(m_settings->current().mqttEnabled);
    };
    followStats();
    connect(m_settings, &SettingsKeeper::changed, stats, followStats);
    watched.stats = stats;

    connect(monitor, &MonitoringRun::eventOccurred, m_notifier, &FaultNotifier::take);
    connect(monitor, &MonitoringRun::stateChanged, m_inhibitor, [this] { followInhibitor(); });
    watched.alarm = watchAlarm(monitor, publisher);
    // The first machine's publisher also stands as the station's own.
    if (!m_publisher)
        m_publisher = publisher;
    m_watched.push_back(std::move(watched));
}

// Undoes watch() for all machines, so that others can be added afterwards. The runs live on, so
// their connections to the shared parts are cut one by one. The inhibitor needs its own line: a
// connected lambda belongs to its context object, here m_inhibitor, not to this station.
void Station::forgetMachines()
{
    for (Watched &watched : m_watched) {
        disconnect(watched.run, nullptr, this, nullptr);
        disconnect(watched.run, nullptr, m_journal, nullptr);
        disconnect(watched.run, nullptr, m_notifier, nullptr);
        disconnect(watched.run, nullptr, m_inhibitor, nullptr);
        watched.run->setPictureTaker({});
        // Deleting these drops their remaining connections to the run and the settings. The alarm
        // goes first, as functions bound to it hold the publisher's pointer. They are deleted at
        // once, so this must not be called from one of their own signals.
        delete watched.alarm;
        delete watched.stats;
        delete watched.publisher;
    }
    m_watched.clear();
    m_publisher = nullptr;
    m_pictureMachine.clear();
    // With m_watched empty this lets go of the inhibitor.
    followInhibitor();
}

void Station::retireGone()
{
    m_retired->update(m_settings->current());
}

// Gives a run its alarm and ties it to the publisher in both directions: the alarm's events and
// state go out, commands come in. The two shared values, started and published, live as long as
// the lambdas that hold them.
AlarmLifecycle *Station::watchAlarm(MonitoringRun *run, MqttPublisher *publisher)
{
    auto *alarm = new AlarmLifecycle(this);
    const auto follow = [this, alarm] {
        const StationSettings &s = m_settings->current();
        alarm->setEnabled(s.alarmAcknowledge);
        alarm->setRepeatSeconds(s.alarmRepeatS);
        alarm->setMaxShelveMinutes(s.alarmMaxShelveMin);
    };
    follow();
    connect(m_settings, &SettingsKeeper::changed, alarm, follow);
    connect(run, &MonitoringRun::eventOccurred, alarm, &AlarmLifecycle::take);
    // The event that started the alarm in force, as the publisher numbers
    // it: a command naming another alarm is refused.
    auto started = std::make_shared<qint64>(0);
    connect(alarm, &AlarmLifecycle::eventOccurred, publisher, [publisher, started](const MonitorEvent &event) {
        publisher->publishEvent(event);
        // Asked right after publishEvent(), while the last ticket is still this event's. Other
        // kinds leave the value alone, so it keeps naming the alarm through its later events.
        if (event.kind == MonitorEvent::Kind::Alarm)
            *started = publisher->lastEventTicket();
    });
    connect(alarm, &AlarmLifecycle::eventOccurred, m_journal, &Journal::record);
    connect(alarm, &AlarmLifecycle::eventOccurred, m_notifier, &FaultNotifier::take);

    // <base>/alarm only while alarms get answered; emptied when they no longer are.
    auto published = std::make_shared<QString>();
    const auto publishState = [alarm, publisher, published] {
        const QString state = alarm->isEnabled() ? AlarmLifecycle::stateName(alarm->state()) : QString();
        // Both this and the settings connection below call here, also for changes that have
        // nothing to do with alarms; the broker hears of real changes only. Alarms off from the
        // start publish nothing, as both texts are empty.
        if (state == *published)
            return;
        *published = state;
        publisher->publishAlarmState(state);
    };
    connect(alarm, &AlarmLifecycle::stateChanged, publisher, publishState);
    // Connected after follow, so that isEnabled() already has the new setting when this runs.
    connect(m_settings, &SettingsKeeper::changed, alarm, publishState);
    if (alarm->isEnabled())
        publishState();

    connect(publisher, &MqttPublisher::commandReceived, alarm,
            [this, alarm, publisher, started](const AlarmCommand &command) {
                // The ticket is turned into the published number when the command arrives, not
                // when the alarm starts.
                const Answer said = answer(alarm, command, publisher->seqOf(*started));
                publisher->answerCommand(command, said.ok, said.reason);
            });
    return alarm;
}

// Judges a command and carries it out. With alarms off all are refused; a test is done before any
// alarm number is looked at. A command naming alarm 41 while 42 is in force is refused, and one
// naming none goes to the alarm as it stands.
Station::Answer Station::answer(AlarmLifecycle *alarm, const AlarmCommand &command, qint64 alarmSeq) const
{
    const QString by = command.by.isEmpty() ? QStringLiteral("mqtt") : command.by;
    if (!alarm->isEnabled())
        return {false, QStringLiteral("alarms are not acknowledged on this station")};
    if (command.action == AlarmCommand::Action::Test) {
        alarm->test(by);
        return {true, {}};
    }
    // An answer meant for an alarm that is over never ends the next one.
    if (command.alarm && (alarmSeq == 0 || *command.alarm != alarmSeq))
        return {false, QStringLiteral("alarm %1 is not the alarm in force").arg(*command.alarm)};
    AlarmLifecycle::Outcome outcome;
    switch (command.action) {
    case AlarmCommand::Action::Acknowledge: outcome = alarm->acknowledge(by, command.comment); break;
    case AlarmCommand::Action::Shelve:
        // Shelving silences the horn: only where the station allows it from afar.
        if (!m_settings->current().mqttRemoteShelve)
            return {false, QStringLiteral("shelving over the broker is off on this station")};
        // Zero minutes asks for shelving until the alarm clears. An outcome that succeeded with a
        // note is still a success, but the sender is told the limit that was applied.
        outcome = alarm->shelve(command.untilCleared ? 0 : command.minutes, by);
        if (outcome.ok && !outcome.note.isEmpty())
            return {true, QStringLiteral("shelved for the longest allowed, %1 minutes").arg(alarm->maxShelveMinutes())};
        break;
    case AlarmCommand::Action::Unshelve: outcome = alarm->unshelve(by); break;
    // Handled before the switch; listed to name all the actions.
    case AlarmCommand::Action::Test: break;
    }
    return {outcome.ok, outcome.reason};
}

AlarmLifecycle *Station::alarmOf(const MonitoringRun *run) const
{
    for (const Watched &watched : m_watched)
        if (watched.run == run)
            return watched.alarm;
    return nullptr;
}

MqttPublisher *Station::publisherOf(const QString &machine) const
{
    for (const Watched &watched : m_watched)
        if (watched.machine && watched.machine->name == machine)
            return watched.publisher;
    return nullptr;
}

// Worked out afresh from all runs: with one machine stopped and another running the inhibitor
// stays held, so a single run's state must not decide.
void Station::followInhibitor()
{
    bool held = false;
    for (const Watched &watched : m_watched)
        held = held || watched.run->state() != StationState::Stopped;
    m_inhibitor->setHeld(held);
}

// Returns the message for the user, or an empty text when the folder was opened.
QString Station::openJournalFolder() const
{
    const QString folder = m_journal->folder();
    // A file manager shown a missing folder shows an error instead.
    if (!QDir().mkpath(folder))
        return tr("无法建立故障记录文件夹 “%1”").arg(QDir::toNativeSeparators(folder));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return tr("无法打开故障记录文件夹 “%1”：桌面没有可用的文件管理器")
            .arg(QDir::toNativeSeparators(folder));
    return {};
}

// Kept out of the constructors because followAutostart() emits its problem directly: connect to
// problemOccurred before calling this.
void Station::start()
{
    followAutostart();
}

// Lets go of the inhibitor even while runs are still active. The connections stay, so a later
// state change would set it by the runs again.
void Station::shutdown()
{
    m_inhibitor->setHeld(false);
}

void Station::followAutostart()
{
    QString error;
    if (!Autostart().apply(m_settings->current().autostart, QCoreApplication::applicationFilePath(), &error))
        Q_EMIT problemOccurred(error);
}
