/*
 * Checks countcolor, which counts the pixels of a BGR frame whose chosen channel exceeds both
 * others by more than a limit, against hand-worked answers and against a plain reference loop.
 * Frame owns the pixels and lends them out as a QImage or a FrameView over the same bytes.
 * expectCountEverywhere sends both through the public entry points and through each vector path
 * the CPU offers, so a case states its answer once. The random tests use fixed seeds, so the same
 * frames come back on every run.
 */
#include "qovImagemath/countcolor.h"
#include "qovImagemath/countcolor_paths.h"

#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <iterator>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Channels stand in the order they lie in memory, blue first, so a literal such as {0, 0, 31} is a
// dark red. They are ints so that test values can be computed without casts; put() narrows them,
// which is lossless for 0 to 255.
struct Bgr
{
    int b, g, r;
};

constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kGreen{0, 255, 0};
constexpr Bgr kBlue{255, 0, 0};
constexpr Bgr kGrey{128, 128, 128};

std::vector<CountcolorPath> availablePaths()
{
    std::vector<CountcolorPath> paths;
    // Paths this CPU cannot run are left out rather than failed, so the loops over this list run
    // on any machine but cover only what it supports.
    for (CountcolorPath path : {CountcolorPath::Scalar, CountcolorPath::Sse2, CountcolorPath::Avx2})
        if (countcolorPathAvailable(path))
            paths.push_back(path);
    return paths;
}

const char *nameOf(CountcolorPath path)
{
    switch (path) {
    case CountcolorPath::Scalar:
        return "scalar";
    case CountcolorPath::Sse2:
        return "sse2";
    case CountcolorPath::Avx2:
        return "avx2";
    }
    // Reached only for a value outside the three listed; it keeps the failure messages printable.
    return "?";
}

void put(unsigned char *px, Bgr c)
{
    px[0] = static_cast<unsigned char>(c.b);
    px[1] = static_cast<unsigned char>(c.g);
    px[2] = static_cast<unsigned char>(c.r);
}

// The rule written the plain way, to hold the real paths against.
int referenceCount(int kind, int limit, const FrameView &f)
{
    int n = 0;
    for (int y = 0; y < f.height; ++y) {
        const unsigned char *row = f.bits + y * f.stride;
        for (int x = 0; x < f.width; ++x) {
            const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            // The channels are ints, so a difference can go negative, from -255 to 255, and is
            // compared as it is. The limit is never added to or negated, so INT_MIN and INT_MAX
            // cannot overflow here. A kind other than 0, 1 or 2 matches no line and leaves the
            // count at zero.
            const bool hit = (kind == 0 && r - b > limit && r - g > limit)
                             || (kind == 1 && g - r > limit && g - b > limit)
                             || (kind == 2 && b - r > limit && b - g > limit);
            n += hit;
        }
    }
    return n;
}

// Pixels in a buffer of the test's own whose row padding repeats a chosen
// colour (red unless told), several pixels' worth, so that a reader straying
// past a row's pixels or ignoring the stride counts pixels that are not there.
class Frame
{
public:
    // The stride is the width plus padding in bytes, rounded up to a multiple of 4. One pixel with
    // 3 of padding gives (12 + 3) / 4 * 4 = 12 bytes; 8195 with 40 gives 24708, of which the last
    // 123 are padding.
    Frame(int width, int height, Bgr fill, Bgr padding = kRed, int padPixels = 40)
        : m_width(width)
        , m_height(height)
        // QImage wants rows on 4-byte boundaries.
        , m_stride((3 * (width + padPixels) + 3) / 4 * 4)
        , m_bytes(std::size_t(m_stride) * height)
    {
        // Padding starts at byte 3 * width, a multiple of 3, so i % 3 picks the channel and the
        // padding continues the pixel grid. A reader that runs on past the row therefore sees
        // whole pixels of the padding colour, not shifted ones.
        for (int y = 0; y < height; ++y) {
            unsigned char *row = m_bytes.data() + std::size_t(y) * m_stride;
            for (int i = 3 * width; i < m_stride; ++i)
                row[i] = static_cast<unsigned char>(i % 3 == 0 ? padding.b : i % 3 == 1 ? padding.g : padding.r);
            for (int x = 0; x < width; ++x)
                put(row + 3 * x, fill);
        }
    }

