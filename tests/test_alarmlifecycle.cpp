// One machine's alarm through its life: what starts it, what answers it,
// what it tells, and when the horn plays.

#include "station/AlarmLifecycle.h"
#include "support.h"

#include <QTimer>

#include <gtest/gtest.h>

using Kind = MonitorEvent::Kind;
using State = AlarmLifecycle::State;

namespace {

// Drives an AlarmLifecycle with scripted monitoring events and operator answers and checks its
// state, its signals and its horn requests. Recorder collects the signals, monitored() builds the
// input events and act() turns a step's text into a call on the alarm. The table test compares
// what the recorder gained during a single step; the later tests look at recorded texts, refusals,
// the repeat timer and an alarm left disabled. A Recorder has to be connected before the first
// event, because it cannot see signals emitted earlier. The timers are reached by object name and
// shortened, so no test waits for minutes.
struct Recorder
{
    explicit Recorder(AlarmLifecycle &alarm)
    {
        // The lambdas capture this without a context object, so the connections last as long as
        // the alarm does. A Recorder must therefore stay at its address, and the alarm must not
        // emit once the Recorder is gone.
        QObject::connect(&alarm, &AlarmLifecycle::eventOccurred, [this](const MonitorEvent &e) {
            // events and told grow together, so the same index means the same event in both lists.
            events << eventName(e.kind);
            told << e;
            last = e;
        });
        QObject::connect(&alarm, &AlarmLifecycle::soundDue, [this] { ++sounds; });
        QObject::connect(&alarm, &AlarmLifecycle::silenced, [this] { ++silences; });
        QObject::connect(&alarm, &AlarmLifecycle::logLineDue, [this](const QString &line) { lines << line; });
    }
    QStringList events;
    QStringList lines;
    QList<MonitorEvent> told;
    MonitorEvent last;
    // Counts requests to play, not playback: no audio is involved in these tests.
    int sounds = 0;
    int silences = 0;
};

// The alarm flag says whether the event is one that sounds. "silent fault" and "stop" pass false;
// the other steps keep the default.
MonitorEvent monitored(Kind kind, bool alarm = true)
{
    MonitorEvent e;
    e.kind = kind;
    e.time = QDateTime::currentDateTime();
    e.camera = QStringLiteral("cam");
    // Checked again later on the acknowledged event, which has to name the machine although
    // acknowledge() is not given one.
    e.machine = QStringLiteral("冲床2");
    e.alarm = alarm;
    return e;
}

// One step of a story: something happens, then the alarm's state, the
// events it told and whether the horn played.
struct Beat
{
    // Serves twice: act() picks the call by this text, and the trace prints it when a check fails.
    const char *what;
    State state;
    // Order counts. "shelve_ended alarm" means exactly these two events in this order, and an
    // empty text means that the beat told nothing.
    const char *told; // the events told by this beat, space-separated
    bool sounds;
};

// Taking a std::string makes == compare the text; with two const char pointers it would compare
// addresses. An ASSERT in here only leaves act(), so the caller still runs its own expectations
// for that beat.
void act(AlarmLifecycle &alarm, const std::string &what)
{
    if (what == "fault")
        alarm.take(monitored(Kind::Fault));
    else if (what == "silent fault")
        alarm.take(monitored(Kind::Fault, false));
    else if (what == "cleared")
        alarm.take(monitored(Kind::Cleared));
    else if (what == "warning")
        alarm.take(monitored(Kind::Warning));
    else if (what == "warning cleared")
        alarm.take(monitored(Kind::WarningCleared));
    else if (what == "stop")
        alarm.take(monitored(Kind::Stopped, false));
    else if (what == "acknowledge")
        alarm.acknowledge(QStringLiteral("张三"), QStringLiteral("换了保险丝"));
    else if (what == "shelve 30")
        alarm.shelve(30, QStringLiteral("李四"));
    else if (what == "shelve until cleared")
        alarm.shelve(0, QStringLiteral("李四"));
    else if (what == "unshelve")
        alarm.unshelve(QStringLiteral("李四"));
    else if (what == "shelve ends") {
        // The real clock, brought forward.
        auto *clock = alarm.findChild<QTimer *>(QStringLiteral("shelveClock"));
        // Fails when no shelve is running, and also when the timer's object name changes in
        // AlarmLifecycle, since findChild then returns null.
        ASSERT_TRUE(clock && clock->isActive());
        // Restarting the timer with 1 ms replaces what is left of the 30 minutes. The wait then
        // lets the event loop fire it, so the shelve ends through the timer and not through a call
        // made by the test.
        clock->start(1);
        ASSERT_TRUE(waitUntil([&] { return !clock->isActive(); }));
    } else if (what == "test")
        alarm.test(QStringLiteral("王五"));
    else
        FAIL() << what;
}

} // namespace

