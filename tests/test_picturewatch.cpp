// The camera watching its own picture: ordinary changes of the simulated
// panel that must leave it usable, each way of going blind found within two
// looks and cleared after two good ones, and references unusable from the
// start. The pictures are the simulated camera's own drawing at 1920 x 1080,
// with sensor noise, changed the way a real camera's picture changes.
#include "monitor/PictureWatch.h"
#include "simcam/LampFrame.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Reason = PictureWatch::Reason;

const int kWidth = 1920, kHeight = 1080;
const qint64 kLookMs = 1000; // the caller looks about once a second

QImage panel(simcam::Lamps lamps)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    simcam::drawPanel(image.bits(), int(image.bytesPerLine()), kWidth, kHeight, lamps);
    return image;
}

simcam::Lamps lampsOf(bool green, bool red, int walker = -1)
{
    simcam::Lamps lamps;
    lamps.green = green;
    lamps.red = red;
    lamps.walker = walker;
    return lamps;
}

// Every channel through a gain each, then a sensor's noise of sigma 3 added
// (seeded, so that each look's noise differs and each run is the same).
QImage camera(QImage image, double rGain, double gGain, double bGain, unsigned seed, double sigma = 3)
{
    static const std::vector<int> noise = [] {
        std::mt19937 gen(7);
        std::normal_distribution<double> normal(0, 1);
        std::vector<int> table(1 << 20);
        for (int &v : table)
            v = int(std::lround(normal(gen) * 256)); // in 1/256
        return table;
    }();
    const int gains[3] = {int(rGain * 256), int(gGain * 256), int(bGain * 256)};
    const int s = int(std::lround(sigma * 256));
    std::size_t at = std::size_t(seed) * 7919u;
    for (int y = 0; y < image.height(); ++y) {
        uchar *px = image.scanLine(y);
        for (int i = 0; i < image.width() * 3; ++i) {
            const int n = noise[at++ & (noise.size() - 1)];
            const int v = (px[i] * gains[i % 3] + n * s / 256 + 128) >> 8;
            px[i] = uchar(std::clamp(v, 0, 255));
        }
    }
    return image;
}

QImage camera(const QImage &image, unsigned seed, double gain = 1.0)
{
    return camera(image, gain, gain, gain, seed);
}

// The camera turned: the scene moves by (dx, dy) pixels, the panel's face
// coming in at the edge.
QImage shifted(const QImage &image, int dx, int dy)
{
    QImage out(image.size(), image.format());
    out.fill(QColor(40, 40, 40));
    for (int y = 0; y < image.height(); ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= image.height())
            continue;
        const int from = std::max(0, -dx), to = std::min(image.width(), image.width() - dx);
        std::copy(image.constScanLine(sy) + 3 * from, image.constScanLine(sy) + 3 * to, out.scanLine(y) + 3 * (from + dx));
    }
    return out;
}

// Out of focus: the picture through a wide low pass.
QImage blurred(const QImage &image)
{
    return image.scaled(image.width() / 6, image.height() / 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The camera's night mode: the luma alone.
QImage grey(QImage image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar *px = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, px += 3)
            px[0] = px[1] = px[2] = uchar((77 * px[0] + 150 * px[1] + 29 * px[2] + 128) >> 8);
    }
    return image;
}

// A damaged frame: the lower half grey, or a block of garbage.
QImage halfGrey(QImage image)
{
    for (int y = image.height() / 2; y < image.height(); ++y)
        std::fill(image.scanLine(y), image.scanLine(y) + 3 * image.width(), uchar(128));
    return image;
}

QImage garbageBlock(QImage image)
{
    std::mt19937 gen(3);
    for (int y = 200; y < 200 + 400; ++y) {
        uchar *px = image.scanLine(y);
        for (int x = 3 * 300; x < 3 * (300 + 700); ++x)
            px[x] = uchar(gen());
    }
    return image;
}

// One look's picture: look 0 is the reference.
using Scene = std::function<QImage(int look)>;

struct Looks
{
    std::vector<Reason> reasons; // after each look (index 0: the reference's own)
    std::vector<QPointF> shifts;
    std::vector<double> strengths;
};

Looks watch(const Scene &scene, int looks)
{
    PictureWatch watch;
    Looks run;
    watch.takeReference(PictureWatch::thumbnail(scene(0)), 0);
    run.reasons.push_back(watch.reference());
    run.shifts.push_back({});
    run.strengths.push_back(0);
    for (int i = 1; i <= looks; ++i) {
        run.reasons.push_back(watch.look(PictureWatch::thumbnail(scene(i)), i * kLookMs));
        run.shifts.push_back(watch.shift());
        run.strengths.push_back(watch.matchStrength());
    }
    return run;
}