    void set(int x, int y, Bgr c) { put(m_bytes.data() + std::size_t(y) * m_stride + 3 * x, c); }
    unsigned char *bytes() { return m_bytes.data(); }
    // The view borrows m_bytes, so the Frame must outlive it, and a later set() shows through it.
    FrameView view() const { return FrameView{m_bytes.data(), m_width, m_height, m_stride}; }
    // Wraps the buffer without copying, under the same lifetime rule as view(). The explicit
    // stride makes QImage skip the padding.
    QImage image() const { return QImage(m_bytes.data(), m_width, m_height, m_stride, QImage::Format_BGR888); }

private:
    int m_width;
    int m_height;
    int m_stride;
    std::vector<unsigned char> m_bytes;
};

// Counts through both entry points and every path this CPU runs; all must
// give `expected`.
void expectCountEverywhere(const Frame &frame, int kind, int limit, int expected)
{
    // These are EXPECTs, so one wrong entry point does not hide the results of the others.
    EXPECT_EQ(countcolor(kind, limit, frame.image()), expected) << "QImage";
    EXPECT_EQ(countcolor(kind, limit, frame.view()), expected) << "FrameView";
    for (CountcolorPath path : availablePaths())
        EXPECT_EQ(countcolorVia(path, kind, limit, frame.view()), expected) << nameOf(path);
}

TEST(Countcolor, SolidFramesFollowTheStrictSignedRule)
{
    struct Case
    {
        const char *what;
        Bgr pixel;
        int kind;
        int limit;
        bool counts;
    };
    // Pixels are written blue, green, red. {10, 200, 180} has green 20 over red and 190 over blue,
    // so it fails a limit of 30 and passes 19. The cases at 30 and 31 pin the comparison as
    // strict, and those that put one channel at exactly 30 show that both differences must pass.
    // Kind 100 runs with limit -1000, which any colour would pass, so its zero can come only from
    // the kind.
    const Case cases[] = {
        {"red exactly 30 over both", {0, 0, 30}, 0, 30, false},
        {"red 31 over both", {0, 0, 31}, 0, 30, true},
        {"red exactly 30 over green only", {0, 100, 130}, 0, 30, false},
        {"red 31 over green, far over blue", {0, 100, 131}, 0, 30, true},
        {"red exactly 30 over blue only", {100, 0, 130}, 0, 30, false},
        {"green exactly 30 over red only", {0, 130, 100}, 1, 30, false},
        {"green 31 over red, far over blue", {0, 131, 100}, 1, 30, true},
        {"green exactly 30 over blue only", {100, 130, 0}, 1, 30, false},
        {"blue exactly 30 over green only", {130, 100, 0}, 2, 30, false},
        {"blue 31 over green, far over red", {131, 100, 0}, 2, 30, true},
        {"blue exactly 30 over red only", {130, 0, 100}, 2, 30, false},
        {"grey is not red", kGrey, 0, 0, false},
        {"grey is not green", kGrey, 1, 0, false},
        {"grey is not blue", kGrey, 2, 0, false},
        {"white is not red", {255, 255, 255}, 0, 0, false},
        {"black is not green", {0, 0, 0}, 1, 0, false},
        {"yellow is not red", {0, 255, 255}, 0, 30, false},
        {"yellow is not green", {0, 255, 255}, 1, 30, false},
        {"B10 G200 R180 is not green at 30", {10, 200, 180}, 1, 30, false},
        {"B10 G200 R180 is green at 19", {10, 200, 180}, 1, 19, true},
        {"pure red is red", kRed, 0, 30, true},
        {"pure red is not green", kRed, 1, 30, false},
        {"pure red is not blue", kRed, 2, 30, false},
        {"pure green is green", kGreen, 1, 30, true},
        {"pure blue is blue", kBlue, 2, 30, true},
        {"kind 3 counts nothing", kBlue, 3, 30, false},
        {"kind -1 counts nothing", kRed, -1, 30, false},
        {"kind 100 counts nothing", kRed, 100, -1000, false},
        {"a negative limit lets grey count as red", kGrey, 0, -1, true},
        {"a negative limit lets white count as green", {255, 255, 255}, 1, -1, true},
        {"a negative limit lets black count as blue", {0, 0, 0}, 2, -1, true},
        {"red 100 under both, limit -100", {200, 200, 100}, 0, -100, false},
        {"red 100 under both, limit -101", {200, 200, 100}, 0, -101, true},
        {"red 255 under both, limit -255", {255, 255, 0}, 0, -255, false},
        {"red 255 under both, limit -256", {255, 255, 0}, 0, -256, true},
        {"red 255 under both, lowest limit", {255, 255, 0}, 0, INT_MIN, true},
        {"green 255 under both, limit -300", {255, 0, 255}, 1, -300, true},
        {"full red, limit 254", kRed, 0, 254, true},
        {"full red, limit 255", kRed, 0, 255, false},
        {"full blue, highest limit", kBlue, 2, INT_MAX, false},
    };
    // Wider than 255 blocks of the widest vector and not a multiple of any
    // block, padded with the colour under test.
    const int width = 8195, height = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Frame frame(width, height, c.pixel, c.pixel);
        // All pixels are alike, so the count is either all 8195 * 2 = 16390 or none; a block or
        // tail pixel that is skipped or counted twice shifts it.
        expectCountEverywhere(frame, c.kind, c.limit, c.counts ? width * height : 0);
    }
}

