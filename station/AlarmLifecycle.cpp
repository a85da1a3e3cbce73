/*
 * Runs one machine's alarm as a small state machine fed by monitoring events, operator actions and
 * two timers. m_causes keeps a bit for each sounding cause still present, separately from m_state,
 * so an alarm may wait after its cause is gone or be acknowledged while it lasts. Every change of
 * state passes through setState(), which keeps the repeat timer in step. Events and log lines go
 * out before the state change they tell of, so a directly connected slot still reads the old
 * state().
 */
#include "station/AlarmLifecycle.h"

#include "monitor/ShownText.h"
#include "records/Journal.h"

#include <QJsonObject>

#include <algorithm>
#include <utility>

using Kind = MonitorEvent::Kind;

AlarmLifecycle::AlarmLifecycle(QObject *parent)
    : QObject(parent)
    , m_shelveClock(new QTimer(this))
    , m_repeat(new QTimer(this))
{
    m_shelveClock->setObjectName(QStringLiteral("shelveClock"));
    m_repeat->setObjectName(QStringLiteral("repeatClock"));
    m_shelveClock->setSingleShot(true);
    // A shelve of an hour may end a few seconds late, never early.
    m_shelveClock->setTimerType(Qt::PreciseTimer);
    connect(m_shelveClock, &QTimer::timeout, this, &AlarmLifecycle::shelveEnded);
    connect(m_repeat, &QTimer::timeout, this, [this] {
        if (m_state == State::Unacknowledged)
            Q_EMIT soundDue();
    });
}

QString AlarmLifecycle::stateName(State state)
{
    switch (state) {
    case State::None: return QStringLiteral("none");
    case State::Unacknowledged: return QStringLiteral("unacknowledged");
    case State::Acknowledged: return QStringLiteral("acknowledged");
    case State::Shelved: return QStringLiteral("shelved");
    }
    return {};
}

void AlarmLifecycle::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Causes raised earlier are forgotten, so after switching on, a lasting fault counts only when
    // its next event arrives.
    m_causes = 0;
    end();
}

void AlarmLifecycle::setRepeatSeconds(int seconds)
{
    // Below 10 means no repeats and above 3600 is cut: 5 gives 0, 5000 gives 3600.
    m_repeatS = seconds >= 10 ? std::min(seconds, 3600) : 0;
    followRepeat();
}

// A raising kind and its clearing kind share one bit, so take() can set and remove the same cause.
unsigned AlarmLifecycle::causeOf(Kind kind)
{
    switch (kind) {
    case Kind::Fault:
    case Kind::Cleared: return FaultCause;
    case Kind::Warning:
    case Kind::WarningCleared: return WarningCause;
    case Kind::Attention:
    case Kind::AttentionCleared: return AttentionCause;
    default: return 0;
    }
}

// Names one cause even when several bits are set, fault before warning before attention: 3 gives
// "fault".
QString AlarmLifecycle::causeName(unsigned cause)
{
    if (cause & FaultCause)
        return QStringLiteral("fault");
    if (cause & WarningCause)
        return QStringLiteral("warning");
    return QStringLiteral("attention");
}

void AlarmLifecycle::take(const MonitorEvent &event)
{
    // Kept even while disabled, because test() can still send an event that carries them.
    m_machine = event.machine;
    m_camera = event.camera;
    if (!m_enabled)
        return;
    const unsigned cause = causeOf(event.kind);
    switch (event.kind) {
    case Kind::Started:
    case Kind::Stopped:
        // Stopping monitoring ends the machine's alarm; a start begins with none.
        m_causes = 0;
        end();
        return;
    case Kind::Fault:
    case Kind::Warning:
    case Kind::Attention:
        if (!event.alarm)
            return;
        m_causes |= cause;
        switch (m_state) {
        case State::None:
        case State::Acknowledged: startAlarm(cause); break;
        case State::Unacknowledged:
            // Still waiting (perhaps cleared meanwhile): the same alarm,
            // sounding again for what came back.
            Q_EMIT soundDue();
            // setState() would return early here, the state being unchanged, so the interval is
            // restarted by hand.
            followRepeat();
            break;
        case State::Shelved:
            // A shelve hides what it was asked to hide, never what came after.
            if (cause & ~m_shelvedCauses) {
                // With only a warning shelved (2), a fault gives 1 & ~2 = 1 and gets here; another
                // warning gives 0 and stays hidden.
                Q_EMIT eventOccurred(ownEvent(Kind::ShelveEnded, {{QStringLiteral("cause"), causeName(cause)}}));
                Q_EMIT logLineDue(tr("报警搁置结束"));
                startAlarm(cause);
            }
            break;
        }
        return;
    case Kind::Cleared:
    case Kind::WarningCleared:
    case Kind::AttentionCleared:
        // A clearing event whose cause never sounded has no bit set and must not end the alarm.
        if (!(m_causes & cause))
            return;
        m_causes &= ~cause;
        // With fault and warning both on (3), clearing the fault leaves 2 and the alarm stays
        // active.
        if (m_causes != 0)
            return;
        if (m_state == State::Acknowledged) {
            end();
        } else if (m_state == State::Shelved && !m_shelvedUntil.isValid()) {
            // Only a shelve without an end time stops here; a timed one outlasts the clearing.
            Q_EMIT eventOccurred(ownEvent(Kind::ShelveEnded, {}));
            Q_EMIT logLineDue(tr("报警搁置结束"));
            leaveShelve();
        }
        // Unacknowledged: cleared, not yet seen; it waits.
        return;
    default: return;
    }
}