// Beats build on each other: each starts from the state the one before it left, so a beat cannot
// be moved or dropped without checking the rest of its story.
TEST(AlarmLifecycle, StoriesOfAnAlarm)
{
    // The end of a shelve is where the cases differ most. With the fault still there, "shelve
    // ends" tells shelve_ended and alarm and sounds, while "unshelve" tells unshelved and alarm
    // but stays quiet, because a person is at hand. With the cause gone, an alarm that was
    // acknowledged goes to None and one that was not goes back to Unacknowledged. A cause that was
    // active when the shelve began may clear and return under it; a cause that was not active then
    // ends the shelve.
    const std::vector<std::pair<const char *, std::vector<Beat>>> stories = {
        {"acknowledged, then cleared",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false},
          {"cleared", State::None, "", false}}},
        {"cleared before anybody acknowledged it: waits until seen",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"acknowledge", State::None, "acknowledged", false}}},
        {"back after an acknowledgement: a new alarm",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false},
          {"cleared", State::None, "", false},
          {"fault", State::Unacknowledged, "alarm", true}}},
        {"back while still unacknowledged: the same alarm, sounding again",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"fault", State::Unacknowledged, "", true}}},
        {"one acknowledgement covers every cause active; a new cause is a new alarm",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"warning", State::Unacknowledged, "", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false},
          {"cleared", State::Acknowledged, "", false},
          {"warning cleared", State::None, "", false}}},
        {"a shelve that ends while the fault is still there",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"shelve ends", State::Unacknowledged, "shelve_ended alarm", true}}},
        {"a warning while a fault is shelved is a new cause too",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"warning", State::Unacknowledged, "shelve_ended alarm", true}}},
        {"a shelve that ends after the fault cleared: nobody acknowledged it, so it waits",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"cleared", State::Shelved, "", false},
          {"shelve ends", State::Unacknowledged, "shelve_ended", false},
          {"acknowledge", State::None, "acknowledged", false}}},
        {"shelved until it clears: then it waits for its acknowledgement",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve until cleared", State::Shelved, "shelved", false},
          {"cleared", State::Unacknowledged, "shelve_ended", false}}},
        {"an acknowledged alarm shelved until it clears is over when it clears",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false},
          {"shelve until cleared", State::Shelved, "shelved", false},
          {"cleared", State::None, "shelve_ended", false}}},
        {"an acknowledged alarm shelved, cleared when the shelve ends: over",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false},
          {"shelve 30", State::Shelved, "shelved", false},
          {"cleared", State::Shelved, "", false},
          {"shelve ends", State::None, "shelve_ended", false}}},
        {"a fault while a warning is shelved ends the shelve: a new alarm, sounding",
         {{"warning", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"fault", State::Unacknowledged, "shelve_ended alarm", true},
          {"acknowledge", State::Acknowledged, "acknowledged", false}}},
        {"a fault while a warning is shelved until it clears: the same",
         {{"warning", State::Unacknowledged, "alarm", true},
          {"shelve until cleared", State::Shelved, "shelved", false},
          {"fault", State::Unacknowledged, "shelve_ended alarm", true},
          {"warning cleared", State::Unacknowledged, "", false}}},
        {"a fault that came back after its alarm cleared, while shelved: a new cause",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"shelve 30", State::Shelved, "shelved", false},
          {"fault", State::Unacknowledged, "shelve_ended alarm", true}}},
        {"what the shelve hides may come and go under it",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"warning", State::Unacknowledged, "", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"cleared", State::Shelved, "", false},
          {"fault", State::Shelved, "", false},
          {"warning cleared", State::Shelved, "", false},
          {"warning", State::Shelved, "", false}}},
        {"cleared and never acknowledged, shelved and unshelved: it still waits",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"shelve 30", State::Shelved, "shelved", false},
          {"unshelve", State::Unacknowledged, "unshelved", false},
          {"acknowledge", State::None, "acknowledged", false}}},
        {"cleared and never acknowledged, its shelve ends: it still waits",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"shelve 30", State::Shelved, "shelved", false},
          {"shelve ends", State::Unacknowledged, "shelve_ended", false}}},
        {"a shelved alarm acknowledged stays shelved while its cause is there",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"acknowledge", State::Shelved, "acknowledged", false},
          {"acknowledge", State::Shelved, "", false},
          {"cleared", State::Shelved, "", false},
          {"shelve ends", State::None, "shelve_ended", false}}},
        {"a shelved alarm acknowledged after it cleared is over",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"cleared", State::Unacknowledged, "", false},
          {"shelve 30", State::Shelved, "shelved", false},
          {"acknowledge", State::None, "acknowledged shelve_ended", false},
          {"fault", State::Unacknowledged, "alarm", true}}},
        {"unshelved with the fault there: it waits again, without a blast",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"shelve 30", State::Shelved, "shelved", false},
          {"unshelve", State::Unacknowledged, "unshelved alarm", false}}},
        {"a stop during an alarm ends it",
         {{"fault", State::Unacknowledged, "alarm", true},
          {"stop", State::None, "", false},
          {"acknowledge", State::None, "", false}}},
        {"a fault that does not sound is no alarm; a test never changes the state",
         {{"silent fault", State::None, "", false},
          {"test", State::None, "test", true},
          {"fault", State::Unacknowledged, "alarm", true},
          {"test", State::Unacknowledged, "test", true}}},
        {"nothing to acknowledge or shelve",
         {{"acknowledge", State::None, "", false},
          {"shelve 30", State::None, "", false},
          {"unshelve", State::None, "", false}}},
    };
    for (const auto &[story, beats] : stories) {
        // Both traces appear with a failure, so it names the story and the beat. The checks below
        // are EXPECTs, so a story runs on after a mismatch and later beats may fail as a
        // consequence.
        SCOPED_TRACE(story);
        // A new alarm for each story, so no acknowledgement, shelve or running timer carries over.
        AlarmLifecycle alarm;
        // The lifecycle is off by default. Without this call "fault" would leave the state at
        // None.
        alarm.setEnabled(true);
        Recorder seen(alarm);
        for (const Beat &beat : beats) {
            SCOPED_TRACE(beat.what);
            // The recorder keeps the whole story, so the sizes before the beat mark where its own
            // part starts. After "alarm acknowledged" the size is 2, and mid(2) yields only what
            // this beat adds; an empty rest joins to an empty text.
            const int eventsBefore = int(seen.events.size());
            const int soundsBefore = seen.sounds;
            act(alarm, beat.what);
            EXPECT_EQ(alarm.state(), beat.state);
            EXPECT_EQ(seen.events.mid(eventsBefore).join(u' '), QString::fromLatin1(beat.told));
            // Only asks whether the horn was requested during the beat, not how often.
            EXPECT_EQ(seen.sounds > soundsBefore, beat.sounds);
        }
    }
}

