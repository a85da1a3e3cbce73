// Lamps found for the user: the finder on stack-light pictures made here
// with noise and blur, `lampwatch --find-lamps` run as a program on the
// simulated camera (lamps, exit codes) and on an IP camera with a login,
// and the window's proposals saved or cancelled.
#include "app/FindLampsCommand.h"
#include "app/RegionOverlay.h"
#include "monitor/LampFinder.h"
#include "monitor/StackLamp.h"
#include "settings/Settings.h"
#include "simcam/LampFrame.h"
#include "simcam/StackLayout.h"
#include "tests/rtspserver.h"
#include "tests/windowtest.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace {

// Each edge within a tenth of the lamp's size.
void expectWithin(const QRectF &found, const QRectF &lamp)
{
    const double dx = 0.1 * lamp.width(), dy = 0.1 * lamp.height();
    EXPECT_NEAR(found.left(), lamp.left(), dx);
    EXPECT_NEAR(found.right(), lamp.right(), dx);
    EXPECT_NEAR(found.top(), lamp.top(), dy);
    EXPECT_NEAR(found.bottom(), lamp.bottom(), dy);
}

// The simulated panel's lamps: discs at 30 % (green) and 70 % (red) of the
// width, half-way down, an eighth of the height in radius.
QRectF panelLamp(bool red, QSize frame)
{
    const double r = frame.height() / 8.0;
    const double cx = frame.width() * (red ? 0.7 : 0.3), cy = frame.height() / 2.0;
    return QRectF((cx - r) / frame.width(), (cy - r) / frame.height(), 2 * r / frame.width(), 2 * r / frame.height());
}

constexpr LampColour kStack[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                 LampColour::White};

// What a lamp of the expected list looks like.
struct Expected
{
    LampColour colour;
    QRectF region;
    bool blinking;
};

void expectLamps(const std::vector<FoundLamp> &found, const std::vector<Expected> &expected)
{
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colourName(found[i].colour), colourName(expected[i].colour));
        expectWithin(found[i].region, expected[i].region);
        EXPECT_EQ(found[i].blinking, expected[i].blinking);
        if (expected[i].blinking)
            EXPECT_GE(found[i].confidence, 0.9);
        else
            EXPECT_LT(found[i].confidence, 0.9) << "steadily lit";
    }
}

