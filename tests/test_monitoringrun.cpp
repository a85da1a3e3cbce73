// One machine's monitoring without a window: the reference, the steps, the
// alarm once per fault, the camera's loss, and the events and states it tells.
#include "monitor/FrameSource.h"
#include "monitor/MonitoringRun.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace {

using Kind = MonitorEvent::Kind;

// The frame a test shows the run next; null: no frame.
struct Frames : FrameSource
{
    QImage next;
    // The caller's frame is overwritten even when `next` is null, so a picture from an earlier
    // step is not left in it.
    void grab(QImage &frame) override { frame = next; }
};

// Collects what a run emits, in order. The connections have no receiver object, so the lambdas run
// directly inside the emitting call and the lists are complete when start(), step() or stop()
// returns. They capture `this`: the recorder must stay where it was built and be there for as long
// as the run emits.
struct Recorded
{
    QList<MonitorEvent> events;
    QList<StationState> states;
    // The log lines are kept apart from the events because logLineDue fires for fewer of them:
    // starts and stops have no line, and a lost camera has none while nothing is monitored.
    QList<Kind> lines;
    explicit Recorded(MonitoringRun &run)
    {
        QObject::connect(&run, &MonitoringRun::eventOccurred, [this](const MonitorEvent &e) { events.append(e); });
        QObject::connect(&run, &MonitoringRun::stateChanged, [this](StationState s) { states.append(s); });
        QObject::connect(&run, &MonitoringRun::logLineDue, [this](Kind k) { lines.append(k); });
    }
    QList<Kind> kinds() const
    {
        QList<Kind> kinds;
        for (const MonitorEvent &e : events)
            kinds.append(e.kind);
        return kinds;
    }
};

} // namespace

// The rows are one continuous run, not separate cases: each builds on the state the row before
// left. The reference of 200/500 holds until the stop and the second start, so 399 green is 101
// too low and a fault; after the second start it is 0/0, and 101 red is enough.
TEST(MonitoringRun, TheDescribedRuleStepByStep)
{
    // One row a step: the frame's red and green counts (-1: no frame), then
    // what the run holds and tells after it. 's' starts, 'x' stops.
    const struct
    {
        const char *name;
        char action; // 's' start, 'x' stop, '.' a step
        int red, green;
        bool infault;
        const char *told; // the step's events, '!' where the alarm sounds
    } rows[] = {
        {"the reference", 's', 200, 500, false, ""},
        {"red up by exactly 100", '.', 300, 500, false, ""},
        {"red up by 101: a fault", '.', 301, 500, true, "fault!"},
        {"redder still: one alarm per fault", '.', 900, 0, true, ""},
        {"back to the reference does not end it", '.', 200, 500, true, ""},
        {"red 101 below the reference ends it", '.', 99, 500, false, "cleared"},
        {"green down by 101: a fault", '.', 200, 399, true, "fault!"},
        {"a stop clears infault", 'x', 200, 399, false, ""},
        {"a start with no frame: the reference is 0", 's', -1, -1, false, ""},
        {"then 101 red is a fault", '.', 101, 0, true, "fault!"},
        {"green 101 above ends it", '.', 0, 101, false, "cleared"},
    };
    MonitoringRun run;
    Frames frames;
    run.setFrameSource(&frames);
    Recorded recorded(run);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A red of -1 stands for no picture and gives a null image. The start then has to hold 0
        // and 0, which is what std::max makes of the row's -1 values.
        frames.next = row.red < 0 ? QImage() : frameWith(row.red, row.green);
        QStringList told;
        if (row.action == 's') {
            run.start();
            EXPECT_EQ(run.reference(), (MonitoringRun::Counts{std::max(row.red, 0), std::max(row.green, 0)}));
        } else if (row.action == 'x') {
            run.stop();
        } else {
            // Only a step returns what it told, so `told` stays empty for a start or a stop; their
            // events are checked through the recorder after the loop. A fault that sounds the
            // alarm becomes "fault!", a clearing plain "cleared".
            for (const MonitoringRun::Told &t : run.step())
                told.append(eventName(t.kind) + (t.alarm ? QStringLiteral("!") : QString()));
        }
        EXPECT_EQ(run.inFault(), row.infault);
        EXPECT_EQ(told.join(QLatin1Char(' ')), QString::fromLatin1(row.told));
    }
    EXPECT_EQ(recorded.kinds(), (QList<Kind>{Kind::Started, Kind::Fault, Kind::Cleared, Kind::Fault, Kind::Stopped,
                                             Kind::Started, Kind::Fault, Kind::Cleared}));
    EXPECT_EQ(recorded.lines, (QList<Kind>{Kind::Fault, Kind::Cleared, Kind::Fault, Kind::Fault, Kind::Cleared}))
        << "the log pane hears the steps' events, not the starts and stops";
}

