// The window judging by lamp regions on the simulated camera: a passer-by in
// red, blinking lamps, a change of format, refused regions, and marking the
// lamps on the live picture.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "app/RegionOverlay.h"
#include "settings/Settings.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Around the simulated panel's lamps (discs at 30 % and 70 % of the width,
// half-way down, an eighth of the height in radius) in every format.
const QRectF kGreenLamp(0.18, 0.35, 0.24, 0.30);
// The fractions leave room around each disc. At 640 x 480 the red disc is centred at x 448 with
// radius 60 and spans 388 to 508, inside the region's 371.2 to 524.8.
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

// Shared steps for the region tests. A test waits for a camera frame that shows the state it
// wants, then hands that very frame to the window's own handlers, so each judged step is decided
// by the test and not by timing.
class Regions : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // alarm sound.
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    }
    void TearDown() override
    {
        // The base goes first, so the sound file still exists while it tears down.
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
    }

    // Starts from the form's current settings, so everything but the region fields keeps its
    // value. The regions are filled in even when `on` is false, which leaves the switch as the
    // difference between two compared runs.
    static void useRegions(TForm_main &form, bool on, int steps)
    {
        StationSettings s = form.settings;
        s.regionsEnabled = on;
        s.greenRegion = kGreenLamp;
        s.redRegion = kRedLamp;
        s.regionsSteps = steps;
        form.applySettings(s);
    }

    // `kind` is 0 for red and 1 for green. The fractions are converted with the size of the frame
    // at hand, so one region serves every format.
    static int inRegion(const QImage &frame, int kind, const QRectF &region)
    {
        return countcolor(kind, 30, frame, pixelsOf(region, frame.size()));
    }
    // Turns fractions into whole pixels. At 640 x 480 kGreenLamp gives x 115.2, y 168, width 153.6
    // and height 144, which toRect rounds to 115, 168, 154 and 144.
    static QRect pixelsOf(const QRectF &r, QSize size)
    {
        return QRectF(r.x() * size.width(), r.y() * size.height(), r.width() * size.width(), r.height() * size.height())
            .toRect();
    }
    // The limit of 1000 works in both formats used here: a disc covers about 11300 pixels at 640 x
    // 480 and about 2800 at 322 x 240.
    static bool redLampLit(const QImage &frame) { return inRegion(frame, 0, kRedLamp) > 1000; }
    static bool greenLampLit(const QImage &frame) { return inRegion(frame, 1, kGreenLamp) > 1000; }

    // The camera's next frame that satisfies `wanted`, as it left the camera.
    static QImage frameWhere(const std::function<bool(const QImage &)> &wanted)
    {
        // Stays null when the wait ends without a match, so a caller gets an empty image and not
        // the last frame seen.
        QImage found;
        waitUntil([&] {
            QImage frame;
            campai->pai(frame);
            // The null test comes first, so `wanted` is never asked about an empty image.
            if (frame.isNull() || !wanted(frame))
                return false;
            found = frame;
            return true;
        });
        return found;
    }

    // One monitoring step on exactly this frame.
    static void stepOn(TForm_main &form, const QImage &frame)
    {
        // Calling the timer's handler directly makes one call one judged step. The empty function
        // afterwards takes the chosen frame away, so later steps do not go on seeing it.
        handFrames(form, [frame](QImage &bmp) { bmp = frame; });
        form.handle(&TForm_main::Timer1Timer);
        handFrames(form, {});
    }
    // Takes `frame` as the reference picture. The button toggles monitoring, so the form must not
    // be monitoring yet or this call would stop it.
    static void startOn(TForm_main &form, const QImage &frame)
    {
        handFrames(form, [frame](QImage &bmp) { bmp = frame; });
        form.handle(&TForm_main::btn1Click);
        handFrames(form, {});
    }

    static void preview(TForm_main &form, int format)
    {
        // The camera comes first, because choosing it fills the list of formats that the second
        // pick selects from.
        pick(form.cbb1, 0);
        pick(form.cbb2, format);
    }
};

