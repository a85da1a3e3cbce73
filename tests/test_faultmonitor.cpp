// The monitor's events and the station state they lead to.
#include "FaultMonitor.h"
#include "support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using Kind = MonitorEvent::Kind;

// Reports a run of events to one monitor and checks the state after each, then the signals
// gathered on the way and the contents of one event.
TEST(FaultMonitor, EventsCarryCountsTimeAndCameraAndMoveTheStationState)
{
    FaultMonitor monitor;
    monitor.setCamera(QStringLiteral("模拟灯板摄像头 1"));
    QList<MonitorEvent> events;
    QList<StationState> states;
    // Both lambdas run directly inside report(), so the lists are up to date when it returns and
    // no event loop is needed.
    QObject::connect(&monitor, &FaultMonitor::eventOccurred, [&](const MonitorEvent &e) { events.append(e); });
    QObject::connect(&monitor, &FaultMonitor::stateChanged, [&](StationState s) { states.append(s); });

    // Each step starts from the state the one before it left. The camera coming back leads to
    // Fault, not Running, because the fault was not cleared while the camera was away.
    const struct
    {
        Kind kind;
        StationState state;
    } steps[] = {
        {Kind::CameraLost, StationState::Stopped}, // nobody monitors yet
        {Kind::CameraBack, StationState::Stopped},
        {Kind::Started, StationState::Running},
        {Kind::Fault, StationState::Fault},
        {Kind::CameraLost, StationState::CameraLost},
        {Kind::CameraBack, StationState::Fault},
        {Kind::Cleared, StationState::Running},
        {Kind::Stopped, StationState::Stopped},
    };
    const QDateTime before = QDateTime::currentDateTime();
    for (const auto &step : steps) {
        // Four different numbers, so that red and green, or counts and references, cannot be
        // swapped unnoticed. The first pair is the present counts, the second the references.
        monitor.report(step.kind, {150, 20}, {10, 900});
        EXPECT_EQ(monitor.state(), step.state) << eventName(step.kind).toStdString();
    }
    ASSERT_EQ(events.size(), int(std::size(steps)));
    // Eight events give six changes: the first two leave the state at Stopped, and stateChanged is
    // not emitted for a state that stays the same.
    EXPECT_EQ(states, (QList<StationState>{StationState::Running, StationState::Fault, StationState::CameraLost,
                                           StationState::Fault, StationState::Running, StationState::Stopped}));
    const MonitorEvent &fault = events.at(3);
    EXPECT_EQ(fault.kind, Kind::Fault);
    EXPECT_EQ(fault.camera, QStringLiteral("模拟灯板摄像头 1"));
    EXPECT_EQ(fault.red, 150);
    EXPECT_EQ(fault.green, 20);
    EXPECT_EQ(fault.redReference, 10);
    EXPECT_EQ(fault.greenReference, 900);
    EXPECT_GE(fault.time, before);
    // The time has to be marked as local. The same instant given in UTC would pass the comparison
    // above but fail here.
    EXPECT_EQ(fault.time.timeSpec(), Qt::LocalTime);
}

// These words have fixed spellings, in lower case with underscores; a changed one fails here.
TEST(FaultMonitor, NamesOfEventsAndStates)
{
    EXPECT_EQ(eventName(Kind::CameraBack), QStringLiteral("camera_back"));
    EXPECT_EQ(eventName(Kind::Cleared), QStringLiteral("cleared"));
    EXPECT_EQ(stateName(StationState::CameraLost), QStringLiteral("camera_lost"));
    EXPECT_EQ(stateName(StationState::Running), QStringLiteral("running"));
}

// The loss is remembered while the station is stopped. A start then emits two events, Started
// followed by CameraLost, and ends in CameraLost instead of Running.
TEST(FaultMonitor, ALostCameraStaysLostThroughAStopAndAStartUntilItIsBack)
{
    FaultMonitor monitor;
    monitor.setCamera(QStringLiteral("模拟灯板摄像头 1"));
    QList<Kind> kinds;
    QObject::connect(&monitor, &FaultMonitor::eventOccurred, [&](const MonitorEvent &e) { kinds.append(e.kind); });

    const struct
    {
        Kind kind;
        StationState state;
        QList<Kind> events; // what the journal and the broker receive
    } steps[] = {
        {Kind::Started, StationState::Running, {Kind::Started}},
        {Kind::CameraLost, StationState::CameraLost, {Kind::CameraLost}},
        {Kind::Stopped, StationState::Stopped, {Kind::Stopped}},
        {Kind::Started, StationState::CameraLost, {Kind::Started, Kind::CameraLost}},
        {Kind::Stopped, StationState::Stopped, {Kind::Stopped}},
        {Kind::CameraBack, StationState::Stopped, {Kind::CameraBack}}, // while nobody monitors
        {Kind::Started, StationState::Running, {Kind::Started}},
        {Kind::CameraLost, StationState::CameraLost, {Kind::CameraLost}},
        {Kind::CameraBack, StationState::Running, {Kind::CameraBack}},
    };
    for (const auto &step : steps) {
        // Emptied before each report, so that the comparison sees the events of this step alone.
        kinds.clear();
        monitor.report(step.kind, {0, 0}, {0, 0});
        EXPECT_EQ(monitor.state(), step.state) << eventName(step.kind).toStdString();
        EXPECT_EQ(kinds, step.events) << eventName(step.kind).toStdString();
    }

    // Another camera chosen is one that is there.
    monitor.report(Kind::CameraLost, {}, {});
    monitor.report(Kind::Stopped, {}, {});
    // With the same camera, a loss, a stop and a start led to CameraLost in the table above.
    // Setting another camera forgets the loss, so the same start now gives Running.
    monitor.setCamera(QStringLiteral("模拟灯板摄像头 2"));
    monitor.report(Kind::Started, {}, {});
    EXPECT_EQ(monitor.state(), StationState::Running);
}