// The simulated stack light drawn here as the camera draws it, then blurred
// and with sensor noise, as a real camera sees it.
QImage stackPicture(const simcam::Lamps &lamps, double noise, bool blur, std::mt19937 &random)
{
    QImage rgb(640, 480, QImage::Format_RGB888);
    simcam::drawPanel(rgb.bits(), int(rgb.bytesPerLine()), rgb.width(), rgb.height(), lamps);
    if (blur) // half size and back, smoothly: a soft focus of a few pixels
        rgb = rgb.scaled(rgb.size() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .scaled(rgb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (noise > 0) {
        std::normal_distribution<double> grain(0, noise);
        for (int y = 0; y < rgb.height(); ++y) {
            uchar *px = rgb.scanLine(y);
            for (int x = 0; x < 3 * rgb.width(); ++x)
                px[x] = uchar(std::clamp(px[x] + grain(random), 0.0, 255.0));
        }
    }
    return rgb.convertToFormat(QImage::Format_BGR888);
}

QRectF stackRegion(int index)
{
    const simcam::FrameFraction r = simcam::stackLampRegion(index);
    return QRectF(r.x, r.y, r.width, r.height);
}

TEST(LampFinder, FindsTheStackLightsLampsInNoiseAndBlurButNotAPasserBy)
{
    const struct
    {
        const char *name;
        const char *lit;   // letters of the steadily lit lamps, RAGBW
        int blinkIndex;    // the lamp that blinks, -1 none
        bool overexposed;
        bool walker;
        double noise;
        bool blur;
    } cases[] = {
        {"clean, one steady and one blinking", "G", 1, false, false, 0, false},
        {"noise and blur", "RB", 2, false, false, 8, true},
        {"over-exposed", "AW", 0, true, false, 6, false},
        {"a passer-by in red", "G", 3, false, true, 6, true},
        {"all five", "RAGBW", -1, true, false, 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        LampFinder finder;
        std::vector<Expected> expected;
        const QString lit = QString::fromLatin1(c.lit);
        for (int i = 0; i < 5; ++i)
            if (lit.contains(QLatin1Char("RAGBW"[i])) || i == c.blinkIndex)
                expected.push_back({kStack[i], stackRegion(i), i == c.blinkIndex});
        for (qint64 ms = 0; ms <= 3000; ms += 200) {
            simcam::Lamps lamps;
            lamps.layout = simcam::Layout::Stack;
            lamps.overexposed = c.overexposed;
            bool on[5];
            for (int i = 0; i < 5; ++i)
                on[i] = lit.contains(QLatin1Char("RAGBW"[i])) || (i == c.blinkIndex && ms % 600 < 300);
            lamps.red = on[0], lamps.amber = on[1], lamps.green = on[2], lamps.blue = on[3], lamps.white = on[4];
            if (c.walker) // crosses in 6 s, as on the simulated camera
                lamps.walker = int(ms * simcam::WalkerPositions / 6000 % simcam::WalkerPositions);
            finder.feed(stackPicture(lamps, c.noise, c.blur, random), ms);
        }
        EXPECT_EQ(finder.looks(), 16);
        expectLamps(finder.lamps(), expected);
    }
}

TEST(LampFinder, ALampThatLightsOnceIsSureAndOneDarkThroughoutIsNotFound)
{
    std::mt19937 random(1);
    LampFinder finder;
    for (qint64 ms = 0; ms <= 2000; ms += 200) {
        simcam::Lamps lamps;
        lamps.layout = simcam::Layout::Stack;
        lamps.red = ms >= 1000; // lights half-way through; the others stay dark
        finder.feed(stackPicture(lamps, 4, false, random), ms);
    }
    const std::vector<FoundLamp> found = finder.lamps();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].colour, LampColour::Red);
    EXPECT_FALSE(found[0].blinking);
    EXPECT_GE(found[0].confidence, 0.9);
    EXPECT_TRUE(lampLine(found[0]).startsWith(QStringLiteral(R"({"colour":"red","region":"0.4)")))
        << lampLine(found[0]).toStdString();
    EXPECT_TRUE(lampLine(found[0]).endsWith(QStringLiteral(R"(,"blinking":false,"confidence":0.90})")));
}

// Something small and bright crossing the picture faster than the looks come
// (a marker, parts on a conveyor) turns up at a few places again and again,
// a different one on each look: never a lamp, whatever its colour, and the
// lamps beside it are still found.
TEST(LampFinder, SomethingSeenAtADifferentPlaceOnEachLookIsNoLamp)
{
    const struct
    {
        const char *name;
        int crossingMs; // the marker crosses the picture once in this time
        int colour;     // 0xRRGGBB
        bool lamps;     // the stack light's green lit and amber blinking beside it
        int lateEvery = 0; // every so many looks one comes 100 ms late (a busy computer)
    } cases[] = {
        {"white, three crossings a second", 300, 0xF0F0F0, false},
        {"white, crossing in 600 ms", 600, 0xF0F0F0, false},
        {"white, crossing in 400 ms: two places in turn", 400, 0xF0F0F0, false},
        {"red, crossing in 300 ms", 300, 0xE61414, false},
        {"green, crossing in 600 ms", 600, 0x14E614, false},
        {"white, beside the lamps", 300, 0xF0F0F0, true},
        // A late look catches the marker where the look before did.
        {"white, three crossings a second, looks late now and then", 300, 0xF0F0F0, false, 4},
        {"white, three crossings a second, every other look late", 300, 0xF0F0F0, false, 2},
        {"white, beside the lamps, looks late now and then", 300, 0xF0F0F0, true, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(5);
        LampFinder finder;
        for (int look = 0;; ++look) {
            const qint64 ms = 200 * look + (c.lateEvery && look % c.lateEvery == c.lateEvery - 1 ? 100 : 0);
            if (ms > 3000)
                break;
            simcam::Lamps lamps;
            lamps.layout = c.lamps ? simcam::Layout::Stack : simcam::Layout::Panel;
            lamps.green = c.lamps;
            lamps.amber = c.lamps && ms % 600 < 300;
            // Started 50 ms before the first look, so that no look finds it
            // just off the picture.
            lamps.marker = int((ms + 50) % c.crossingMs * simcam::MarkerPositions / c.crossingMs);
            lamps.markerColour = c.colour;
            finder.feed(stackPicture(lamps, 4, false, random), ms);
        }
        if (!c.lateEvery) {
            EXPECT_EQ(finder.looks(), 16);
        }
        if (c.lamps)
            expectLamps(finder.lamps(), {{LampColour::Amber, stackRegion(1), true}, {LampColour::Green, stackRegion(2), false}});
        else
            EXPECT_TRUE(finder.lamps().empty()) << finder.lamps().size() << " proposed, the first "
                                                << lampLine(finder.lamps().front()).toStdString();
    }
}

// The program as a user runs it, on the simulated camera of its own process.
class FindLampsProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "GStreamer's plugin scanner cannot load the sanitized camera plugin in a second process";
#endif
    }

    QTemporaryDir home;
    // What the settings file holds besides the start timeout.
    StationSettings stored;

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QString err;
    };

    Run run(const QStringList &arguments, const QString &scene, int startTimeoutS = 10)
    {
        const QString config = home.filePath(QStringLiteral("config"));
        StationSettings settings = stored;
        settings.cameraStartTimeoutS = startTimeoutS;
        EXPECT_TRUE(Settings(config + QStringLiteral("/lampwatch/lampwatch.conf")).save(settings));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("GST_PLUGIN_PATH"), QFileInfo(QStringLiteral(SIMCAM_PLUGIN_PATH)).absolutePath());
        env.insert(QStringLiteral("SIMCAM_SET"), scene);
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"));
        // No display: the command must not need one.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LAMPWATCH_PATH), arguments);
        Run result;
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end";
            return result;
        }
        result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        result.out = program.readAllStandardOutput();
        result.err = QString::fromUtf8(program.readAllStandardError());
        return result;
    }

    static std::vector<FoundLamp> parse(const QByteArray &out)
    {
        std::vector<FoundLamp> lamps;
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            // {"colour":"amber","region":"0.46,0.3,0.08,0.08","blinking":false,"confidence":0.91}
            const QList<QByteArray> parts = line.split('"');
            EXPECT_GE(parts.size(), 9) << line.toStdString();
            if (parts.size() < 9)
                continue;
            FoundLamp lamp;
            lamp.colour = colourFromName(QString::fromLatin1(parts[3])).value_or(LampColour::White);
            lamp.region = Settings::parseRegion(QString::fromLatin1(parts[7]));
            lamp.blinking = line.contains("\"blinking\":true");
            lamp.confidence = line.mid(line.lastIndexOf(':') + 1).chopped(1).toDouble();
            EXPECT_EQ(lampLine(lamp).toUtf8(), line) << "keys in order, confidence with two decimals";
            lamps.push_back(lamp);
        }
        return lamps;
    }
};