TEST(MonitoringRun, EventsCarryCountsTimeAndCameraAndMoveTheStationState)
{
    MonitoringRun run;
    Frames frames;
    run.setFrameSource(&frames);
    run.setCamera(QStringLiteral("模拟灯板摄像头 1"));
    Recorded recorded(run);

    // A loss while stopped is told as an event but changes no state and gives no log line. That is
    // why the expected states below begin with Running and not with CameraLost.
    run.setCameraLost(true); // nobody monitors yet
    run.setCameraLost(false);
    EXPECT_EQ(run.state(), StationState::Stopped);
    EXPECT_TRUE(recorded.lines.isEmpty()) << "no log line while nobody monitors";
    const QDateTime before = QDateTime::currentDateTime();
    frames.next = frameWith(200, 900);
    run.start();
    // Red is 150 above its reference and green 880 below, so this step raises the fault. The later
    // frame with 50 red is 150 below the reference and ends it.
    frames.next = frameWith(350, 20);
    run.step();
    run.setCameraLost(true);
    // The camera returns while the fault is still held, so the state goes back to Fault. Running
    // follows only with the clearing step.
    run.setCameraLost(false);
    frames.next = frameWith(50, 900);
    run.step();
    run.stop();

    EXPECT_EQ(recorded.kinds(), (QList<Kind>{Kind::CameraLost, Kind::CameraBack, Kind::Started, Kind::Fault,
                                             Kind::CameraLost, Kind::CameraBack, Kind::Cleared, Kind::Stopped}));
    EXPECT_EQ(recorded.states, (QList<StationState>{StationState::Running, StationState::Fault, StationState::CameraLost,
                                                    StationState::Fault, StationState::Running, StationState::Stopped}));
    EXPECT_EQ(recorded.lines,
              (QList<Kind>{Kind::Fault, Kind::CameraLost, Kind::CameraBack, Kind::Cleared}));
    // Index 3 follows the loss and return before the start, and the start itself. The event must
    // carry the counts of the step that raised it together with the reference taken at the start.
    const MonitorEvent &fault = recorded.events.at(3);
    EXPECT_EQ(fault.camera, QStringLiteral("模拟灯板摄像头 1"));
    EXPECT_EQ(fault.red, 350);
    EXPECT_EQ(fault.green, 20);
    EXPECT_EQ(fault.redReference, 200);
    EXPECT_EQ(fault.greenReference, 900);
    EXPECT_GE(fault.time, before);
    EXPECT_EQ(fault.time.timeSpec(), Qt::LocalTime);
}

TEST(MonitoringRun, NamesOfEventsAndStates)
{
    EXPECT_EQ(eventName(Kind::CameraBack), QStringLiteral("camera_back"));
    EXPECT_EQ(eventName(Kind::Cleared), QStringLiteral("cleared"));
    EXPECT_EQ(stateName(StationState::CameraLost), QStringLiteral("camera_lost"));
    EXPECT_EQ(stateName(StationState::Running), QStringLiteral("running"));
}

// The steps build on each other. A loss outlasts a stop, so the next start tells Started and then
// CameraLost again, and the state is CameraLost at once. No frame source is set: start() has to
// manage without one, and no step is made here.
TEST(MonitoringRun, ALostCameraStaysLostThroughAStopAndAStartUntilItIsBack)
{
    MonitoringRun run;
    run.setCamera(QStringLiteral("模拟灯板摄像头 1"));
    Recorded recorded(run);

    const struct
    {
        char action; // 's' start, 'x' stop, 'l' lost, 'b' back
        StationState state;
        QList<Kind> events; // what the journal and the broker receive
    } steps[] = {
        {'s', StationState::Running, {Kind::Started}},
        {'l', StationState::CameraLost, {Kind::CameraLost}},
        {'x', StationState::Stopped, {Kind::Stopped}},
        {'s', StationState::CameraLost, {Kind::Started, Kind::CameraLost}},
        {'x', StationState::Stopped, {Kind::Stopped}},
        {'b', StationState::Stopped, {Kind::CameraBack}}, // while nobody monitors
        {'s', StationState::Running, {Kind::Started}},
        {'l', StationState::CameraLost, {Kind::CameraLost}},
        {'b', StationState::Running, {Kind::CameraBack}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.action);
        // Each row compares only the events it caused itself, so those of earlier rows are dropped
        // first.
        recorded.events.clear();
        switch (step.action) {
        case 's': run.start(); break;
        case 'x': run.stop(); break;
        case 'l': run.setCameraLost(true); break;
        case 'b': run.setCameraLost(false); break;
        }
        EXPECT_EQ(run.state(), step.state);
        EXPECT_EQ(recorded.kinds(), step.events);
    }

    // Another camera chosen is one that is there.
    run.setCameraLost(true);
    // The loss is still remembered at this stop, as the rows above show; choosing a camera of
    // another name is what must clear it, since no setCameraLost(false) follows.
    run.stop();
    run.setCamera(QStringLiteral("模拟灯板摄像头 2"));
    run.start();
    EXPECT_EQ(run.state(), StationState::Running);
}
