// The camera's own picture watched through the window, on the simulated
// camera's real pipeline: each way a shop floor spoils a picture makes the
// machine blind with its reason within 5 s, and the picture restored ends it;
// what a working machine's picture does never does.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"
#include "tests/windowtest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Kind = MonitorEvent::Kind;
using namespace std::chrono_literals;

// A deadline, not a measure: on an idle machine each case is told within
// 5 s (a frozen picture last, after its 3 s and two looks), and the test
// prints how long each took. Beside another test, or in the sanitizer build,
// the steps drift.
constexpr auto tellWithin = 10s;

// What the window's run told, as it told it.
struct Told
{
    QList<MonitorEvent> events;
    QObject alive; // the connection ends with this record
    explicit Told(MonitoringRun *run)
    {
        QObject::connect(run, &MonitoringRun::eventOccurred, &alive, [this](const MonitorEvent &e) { events.append(e); });
    }
    bool has(Kind kind) const
    {
        return std::any_of(events.begin(), events.end(), [kind](const MonitorEvent &e) { return e.kind == kind; });
    }
    QString blindReason() const
    {
        for (const MonitorEvent &e : events)
            if (e.kind == Kind::Blind)
                return e.detail.value(QStringLiteral("reason")).toString();
        return {};
    }
    QStringList names() const
    {
        QStringList names;
        for (const MonitorEvent &e : events)
            names << eventName(e.kind) + (e.detail.isEmpty() ? QString() : QStringLiteral("(%1)").arg(e.detail.value(QStringLiteral("reason")).toString()));
        return names;
    }
};

class BlindWindow : public SoundWindowTest, public ::testing::WithParamInterface<bool>
{
protected:
    // Settings for the panel's two lamps, camera 0 picked, "开始监视" pressed.
    void press(TForm_main &form, bool regions, bool follow)
    {
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
        StationSettings s = form.settings;
        s.regionsEnabled = regions;
        s.regionsFollow = follow;
        // The simulated panel's lamps: green on the left, red on the right.
        s.greenRegion = QRectF(0.20, 0.425, 0.20, 0.15);
        s.redRegion = QRectF(0.60, 0.425, 0.20, 0.15);
        form.applySettings(s);
        pick(form.cbb1, 0);
        pick(form.cbb2, 0);
        ASSERT_TRUE(waitUntil(cameraHasFrame));
        form.handle(&TForm_main::btn1Click);
    }
    // The window on simulated camera 0, judging by the two lamps' regions
    // or by the whole picture, started and past its reference.
    void startWatching(TForm_main &form, bool regions, bool follow = false)
    {
        press(form, regions, follow);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] { return form.run->state() == StationState::Running; }, tellWithin));
        ASSERT_EQ(form.run->judgesRegions(), regions);
    }
    // The same with the lamps' regions, on a picture that is blind from the
    // start.
    void startWatchingBlind(TForm_main &form)
    {
        press(form, true, false);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(form.run->judgesRegions());
    }
};

TEST_P(BlindWindow, EachSpoiledPictureIsBlindWithItsReasonAndClears)
{
    const bool regions = GetParam();
    const struct
    {
        const char *reason;
        const char *line; // the log pane's, with lamp regions
        std::function<void(SimPanel &, bool)> spoil;
    } cases[] = {
        {"covered", "摄像头被遮挡", [](SimPanel &p, bool on) { p.set("covered", on); }},
        {"moved", "摄像头位置移动", [](SimPanel &p, bool on) { p.setDouble("shift-x", on ? 0.05 : 0.0); }},
        {"washed_out", "画面过亮", [](SimPanel &p, bool on) { p.set("washed-out", on); }},
        {"colourless", "画面无颜色", [](SimPanel &p, bool on) { p.set("colourless", on); }},
        {"frozen", "画面静止", [](SimPanel &p, bool on) { p.set("still", on); }},
    };
    SimPanel panel(0);
    TForm_main form;
    startWatching(form, regions);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        Told told(form.run);
        form.mmo1->clear();
        QElapsedTimer clock;
        clock.start();
        c.spoil(panel, true);
        ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Blind); }, tellWithin)) << told.names().join(' ').toStdString();
        EXPECT_EQ(told.blindReason(), QLatin1String(c.reason));
        std::printf("%s: told after %lld ms\n", c.reason, static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(form.run->state(), StationState::Blind);
        const QString log = form.mmo1->toPlainText();
        // With regions the log pane says it; the whole picture keeps the
        // described lines only.
        EXPECT_EQ(log.contains(QString::fromUtf8(c.line)), regions) << log.toStdString();
        if (!regions && QLatin1String(c.reason) == QLatin1String("covered")) {
            // The green lamp gone is the described fault, beside the blindness.
            EXPECT_TRUE(waitUntil([&] { return told.has(Kind::Fault); }, 2s));
            EXPECT_TRUE(form.run->inFault());
            EXPECT_EQ(form.run->state(), StationState::Blind) << "blind outranks the fault";
            EXPECT_TRUE(form.mmo1->toPlainText().contains(QStringLiteral("监测到故障")));
        }

        c.spoil(panel, false);
        ASSERT_TRUE(waitUntil([&] { return told.has(Kind::BlindCleared); }, tellWithin)) << told.names().join(' ').toStdString();
        EXPECT_NE(form.run->state(), StationState::Blind);
        EXPECT_EQ(form.mmo1->toPlainText().contains(QStringLiteral("摄像头画面恢复")), regions);
        // Started afresh for the next case, without a fault left over.
        form.handle(&TForm_main::btn1Click);
        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(waitUntil([&] { return form.run->state() == StationState::Running; }, tellWithin));
    }
    form.handle(&TForm_main::btn1Click);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlindWindow, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Regions" : "WholePicture";
                         });

