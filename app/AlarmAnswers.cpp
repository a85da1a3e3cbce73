/*
 * Ties the alarms of the watched machines to the controls that answer them: the bar over the
 * picture, the tray menu and the desktop notification. bind() lists the alarms and connects their
 * signals; a change of state goes through followState() to refresh(), which brings bar and menu in
 * line. Answers travel the other way, from a control through who(), which settles the name, to the
 * alarm. Positions in m_followed equal machine indexes and the connections capture them, so bind()
 * must run again whenever the machines change.
 */
#include "app/AlarmAnswers.h"

#include "app/AlarmBar.h"
#include "app/MachineFleet.h"
#include "app/Unit_main.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/FaultNotifier.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/SettingsKeeper.h"
#include "station/AlarmLifecycle.h"
#include "station/Station.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

AlarmAnswers::AlarmAnswers(TForm_main *form)
    : QObject(form)
    , m_form(form)
    , m_bar(new AlarmBar(form->pnl1))
    , m_trayAcknowledge(new QAction(tr("确认报警"), this))
    , m_trayTest(new QAction(tr("试验报警"), this))
{
    setObjectName(QStringLiteral("alarmAnswers"));
    m_trayAcknowledge->setObjectName(QStringLiteral("trayAcknowledge"));
    m_trayTest->setObjectName(QStringLiteral("trayTest"));
    // Watched by itself: the window's own members are gone by the time its
    // QWidget part hides the panel.
    m_panel = form->pnl1;
    // placeBar() sets the bar's geometry by hand, so the panel's resizes have to be seen here to
    // keep the bar at full width.
    m_panel->installEventFilter(this);
    placeBar();

    connect(m_bar, &AlarmBar::acknowledgeRequested, this, [this](const QString &name) {
        if (AlarmLifecycle *alarm = shown())
            alarm->acknowledge(who(name));
    });
    connect(m_bar, &AlarmBar::shelveRequested, this, [this](int minutes, const QString &name) {
        if (AlarmLifecycle *alarm = shown()) {
            const AlarmLifecycle::Outcome outcome = alarm->shelve(minutes, who(name));
            if (!outcome.note.isEmpty())
                m_form->appendLog(outcome.note);
        }
    });
    connect(m_bar, &AlarmBar::unshelveRequested, this, [this](const QString &name) {
        if (AlarmLifecycle *alarm = shown())
            alarm->unshelve(who(name));
    });
    connect(m_trayAcknowledge, &QAction::triggered, this, [this] { acknowledgeAll(); });
    connect(m_trayTest, &QAction::triggered, this, &AlarmAnswers::test);

    // The station's notifications: the tray's message, as described, or with
    // alarms that get answered the desktop's own, with a button.
    connect(form->station->notifier(), &FaultNotifier::notificationRaised, this, &AlarmAnswers::notify);

    connect(form->settingsKeeper, &SettingsKeeper::changed, this, &AlarmAnswers::followSettings);
    // Runs before bind(), so its refresh() finds no followed alarm yet; bind() refreshes again
    // once the list is filled.
    followSettings();
    bind();
}

bool AlarmAnswers::answersAlarms() const
{
    return m_form->settings.alarmAcknowledge;
}

void AlarmAnswers::bind()
{
    // An alarm still alive and bound again would otherwise be connected twice and each of its
    // signals handled twice. One already destroyed reads as null and is skipped.
    for (const Followed &followed : std::as_const(m_followed))
        if (followed.alarm)
            disconnect(followed.alarm, nullptr, this, nullptr);
    m_followed.clear();
    if (m_form->fleet) {
        for (int i = 0; i < m_form->fleet->count(); ++i)
            m_followed.append({m_form->station->alarmOf(m_form->fleet->run(i)), m_form->fleet->machine(i).name});
    } else {
        m_followed.append({m_form->station->alarmOf(m_form->run), QString()});
    }
    for (int i = 0; i < m_followed.size(); ++i) {
        AlarmLifecycle *alarm = m_followed[i].alarm;
        // A machine without an alarm keeps its entry, since positions must go on matching the
        // fleet's machine indexes.
        if (!alarm)
            continue;
        // After the step that raised it has told everything it tells.
        connect(alarm, &AlarmLifecycle::soundDue, this, [this, i] {
            if (m_form->fleet)
                m_form->showMachine(i);
            m_form->handle(&TForm_main::soundAlarm);
        }, Qt::QueuedConnection);
        connect(alarm, &AlarmLifecycle::silenced, this, [this] { m_form->MediaPlayer1->close(); });
        connect(alarm, &AlarmLifecycle::logLineDue, this, [this, i](const QString &text) {
            const QString &machine = m_followed[i].machine;
            m_form->appendLog(m_form->fleet ? tr("%1：%2").arg(machine, text) : text);
        });
        connect(alarm, &AlarmLifecycle::stateChanged, this, [this, i] { followState(i); });
        // A shelved alarm acknowledged stays shelved: its bar loses "确认报警".
        connect(alarm, &AlarmLifecycle::eventOccurred, this, [this, i](const MonitorEvent &event) {
            if (event.kind == MonitorEvent::Kind::Acknowledged)
                followState(i);
        });
    }
    refresh();
}

// Null when the index lies past the list, the machine has no alarm or the alarm has been
// destroyed, so callers check the result.
AlarmLifecycle *AlarmAnswers::shown() const
{
    const int index = m_form->fleet ? m_form->shownMachine() : 0;
    return index < m_followed.size() ? m_followed[index].alarm.data() : nullptr;
}

// The first match wins if names repeat. The -1 for an unknown name may go straight to
// QList::value(), which then returns an empty entry with a null alarm.
int AlarmAnswers::indexOf(const QString &machine) const
{
    for (int i = 0; i < m_followed.size(); ++i)
        if (m_followed[i].machine == machine)
            return i;
    return -1;
}

