#pragma once

#include "monitor/MonitorEvent.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>

/// One machine's alarm, as plants handle alarms: silencing the horn is not
/// acknowledging it, an alarm stays until it has both cleared and been
/// acknowledged, a fault that returns after an acknowledgement is a new
/// alarm, and a shelve lasts a bounded time and ends by itself.
///
///   none ──start──▶ unacknowledged ──acknowledge──▶ acknowledged ──clear──▶ none
///                    │  (cleared: waits, still unacknowledged, until seen)
///   unacknowledged / acknowledged ──shelve──▶ shelved ──end or unshelve──▶
///                    unacknowledged while the cause is there or nobody
///                    acknowledged the alarm, else none
///
/// A shelve hides only what was there when it began: a cause that comes
/// during it (a fault while a warning is shelved) ends it and starts a new
/// alarm. A shelved alarm may be acknowledged; one that nobody acknowledged
/// never ends by a shelve.
///
/// An alarm is anything the monitoring tells that sounds (MonitorEvent::alarm):
/// a fault, or a warning or an attention call raised by a lamp with the
/// alarm. It is active until each such cause is cleared. Stopping monitoring
/// ends it. What happens to the alarm is told as events of their own
/// (alarm, acknowledged, shelved, unshelved, shelve_ended, test) for the
/// journal, the broker and the notifications; whether the horn plays is told
/// by soundDue() and silenced(). Off (the default), it takes nothing and
/// tells nothing but tests.
class AlarmLifecycle : public QObject
{
    Q_OBJECT

public:
    enum class State { None, Unacknowledged, Acknowledged, Shelved };
    Q_ENUM(State)
    /// "none", "unacknowledged", "acknowledged", "shelved".
    static QString stateName(State state);

    /// How long a text from outside (a name, a comment) is kept.
    static constexpr int maxTextLength = 100;

    explicit AlarmLifecycle(QObject *parent = nullptr);

    /// Whether alarms get answered; turning it off ends the alarm in force.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    /// 0: the horn plays once. 10-3600: again every so many seconds while
    /// the alarm is unacknowledged (and not shelved).
    void setRepeatSeconds(int seconds);
    /// The longest shelve, in minutes.
    void setMaxShelveMinutes(int minutes) { m_maxShelveMin = std::max(1, minutes); }
    int maxShelveMinutes() const { return m_maxShelveMin; }

    State state() const { return m_state; }
    /// Whether a cause of the alarm is there now.
    bool isActive() const { return m_causes != 0; }
    /// Whether an alarm waits for an acknowledgement.
    bool waits() const { return m_state == State::Unacknowledged; }
    /// Whether nobody has acknowledged the alarm in force: it waits, or it
    /// was shelved before anybody did.
    bool unanswered() const { return waits() || (m_state == State::Shelved && m_shelvedUnanswered); }
    /// When the alarm in force started (invalid with none).
    QDateTime started() const { return m_started; }
    /// The end of the shelve in force (invalid with none, or one until the alarm clears).
    QDateTime shelvedUntil() const { return m_shelvedUntil; }

    /// Takes an event of the machine's monitoring.
    void take(const MonitorEvent &event);

    /// What an action by somebody came to: refused with a reason (English,
    /// for a machine: the broker's answer), or done, with a line for the
    /// user when it was changed (a shelve cut to the longest allowed).
    struct Outcome
    {
        bool ok = false;
        QString reason;
        QString note;
    };
    /// Acknowledges every alarm of the machine active now, also while shelved.
    Outcome acknowledge(const QString &by, const QString &comment = {});
    /// Shelves the alarm in force for `minutes` (cut to the longest), or,
    /// with minutes 0, until it clears.
    Outcome shelve(int minutes, const QString &by);
    Outcome unshelve(const QString &by);
    /// A test of the whole chain: the horn, the notification, the window, a
    /// `test` event. Never a fault; the alarm's state stays as it is.
    void test(const QString &by);

    /// A name or a comment from outside as it is kept: one line without
    /// direction controls (ShownText::clean), at most maxTextLength characters (never half of one),
    /// and a leading = + - @ is escaped with ', so that no spreadsheet takes
    /// it for a formula.
    static QString cleanText(const QString &text);

Q_SIGNALS:
    void eventOccurred(const MonitorEvent &event);
    void stateChanged(AlarmLifecycle::State state);
    /// The horn plays and the window comes forward: a new alarm, a repeat, a
    /// shelve ended with the cause still there, a test.
    void soundDue();
    /// The horn stops: acknowledged or shelved.
    void silenced();
    /// A line for the log pane (without the time).
    void logLineDue(const QString &text);

private:
    enum Cause : unsigned { FaultCause = 1, WarningCause = 2, AttentionCause = 4 };
    static unsigned causeOf(MonitorEvent::Kind kind);
    static QString causeName(unsigned cause);
    /// An event of the alarm's own, for the machine and camera last seen.
    MonitorEvent ownEvent(MonitorEvent::Kind kind, const QJsonObject &detail) const;
    void setState(State state);
    /// A new alarm waits: told, and the horn plays.
    void startAlarm(unsigned cause);
    /// Back to no alarm: a shelve, its clock and the repeats end.
    void end();
    void shelveEnded();
    /// A shelve is over (its end already told): what it hid comes back.
    void leaveShelve();
    void followRepeat();

    bool m_enabled = false;
    State m_state = State::None;
    unsigned m_causes = 0;
    QDateTime m_started;
    QDateTime m_shelvedUntil;
    // The causes there when the shelve in force began: only these it hides.
    unsigned m_shelvedCauses = 0;
    // Whether the shelved alarm still waited for its acknowledgement.
    bool m_shelvedUnanswered = false;
    int m_maxShelveMin = 60;
    int m_repeatS = 0;
    QString m_machine;
    QString m_camera;
    // Children named "shelveClock" and "repeatClock".
    QTimer *m_shelveClock;
    QTimer *m_repeat;
};