class Blind : public BlindWindow
{
};

// What a working machine's picture does: lamps change and flash, a person
// walks through, every lamp goes out. None of it is blindness.
TEST_F(Blind, OrdinaryChangesNeverMakeTheCameraBlind)
{
    SimPanel panel(0);
    TForm_main form;
    startWatching(form, true);
    Told told(form.run);
    const struct
    {
        const char *name;
        std::function<void()> change;
    } changes[] = {
        {"red on, green off", [&] { panel.set("red-on", true), panel.set("green-on", false); }},
        {"green flashing", [&] { panel.set("red-on", false), panel.setInt("blink-green", 500); }},
        {"a person walking by", [&] { panel.setInt("blink-green", 0), panel.set("walker", true); }},
        {"every lamp off", [&] { panel.set("walker", false), panel.set("green-on", false); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        processEventsFor(4s);
        EXPECT_FALSE(told.has(Kind::Blind)) << told.names().join(' ').toStdString();
    }
    EXPECT_TRUE(told.has(Kind::Fault)) << "the lamps were judged meanwhile";
    form.handle(&TForm_main::btn1Click);
}

// A start with the lens already covered has no usable reference: blind from
// its first step, and seen again once the cap is off.
TEST_F(Blind, AStartWithACoveredLensIsBlindFromTheFirstStep)
{
    SimPanel panel(0);
    panel.set("covered", true);
    TForm_main form;
    Told told(form.run);
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Blind); }, 3s)) << told.names().join(' ').toStdString();
    EXPECT_EQ(told.blindReason(), QStringLiteral("covered"));
    EXPECT_EQ(told.events.first().kind, Kind::Started);
    EXPECT_EQ(form.run->state(), StationState::Blind);
    form.handle(&TForm_main::btn1Click);
}

// A dark panel is no blind camera. Lamps behind clear lenses look silver when
// off: with every lamp dark on the grey machine the picture has no colour at
// all, which is an ordinary start (a note says the camera sees no colour).
// A dashboard watching the broker's state sees the station running, then
// the fault, and never blind. Started with the green lamp lit, its going
// dark is the fault, not a colourless camera.
TEST_F(Blind, ADarkPanelBehindClearLensesIsNoBlindCamera)
{
    const struct
    {
        const char *name;
        bool regions;
        bool greenAtStart;
        const char *fault;   // the lamp property that makes the fault
        bool faultValue;
        bool noColourNote;   // in the log pane, with regions
        bool clears;         // the lamp back as before ends the fault
    } cases[] = {
        {"every lamp dark, by the lamps' regions; red lights", true, false, "red-on", true, true, true},
        // The described rule ends a fault by its mirror only: red or green
        // back at its reference leaves it in force.
        {"every lamp dark, by the whole picture; red lights", false, false, "red-on", true, true, false},
        {"green lit, by the whole picture; green goes dark", false, true, "green-on", false, false, false},
    };
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString station = QStringLiteral("dark-%1").arg(&c - cases);
        const QString base = QStringLiteral("lampwatch/") + station;
        MqttSubscriber dashboard(broker, base + QStringLiteral("/#"));
        ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
        StationSettings settings;
        settings.mqttEnabled = true;
        settings.mqttHost = QStringLiteral("127.0.0.1");
        settings.mqttPort = broker.port();
        settings.mqttStation = station;
        ASSERT_TRUE(Settings().save(settings));
        SimPanel panel(0);
        panel.set("clear-lenses", true);
        panel.set("red-on", false);
        panel.set("green-on", c.greenAtStart);
        TForm_main form;
        Told told(form.run);
        startWatching(form, c.regions);
        ASSERT_TRUE(dashboard.waitFor(base + QStringLiteral("/state"), "running"));
        // Long enough for the picture checks to have told anything they would.
        processEventsFor(3s);
        EXPECT_EQ(form.run->state(), StationState::Running) << told.names().join(' ').toStdString();
        EXPECT_EQ(form.mmo1->toPlainText().contains(QStringLiteral("看不到颜色")), c.regions && c.noColourNote)
            << form.mmo1->toPlainText().toStdString();

        panel.set(c.fault, c.faultValue);
        EXPECT_TRUE(dashboard.waitFor(base + QStringLiteral("/state"), "fault", 6000))
            << told.names().join(' ').toStdString();
        panel.set(c.fault, !c.faultValue);
        if (c.clears) {
            EXPECT_TRUE(dashboard.waitFor(base + QStringLiteral("/state"), "running", 6000))
                << told.names().join(' ').toStdString();
        }
        processEventsFor(3s); // as at the start again
        EXPECT_FALSE(told.has(Kind::Blind)) << told.names().join(' ').toStdString();
        EXPECT_FALSE(dashboard.payloads(base + QStringLiteral("/state")).contains("blind"));
        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(dashboard.waitFor(base + QStringLiteral("/state"), "stopped"));
    }
}