void AlarmAnswers::refresh()
{
    AlarmLifecycle *alarm = shown();
    if (!alarm || !answersAlarms()) {
        m_bar->hide();
    } else {
        placeBar();
        m_bar->showState(alarm->state(), alarm->shelvedUntil(),
                         m_form->fleet ? m_followed[m_form->shownMachine()].machine : QString(), alarm->unanswered());
    }
    // Looks at every machine, not just the one shown, because the tray entry acknowledges all
    // waiting alarms.
    bool waits = false;
    for (const Followed &followed : std::as_const(m_followed))
        waits = waits || (followed.alarm && followed.alarm->waits());
    // In the tray's menu only while needed: the described menu has two items.
    QMenu *menu = m_form->PopupMenu1;
    const bool listed = menu->actions().contains(m_trayAcknowledge);
    // For an empty menu value(0) is null, and insertAction() then appends.
    if (waits && !listed)
        menu->insertAction(menu->actions().value(0), m_trayAcknowledge);
    else if (!waits && listed)
        menu->removeAction(m_trayAcknowledge);
}

void AlarmAnswers::followState(int index)
{
    if (index < 0 || index >= m_followed.size())
        return;
    Followed &followed = m_followed[index];
    // Answered (or over): its notification, button and all, goes.
    const bool waits = followed.alarm && followed.alarm->waits();
    // exchange() stores the new value and returns the old one, so the notification is closed only
    // on the step from waiting (true) to not waiting (false), not on later changes.
    // m_notifications stays null until notify() first needs it.
    if (std::exchange(followed.waited, waits) && !waits && m_notifications)
        m_notifications->close(followed.machine);
    refresh();
}

void AlarmAnswers::followSettings()
{
    const StationSettings &s = m_form->settings;
    m_bar->setMaxShelveMinutes(s.alarmMaxShelveMin);
    // A name being typed into the visible bar survives a change of settings. This has to come
    // before refresh(), which may show the bar.
    if (m_bar->name().isEmpty() || !m_bar->isVisible())
        m_bar->setName(s.alarmLastBy);
    QMenu *menu = m_form->PopupMenu1;
    const bool listed = menu->actions().contains(m_trayTest);
    if (answersAlarms() && !listed)
        menu->insertAction(m_form->N1, m_trayTest);
    else if (!answersAlarms() && listed)
        menu->removeAction(m_trayTest);
    refresh();
}

// Can change the settings as well as read them: a name that is not empty after cleaning and
// differs from the stored one is applied as the last name used. The comparison spares repeated
// answers under one name from applying the settings again.
QString AlarmAnswers::who(const QString &name)
{
    const QString given = AlarmLifecycle::cleanText(name);
    if (!given.isEmpty()) {
        if (given != m_form->settings.alarmLastBy) {
            StationSettings changed = m_form->settings;
            changed.alarmLastBy = given;
            m_form->applySettings(changed);
        }
        return given;
    }
    if (!m_form->settings.alarmLastBy.isEmpty())
        return m_form->settings.alarmLastBy;
    // USER may be unset, so a fixed word stands in and the recorded name is not blank.
    const QString login = qEnvironmentVariable("USER");
    return login.isEmpty() ? tr("操作员") : login;
}

// who() is called only for an alarm that waits, so with none waiting no name is stored.
void AlarmAnswers::acknowledgeAll(const QString &name)
{
    for (const Followed &followed : std::as_const(m_followed))
        if (followed.alarm && followed.alarm->waits())
            followed.alarm->acknowledge(who(name));
}

void AlarmAnswers::test()
{
    AlarmLifecycle *alarm = shown();
    // The first machine stands in when the shown one has no alarm; its alarm may be null too,
    // hence the second check.
    if (!alarm && !m_followed.isEmpty())
        alarm = m_followed.first().alarm;
    if (alarm)
        alarm->test(who(m_bar->name()));
}

void AlarmAnswers::notify(const QString &title, const QString &text, const QString &machine, bool alarm)
{
    if (!answersAlarms()) {
        m_form->TrayIcon1->showMessage(title, text, QSystemTrayIcon::Critical);
        return;
    }
    if (!m_notifications) {
        m_notifications = new DesktopNotifications(this);
        connect(m_notifications, &DesktopNotifications::notificationFailed, this,
                [this](const QString &failedTitle, const QString &failedText) {
                    m_form->TrayIcon1->showMessage(failedTitle, failedText, QSystemTrayIcon::Critical);
                });
        connect(m_notifications, &DesktopNotifications::acknowledgeRequested, this, [this](const QString &key) {
            // The key is the machine name handed to show(). A button pressed for a machine no
            // longer followed gives -1 and so a null alarm, and one pressed after the alarm was
            // answered fails waits(); both do nothing.
            const int index = indexOf(key);
            if (AlarmLifecycle *waiting = m_followed.value(index).alarm; waiting && waiting->waits())
                waiting->acknowledge(who({}));
        });
    }
    // A notification in place of one whose alarm still waits keeps its button.
    const AlarmLifecycle *waiting = m_followed.value(indexOf(machine)).alarm;
    m_notifications->show(machine, title, text, alarm || (waiting && waiting->waits()));
}

void AlarmAnswers::placeBar()
{
    const QRect area = m_panel->contentsRect();
    m_bar->setGeometry(area.left(), area.top(), area.width(), m_bar->sizeHint().height());
}

bool AlarmAnswers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::Resize)
        placeBar();
    // The resize is only observed: the base class returns false, so the panel still handles the
    // event itself.
    return QObject::eventFilter(watched, event);
}