TEST_F(Regions, APasserByInRedRaisesNoAlarmInsideRegionsWhileTheRedLampDoes)
{
    // The same scene is played twice, so the whole-picture run proves that the passer-by really is
    // enough to raise an alarm.
    for (bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "regions" : "whole picture");
        SimPanel::resetAll();
        TForm_main form;
        // GStreamer's fakesink discards the sound, and sync=true makes it keep the pace of the
        // clock, so playback lasts as long as it would on a real device.
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
        QList<MonitorEvent> events;
        QObject::connect(form.run, &MonitoringRun::eventOccurred, [&](const MonitorEvent &e) { events.append(e); });
        useRegions(form, regions, 2);
        preview(form, 0);
        // The panel has just been reset and the walker is not yet switched on, so the reference
        // holds a lit green lamp and no red.
        startOn(form, frameWhere([](const QImage &f) { return greenLampLit(f); }));
        EXPECT_EQ(form.run->judgesRegions(), regions);

        SimPanel(0).set("walker", true);
        // Wholly in the picture, and far more than the described threshold.
        const auto walkerSeen = [](const QImage &f) {
            // Three conditions: plenty of red in the picture, no more than 1000 red pixels in the
            // lamp's region, and as many strongly red pixels (r over 200, g and b under 40) as
            // countcolor finds in all. The last one turns down frames where something else adds to
            // the red count.
            return countcolor(0, 30, f) > 3000 && !redLampLit(f) && countPixels(f, [](int b, int g, int r) {
                       return r > 200 && g < 40 && b < 40;
                   }) == countcolor(0, 30, f);
        };
        stepOn(form, frameWhere(walkerSeen));
        stepOn(form, frameWhere(walkerSeen));
        // A third step, one more than the two the settings ask for, so a late alarm inside regions
        // would show as well.
        stepOn(form, frameWhere(walkerSeen));
        EXPECT_EQ(form.run->inFault(), !regions) << "the passer-by alarms only without regions";
        if (!regions)
            continue;

        // The walker is still switched on, so the lamp has to be recognised with the passer-by
        // about.
        SimPanel(0).set("red-on", true);
        const QImage lit = frameWhere([](const QImage &f) { return redLampLit(f); });
        // The same image is judged twice, so both steps see equal counts and only the number of
        // steps can change the verdict.
        stepOn(form, lit);
        EXPECT_FALSE(form.run->inFault()) << "with steps 2 one step is not enough";
        stepOn(form, lit);
        EXPECT_TRUE(form.run->inFault());
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().kind, MonitorEvent::Kind::Fault);
        EXPECT_EQ(events.last().lamps, "red=on green=on");
        // The reference was read while the red lamp was dark, and the passer-by never became part
        // of it.
        EXPECT_EQ(events.last().redReference, 0);
    }
}

