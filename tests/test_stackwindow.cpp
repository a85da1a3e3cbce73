// The window watching a stack light: a warning is logged without the alarm
// sound and without bringing the window forward, a fault sounds it, and a
// stop forgets what was in force.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "qovdspack/Tqovpai.h"
#include "tests/support.h"
#include "tests/windowtest.h"

#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

// Red, amber, green, blue and white lamps side by side in a 250 x 60 frame;
// the letters of `lit` say which are lit.
QImage stackFrame(const char *lit)
{
    static const struct
    {
        char letter;
        QColor colour;
    } lamps[] = {{'R', QColor(230, 30, 30)}, {'A', QColor(240, 160, 20)}, {'G', QColor(30, 220, 30)},
                 {'B', QColor(30, 40, 230)}, {'W', QColor(245, 245, 240)}};
    QImage frame(250, 60, QImage::Format_BGR888);
    frame.fill(QColor(40, 40, 40));
    QPainter painter(&frame);
    for (int i = 0; i < 5; ++i)
        if (QByteArray(lit).contains(lamps[i].letter))
            painter.fillRect(50 * i + 10, 10, 30, 40, lamps[i].colour);
    return frame;
}

class StackWindow : public SoundWindowTest
{
};

TEST_F(StackWindow, AWarningIsLoggedWithoutTheAlarmAndAFaultSoundsIt)
{
    const struct
    {
        const char *lit;
        const char *line;
        bool alarm;
        StationState state;
    } cases[] = {
        {"GA", "监测到预警", false, StationState::Warning},
        {"GB", "监测到呼叫，需要人员处理", false, StationState::Attention},
        {"R", "监测到故障", true, StationState::Fault},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lit);
        TForm_main form; // hidden, as in the tray
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
        StationSettings s = form.settings;
        s.regionsEnabled = true;
        const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                      LampColour::White};
        for (int i = 0; i < 5; ++i)
            s.lamps.push_back(StackLamp::ofColour(colours[i], QRectF(0.2 * i, 0, 0.2, 1)));
        form.applySettings(s);
        QImage next = stackFrame("G");
        handFrames(form, [&next](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(form.run->judgesRegions());

        next = stackFrame(c.lit);
        form.handle(&TForm_main::Timer1Timer);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_TRUE(form.mmo1->toPlainText().contains(QString::fromUtf8(c.line))) << form.mmo1->toPlainText().toStdString();
        EXPECT_EQ(form.run->state(), c.state);
        if (c.alarm) {
            EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->isPlaying(); }));
            EXPECT_TRUE(form.isVisible()) << "brought forward";
        } else {
            processEventsFor(std::chrono::milliseconds(300));
            EXPECT_TRUE(form.MediaPlayer1->fileName().isEmpty()) << "the sound was never opened";
            EXPECT_FALSE(form.MediaPlayer1->isPlaying());
            EXPECT_FALSE(form.isVisible());

            // A stop forgets it; started again with the lamp lit, it is told
            // again at the first step.
            form.handle(&TForm_main::btn1Click);
            EXPECT_EQ(form.run->state(), StationState::Stopped);
            form.handle(&TForm_main::btn1Click);
            form.handle(&TForm_main::Timer1Timer);
            EXPECT_TRUE(form.mmo1->toPlainText().contains(QString::fromUtf8(c.line)))
                << form.mmo1->toPlainText().toStdString();
            EXPECT_EQ(form.run->state(), c.state);
        }
        form.handle(&TForm_main::btn1Click);
        handFrames(form, {});
    }
}

// The simulated camera's five-lamp stack light, over-exposed as cameras see
// lit lamps, sampled as in the field: each colour tells its own state and
// event, white tells nothing, and red overrides everything.
TEST_F(StackWindow, OnTheSimulatedStackLightEachColourTellsItsStateAndRedOverridesAll)
{
    using Kind = MonitorEvent::Kind;
    SimPanel panel(0);
    panel.setText("layout", "stack");
    panel.set("overexposed", true);
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    QList<Kind> events;
    QObject::connect(form.run, &MonitoringRun::eventOccurred, [&events](const MonitorEvent &e) {
        events.append(e.kind);
    });
    StationSettings s = form.settings;
    s.regionsEnabled = true;
    const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                  LampColour::White};
    for (int i = 0; i < 5; ++i)
        s.lamps.push_back(StackLamp::ofColour(colours[i], stackLampRegion(i)));
    form.applySettings(s);
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(waitUntil([&] { return events.contains(Kind::Started); }, std::chrono::seconds(5)));
    EXPECT_EQ(form.run->state(), StationState::Running);

    const struct
    {
        const char *lamp;
        bool on;
        Kind event; // told next
        StationState state;
    } steps[] = {
        {"amber-on", true, Kind::Warning, StationState::Warning},
        {"blue-on", true, Kind::Attention, StationState::Warning}, // a warning outranks a call
        {"amber-on", false, Kind::WarningCleared, StationState::Attention},
        {"blue-on", false, Kind::AttentionCleared, StationState::Running},
        {"blue-on", true, Kind::Attention, StationState::Attention},
        // Red against the reference, as the two-lamp panel: a fault that
        // outranks everything, and stays until red falls below the reference.
        {"red-on", true, Kind::Fault, StationState::Fault},
        {"amber-on", true, Kind::Warning, StationState::Fault},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.lamp) + (step.on ? " on" : " off"));
        events.clear();
        panel.set(step.lamp, step.on);
        ASSERT_TRUE(waitUntil([&] { return events.contains(step.event); }, std::chrono::seconds(6)));
        EXPECT_EQ(events, QList<Kind>{step.event});
        EXPECT_EQ(form.run->state(), step.state);
        if (step.event == Kind::Fault) {
            EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->isPlaying(); })) << "the red lamp sounds the alarm";
        } else if (step.state != StationState::Fault) {
            EXPECT_TRUE(form.MediaPlayer1->fileName().isEmpty()) << "no other lamp has opened the alarm sound";
        }
        if (step.event == Kind::AttentionCleared) {
            // A white lamp tells nothing.
            panel.set("white-on", true);
            ASSERT_TRUE(waitUntil([&] { return form.run->lamps().contains(QStringLiteral("white=on")); },
                                  std::chrono::seconds(6)));
            processEventsFor(std::chrono::milliseconds(2500));
            EXPECT_EQ(events, QList<Kind>{step.event});
            EXPECT_EQ(form.run->state(), StationState::Running);
        }
    }
    form.handle(&TForm_main::btn1Click);
}

} // namespace
