// The per-colour lit counts: their limits pixel by pixel, and lamps of every
// colour, plain, over-exposed and unlit, each in a region drawn tightly
// around it as a user marks one.
#include "qovImagemath/countcolor_paths.h"
#include "qovImagemath/countlit.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

constexpr std::array<LampColour, 5> kColours{LampColour::Red, LampColour::Amber, LampColour::Green,
                                             LampColour::Blue, LampColour::White};
const char *const kColourNames[] = {"red", "amber", "green", "blue", "white"};

struct Rgb
{
    int r, g, b;
};

QImage filled(int width, int height, Rgb c)
{
    QImage image(width, height, QImage::Format_BGR888);
    image.fill(QColor(c.r, c.g, c.b));
    return image;
}

std::vector<CountcolorPath> availablePaths()
{
    std::vector<CountcolorPath> paths;
    for (CountcolorPath path : {CountcolorPath::Scalar, CountcolorPath::Sse2, CountcolorPath::Avx2})
        if (countcolorPathAvailable(path))
            paths.push_back(path);
    return paths;
}

FrameView viewOf(const QImage &image)
{
    return FrameView{image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

// A lamp as a camera shows it: a disc whose centre may be clipped to near
// white, with a ring where the colour comes back, and the colour itself in
// the halo out to the rim. Plain and unlit lamps are one colour throughout.
struct Lamp
{
    const char *what;
    Rgb centre; // inside 0.4 of the radius
    Rgb ring;   // 0.4 to 0.6 of the radius
    Rgb halo;   // 0.6 of the radius to the rim
    std::array<bool, 5> lit; // red, amber, green, blue, white
};

constexpr Rgb Face{40, 40, 40};
constexpr int Radius = 40;

Lamp plain(const char *what, Rgb c, std::array<bool, 5> lit)
{
    return Lamp{what, c, c, c, lit};
}

// The lamp drawn on the dark face of the machine, filling a square region
// one pixel wider than the disc on each side.
QImage drawLamp(const Lamp &lamp, QRect *region)
{
    const int side = 2 * Radius + 3;
    QImage image = filled(side + 20, side + 20, Face);
    *region = QRect(10, 10, side, side);
    const int cx = region->center().x(), cy = region->center().y();
    for (int y = region->top(); y <= region->bottom(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = region->left(); x <= region->right(); ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 > Radius * Radius)
                continue;
            const Rgb c = d2 < 16 * Radius * Radius / 100   ? lamp.centre
                          : d2 < 36 * Radius * Radius / 100 ? lamp.ring
                                                            : lamp.halo;
            row[3 * x] = uchar(c.b);
            row[3 * x + 1] = uchar(c.g);
            row[3 * x + 2] = uchar(c.r);
        }
    }
    return image;
}

} // namespace

TEST(Countlit, EachRuleAtAndJustPastItsLimits)
{
    struct Case
    {
        const char *what;
        Rgb pixel;
        LampColour colour;
        bool counts;
    };
    const Case cases[] = {
        {"amber: red exactly 30 over blue", {170, 180, 140}, LampColour::Amber, false},
        {"amber: red 31 over blue", {171, 180, 140}, LampColour::Amber, true},
        {"amber: green exactly 30 over blue", {170, 160, 130}, LampColour::Amber, false},
        {"amber: green 31 over blue", {170, 161, 130}, LampColour::Amber, true},
        {"amber: green on the midpoint of red and blue", {240, 140, 40}, LampColour::Amber, false},
        {"amber: green just above that midpoint", {240, 141, 40}, LampColour::Amber, true},
        {"amber: green exactly 30 over red", {200, 230, 0}, LampColour::Amber, true},
        {"amber: green 31 over red", {200, 231, 0}, LampColour::Amber, false},
        {"amber: red just under the floor", {159, 150, 0}, LampColour::Amber, false},
        {"amber: red on the floor", {160, 150, 0}, LampColour::Amber, true},
        {"blue: exactly 30 over green", {0, 170, 200}, LampColour::Blue, false},
        {"blue: 31 over red and green", {169, 169, 200}, LampColour::Blue, true},
        {"blue: just under the floor", {0, 0, 159}, LampColour::Blue, false},
        {"blue: on the floor", {0, 0, 160}, LampColour::Blue, true},
        {"white: one channel just under the floor", {255, 255, 199}, LampColour::White, false},
        {"white: every channel on the floor", {200, 200, 200}, LampColour::White, true},
        {"white: channels 30 apart", {230, 215, 200}, LampColour::White, true},
        {"white: channels 31 apart", {231, 215, 200}, LampColour::White, false},
        {"red: exactly 30 over green", {130, 100, 0}, LampColour::Red, false},
        {"red: 31 over both, however dark", {31, 0, 0}, LampColour::Red, true},
        {"green: 31 over both, however dark", {0, 31, 0}, LampColour::Green, true},
    };
    // Wider than many blocks of the widest vector and not a multiple of any
    // block, so every path and its tail see each case.
    const int width = 8195, height = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = filled(width, height, c.pixel);
        const int expected = c.counts ? width * height : 0;
        EXPECT_EQ(countlit(c.colour, image, image.rect()), expected);
        for (CountcolorPath path : availablePaths())
            EXPECT_EQ(countlitVia(path, c.colour, viewOf(image)), expected) << int(path);
    }
}