// A start with the lens covered is blind until the cap comes off; the
// picture is then watched as usual, the lamps were judged all along, and a
// note advises a new reference, once.
TEST_F(Blind, ACoveredStartEndsWhenTheCapComesOffWithANoteToRecalibrate)
{
    SimPanel panel(0);
    panel.set("covered", true);
    TForm_main form;
    Told told(form.run);
    LogCapture log;
    startWatchingBlind(form);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Blind); }, 3s)) << told.names().join(' ').toStdString();
    EXPECT_EQ(told.blindReason(), QStringLiteral("covered"));

    panel.set("covered", false);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::BlindCleared); }, tellWithin)) << told.names().join(' ').toStdString();
    EXPECT_EQ(form.run->state(), StationState::Running);
    const auto recalibrate = [&] { return form.mmo1->toPlainText().count(QStringLiteral("重新标定")); };
    EXPECT_EQ(recalibrate(), 1) << form.mmo1->toPlainText().toStdString();
    EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("被遮挡的画面"))) << "in the diagnostic log too";

    panel.set("red-on", true);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Fault); }, tellWithin)) << told.names().join(' ').toStdString();
    EXPECT_EQ(form.run->state(), StationState::Fault);
    // What befalls the camera from now on is told against the good picture.
    panel.set("covered", true);
    ASSERT_TRUE(waitUntil([&] { return form.run->state() == StationState::Blind; }, tellWithin));
    panel.set("covered", false);
    ASSERT_TRUE(waitUntil([&] { return form.run->state() == StationState::Fault; }, tellWithin));
    EXPECT_EQ(recalibrate(), 1) << "said once";
    form.handle(&TForm_main::btn1Click);
}

// With the regions following the camera, a knock of 5 % moves them along
// (the log says by how much) and the lamps are still read right; 12 % is
// beyond following and blind.
TEST_F(Blind, FollowingRegionsMoveWithTheCameraUpToTenPercent)
{
    SimPanel panel(0);
    TForm_main form;
    startWatching(form, true, true);
    Told told(form.run);
    form.mmo1->clear();
    panel.setDouble("shift-x", 0.05);
    ASSERT_TRUE(waitUntil([&] { return form.mmo1->toPlainText().contains(QStringLiteral("指示灯区域随画面移动")); }, tellWithin))
        << form.mmo1->toPlainText().toStdString();
    EXPECT_NEAR(form.run->regionOffset().x(), 0.05, 0.01);
    EXPECT_FALSE(told.has(Kind::Blind));
    // The red lamp, read where it now is, is the fault.
    panel.set("red-on", true);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Fault); }, tellWithin)) << told.names().join(' ').toStdString();
    EXPECT_EQ(form.run->state(), StationState::Fault);

    panel.setDouble("shift-x", 0.12);
    ASSERT_TRUE(waitUntil([&] { return told.has(Kind::Blind); }, tellWithin)) << told.names().join(' ').toStdString();
    EXPECT_EQ(told.blindReason(), QStringLiteral("moved"));
    form.handle(&TForm_main::btn1Click);
}

} // namespace
