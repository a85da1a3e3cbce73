// A stack light of five lamps judged on painted frames: each colour's state
// and event, a fault over a warning, a lamp lit at the start, the lamps'
// own states, the green and red lamps as before, and a notification for
// every new state.
#include "monitor/FrameSource.h"
#include "monitor/MonitoringRun.h"
#include "desktop/FaultNotifier.h"
#include "monitor/RegionJudge.h"
#include "settings/SettingsKeeper.h"
#include "tests/support.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = MonitorEvent::Kind;

// The frame a test shows the run next.
struct Frames : FrameSource
{
    QImage next;
    void grab(QImage &frame) override { frame = next; }
};

// Five lamps side by side in a 250 x 60 frame, each in a fifth of it; a lit
// lamp fills 30 x 40 of its 50 x 60 pixels.
constexpr LampColour kStack[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                 LampColour::White};
constexpr char kLetters[] = "RAGBW";

QRectF regionOf(int lamp)
{
    return QRectF(0.2 * lamp, 0, 0.2, 1);
}

QColor litColour(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return QColor(230, 30, 30);
    case LampColour::Amber: return QColor(240, 160, 20);
    case LampColour::Green: return QColor(30, 220, 30);
    case LampColour::Blue: return QColor(30, 40, 230);
    case LampColour::White: return QColor(245, 245, 240);
    }
    return {};
}

// The lamps whose letters `lit` holds are lit, the others dark.
QImage stackFrame(const QString &lit)
{
    QImage frame(250, 60, QImage::Format_BGR888);
    frame.fill(QColor(40, 40, 40));
    QPainter painter(&frame);
    for (int i = 0; i < 5; ++i)
        if (lit.contains(QLatin1Char(kLetters[i])))
            painter.fillRect(50 * i + 10, 10, 30, 40, litColour(kStack[i]));
    return frame;
}

LampRegions stackRegions()
{
    LampRegions regions;
    for (int i = 0; i < 5; ++i)
        regions.lamps.push_back(StackLamp::ofColour(kStack[i], regionOf(i)));
    return regions;
}

// The green and red lamps of old: green where the stack's green is, red where its red is.
LampRegions twoLamps()
{
    return LampRegions{regionOf(2), regionOf(0)};
}

// The letters of the lit lamps that the regions watch, in the stack's order.
QString watched(const QString &lit, const LampRegions &regions)
{
    QString seen;
    for (const StackLamp &lamp : regions.stack())
        if (const QChar letter = QLatin1Char(kLetters[int(lamp.colour)]); lit.contains(letter))
            seen += letter;
    return seen;
}

QString eventText(const monitoring::Told &told)
{
    return eventName(told.kind) + (told.alarm ? QStringLiteral("!") : QString());
}