// Follows one alarm through shelve, unshelve and acknowledge, then uses a second alarm for a
// shelve that a new cause breaks.
TEST(AlarmLifecycle, WhatAnswersRecordAndSay)
{
    AlarmLifecycle alarm;
    alarm.setEnabled(true);
    // Set below the 240 minutes asked for further down, so that the cut takes effect.
    alarm.setMaxShelveMinutes(60);
    Recorder seen(alarm);
    alarm.take(monitored(Kind::Fault));
    const QDateTime started = alarm.started();

    // A shelve longer than allowed is cut, and the answer says so.
    const AlarmLifecycle::Outcome shelved = alarm.shelve(240, QStringLiteral("李四"));
    EXPECT_TRUE(shelved.ok);
    EXPECT_FALSE(shelved.note.isEmpty());
    // The event records the 60 minutes granted, not the 240 requested.
    EXPECT_EQ(seen.last.detail.value(u"minutes").toInt(), 60);
    // 60 minutes are 3600 seconds; the 5 seconds of tolerance cover the time that passes between
    // the shelve and this line.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(alarm.shelvedUntil())), 3600.0, 5.0);
    // The expected time comes from the alarm's own shelvedUntil(), so the text also matches when
    // the minute turns over during the test.
    EXPECT_EQ(seen.lines.last(), QStringLiteral("报警已搁置至%1（李四）").arg(alarm.shelvedUntil().toString(u"HH:mm")));
    EXPECT_EQ(seen.silences, 1);
    alarm.unshelve(QStringLiteral("李四"));
    EXPECT_EQ(seen.lines.last(), QStringLiteral("报警已恢复（李四）"));

    // Texts from outside are kept short and never start a formula.
    const QString longName = QStringLiteral("=HYPERLINK(\"x\")") + QString(200, QChar(u'甲'));
    const AlarmLifecycle::Outcome acknowledged = alarm.acknowledge(longName, QStringLiteral("@SUM(A1)\nrm"));
    EXPECT_TRUE(acknowledged.ok);
    EXPECT_EQ(seen.last.kind, Kind::Acknowledged);
    EXPECT_EQ(seen.last.machine, QStringLiteral("冲床2"));
    const QString by = seen.last.detail.value(u"by").toString();
    // The name is 215 characters long before cleaning. The apostrophe put in front counts towards
    // the limit, so the result is exactly the maximum and not one more.
    EXPECT_EQ(by.size(), AlarmLifecycle::maxTextLength);
    EXPECT_TRUE(by.startsWith(u"'=HYPERLINK"));
    // The line break becomes a space, and a leading @ gets the apostrophe just as = does.
    EXPECT_EQ(seen.last.detail.value(u"comment").toString(), QStringLiteral("'@SUM(A1) rm"));
    // The ISO text has whole seconds, so it can lie up to one second before started(), which keeps
    // milliseconds.
    EXPECT_GE(QDateTime::fromString(seen.last.detail.value(u"alarm_started").toString(), Qt::ISODate), started.addSecs(-1));
    // The log line shows the cleaned name, the same text as in the event, and not what was passed
    // in.
    EXPECT_EQ(seen.lines.last(), QStringLiteral("报警已确认（%1）").arg(by));
    // A name never ends half a character.
    EXPECT_EQ(AlarmLifecycle::cleanText(QString(99, u'a') + QStringLiteral("😀")).size(), 99);

    // Refusals say why, and change nothing.
    const AlarmLifecycle::Outcome again = alarm.acknowledge(QStringLiteral("张三"));
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.reason.isEmpty());

    // A shelve ended by a cause it did not hide names that cause; the new
    // alarm starts its own clock.
    AlarmLifecycle warned;
    warned.setEnabled(true);
    Recorder told(warned);
    warned.take(monitored(Kind::Warning));
    ASSERT_TRUE(warned.shelve(30, QStringLiteral("李四")).ok);
    const QDateTime shelvedAt = QDateTime::currentDateTime();
    warned.take(monitored(Kind::Fault));
    // The four are alarm, shelved, shelve_ended and alarm. This is an ASSERT because the next
    // lines read indexes 2 and 3.
    ASSERT_EQ(told.told.size(), 4);
    EXPECT_EQ(told.told[2].kind, Kind::ShelveEnded);
    EXPECT_EQ(told.told[2].detail.value(u"cause").toString(), u"fault");
    EXPECT_EQ(told.told[3].detail.value(u"cause").toString(), u"fault");
    // shelvedAt is taken after the shelve and before the fault, so the warning's start time would
    // fail here. One millisecond is allowed for rounding.
    EXPECT_GE(warned.started(), shelvedAt.addMSecs(-1));
    // The first line is the one about the shelve. value(1) gives an empty text if there is no
    // second line, so the check fails without reading past the end.
    EXPECT_EQ(told.lines.value(1), QStringLiteral("报警搁置结束"));
}