MonitorEvent AlarmLifecycle::ownEvent(Kind kind, const QJsonObject &detail) const
{
    MonitorEvent e;
    e.kind = kind;
    e.time = QDateTime::currentDateTime();
    e.camera = m_camera;
    e.machine = m_machine;
    e.detail = detail;
    return e;
}

void AlarmLifecycle::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    // Done before the signal, so that slots find the repeat timer already matching the new state.
    followRepeat();
    Q_EMIT stateChanged(state);
}

void AlarmLifecycle::startAlarm(unsigned cause)
{
    m_started = QDateTime::currentDateTime();
    m_shelvedUntil = {};
    m_shelvedCauses = 0;
    m_shelvedUnanswered = false;
    m_shelveClock->stop();
    // The event carries exactly m_started, the value acknowledge() later writes as alarm_started,
    // so a reader can match the two.
    MonitorEvent started = ownEvent(Kind::Alarm, {{QStringLiteral("cause"), causeName(cause)}});
    started.time = m_started;
    Q_EMIT eventOccurred(started);
    // (From none, acknowledged or shelved: the repeats start afresh.)
    setState(State::Unacknowledged);
    Q_EMIT soundDue();
}

// Leaves m_causes alone: each caller gets here with no cause left.
void AlarmLifecycle::end()
{
    m_shelveClock->stop();
    m_shelvedUntil = {};
    m_shelvedCauses = 0;
    m_shelvedUnanswered = false;
    m_started = {};
    setState(State::None);
}

void AlarmLifecycle::followRepeat()
{
    if (m_repeatS > 0 && m_state == State::Unacknowledged)
        m_repeat->start(m_repeatS * 1000);
    else
        m_repeat->stop();
}

AlarmLifecycle::Outcome AlarmLifecycle::acknowledge(const QString &by, const QString &comment)
{
    if (!m_enabled)
        return {false, QStringLiteral("alarms are not acknowledged on this station"), {}};
    if (!unanswered())
        return {false, QStringLiteral("no alarm waits for an acknowledgement"), {}};
    const QString who = cleanText(by);
    QJsonObject detail{{QStringLiteral("by"), who}, {QStringLiteral("alarm_started"), Journal::timeText(m_started)}};
    if (const QString said = cleanText(comment); !said.isEmpty())
        detail.insert(QStringLiteral("comment"), said);
    Q_EMIT eventOccurred(ownEvent(Kind::Acknowledged, detail));
    Q_EMIT logLineDue(tr("报警已确认（%1）").arg(who));
    Q_EMIT silenced();
    if (m_state == State::Shelved) {
        // Seen: the shelve goes on hiding the cause, or it ends with the alarm.
        m_shelvedUnanswered = false;
        // A timed shelve whose cause has cleared has nothing left to hide or wait for once
        // acknowledged.
        if (!isActive()) {
            Q_EMIT eventOccurred(ownEvent(Kind::ShelveEnded, {}));
            Q_EMIT logLineDue(tr("报警搁置结束"));
            end();
        }
    } else if (isActive()) {
        setState(State::Acknowledged);
    } else {
        end();
    }
    return {true, {}, {}};
}