std::string describe(const Looks &run)
{
    std::string s;
    for (std::size_t i = 0; i < run.reasons.size(); ++i) {
        s += std::to_string(i) + ":" + (run.reasons[i] == Reason::None ? "ok" : PictureWatch::reasonName(run.reasons[i]).toStdString())
             + " shift(" + std::to_string(run.shifts[i].x()) + "," + std::to_string(run.shifts[i].y()) + ") match "
             + std::to_string(run.strengths[i]) + "\n";
    }
    return s;
}

const QImage &greenPanel()
{
    static const QImage image = panel(lampsOf(true, false));
    return image;
}

} // namespace

TEST(PictureWatch, OrdinaryChangesLeaveThePictureUsable)
{
    const QImage red = panel(lampsOf(false, true)), off = panel(lampsOf(false, false)),
                 both = panel(lampsOf(true, true));
    simcam::Lamps glare = lampsOf(true, true);
    glare.overexposed = true;
    simcam::Lamps stack;
    stack.layout = simcam::Layout::Stack;
    stack.green = true;
    simcam::Lamps stackAll = stack;
    stackAll.red = stackAll.amber = stackAll.blue = stackAll.white = stackAll.overexposed = true;
    const QImage stackGreen = panel(stack), stackLit = panel(stackAll);
    std::vector<QImage> stackTurns;
    for (bool simcam::Lamps::*lamp : {&simcam::Lamps::green, &simcam::Lamps::red, &simcam::Lamps::amber,
                                      &simcam::Lamps::blue, &simcam::Lamps::white}) {
        simcam::Lamps one;
        one.layout = simcam::Layout::Stack;
        one.*lamp = true;
        stackTurns.push_back(panel(one));
    }
    const struct
    {
        const char *name;
        Scene scene;
    } cases[] = {
        {"sensor noise alone", [](int i) { return camera(greenPanel(), unsigned(i)); }},
        {"lamps lighting and going out, each state for two looks",
         [&](int i) {
             const QImage *seq[] = {&greenPanel(), &red, &off, &both, &red};
             return camera(*seq[(i + 1) / 2 % 5], unsigned(i));
         }},
        {"a stack light's lamps taking turns, each for two looks",
         [&](int i) { return camera(stackTurns[std::size_t((i + 1) / 2) % stackTurns.size()], unsigned(i)); }},
        {"every lamp off", [&](int i) { return camera(i == 0 ? greenPanel() : off, unsigned(i)); }},
        {"every lamp off from the start", [&](int i) { return camera(off, unsigned(i)); }},
        {"a lamp flashing", [&](int i) { return camera(i % 2 ? both : greenPanel(), unsigned(i)); }},
        {"a person walking through",
         [](int i) { return camera(panel(lampsOf(true, false, i == 0 ? -1 : (i * 7) % simcam::WalkerPositions)), unsigned(i)); }},
        {"exposure drifting from 0.7 to 1.3",
         [](int i) { return camera(greenPanel(), unsigned(i), i == 0 ? 1.0 : 0.7 + 0.6 * (i % 6) / 5.0); }},
        {"white balance drifting",
         [](int i) {
             const double d = i == 0 ? 0 : 0.2 * std::sin(i);
             return camera(greenPanel(), 1 + d, 1, 1 - d, unsigned(i));
         }},
        {"mains flicker", [](int i) { return camera(greenPanel(), unsigned(i), i % 2 ? 0.85 : 1.15); }},
        {"out of focus", [](int i) { return camera(i == 0 ? greenPanel() : blurred(greenPanel()), unsigned(i)); }},
        {"a frame half grey", [](int i) { return i == 3 ? halfGrey(camera(greenPanel(), 3)) : camera(greenPanel(), unsigned(i)); }},
        {"a frame with a block of garbage",
         [](int i) { return i == 3 ? garbageBlock(camera(greenPanel(), 3)) : camera(greenPanel(), unsigned(i)); }},
        {"lamps over-exposed", [&](int i) { return camera(i == 0 ? greenPanel() : panel(glare), unsigned(i)); }},
        {"a stack light, every lamp lit and over-exposed",
         [&](int i) { return camera(i % 2 ? stackLit : stackGreen, unsigned(i)); }},
        {"the camera nudged by 1 %", [](int i) { return camera(shifted(greenPanel(), i == 0 ? 0 : 19, 0), unsigned(i)); }},
    };
    for (const auto &c : cases) {
        const Looks run = watch(c.scene, 10);
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < run.reasons.size(); ++i)
            EXPECT_EQ(run.reasons[i], Reason::None) << "look " << i << "\n" << describe(run);
    }
}

