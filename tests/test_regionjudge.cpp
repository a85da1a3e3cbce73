// Judging by lamp regions, from counts: thresholds by the region's area,
// steady states, blinking lamps, a change of format, unusable regions; and
// counting inside a rectangle against the plain rule.
#include "monitor/LampCount.h"
#include "monitor/MonitoringRun.h"
#include "monitor/RegionJudge.h"
#include "qovImagemath/countcolor.h"
#include "qovImagemath/countcolor_paths.h"

#include <QImage>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Verdict = monitoring::Verdict;

// Red and green regions of 50 x 50 pixels in a 100 x 100 frame: with 10 %,
// a change counts past 250 pixels, and a lamp is on above 250.
const LampRegions kRegions{QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), 10, 2};
// Steps that name no size use this one. Each region then holds 2500 pixels and 10 % is 250, the
// edge that the counts around 250 and 1750 in the table probe.
const QSize kFrame(100, 100);

// One call of the judge: the counts handed in and the verdict that this call alone must return.
struct Step
{
    // Pixel counts, not lamp states; at most 2500 fit a region at the default size.
    int red, green;
    char expect; // '-' nothing, 'F' fault, 'C' cleared
    // The size the counts were taken at, which scales the limits. At 200 x 200 a region holds
    // 10000 pixels, so 10 % is 1000 and the reference of 2000 reads as 8000: 7000 is still within
    // it, 6999 is a fault.
    QSize frame = kFrame;
};