const QString kCamera = QStringLiteral("模拟灯板摄像头 1");
const QString kVga = QStringLiteral("YUY2 640 x 480, 30 fps");

TEST_F(FindLampsProgram, PrintsTheLampsOfThePanelAndTheStackLight)
{
    const QSize vga(640, 480);
    const struct
    {
        const char *name;
        QString scene;
        std::vector<Expected> expected;
    } cases[] = {
        {"the panel: green steady, red blinking", QStringLiteral("blink-red=600"),
         {{LampColour::Green, panelLamp(false, vga), false}, {LampColour::Red, panelLamp(true, vga), true}}},
        {"the stack light with a passer-by, over-exposed",
         QStringLiteral("layout=stack;green-on=true;blink-amber=600;walker=true;overexposed=true"),
         {{LampColour::Amber, stackRegion(1), true}, {LampColour::Green, stackRegion(2), false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run({QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--format"), kVga,
                           QStringLiteral("--seconds"), QStringLiteral("3")},
                          c.scene);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectLamps(parse(r.out), c.expected);
    }
}

TEST_F(FindLampsProgram, ExitCodesSayWhatWentWrong)
{
    const struct
    {
        const char *name;
        QStringList arguments;
        QString scene;
        int startTimeoutS;
        int exitCode;
        const char *says; // on stderr
    } cases[] = {
        {"no such camera", {QStringLiteral("--find-lamps"), QStringLiteral("没有这个摄像头")}, {}, 10, 2, "找不到摄像头"},
        {"no such format", {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--format"), QStringLiteral("H264")},
         {}, 10, 2, "没有拍摄规格"},
        {"seconds out of range", {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--seconds"), QStringLiteral("0")},
         {}, 10, 2, "不是有效的秒数"},
        {"a camera that hangs", {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--format"), kVga},
         QStringLiteral("stall=true"), 1, 3, "没有"},
        {"a camera too slow to start", {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--format"), kVga},
         QStringLiteral("start-delay=4000"), 1, 3, "没有"},
        {"no lamp lit", {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--seconds"), QStringLiteral("1")},
         QStringLiteral("green-on=false"), 10, 0, "没有找到"},
        {"no lamp lit, a white marker crossing three times a second",
         {QStringLiteral("--find-lamps"), kCamera, QStringLiteral("--format"), kVga, QStringLiteral("--seconds"),
          QStringLiteral("3")},
         QStringLiteral("green-on=false;marker=300"), 10, 0, "没有找到"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.arguments, c.scene, c.startTimeoutS);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
}

// An IP camera with a login is watched without its password on the command
// line, where every user of the computer can read it: by its machine's name,
// or by its address, both with the login stored in the settings file. An
// address whose '@' is no login's is refused without showing it.
TEST_F(FindLampsProgram, AnIpCamerasLoginComesFromTheSettingsFile)
{
    RtspServer server({.user = QStringLiteral("viewer"), .password = QStringLiteral("s3cret")});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    Machine press;
    press.name = QStringLiteral("press-ip");
    press.number = 1;
    press.camera.url = server.url();
    press.camera.username = QStringLiteral("viewer");
    press.camera.password = QStringLiteral("s3cret");
    Machine other = press;
    other.name = QStringLiteral("other");
    other.camera.url = server.url() + QStringLiteral("-other");
    const QString seconds = QStringLiteral("--seconds=2");
    const struct
    {
        const char *name;
        std::vector<Machine> machines;
        QStringList arguments;
        int exitCode;
        const char *says; // on stderr; null: a lamp on stdout
    } cases[] = {
        {"the machine by its name", {press}, {QStringLiteral("--find-lamps"), QStringLiteral("--machine"), press.name, seconds}, 0, nullptr},
        {"the name before", {press}, {QStringLiteral("--machine=press-ip"), seconds, QStringLiteral("--find-lamps")}, 0, nullptr},
        {"its address without the login", {other, press}, {QStringLiteral("--find-lamps"), server.url(), seconds}, 0, nullptr},
        {"an address no machine has", {other}, {QStringLiteral("--find-lamps"), server.url(), seconds}, 3, "用户名或密码不对"},
        {"no such machine", {press}, {QStringLiteral("--find-lamps"), QStringLiteral("--machine"), QStringLiteral("nobody")}, 2,
         "没有名为 “nobody” 的机器；已知的机器：press-ip"},
        {"a camera and a machine", {press}, {QStringLiteral("--find-lamps"), server.url(), QStringLiteral("--machine"), press.name}, 2,
         "只能给一个"},
        {"a '/' in the password", {press},
         {QStringLiteral("--find-lamps"), QStringLiteral("rtsp://viewer:pa/ss@127.0.0.1:%1/lamps").arg(server.port())}, 2, "“@”"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stored.machines = c.machines;
        for (std::size_t i = 0; i < stored.machines.size(); ++i)
            stored.machines[i].number = int(i) + 1;
        const Run r = run(c.arguments, {});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("s3cret"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("pa/ss"))) << r.err.toStdString();
        if (c.says) {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
            continue;
        }
        const std::vector<FoundLamp> lamps = parse(r.out);
        EXPECT_TRUE(std::any_of(lamps.begin(), lamps.end(), [](const FoundLamp &l) { return l.colour == LampColour::Green; }))
            << r.out.toStdString() << r.err.toStdString();
    }
}

// The window: the proposals appear outlined on the live picture; one is
// dropped, one moved, and they are saved only when the user accepts them.
class FindLampsWindow : public WindowTest
{
};

TEST_F(FindLampsWindow, ProposalsAreSavedOnlyWhenAccepted)
{
    SimPanel camera(0);
    camera.setText("layout", "stack");
    camera.set("red-on", true);
    camera.setInt("blink-amber", 600);
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil([] { return cameraHasFrame(); }, std::chrono::seconds(10)));
    RegionOverlay *overlay = form.regionOverlay;
    const StationSettings before = form.settings;

    // Escape leaves the settings as they were.
    form.findLampsAction->trigger();
    EXPECT_TRUE(overlay->prompt().contains("寻找")) << overlay->prompt().toStdString();
    ASSERT_TRUE(waitUntil([&] { return overlay->isMarking(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(overlay->prompt().contains("找到 3 个灯")) << overlay->prompt().toStdString();
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(overlay->isMarking());
    EXPECT_EQ(form.settings, before);
    EXPECT_EQ(Settings().load(), before);

    // The red lamp dropped, the green one moved a little to the right, the
    // rest accepted: saved as a stack light, as lamps marked by hand are.
    form.findLampsAction->trigger();
    ASSERT_TRUE(waitUntil([&] { return overlay->isMarking(); }, std::chrono::seconds(15)));
    const QRect picture = RegionOverlay::pictureRect(QSize(640, 480), overlay->size());
    auto at = [&](const QRectF &r) {
        return picture.topLeft()
               + QPoint(qRound(r.center().x() * picture.width()), qRound(r.center().y() * picture.height()));
    };
    QTest::mouseClick(overlay, Qt::RightButton, {}, at(stackRegion(0)));
    EXPECT_TRUE(overlay->prompt().contains("找到 2 个灯")) << overlay->prompt().toStdString();
    const QPoint by(qRound(0.05 * picture.width()), 0);
    QTest::mousePress(overlay, Qt::LeftButton, {}, at(stackRegion(2)));
    QTest::mouseMove(overlay, at(stackRegion(2)) + by);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(stackRegion(2)) + by);
    auto *done = overlay->findChild<QAbstractButton *>(QStringLiteral("finishMarkingButton"));
    ASSERT_TRUE(done && done->isVisible());
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_FALSE(overlay->isMarking());
    ASSERT_TRUE(form.settings.regionsEnabled);
    const std::vector<StackLamp> &lamps = form.settings.lamps;
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_EQ(lamps[0].colour, LampColour::Amber);
    expectWithin(lamps[0].region, stackRegion(1));
    EXPECT_EQ(lamps[0].meaning, LampMeaning::Warning);
    EXPECT_EQ(lamps[1].colour, LampColour::Green);
    expectWithin(lamps[1].region, stackRegion(2).translated(0.05, 0));
    EXPECT_EQ(Settings().load(), form.settings) << "saved to the settings file";
}

} // namespace