TEST(PictureWatch, EachFaultIsFoundWithinTwoLooksAndClearsAfterTwoGoodOnes)
{
    // Looks 1-2 good, 3.. the fault, from `restore` on the picture as before.
    const int faultFrom = 3, restore = 9, looks = 12;
    const struct
    {
        const char *name;
        std::function<QImage(int look)> fault;
        Reason expected;
        int foundBy; // the look by which it must be in force
    } cases[] = {
        {"a cap on the lens", [](int i) { return camera(greenPanel(), unsigned(i), 0.04); }, Reason::Covered, faultFrom + 1},
        {"a hand over the lens",
         [](int i) {
             QImage hand(kWidth, kHeight, QImage::Format_RGB888);
             hand.fill(QColor(16, 10, 8));
             return camera(hand, 1, 1, 1, unsigned(i), 4);
         },
         Reason::Covered, faultFrom + 1},
        {"turned 5 % right", [](int i) { return camera(shifted(greenPanel(), 96, 0), unsigned(i)); }, Reason::Moved,
         faultFrom + 1},
        {"turned 4 % left and down", [](int i) { return camera(shifted(greenPanel(), -77, 40), unsigned(i)); },
         Reason::Moved, faultFrom + 1},
        {"turned to another view",
         [](int i) {
             simcam::Lamps stack;
             stack.layout = simcam::Layout::Stack;
             stack.green = true;
             return camera(panel(stack), unsigned(i));
         },
         Reason::Moved, faultFrom + 1},
        {"washed out by the sun", [](int i) { return camera(greenPanel(), unsigned(i), 7.0); }, Reason::WashedOut,
         faultFrom + 1},
        {"night mode", [](int i) { return grey(camera(greenPanel(), unsigned(i))); }, Reason::Colourless, faultFrom + 1},
        // The same frame over and over: after 3 s of looks.
        {"frozen", [](int) { return camera(greenPanel(), 99); }, Reason::Frozen, faultFrom + 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Looks run = watch(
            [&](int i) { return i >= faultFrom && i < restore ? c.fault(i) : camera(greenPanel(), unsigned(i)); }, looks);
        for (int i = 0; i < faultFrom; ++i)
            EXPECT_EQ(run.reasons[std::size_t(i)], Reason::None) << "look " << i << "\n" << describe(run);
        for (int i = c.foundBy; i < restore; ++i)
            EXPECT_EQ(run.reasons[std::size_t(i)], c.expected) << "look " << i << "\n" << describe(run);
        EXPECT_EQ(run.reasons[restore + 1], Reason::None) << describe(run);
        EXPECT_EQ(run.reasons[looks], Reason::None) << describe(run);
    }
}

TEST(PictureWatch, AnUnusableReferenceIsBlindFromTheStartUntilThePictureIsGood)
{
    // A black panel with a lamp lit is dark but not flat: usable.
    QImage blackPanel = greenPanel();
    for (int y = 0; y < blackPanel.height(); ++y) {
        uchar *px = blackPanel.scanLine(y);
        for (int i = 0; i < 3 * blackPanel.width(); ++i)
            if (px[i] == 40)
                px[i] = 4;
    }
    const struct
    {
        const char *name;
        QImage reference;
        Reason expected;
    } cases[] = {
        {"covered", camera(greenPanel(), 1, 0.04), Reason::Covered},
        {"washed out", camera(greenPanel(), 1, 7.0), Reason::WashedOut},
        {"a black panel with its lamp lit", camera(blackPanel, 1), Reason::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PictureWatch watch;
        watch.takeReference(PictureWatch::thumbnail(c.reference), 0);
        EXPECT_EQ(watch.reference(), c.expected);
        EXPECT_FALSE(watch.referenceHasNoColour());
        if (c.expected == Reason::None)
            continue;
        // It stays so while the picture still shows it, and after one good look.
        EXPECT_EQ(watch.look(PictureWatch::thumbnail(camera(c.reference, 2)), kLookMs), c.expected);
        EXPECT_EQ(watch.look(PictureWatch::thumbnail(camera(greenPanel(), 3)), 2 * kLookMs), c.expected);
        // Two good looks in a row end it: the good picture is the reference
        // from then on, and what befalls it later is found as usual.
        EXPECT_EQ(watch.look(PictureWatch::thumbnail(camera(greenPanel(), 4)), 3 * kLookMs), Reason::None);
        EXPECT_EQ(watch.reference(), Reason::None);
        for (int i = 5; i < 10; ++i)
            EXPECT_EQ(watch.look(PictureWatch::thumbnail(camera(greenPanel(), unsigned(i))), i * kLookMs), Reason::None);
        watch.look(PictureWatch::thumbnail(grey(camera(greenPanel(), 10))), 10 * kLookMs);
        EXPECT_EQ(watch.look(PictureWatch::thumbnail(grey(camera(greenPanel(), 11))), 11 * kLookMs), Reason::Colourless);
    }
}

// Colourless is the colour the reference had gone. A picture without colour
// at the start (lamps behind clear lenses, all dark on a grey machine; a
// camera already in night mode) has none to lose, and a lamp going dark
// takes only its own colour away: none of it is ever colourless.
TEST(PictureWatch, APictureWithoutColourIsNoColourlessCamera)
{
    simcam::Lamps clear = lampsOf(false, false);
    clear.clearLenses = true;
    simcam::Lamps clearRed = clear, clearGreen = clear;
    clearRed.red = true;
    clearGreen.green = true;
    const QImage dark = panel(clear), red = panel(clearRed), green = panel(clearGreen);
    const struct
    {
        const char *name;
        Scene scene;
        bool noColourAtStart;
    } cases[] = {
        {"clear lenses, every lamp dark, then red lit and dark again",
         [&](int i) { return camera(i >= 3 && i < 7 ? red : dark, unsigned(i)); }, true},
        {"clear lenses, green lit, then every lamp dark",
         [&](int i) { return camera(i < 3 ? green : dark, unsigned(i)); }, false},
        {"clear lenses, green lit, then red, then dark, at 0.7 x exposure",
         [&](int i) { return camera(i < 3 ? green : i < 6 ? red : dark, unsigned(i), i == 0 ? 1.0 : 0.7); }, false},
        {"night mode from the start, then colour comes and goes",
         [](int i) { return i >= 4 && i < 7 ? camera(greenPanel(), unsigned(i)) : grey(camera(greenPanel(), unsigned(i))); },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Looks run = watch(c.scene, 10);
        for (std::size_t i = 0; i < run.reasons.size(); ++i)
            EXPECT_EQ(run.reasons[i], Reason::None) << "look " << i << "\n" << describe(run);
        PictureWatch once;
        once.takeReference(PictureWatch::thumbnail(c.scene(0)), 0);
        EXPECT_EQ(once.referenceHasNoColour(), c.noColourAtStart);
    }
}

// A coloured lamp seen lit proves that the camera sees colour: it ends a
// colourless picture at once, and keeps it from being one while it lasts.
TEST(PictureWatch, AColouredLampSeenLitEndsColourless)
{
    PictureWatch watch;
    watch.takeReference(PictureWatch::thumbnail(camera(greenPanel(), 0)), 0);
    qint64 ms = 0;
    auto look = [&](const QImage &picture) { return watch.look(PictureWatch::thumbnail(picture), ms += kLookMs); };
    look(grey(camera(greenPanel(), 1)));
    ASSERT_EQ(look(grey(camera(greenPanel(), 2))), Reason::Colourless);
    watch.setColourSeen(true);
    EXPECT_EQ(look(grey(camera(greenPanel(), 3))), Reason::None) << "at once";
    for (unsigned i = 4; i < 8; ++i)
        EXPECT_EQ(look(grey(camera(greenPanel(), i))), Reason::None);
    watch.setColourSeen(false);
    look(grey(camera(greenPanel(), 8)));
    EXPECT_EQ(look(grey(camera(greenPanel(), 9))), Reason::Colourless) << "no proof any more";
}

TEST(PictureWatch, ThumbnailsAreTheSameFromEveryFrameFormat)
{
    const QImage frame = camera(panel(lampsOf(true, true, 20)), 5);
    const QImage expected = PictureWatch::thumbnail(frame);
    ASSERT_EQ(expected.size(), QSize(kWidth / 8, kHeight / 8));
    ASSERT_EQ(expected.format(), QImage::Format_RGB888);
    for (QImage::Format f : {QImage::Format_BGR888, QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB16}) {
        SCOPED_TRACE(int(f));
        const QImage thumb = PictureWatch::thumbnail(frame.convertToFormat(f));
        ASSERT_EQ(thumb.size(), expected.size());
        if (f == QImage::Format_RGB16)
            continue; // its own rounding: only the size is the same
        EXPECT_EQ(thumb, expected);
    }
    // A block of 8 x 8 becomes its mean.
    QImage block(8, 8, QImage::Format_RGB888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            block.setPixelColor(x, y, QColor(x * 8, y * 4, (x + y) % 2 ? 200 : 100));
    EXPECT_EQ(PictureWatch::thumbnail(block).pixelColor(0, 0), QColor(28, 14, 150));
}