TEST(RegionJudge, StepsBlinkingAndThresholdsFollowTheRegions)
{
    const struct
    {
        const char *name;
        // How many steps in a row a change must hold. With 2, a fault ends on the second step
        // within the limits: red 251 is one too many and does not count, then 250 and 250 do, so
        // the third of them gives 'C'.
        int steps;
        std::vector<Step> sequence;
    } cases[] = {
        {"steps 1 reacts at once", 1, {{600, 2000, 'F'}}},
        {"exactly the percent of the red area does nothing", 1, {{250, 2000, '-'}, {251, 2000, 'F'}}},
        {"exactly the percent of the green area does nothing", 1, {{0, 1750, '-'}, {0, 1749, 'F'}}},
        {"steps 2 waits for the change to hold", 2, {{600, 2000, '-'}, {600, 2000, 'F'}}},
        {"steps 2 ignores a one-step red flicker", 2, {{600, 2000, '-'}, {0, 2000, '-'}, {0, 2000, '-'}, {0, 2000, '-'}}},
        {"steps 2 ignores a one-step green dropout", 2, {{0, 0, '-'}, {0, 2000, '-'}, {0, 2000, '-'}}},
        // Red within the percent above its reference and green within the
        // percent below it, for the steps: the machine is back to normal.
        {"a fault ends when every lamp is back at its reference and holds", 2,
         {{600, 2000, '-'}, {600, 2000, 'F'}, {251, 2000, '-'}, {250, 2000, '-'}, {250, 1750, 'C'}}},
        {"green back on and red off again ends a fault of both", 2,
         {{600, 0, '-'}, {600, 0, 'F'}, {0, 2000, '-'}, {0, 2000, 'C'}}},
        // Never lit for three steps in a row, yet a fault once it is seen blinking.
        {"blinking red is a fault at once", 3, {{600, 2000, '-'}, {0, 2000, '-'}, {600, 2000, 'F'}}},
        // Dark for two steps in a row after it is seen blinking: still lit.
        {"blinking green counts as lit", 2,
         {{0, 0, '-'}, {0, 2000, '-'}, {0, 0, '-'}, {0, 0, '-'}, {0, 2000, '-'}, {0, 0, '-'}, {0, 0, '-'}}},
        {"a green that stops blinking and stays dark is a fault", 2,
         {{0, 0, '-'}, {0, 2000, '-'}, {0, 0, '-'}, {0, 0, '-'}, {0, 0, '-'}, {0, 0, '-'}, {0, 0, '-'}, {0, 0, 'F'}}},
        // At four times the area the reference reads four times as much.
        {"a change of format keeps the field of view", 1,
         {{0, 8000, '-', QSize(200, 200)}, {0, 7000, '-', QSize(200, 200)}, {0, 6999, 'F', QSize(200, 200)}}},
        {"no frame sees no lamp", 1, {{0, 0, 'F', QSize()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy and a judge for each case, so that neither the steps nor the blinking seen in one
        // case reach the next.
        LampRegions regions = kRegions;
        regions.steps = c.steps;
        RegionJudge judge(regions);
        // Red dark and green lit, so red can only rise from its reference and green has to lose
        // more than 250 to count as changed.
        const monitoring::Counts reference{0, 2000};
        judge.restart(reference, kFrame);
        // The caller keeps the fault state and passes it in on each call; the judge returns only
        // the change.
        bool infault = false;
        int index = 0;
        for (const Step &step : c.sequence) {
            const RegionJudge::Outcome outcome = judge.judge(infault, reference, {step.red, step.green}, step.frame);
            const char got = outcome.verdict == Verdict::Fault ? 'F' : outcome.verdict == Verdict::Cleared ? 'C' : '-';
            EXPECT_EQ(got, step.expect) << "step " << index << ": " << outcome.lamps.toStdString();
            // No verdict means no change, so the state stays. A case that expects 'C' depends on
            // the earlier 'F' having been stored here.
            if (outcome.verdict != Verdict::None)
                infault = outcome.verdict == Verdict::Fault;
            ++index;
        }
    }
}

// With steps at 2, the text still follows the counts at once: 600 is above 250 and reads on, 100
// is not and reads off, before the change has held.
TEST(RegionJudge, LampsTextShowsEachLampOnOffOrBlinking)
{
    RegionJudge judge(kRegions);
    judge.restart({0, 2000}, kFrame);
    EXPECT_EQ(judge.lamps(), "red=off green=on");
    EXPECT_EQ(judge.judge(false, {0, 2000}, {600, 100}, kFrame).lamps, "red=on green=off");
    // The return to the reference between two equal steps is what makes both lamps blink; its own
    // result does not matter.
    judge.judge(false, {0, 2000}, {0, 2000}, kFrame);
    const RegionJudge::Outcome blinking = judge.judge(false, {0, 2000}, {600, 100}, kFrame);
    EXPECT_EQ(blinking.verdict, Verdict::Fault);
    EXPECT_EQ(blinking.lamps, "red=blinking green=blinking");
}

TEST(RegionJudge, ARegionOutsideTheFrameOrOfZeroSizeIsRefused)
{
    const struct
    {
        QRectF region;
        // A part of the message to look for: beyond the picture, size zero, or not yet calibrated.
        // A default rectangle gets the last of these although its size is zero too, and a negative
        // height counts as zero size.
        const char *says; // empty: usable
    } cases[] = {
        {QRectF(0.2, 0.4, 0.1, 0.2), ""},
        {QRectF(0, 0, 1, 1), ""},
        {QRectF(0.95, 0.4, 0.1, 0.2), "超出画面"},
        {QRectF(-0.1, 0.4, 0.2, 0.2), "超出画面"},
        {QRectF(0.2, 0.9, 0.1, 0.2), "超出画面"},
        {QRectF(0.2, 0.4, 0, 0.2), "大小为零"},
        {QRectF(0.2, 0.4, 0.1, -0.2), "大小为零"},
        {QRectF(), "尚未标定"},
    };
    for (const auto &c : cases) {
        const QString problem = RegionJudge::problem(c.region, QStringLiteral("红灯"));
        if (*c.says == 0) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.says)) && problem.contains("红灯")) << problem.toStdString();
        }
    }
    MonitoringRun run;
    // The first region is usable and the second ends at 1.05 of the width; one bad region is
    // enough to refuse the pair.
    EXPECT_FALSE(run.useRegions(LampRegions{QRectF(0.2, 0.4, 0.1, 0.2), QRectF(0.95, 0.4, 0.1, 0.2)}).isEmpty());
    run.start();
    EXPECT_FALSE(run.judgesRegions()) << "a refused region leaves the whole picture judged";
}