TEST(Countcolor, NoFrameCountsNothing)
{
    for (int kind : {0, 1, 2}) {
        // INT_MIN would let any pixel count, so a zero under it means that no pixel was looked at.
        for (int limit : {INT_MIN, -1, 30}) {
            EXPECT_EQ(countcolor(kind, limit, QImage()), 0);
            EXPECT_EQ(countcolor(kind, limit, FrameView{}), 0);
            const unsigned char byte = 0;
            // The pointer is not null here, so the zero must follow from the empty width, or from
            // the empty height in the next check. Only one byte stands behind it, although the
            // sizes and strides suggest more.
            EXPECT_EQ(countcolor(kind, limit, FrameView{&byte, 0, 5, 4}), 0);
            EXPECT_EQ(countcolor(kind, limit, FrameView{&byte, 5, 0, 16}), 0);
        }
    }
}

TEST(Countcolor, OneColumnCountsEachRowOnce)
{
    const Bgr rows[] = {kRed, kGrey, kRed, kRed, kGreen, kRed, {0, 0, 31}};
    // Each 12-byte row holds one real pixel and three red padding pixels, so walking the buffer
    // without regard to the stride would count red too often.
    Frame frame(1, int(std::size(rows)), kGrey, kRed, 3);
    for (int y = 0; y < int(std::size(rows)); ++y)
        frame.set(0, y, rows[y]);
    // Four pure reds and {0, 0, 31}, which is 31 over both other channels, make five; the lone
    // green row makes the one below.
    expectCountEverywhere(frame, 0, 30, 5);
    expectCountEverywhere(frame, 1, 30, 1);
}

TEST(Countcolor, PaddingOfTheTargetColourNeverCounts)
{
    // The widths include 16, 32 and 64 with a neighbour on either side, so rows end just before,
    // on and just after those block sizes.
    for (int width : {1, 2, 5, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 101}) {
        SCOPED_TRACE(width);
        Frame frame(width, 3, kGrey, kGreen, 70);
        // The only green pixel ends the middle row and touches the green padding. Stopping a pixel
        // early gives 0, and running on gives more than 1.
        frame.set(width - 1, 1, kGreen);
        expectCountEverywhere(frame, 1, 30, 1);
        expectCountEverywhere(frame, 0, 30, 0);
    }
}

#if defined(__unix__) || defined(__APPLE__)
// Places a frame against an inaccessible page, once ending right before it
// and once starting right after one, so that any read outside the frame's
// pixel bytes crashes the test.
TEST(Countcolor, ReadsNothingOutsideThePixels)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // The four pages are a guard, two open pages and another guard.
    const std::size_t span = 4 * page;
    void *map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *base = static_cast<unsigned char *>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
    unsigned char *const open = base + page;
    unsigned char *const openEnd = base + 3 * page;

    std::mt19937 rng(11);
    for (int width = 1; width <= 200; ++width) {
        const int height = 3;
        // One spare byte per row makes the stride differ from the pixel bytes and shifts the
        // alignment from row to row.
        const std::ptrdiff_t stride = 3 * width + 1;
        // The last row has no spare byte, so its final channel can sit right against the guard
        // page. At width 200 this is 601 * 2 + 600 = 1802 bytes, which fits the open span.
        const std::size_t used = std::size_t(stride) * (height - 1) + 3 * std::size_t(width);
        for (unsigned char *start : {openEnd - used, open}) {
            // Both open pages are refilled for each placement, so the bytes around the frame are
            // random too and not just those inside it.
            for (unsigned char *p = open; p != openEnd; ++p)
                *p = static_cast<unsigned char>(rng());
            const FrameView view{start, width, height, stride};
            for (int kind : {0, 1, 2}) {
                for (int limit : {-100, 30}) {
                    const int expected = referenceCount(kind, limit, view);
                    for (CountcolorPath path : availablePaths())
                        EXPECT_EQ(countcolorVia(path, kind, limit, view), expected) << nameOf(path) << " width " << width;
                }
            }
        }
    }
    munmap(map, span);
}
#endif