TEST_F(Regions, BlinkingRedAlarmsAndBlinkingGreenDoesNot)
{
    const struct
    {
        const char *name;
        const char *property;
        int steps;
        std::vector<bool> pattern; // the blinking lamp's state at each step
        // Whether the run must be in fault once the whole pattern has been played.
        bool fault;
    } cases[] = {
        // Never lit for three steps in a row.
        {"red", "blink-red", 3, {true, false, true}, true},
        // Dark for two steps in a row once it is seen blinking.
        {"green", "blink-green", 2, {false, true, false, false, true, false, false}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimPanel::resetAll();
        TForm_main form;
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
        useRegions(form, true, c.steps);
        preview(form, 0);
        // Both cases start from green lit and red dark. Blinking is switched on only afterwards,
        // so the reference is read from steady lamps.
        startOn(form, frameWhere([](const QImage &f) { return greenLampLit(f) && !redLampLit(f); }));
        SimPanel(0).setInt(c.property, 400);
        const bool red = QByteArray(c.property) == "blink-red";
        for (bool lit : c.pattern) {
            // Waits for a frame whose lamp matches the pattern's entry, so the sequence does not
            // depend on the blink's phase. Green with steps 2 is judged dark at entries 3 and 4
            // and again at 6 and 7, yet must not alarm; red with steps 3 is lit only at entries 1
            // and 3 and must.
            stepOn(form, frameWhere([&](const QImage &f) { return (red ? redLampLit(f) : greenLampLit(f)) == lit; }));
        }
        EXPECT_EQ(form.run->inFault(), c.fault);
        // Checked for green too: the run stays out of fault while the lamp is reported as
        // blinking, so its dark steps did not go unnoticed.
        EXPECT_TRUE(form.run->lamps().contains(QStringLiteral("%1=blinking").arg(c.name)))
            << form.run->lamps().toStdString();
    }
}

TEST_F(Regions, RegionsSurviveAChangeOfFormat)
{
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    // With steps 1 a single bad comparison raises the fault, so one quiet step after the change of
    // format is proof enough.
    useRegions(form, true, 1);
    preview(form, 0);
    startOn(form, frameWhere([](const QImage &f) { return f.width() == 640 && greenLampLit(f); }));
    // The share of the region's 153.6 x 144 = 22118.4 pixels that counts as green. Unlike the raw
    // count it can be compared between formats: a full disc is about 0.51 of the region at radius
    // 60 here, and again at radius 30 in the small format.
    const double greenShare = double(form.run->reference().green) / (0.24 * 640 * 0.30 * 480);

    // The odd-width format while monitoring: the same lamps, a quarter of the pixels.
    pick(form.cbb2, 1);
    // Waits for the new width, as frames of the old format may still be the latest ones.
    const QImage small = frameWhere([](const QImage &f) { return f.width() == 322; });
    stepOn(form, small);
    EXPECT_FALSE(form.run->inFault()) << "the reference follows the new size";
    EXPECT_NEAR(double(form.run->frameSize().width()), 322.0, 0.5);

    // A fresh start in that format reads the lamps the same.
    form.handle(&TForm_main::btn1Click);
    // The click before this one ended the running monitoring, so this one starts it anew with the
    // small frame as reference.
    startOn(form, small);
    EXPECT_NEAR(double(form.run->reference().green) / (0.24 * 322 * 0.30 * 240), greenShare, 0.05);
    SimPanel(0).set("red-on", true);
    // The reference now comes from the small format itself, and one step with the red lamp must
    // still be enough.
    stepOn(form, frameWhere([](const QImage &f) { return f.width() == 322 && redLampLit(f); }));
    EXPECT_TRUE(form.run->inFault());
}

TEST_F(Regions, AHandWrittenRegionOutsideTheFrameOrOfZeroSizeIsRefusedAtStart)
{
    // The first red region ends at 0.9 + 0.2 = 1.1 of the width, past the edge; the second has
    // width 0. Green is valid in both, so the message has to name the red lamp.
    const struct
    {
        const char *red;
        const char *says;
    } cases[] = {
        {"0.9,0.4,0.2,0.2", "超出画面"},   // read by QSettings as a list
        {"\"0.2,0.4,0,0.2\"", "大小为零"}, // read as one string
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.red);
        QFile file(Settings::defaultPath());
        // The file must be in place before the window is built, since the window reads it while
        // starting. Its folder may not exist yet, and opening a file does not create one.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[regions]\nenabled=true\ngreen=0.18,0.35,0.24,0.30\nred=") + c.red + "\n");
        file.close();

        ModalAnswer answer;
        // Arranged before the window exists, because the refusal is reported without any further
        // action by the test.
        answerNextMessageBox(&answer);
        TForm_main form;
        ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
        EXPECT_EQ(answer.icon, int(QMessageBox::Critical));
        EXPECT_TRUE(answer.text.contains("红灯") && answer.text.contains(QString::fromUtf8(c.says)))
            << answer.text.toStdString();
        // No camera is chosen in this test, so the start is given a picture of its own.
        handFrames(form, [](QImage &bmp) { bmp = QImage(64, 48, QImage::Format_BGR888); });
        form.handle(&TForm_main::btn1Click);
        EXPECT_FALSE(form.run->judgesRegions()) << "the whole picture is judged";
        // The second click stops monitoring before the window is destroyed.
        form.handle(&TForm_main::btn1Click);
    }
    // Later windows read the same default path and would report the bad region again.
    QFile::remove(Settings::defaultPath());
}