TEST(RegionJudge, RegionsInPixelsStayInsideTheFrameAndFollowItsSize)
{
    EXPECT_EQ(lampcount::toPixels(QRectF(0.25, 0.5, 0.5, 0.25), QSize(640, 480)), QRect(160, 240, 320, 120));
    // Edges that fall inside a pixel go outwards: left 80.5 becomes 80 and right 241.5 becomes
    // 242, hence a width of 162.
    EXPECT_EQ(lampcount::toPixels(QRectF(0.25, 0.5, 0.5, 0.25), QSize(322, 240)), QRect(80, 120, 162, 60));
    EXPECT_EQ(lampcount::toPixels(QRectF(0.999, 0.999, 0.001, 0.001), QSize(322, 240)), QRect(321, 239, 1, 1));
    EXPECT_TRUE(lampcount::toPixels(QRectF(0.25, 0.5, 0.5, 0.25), QSize()).isEmpty());
}

// The plain rule over the rectangle's pixels, clipped to the frame.
int plainCount(const QImage &image, int kind, const QRect &area)
{
    // An area wholly outside the frame, or an empty one, leaves nothing here, and the loop's
    // isEmpty test then gives a count of 0.
    const QRect on = area.intersected(image.rect());
    int n = 0;
    for (int y = on.top(); y <= on.bottom() && !on.isEmpty(); ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = on.left(); x <= on.right(); ++x) {
            // The rows are BGR888, blue first; an image in RGB order would have red and blue
            // exchanged.
            const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            // The difference must exceed 30 against both other channels: 61 over 30 and 30 counts,
            // 60 does not. The 30 has to match the threshold passed to countcolor below.
            n += (kind == 0 && r - b > 30 && r - g > 30) || (kind == 1 && g - r > 30 && g - b > 30);
        }
    }
    return n;
}

TEST(RegionJudge, CountingInsideARectangleFollowsThePlainRule)
{
    std::mt19937 rng(1306);
    // Values whose differences fall on and just past the threshold, such as 30 and 31 against 0,
    // or 60 and 61 against 30.
    const int values[] = {0, 29, 30, 31, 60, 61, 128, 200, 224, 225, 255};
    for (int round = 0; round < 60; ++round) {
        QImage image(1 + int(rng() % 130), 1 + int(rng() % 40), QImage::Format_BGR888);
        for (int y = 0; y < image.height(); ++y) {
            uchar *row = image.scanLine(y);
            // Half the bytes come from the list, since purely random ones would seldom land on the
            // threshold. Only the pixels are written, not the padding that QImage puts after a
            // row.
            for (int i = 0; i < 3 * image.width(); ++i)
                row[i] = uchar(rng() % 2 ? rng() % 256 : values[rng() % std::size(values)]);
        }
        const FrameView whole{image.constBits(), image.width(), image.height(), image.bytesPerLine()};
        for (int r = 0; r < 20; ++r) {
            // Corners run from 10 before the frame to 9 past its last row or column plus one, and
            // sizes start at 0, so clipped, outside and empty areas all can occur.
            const QRect area(int(rng() % (image.width() + 20)) - 10, int(rng() % (image.height() + 20)) - 10,
                             int(rng() % (image.width() + 10)), int(rng() % (image.height() + 10)));
            for (int kind : {0, 1}) {
                SCOPED_TRACE(testing::Message() << image.width() << "x" << image.height() << " area " << area.x() << ","
                                                << area.y() << " " << area.width() << "x" << area.height());
                const int expected = plainCount(image, kind, area);
                EXPECT_EQ(countcolor(kind, 30, image, area), expected);
                // The paths take no area, so the rectangle is cut out beforehand, while countcolor
                // above is given it directly.
                const FrameView part = cropped(whole, area.x(), area.y(), area.width(), area.height());
                for (CountcolorPath path : {CountcolorPath::Scalar, CountcolorPath::Sse2, CountcolorPath::Avx2})
                    EXPECT_EQ(countcolorVia(path, kind, 30, part), expected);
            }
        }
    }
    // A null image with a rectangle that is not empty must count 0.
    EXPECT_EQ(countcolor(0, 30, QImage(), QRect(0, 0, 10, 10)), 0);
}

} // namespace
