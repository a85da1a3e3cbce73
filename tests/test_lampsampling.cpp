// Lamps sampled between the monitoring steps on the simulated camera: stack
// lights flashing at the rates they use, at any phase against the steps, and
// a camera that stops sending frames.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Around the simulated panel's lamps in every format.
const QRectF kGreenLamp(0.18, 0.35, 0.24, 0.30);
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

class LampSampling : public SoundWindowTest
{
protected:
    // A window playing camera 1 in YUY2 640 x 480 with its green lamp lit,
    // judging by lamp regions or by the whole picture.
    static void prepare(TForm_main &form, bool regions, QList<MonitorEvent> &events)
    {
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
        QObject::connect(form.run, &MonitoringRun::eventOccurred,
                         [&events](const MonitorEvent &e) { events.append(e); });
        StationSettings s = form.settings;
        s.regionsEnabled = regions;
        s.greenRegion = kGreenLamp;
        s.redRegion = kRedLamp;
        form.applySettings(s);
        pick(form.cbb1, 0);
        pick(form.cbb2, 0);
        ASSERT_TRUE(waitUntil([] {
            QImage frame;
            campai->pai(frame);
            return !frame.isNull() && countcolor(1, 30, frame) > 1000;
        }));
    }

    static bool has(const QList<MonitorEvent> &events, MonitorEvent::Kind kind)
    {
        return std::any_of(events.begin(), events.end(), [kind](const MonitorEvent &e) { return e.kind == kind; });
    }

    static bool logHas(const TForm_main &form, const QString &text)
    {
        return form.mmo1->toPlainText().contains(text);
    }
};

struct Flashing
{
    int periodMs;
    int phaseMs; // after the first monitoring step
};

// A red lamp flashing at 1, 2 or 4 Hz alarms within 3 s, whatever its phase
// against the steps; a green one flashing the same way stays lit and alarms
// never. The reference is read from the first second's samples.
TEST_F(LampSampling, FlashingRedAlarmsWithinThreeSecondsAndFlashingGreenNever)
{
    const Flashing cases[] = {{1000, 0}, {1000, 630}, {500, 170}, {500, 440}, {250, 0}, {250, 310}};
    TForm_main form;
    QList<MonitorEvent> events;
    prepare(form, true, events);
    for (const char *lamp : {"blink-red", "blink-green"}) {
        const bool red = QByteArray(lamp) == "blink-red";
        for (const Flashing &c : cases) {
            if (!red && c.phaseMs != 0)
                continue; // a lit green lamp at any phase is lit
            SCOPED_TRACE(std::string(lamp) + " " + std::to_string(c.periodMs) + "ms@" + std::to_string(c.phaseMs));
            SimPanel(0).setInt("blink-red", 0);
            SimPanel(0).setInt("blink-green", 0);
            // The lamps steady before the start.
            processEventsFor(300ms);
            events.clear();
            form.handle(&TForm_main::btn1Click);
            EXPECT_FALSE(has(events, MonitorEvent::Kind::Started)) << "the reference waits for the first second";
            ASSERT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::Started); }, 3s));
            EXPECT_GT(form.run->reference().green, 1000);
            EXPECT_EQ(form.run->reference().red, 0);
            processEventsFor(std::chrono::milliseconds(c.phaseMs));
            SimPanel(0).setInt(lamp, c.periodMs);
            if (red) {
                EXPECT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::Fault); }, 3s));
                EXPECT_TRUE(form.run->lamps().contains(QStringLiteral("red=blinking")))
                    << form.run->lamps().toStdString();
            } else {
                processEventsFor(4s);
                EXPECT_FALSE(has(events, MonitorEvent::Kind::Fault));
                EXPECT_TRUE(form.run->lamps().contains(QStringLiteral("green=blinking")))
                    << form.run->lamps().toStdString();
            }
            form.handle(&TForm_main::btn1Click);
            ASSERT_FALSE(form.Timer1->isActive());
        }
    }
}

// A camera that sends no frame for 3 s is lost as an unplugged one is, with
// the alarm for a picture without a frame; its frames coming again bring it
// back. Whole picture and lamp regions alike.
TEST_F(LampSampling, StalledCameraIsLostWithTheAlarmAndComesBack)
{
    for (bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "regions" : "whole picture");
        SimPanel::resetAll();
        TForm_main form;
        QList<MonitorEvent> events;
        prepare(form, regions, events);
        QList<StationState> states;
        QObject::connect(form.run, &MonitoringRun::stateChanged, [&](StationState s) { states.append(s); });
        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::Started); }, 3s));
        ASSERT_GT(form.run->reference().green, 1000);

        SimPanel(0).set("stall", true);
        ASSERT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::CameraLost); }, 6s));
        EXPECT_TRUE(logHas(form, QStringLiteral("摄像头已断开")));
        EXPECT_EQ(form.run->state(), StationState::CameraLost);
        EXPECT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::Fault); }, 4s))
            << "no picture: the green lamp is gone";
        EXPECT_TRUE(logHas(form, QStringLiteral("监测到故障")));
        EXPECT_EQ(form.run->state(), StationState::CameraLost) << "a lost camera is no fault on the dashboard";

        SimPanel(0).set("stall", false);
        ASSERT_TRUE(waitUntil([&] { return has(events, MonitorEvent::Kind::CameraBack); }, 3s));
        EXPECT_TRUE(logHas(form, QStringLiteral("摄像头已恢复")));
        EXPECT_TRUE(states.contains(StationState::CameraLost));
    }
}

} // namespace