TEST_F(Regions, MarkingTheLampsOnThePictureSavesWhereTheyAre)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    preview(form, 0);
    // This frame and `lit` below are kept from before the marking, to check at the end that the
    // marked regions hold the whole lamps.
    const QImage frame = frameWhere([](const QImage &f) { return greenLampLit(f); });
    SimPanel(0).set("red-on", true);
    const QImage lit = frameWhere([](const QImage &f) { return redLampLit(f); });

    RegionOverlay *overlay = form.regionOverlay;
    // The mouse positions below are worked out in the overlay's coordinates, which match the
    // preview only if both have the same size.
    ASSERT_EQ(overlay->size(), form.pnl1->size());
    // The preview letterboxes the picture: scaled to fit, centred.
    const QSize shown = frame.size().scaled(overlay->size(), Qt::KeepAspectRatio);
    const QPoint origin((overlay->width() - shown.width()) / 2, (overlay->height() - shown.height()) / 2);
    // The drag inside the border runs from x 1 to origin.x() - 1, which has a width only when the
    // border is wider than 2 pixels.
    ASSERT_GT(origin.x(), 2) << "the test wants a picture with dark borders left and right";
    // Maps fractions of the picture to a point on the overlay, with the dark border added.
    auto at = [&](double fx, double fy) {
        return origin + QPoint(qRound(fx * shown.width()), qRound(fy * shown.height()));
    };
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, to);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
    };

    // Escape cancels and keeps the settings.
    form.markLampsAction->trigger();
    ASSERT_TRUE(overlay->isMarking());
    EXPECT_TRUE(overlay->prompt().contains("绿灯"));
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(overlay->isMarking());
    EXPECT_FALSE(form.settings.regionsEnabled);

    form.handle(&TForm_main::btn1Click); // marked while monitoring
    form.markLampsAction->trigger();
    drag(at(0.2, 0.3), at(0.2, 0.3)); // a click is no region
    EXPECT_TRUE(overlay->prompt().contains("大小为零")) << overlay->prompt().toStdString();
    // Neither corner touches the picture, so nothing of it is marked and the overlay goes on
    // waiting for the green lamp.
    drag(QPoint(1, 5), QPoint(origin.x() - 1, 60)); // only the dark border
    EXPECT_TRUE(overlay->isMarking());
    drag(at(0.18, 0.35), at(0.42, 0.65));
    EXPECT_TRUE(overlay->prompt().contains("红灯"));
    ModalAnswer later;
    // The box follows from the drag that ends the marking, so its answer has to be arranged before
    // that drag.
    answerNextMessageBox(&later);
    drag(at(0.58, 0.35), at(0.82, 0.65));
    EXPECT_FALSE(overlay->isMarking());
    ASSERT_TRUE(waitUntil([&] { return later.seen; }));
    EXPECT_TRUE(later.text.contains("下次开始监视")) << later.text.toStdString();
    EXPECT_FALSE(form.run->judgesRegions()) << "the running monitoring keeps its reference";

    ASSERT_TRUE(form.settings.regionsEnabled);
    EXPECT_EQ(Settings().load(), form.settings) << "saved to the settings file";
    // Each lamp lies wholly in its region, read on the real frames.
    EXPECT_EQ(countcolor(1, 30, frame, pixelsOf(form.settings.greenRegion, frame.size())),
              countcolor(1, 30, frame));
    // Equal counts for the region and the whole picture mean that no red pixel of the lamp lies
    // outside. `lit` is used because the red lamp is dark in `frame`.
    EXPECT_EQ(countcolor(0, 30, lit, pixelsOf(form.settings.redRegion, lit.size())),
              countcolor(0, 30, lit));
    // Mouse positions are whole pixels, so a saved edge may be off by rounding; two preview pixels
    // are allowed.
    EXPECT_NEAR(form.settings.greenRegion.x(), 0.18, 2.0 / shown.width());
    EXPECT_NEAR(form.settings.redRegion.right(), 0.82, 2.0 / shown.width());

    // One click stops the running monitoring and the next starts it again, which is when the new
    // regions are taken up.
    form.handle(&TForm_main::btn1Click);
    form.handle(&TForm_main::btn1Click);
    EXPECT_TRUE(form.run->judgesRegions());
    form.handle(&TForm_main::btn1Click);
}