AlarmLifecycle::Outcome AlarmLifecycle::shelve(int minutes, const QString &by)
{
    if (!m_enabled)
        return {false, QStringLiteral("alarms are not acknowledged on this station"), {}};
    if (m_state == State::None)
        return {false, QStringLiteral("no alarm to shelve"), {}};
    if (minutes < 0)
        return {false, QStringLiteral("a shelve lasts a positive number of minutes"), {}};
    // With no cause left, no clearing event would come to end such a shelve.
    if (minutes == 0 && !isActive())
        return {false, QStringLiteral("the alarm has cleared already and waits for an acknowledgement"), {}};
    Outcome outcome{true, {}, {}};
    if (minutes > m_maxShelveMin) {
        outcome.note = tr("搁置最长 %1 分钟：已搁置 %1 分钟。").arg(m_maxShelveMin);
        minutes = m_maxShelveMin;
    }
    const QString who = cleanText(by);
    QJsonObject detail{{QStringLiteral("by"), who}};
    // Shelving again takes the causes present now, so one cleared since the first shelve is no
    // longer hidden if it returns.
    m_shelvedCauses = m_causes;
    // When already shelved, m_state no longer tells whether anybody acknowledged, so the earlier
    // answer is kept.
    if (m_state != State::Shelved)
        m_shelvedUnanswered = m_state == State::Unacknowledged;
    if (minutes == 0) {
        m_shelveClock->stop();
        // The invalid time marks a shelve until cleared, which take() checks for.
        m_shelvedUntil = {};
        detail.insert(QStringLiteral("until"), QStringLiteral("cleared"));
    } else {
        m_shelvedUntil = QDateTime::currentDateTime().addSecs(qint64(minutes) * 60);
        m_shelveClock->start(minutes * 60 * 1000);
        detail.insert(QStringLiteral("until"), Journal::timeText(m_shelvedUntil));
        detail.insert(QStringLiteral("minutes"), minutes);
    }
    Q_EMIT eventOccurred(ownEvent(Kind::Shelved, detail));
    Q_EMIT logLineDue(minutes == 0 ? tr("报警已搁置至报警解除（%1）").arg(who)
                                   : tr("报警已搁置至%1（%2）").arg(m_shelvedUntil.toString(QStringLiteral("HH:mm")), who));
    Q_EMIT silenced();
    setState(State::Shelved);
    return outcome;
}

AlarmLifecycle::Outcome AlarmLifecycle::unshelve(const QString &by)
{
    if (m_state != State::Shelved)
        return {false, QStringLiteral("the alarm is not shelved"), {}};
    const QString who = cleanText(by);
    Q_EMIT eventOccurred(ownEvent(Kind::Unshelved, {{QStringLiteral("by"), who}}));
    Q_EMIT logLineDue(tr("报警已恢复（%1）").arg(who));
    m_shelveClock->stop();
    m_shelvedUntil = {};
    // Unlike startAlarm(), this branch emits no soundDue(); repeats, if set, start one full
    // interval from now.
    if (isActive()) {
        // Somebody is there: the alarm waits again without a new blast.
        m_started = QDateTime::currentDateTime();
        MonitorEvent again = ownEvent(Kind::Alarm, {{QStringLiteral("cause"), causeName(m_causes)}});
        again.time = m_started;
        Q_EMIT eventOccurred(again);
        m_shelvedCauses = 0;
        m_shelvedUnanswered = false;
        setState(State::Unacknowledged);
    } else {
        leaveShelve();
    }
    return {true, {}, {}};
}

void AlarmLifecycle::shelveEnded()
{
    if (m_state != State::Shelved)
        return;
    Q_EMIT eventOccurred(ownEvent(Kind::ShelveEnded, {}));
    Q_EMIT logLineDue(tr("报警搁置结束"));
    m_shelvedUntil = {};
    // The cause outlasted the shelve, so a new alarm starts with its own event, start time and
    // horn.
    if (isActive())
        startAlarm(m_causes);
    else
        leaveShelve();
}

// Callers tell the shelve's end first and come only with no cause present.
void AlarmLifecycle::leaveShelve()
{
    m_shelveClock->stop();
    m_shelvedUntil = {};
    m_shelvedCauses = 0;
    // Reads and clears the flag in one step: false means the alarm was acknowledged before or
    // during the shelve.
    if (!std::exchange(m_shelvedUnanswered, false)) {
        end();
        return;
    }
    // Cleared, but nobody has seen it: the same alarm waits again, as it
    // did before the shelve (quietly, as any cleared alarm waits).
    setState(State::Unacknowledged);
}

void AlarmLifecycle::test(const QString &by)
{
    const QString who = cleanText(by);
    Q_EMIT eventOccurred(ownEvent(Kind::Test, {{QStringLiteral("by"), who}}));
    Q_EMIT logLineDue(tr("试验报警（%1）").arg(who));
    Q_EMIT soundDue();
}

QString AlarmLifecycle::cleanText(const QString &text)
{
    QString clean = ShownText::clean(text);
    // Runs before the cut, so the added quote counts towards the limit: 100 characters starting
    // with = become 101, then 100.
    if (!clean.isEmpty() && QStringLiteral("=+-@").contains(clean.front()))
        clean.prepend(QLatin1Char('\''));
    if (clean.size() > maxTextLength) {
        // Lengths count UTF-16 units: if unit 100 is the first half of a pair, cutting at 99 drops
        // the whole character.
        qsizetype cut = maxTextLength;
        if (clean.at(cut - 1).isHighSurrogate())
            --cut;
        clean.truncate(cut);
    }
    return clean;
}