TEST(AlarmLifecycle, RepeatsUntilAcknowledgedAndOffTellsNothing)
{
    AlarmLifecycle alarm;
    alarm.setEnabled(true);
    alarm.setRepeatSeconds(10);
    Recorder seen(alarm);
    alarm.take(monitored(Kind::Fault));
    auto *repeat = alarm.findChild<QTimer *>(QStringLiteral("repeatClock"));
    ASSERT_TRUE(repeat && repeat->isActive());
    EXPECT_EQ(repeat->interval(), 10000);
    // Changing the interval of an active QTimer restarts it with the new one. The fault sounds at
    // once, so reaching four sounds takes repeats from this timer.
    repeat->setInterval(20); // the real clock, faster
    ASSERT_TRUE(waitUntil([&] { return seen.sounds >= 4; }));
    alarm.acknowledge(QStringLiteral("张三"));
    EXPECT_FALSE(repeat->isActive());
    const int sounds = seen.sounds;
    // 100 ms would hold about five of the shortened 20 ms periods, so a timer still running would
    // show up in the count.
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.sounds, sounds);

    // Off, as by default: no alarm's life at all, but a test still plays.
    AlarmLifecycle off;
    Recorder quiet(off);
    off.take(monitored(Kind::Fault));
    EXPECT_EQ(off.state(), State::None);
    EXPECT_TRUE(quiet.events.isEmpty());
    EXPECT_FALSE(off.acknowledge(QStringLiteral("张三")).ok);
    off.test(QStringLiteral("王五"));
    // The comparison is with the whole list, so it also proves that the fault and the refused
    // acknowledgement told nothing.
    EXPECT_EQ(quiet.events, QStringList{QStringLiteral("test")});
    EXPECT_EQ(quiet.sounds, 1);
}