// A stack light marked lamp by lamp: colours chosen with the buttons and the
// keys, colours offered in a stack's order, a lamp removed by right-click and
// one taken back; the lamps are saved in order and outlined in their colours.
// A green lamp then a red one chosen so stay the two regions of old.
TEST_F(Regions, MarkingAStackLightSavesItsLampsInOrderWithTheirColours)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    preview(form, 0);
    const QImage frame = frameWhere([](const QImage &f) { return greenLampLit(f); });
    RegionOverlay *overlay = form.regionOverlay;
    const QRect picture = RegionOverlay::pictureRect(frame.size(), overlay->size());
    auto at = [&](QPointF f) {
        return picture.topLeft() + QPoint(qRound(f.x() * picture.width()), qRound(f.y() * picture.height()));
    };
    auto drag = [&](const QRectF &r) {
        QTest::mousePress(overlay, Qt::LeftButton, {}, at(r.topLeft()));
        QTest::mouseMove(overlay, at(r.bottomRight()));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(r.bottomRight()));
    };
    // Buttons are found by object name and must be visible. The ASSERT leaves only this lambda, so
    // the test goes on after a failed click.
    auto click = [&](const char *button) {
        auto *b = overlay->findChild<QAbstractButton *>(QString::fromLatin1(button));
        ASSERT_TRUE(b && b->isVisible()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    };
    // Two preview pixels as a fraction of the width. It also serves for heights, where it is
    // stricter: in a 4:3 picture it allows 1.5 pixels.
    const double pixel = 2.0 / picture.width();
    auto expectNear = [&](const QRectF &saved, const QRectF &dragged) {
        EXPECT_NEAR(saved.x(), dragged.x(), pixel);
        EXPECT_NEAR(saved.y(), dragged.y(), pixel);
        EXPECT_NEAR(saved.right(), dragged.right(), pixel);
        EXPECT_NEAR(saved.bottom(), dragged.bottom(), pixel);
    };
    // Four equal fields in one column with gaps of 0.05, so a right-click in the middle of one
    // cannot hit another.
    const QRectF top(0.40, 0.05, 0.20, 0.15), second(0.40, 0.25, 0.20, 0.15), third(0.40, 0.45, 0.20, 0.15),
        fourth(0.40, 0.65, 0.20, 0.15);

    form.markLampsAction->trigger();
    click("lampColour_red");
    EXPECT_TRUE(overlay->prompt().contains("红灯") && overlay->prompt().contains("完成")) << overlay->prompt().toStdString();
    drag(top);
    EXPECT_TRUE(overlay->prompt().contains("黄灯")) << "the next colour of a stack is offered";
    // Drawn without choosing a colour, so this lamp takes the amber just offered.
    drag(second);
    // Key 5 chooses white in place of the colour on offer; keys 3 and 1 below choose green and
    // red.
    QTest::keyClick(overlay, Qt::Key_5);
    drag(third);
    QTest::mouseClick(overlay, Qt::RightButton, {}, at(second.center())); // the amber lamp goes
    QTest::keyClick(overlay, Qt::Key_3);
    drag(QRectF(0.1, 0.1, 0.1, 0.1));
    click("undoLampButton"); // taken back, and green is offered again
    // No key is pressed here, so the lamp is green only if taking back the last one also brought
    // its colour back.
    drag(fourth);
    EXPECT_TRUE(overlay->isMarking()) << "a stack ends with 完成 only";
    click("finishMarkingButton");
    EXPECT_FALSE(overlay->isMarking());

    ASSERT_TRUE(form.settings.regionsEnabled);
    const std::vector<StackLamp> &lamps = form.settings.lamps;
    // Five lamps were drawn, the amber one removed and the first green one taken back. The fatal
    // check also keeps the loop below within `expected`.
    ASSERT_EQ(lamps.size(), 3u);
    const struct
    {
        LampColour colour;
        QRectF region;
        // The test never sets meaning or alarm, so both must follow from the colour: red alarms,
        // white and green do not.
        LampMeaning meaning;
        bool alarm;
    } expected[] = {
        {LampColour::Red, top, LampMeaning::Fault, true},
        {LampColour::White, third, LampMeaning::Info, false},
        {LampColour::Green, fourth, LampMeaning::Running, false},
    };
    const QImage shown = form.pnl1->grab().toImage();
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(lamps[i].colour, expected[i].colour);
        EXPECT_EQ(lamps[i].meaning, expected[i].meaning);
        EXPECT_EQ(lamps[i].alarm, expected[i].alarm);
        expectNear(lamps[i].region, expected[i].region);
        // The outline's left side, half-way down, in the lamp's colour.
        const QRectF outline = RegionOverlay::fromFractions(lamps[i].region, picture);
        // The grabbed image is in device pixels. On a display with ratio 2 it is twice as wide as
        // the overlay, and the sampled point has to be scaled to match.
        const qreal scale = shown.width() / qreal(overlay->width());
        const QColor seen = shown.pixelColor(QPointF(outline.left() + 1, outline.center().y()).toPoint() * scale);
        EXPECT_EQ(seen, RegionOverlay::outlineColour(expected[i].colour)) << seen.name().toStdString();
    }

    // Green, then red, each chosen: the usual two lamps.
    form.markLampsAction->trigger();
    QTest::keyClick(overlay, Qt::Key_3);
    drag(second);
    QTest::keyClick(overlay, Qt::Key_1);
    drag(top);
    // Return ends the marking just as the finish button does.
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_FALSE(overlay->isMarking());
    // One green and one red lamp are stored in the two plain regions and the list stays empty, so
    // the three lamps saved before must be gone.
    EXPECT_TRUE(form.settings.lamps.empty());
    expectNear(form.settings.greenRegion, second);
    expectNear(form.settings.redRegion, top);
}

} // namespace