// Random frames of many widths, half their pixels drawn from values that sit
// on the usual boundaries, through every entry point, kind and limit.
TEST(Countcolor, MatchesThePlainRuleOnRandomFrames)
{
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w)
        widths.push_back(w);
    for (int w : {255, 1000, 1920, 4103, 8195})
        widths.push_back(w);
    // Pairs from this list land on the limits below: 130 and 100 differ by exactly 30, 131 and 100
    // by 31, and 255 and 0 by the largest possible amount.
    const int near[] = {0, 1, 29, 30, 31, 32, 99, 100, 101, 128, 129, 130, 131, 161, 224, 225, 226, 254, 255};
    const int limits[] = {INT_MIN, -256, -255, -254, -130, -31, -1, 0, 1, 29, 30, 31, 130, 254, 255, INT_MAX};

    std::mt19937 rng(20240611);
    for (int width : widths) {
        const int height = 1 + int(rng() % 4);
        Frame frame(width, height, kGrey, kRed, int(rng() % 50));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                auto channel = [&] { return rng() % 2 ? int(rng() % 256) : near[rng() % std::size(near)]; };
                // Braces evaluate their items left to right, so the generator's draws go to blue,
                // green and red in a fixed order and the frame is reproducible.
                frame.set(x, y, Bgr{channel(), channel(), channel()});
            }
        }
        // Kinds -1 and 3 have no rule, so the reference gives zero for them even at INT_MIN.
        for (int kind : {-1, 0, 1, 2, 3}) {
            for (int limit : limits) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " kind " << kind << " limit " << limit);
                expectCountEverywhere(frame, kind, limit, referenceCount(kind, limit, frame.view()));
            }
        }
    }
}

// Every one of the 2^24 colours, so no byte value or difference is left to
// chance; the frame is one colour per pixel, 4096 wide.
TEST(Countcolor, MatchesThePlainRuleOnEveryColour)
{
    // 4096 * 4096 is 2^24, one pixel per colour. No padding is asked for and 3 * 4096 is already a
    // multiple of 4, so the rows join up and one pointer can walk straight through them.
    Frame frame(4096, 4096, kGrey, kRed, 0);
    unsigned char *p = frame.bytes();
    // The low byte becomes blue, the middle one green and the high one red: 0x010203 is stored as
    // 3, 2, 1.
    for (int colour = 0; colour < (1 << 24); ++colour, p += 3)
        put(p, Bgr{colour & 0xff, (colour >> 8) & 0xff, colour >> 16});
    for (int kind : {0, 1, 2}) {
        for (int limit : {-255, -254, -128, -1, 0, 30, 200, 254}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " limit " << limit);
            // Worked out once per kind and limit, since the reference loop visits all 16 million
            // pixels.
            const int expected = referenceCount(kind, limit, frame.view());
            for (CountcolorPath path : availablePaths())
                EXPECT_EQ(countcolorVia(path, kind, limit, frame.view()), expected) << nameOf(path);
        }
    }
}

TEST(Countcolor, UsesTheFastestPathThisCpuRuns)
{
    const CountcolorPath fastest = countcolorFastestPath();
    EXPECT_TRUE(countcolorPathAvailable(fastest));
    // Without AVX2 the test asks only that the chosen path can run here.
    if (countcolorPathAvailable(CountcolorPath::Avx2)) {
        EXPECT_EQ(fastest, CountcolorPath::Avx2);
    }
}

} // namespace