TEST(StackLight, EachLampTellsItsStateAndTheMostSeriousWins)
{
    const struct
    {
        const char *name;
        LampRegions regions;
        const char *reference; // the letters of the lamps lit
        std::vector<const char *> steps;
        const char *events; // told by the steps, "!" for the alarm
        StationState state;
        const char *lamps; // of the last event
    } cases[] = {
        {"red alone is a fault", stackRegions(), "", {"R", "R"}, "fault!", StationState::Fault,
         "red=on amber=off green=off blue=off white=off"},
        {"amber alone is a warning", stackRegions(), "", {"A", "A"}, "warning", StationState::Warning,
         "red=off amber=on green=off blue=off white=off"},
        {"green alone is running", stackRegions(), "", {"G", "G", "G"}, "", StationState::Running, ""},
        {"blue alone is an operator call", stackRegions(), "", {"B", "B"}, "attention", StationState::Attention,
         "red=off amber=off green=off blue=on white=off"},
        {"white alone is nothing", stackRegions(), "", {"W", "W", "W"}, "", StationState::Running, ""},
        {"a lamp lit at the start is a warning at the first step", stackRegions(), "A", {"A"}, "warning",
         StationState::Warning, "red=off amber=on green=off blue=off white=off"},
        {"one step lit is not enough", stackRegions(), "", {"A", "", "B", ""}, "", StationState::Running, ""},
        {"red overrides amber, and its end returns to the warning", stackRegions(), "A",
         {"A", "AR", "AR", "AR", "AG", "AG"}, "warning fault! cleared", StationState::Warning,
         "red=off amber=on green=on blue=off white=off"},
        {"a warning and a call end when their lamps stay dark", stackRegions(), "",
         {"AB", "AB", "B", "", "", ""}, "warning attention warning_cleared attention_cleared", StationState::Running,
         "red=off amber=off green=off blue=off white=off"},
        {"the green and red lamps: red rises", twoLamps(), "G", {"GA", "GAR", "GAR"}, "fault!", StationState::Fault,
         "red=on green=on"},
        {"the green and red lamps: green falls, amber is nobody's", twoLamps(), "AG", {"A", "A"}, "fault!",
         StationState::Fault, "red=off green=off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MonitoringRun run;
        Frames frames;
        run.setFrameSource(&frames);
        ASSERT_TRUE(run.useRegions(c.regions).isEmpty());
        QList<QStringList> states;
        QObject::connect(&run, &MonitoringRun::lampStatesChanged, [&](const QStringList &s) { states.append(s); });
        QString lastLamps;
        QObject::connect(&run, &MonitoringRun::eventOccurred, [&](const MonitorEvent &e) { lastLamps = e.lamps; });

        frames.next = stackFrame(QString::fromLatin1(c.reference));
        run.start();
        lastLamps.clear();
        QStringList told;
        int changes = 0;
        QString before = QString::fromLatin1(c.reference);
        for (const char *lit : c.steps) {
            const QString now = QString::fromLatin1(lit);
            changes += watched(now, c.regions) != watched(before, c.regions);
            before = now;
            frames.next = stackFrame(now);
            for (const MonitoringRun::Told &t : run.step())
                told.append(eventText(t));
        }
        EXPECT_EQ(told.join(QLatin1Char(' ')), QString::fromLatin1(c.events));
        EXPECT_EQ(run.state(), c.state);
        EXPECT_EQ(lastLamps, QString::fromLatin1(c.lamps));
        // Once for the reference, then at each change of a lamp's state.
        EXPECT_EQ(states.size(), 1 + changes);
    }
}

TEST(StackLight, LampStatesGoOutLampOneFirstAndNameBlinking)
{
    MonitoringRun run;
    Frames frames;
    run.setFrameSource(&frames);
    ASSERT_TRUE(run.useRegions(stackRegions()).isEmpty());
    QList<QStringList> states;
    QObject::connect(&run, &MonitoringRun::lampStatesChanged, [&](const QStringList &s) { states.append(s); });
    const auto stepOn = [&](const char *lit) {
        frames.next = stackFrame(QString::fromLatin1(lit));
        run.step();
    };
    frames.next = stackFrame(QStringLiteral("G"));
    run.start();
    const QStringList greenOnly{"off", "off", "on", "off", "off"};
    EXPECT_EQ(states, QList<QStringList>{greenOnly});
    stepOn("G");
    EXPECT_EQ(states.size(), 1) << "nothing changed";
    stepOn("GA");
    stepOn("G");
    stepOn("GA");
    EXPECT_EQ(states.last(), (QStringList{"off", "blinking", "on", "off", "off"}));
    EXPECT_EQ(run.lamps(), "red=off amber=blinking green=on blue=off white=off");
}

TEST(StackLight, OnlyLampsWithTheAlarmSoundIt)
{
    // A green lamp's fall is a fault of the reference rule: it sounds when a
    // fault lamp has the alarm, or when no lamp means a fault.
    const struct
    {
        const char *name;
        std::vector<StackLamp> lamps;
        const char *events;
    } cases[] = {
        {"red without the alarm", {{LampColour::Red, regionOf(0), LampMeaning::Fault, false},
                                   StackLamp::ofColour(LampColour::Green, regionOf(2))}, "fault"},
        {"no fault lamp at all", {StackLamp::ofColour(LampColour::Green, regionOf(2))}, "fault!"},
        {"an amber lamp with the alarm", {{LampColour::Amber, regionOf(1), LampMeaning::Warning, true},
                                          StackLamp::ofColour(LampColour::Green, regionOf(2))}, "fault! warning!"},
        {"a blue lamp meaning a fault, with the alarm", {{LampColour::Blue, regionOf(3), LampMeaning::Fault, true}},
         "fault!"},
        {"a blue lamp meaning a fault, without", {{LampColour::Blue, regionOf(3), LampMeaning::Fault, false}},
         "fault"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MonitoringRun run;
        Frames frames;
        run.setFrameSource(&frames);
        LampRegions regions;
        regions.lamps = c.lamps;
        ASSERT_TRUE(run.useRegions(regions).isEmpty());
        frames.next = stackFrame(QStringLiteral("G"));
        run.start();
        QStringList told;
        // The green lamp goes out while the amber and blue lamps light.
        frames.next = stackFrame(QStringLiteral("AB"));
        for (int i = 0; i < 2; ++i)
            for (const MonitoringRun::Told &t : run.step())
                told.append(eventText(t));
        EXPECT_EQ(told.join(QLatin1Char(' ')), QString::fromLatin1(c.events));
    }
}

// Two red lamps and a green one, from counts: each red lamp against its own
// reference, so one lit where it was dark is a fault although the other went
// dark at the same time, and that other staying dark does not end it.
TEST(StackLight, EachRedLampIsJudgedAgainstItsOwnReference)
{
    LampRegions regions;
    regions.lamps = {StackLamp::ofColour(LampColour::Red, regionOf(0)),
                     StackLamp::ofColour(LampColour::Red, regionOf(1)),
                     StackLamp::ofColour(LampColour::Green, regionOf(2))};
    const QSize frame(250, 60); // 3000 pixels a lamp: a change counts past 300
    const auto sample = [&](std::vector<int> lamps) { return monitoring::Sample{{}, frame, std::move(lamps)}; };
    RegionJudge judge(regions);
    const monitoring::Counts reference = judge.restart({sample({0, 1200, 1200})});
    EXPECT_EQ(reference, (monitoring::Counts{1200, 1200})) << "the red lamps' counts are summed";
    const struct
    {
        std::vector<int> lamps;
        char expect; // '-' nothing, 'F' fault, 'C' cleared
    } steps[] = {
        {{1200, 0, 1200}, '-'}, {{1200, 0, 1200}, 'F'}, {{1200, 0, 1200}, '-'}, {{1200, 0, 1200}, '-'},
        {{1200, 0, 1200}, '-'}, {{0, 0, 1200}, '-'},    {{0, 0, 1200}, 'C'},
    };
    bool infault = false;
    int index = 0;
    for (const auto &step : steps) {
        const RegionJudge::Outcome outcome = judge.judge(infault, reference, {sample(step.lamps)});
        const char got = outcome.verdict == monitoring::Verdict::Fault     ? 'F'
                         : outcome.verdict == monitoring::Verdict::Cleared ? 'C'
                                                                             : '-';
        EXPECT_EQ(got, step.expect) << "step " << index << ": " << outcome.lamps.toStdString();
        if (index == 1) {
            EXPECT_EQ(outcome.lamps, "red1=on red2=off green=on");
        }
        if (outcome.verdict != monitoring::Verdict::None)
            infault = outcome.verdict == monitoring::Verdict::Fault;
        ++index;
    }
}

TEST(StackLight, ARegionProblemNamesTheLampByItsPlaceAndColour)
{
    LampRegions regions = stackRegions();
    regions.lamps[1].region = QRectF(0.9, 0, 0.2, 1);
    regions.lamps[3].region = QRectF();
    const QString problems = RegionJudge::problems(regions);
    EXPECT_TRUE(problems.contains(QStringLiteral("第 2 个灯（黄灯）的区域超出画面"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("第 4 个灯（蓝灯）的区域尚未标定"))) << problems.toStdString();
    EXPECT_EQ(problems.count(QLatin1Char('\n')), 1);
    MonitoringRun run;
    EXPECT_EQ(run.useRegions(regions), problems);
}

TEST(StackLight, EveryNewStateIsNotifiedAndTheFaultSaysWhatItAlwaysSaid)
{
    const struct
    {
        Kind kind;
        const char *title; // empty: none
    } cases[] = {
        {Kind::Fault, "监测到故障"},
        {Kind::Cleared, "故障解除"},
        {Kind::Warning, "监测到预警"},
        {Kind::WarningCleared, "预警解除"},
        {Kind::Attention, "监测到呼叫，需要人员处理"},
        {Kind::AttentionCleared, "呼叫解除"},
        {Kind::Started, ""},
        {Kind::CameraBack, ""},
    };
    FaultNotifier notifier;
    QStringList shown;
    QObject::connect(&notifier, &FaultNotifier::notificationRaised,
                     [&](const QString &title, const QString &text) { shown = QStringList{title} + text.split('\n'); });
    for (const auto &c : cases) {
        SCOPED_TRACE(eventName(c.kind).toStdString());
        shown.clear();
        MonitorEvent event;
        event.kind = c.kind;
        event.time = QDateTime(QDate(2026, 3, 9), QTime(8, 15, 2));
        event.camera = QStringLiteral("模拟灯板摄像头 1");
        event.lamps = QStringLiteral("red1=off red2=on amber=blinking green=off");
        notifier.take(event);
        if (*c.title == 0) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
            continue;
        }
        QStringList expected{QString::fromUtf8(c.title), "2026-03-09 08:15:02", "模拟灯板摄像头 1"};
        if (c.kind != Kind::Fault)
            expected.append(QStringLiteral("红灯2亮，黄灯闪烁"));
        EXPECT_EQ(shown, expected);
    }
}

} // namespace