// Pixels scattered around lamp colours and the rules' limits, counted one at
// a time and by every vector path, over regions that start at odd columns.
TEST(Countlit, EveryPathGivesTheSameCounts)
{
    const Rgb near[] = {{255, 191, 0}, {255, 165, 30}, {255, 90, 40},   {240, 140, 40}, {200, 230, 0},
                        {160, 150, 0}, {20, 70, 240},  {169, 169, 200}, {200, 200, 200}, {230, 215, 200},
                        {250, 250, 245}, {110, 95, 60}, {30, 40, 90}};
    QImage image(1001, 13, QImage::Format_BGR888);
    std::mt19937 rng(73);
    std::uniform_int_distribution<int> pick(0, int(std::size(near)) - 1), jitter(-3, 3);
    auto byte = [](int v) { return uchar(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const Rgb c = near[pick(rng)];
            row[3 * x] = byte(c.b + jitter(rng));
            row[3 * x + 1] = byte(c.g + jitter(rng));
            row[3 * x + 2] = byte(c.r + jitter(rng));
        }
    }
    const FrameView whole = viewOf(image);
    for (LampColour colour : kColours) {
        for (const QRect &area : {image.rect(), QRect(1, 2, 997, 9), QRect(33, 0, 64, 13), QRect(500, 5, 31, 1)}) {
            const FrameView part = cropped(whole, area.x(), area.y(), area.width(), area.height());
            const int plain = countlitVia(CountcolorPath::Scalar, colour, part);
            for (CountcolorPath path : availablePaths()) {
                EXPECT_EQ(countlitVia(path, colour, part), plain)
                    << kColourNames[int(colour)] << " path " << int(path) << " area x " << area.x();
            }
            if (area == image.rect()) {
                EXPECT_GT(plain, 0) << kColourNames[int(colour)];
            }
        }
    }
}

TEST(Countlit, RedAndGreenAreTheDescribedCount)
{
    QImage image(333, 47, QImage::Format_BGR888);
    std::mt19937 rng(19);
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < 3 * image.width(); ++x)
            row[x] = uchar(rng());
    }
    const QRect region(5, 3, 300, 40);
    EXPECT_EQ(countlit(LampColour::Red, image, region), countcolor(0, 30, image, region));
    EXPECT_EQ(countlit(LampColour::Green, image, region), countcolor(1, 30, image, region));
    EXPECT_GT(countcolor(0, 30, image, region), 0);
}

TEST(Countlit, RegionsOutsideTheFrameOrNoFrameCountNothing)
{
    const QImage white = filled(20, 10, {255, 255, 255});
    for (LampColour colour : kColours) {
        EXPECT_EQ(countlit(colour, QImage(), QRect(0, 0, 5, 5)), 0);
        EXPECT_EQ(countlit(colour, white, QRect(20, 0, 5, 5)), 0);
    }
    EXPECT_EQ(countlit(LampColour::White, white, QRect(15, -5, 10, 10)), 25) << "clipped to the frame";
}

// Each lamp, in its own region, against all five rules: lit means more than
// a tenth of the region counts, the share a region's percent defaults to.
TEST(Countlit, LampsOfEveryColourPlainOverExposedAndUnlit)
{
    constexpr Rgb Clipped{250, 250, 245};
    //                                 red    amber  green  blue   white
    const Lamp lamps[] = {
        plain("red lit", {255, 40, 20}, {true, false, false, false, false}),
        // An over-exposed lamp's clipped centre is white to any camera: it
        // counts under the white rule, which reads only the white lamp's region.
        Lamp{"red over-exposed, orange-red halo", Clipped, {255, 170, 150}, {255, 90, 40},
             {true, false, false, false, true}},
        plain("red unlit", {75, 50, 48}, {false, false, false, false, false}),
        // Red leads green by more than 30 in an orange-toned amber, so the red
        // rule, read only in the red lamp's region, sees it too.
        plain("amber lit", {255, 191, 0}, {true, true, false, false, false}),
        plain("yellow lit", {255, 230, 60}, {false, true, false, false, false}),
        Lamp{"amber over-exposed, orange halo", Clipped, {255, 235, 170}, {255, 165, 30},
             {true, true, false, false, true}},
        plain("amber unlit, grey-ish", {110, 95, 60}, {false, false, false, false, false}),
        plain("green lit", {30, 220, 60}, {false, false, true, false, false}),
        Lamp{"green over-exposed", {245, 255, 245}, {170, 255, 180}, {60, 230, 80},
             {false, false, true, false, true}},
        plain("green unlit", {35, 60, 40}, {false, false, false, false, false}),
        plain("blue lit", {20, 70, 240}, {false, false, false, true, false}),
        Lamp{"blue over-exposed", {240, 248, 255}, {140, 190, 255}, {30, 90, 255},
             {false, false, false, true, true}},
        plain("blue unlit, dark blue plastic", {30, 40, 90}, {false, false, false, false, false}),
        plain("white lit", {235, 235, 230}, {false, false, false, false, true}),
        Lamp{"white over-exposed, cool halo", {255, 255, 255}, {240, 240, 235}, {215, 220, 230},
             {false, false, false, false, true}},
        plain("white unlit, grey", {120, 120, 125}, {false, false, false, false, false}),
        plain("white unlit, milky", {150, 150, 150}, {false, false, false, false, false}),
    };
    for (const Lamp &lamp : lamps) {
        QRect region;
        const QImage image = drawLamp(lamp, &region);
        const int tenth = region.width() * region.height() / 10;
        for (std::size_t i = 0; i < kColours.size(); ++i) {
            const int count = countlit(kColours[i], image, region);
            EXPECT_EQ(count > tenth, lamp.lit[i])
                << lamp.what << " under the " << kColourNames[i] << " rule: " << count << " of "
                << region.width() * region.height();
        }
    }
}
