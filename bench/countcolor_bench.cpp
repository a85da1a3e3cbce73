// Pixel rates of countcolor on a full-HD camera frame, beside two yardsticks
// built with the same flags: the plain one-pixel-at-a-time loop, and the
// memory floor (reading the frame's bytes as 64-bit words and summing them).
#include "qovImagemath/countcolor.h"
#include "qovImagemath/countcolor_paths.h"
#include "qovImagemath/countlit.h"

#include <QImage>
#include <QRect>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMargin = 30;

void paint(QImage &img, int x, int y, int b, int g, int r)
{
    unsigned char *px = img.scanLine(y) + 3 * x;
    px[0] = static_cast<unsigned char>(b);
    px[1] = static_cast<unsigned char>(g);
    px[2] = static_cast<unsigned char>(r);
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A dark device face with a lit green lamp, a lit red lamp, soft glows around
// both and sensor noise everywhere, so the counts and their branches look like
// a real monitoring frame rather than a flat fill.
const QImage &cameraFrame()
{
    static const QImage frame = [] {
        QImage img(kWidth, kHeight, QImage::Format_BGR888);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 6.0);
        struct Lamp { int cx, cy, radius, b, g, r; };
        const Lamp lamps[] = {{640, 500, 90, 40, 230, 50}, {1280, 500, 90, 40, 45, 235}};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                int b = 38, g = 40, r = 42;
                for (const Lamp &l : lamps) {
                    const double d = std::hypot(x - l.cx, y - l.cy) / l.radius;
                    const double w = d <= 1.0 ? 1.0 : d < 2.0 ? (2.0 - d) * (2.0 - d) : 0.0;
                    b += int(w * (l.b - b));
                    g += int(w * (l.g - g));
                    r += int(w * (l.r - r));
                }
                const int n = int(noise(rng));
                paint(img, x, y, clampByte(b + n + int(noise(rng)) / 2), clampByte(g + n + int(noise(rng)) / 2),
                      clampByte(r + n + int(noise(rng)) / 2));
            }
        }
        return img;
    }();
    return frame;
}

FrameView viewOf(const QImage &img)
{
    return FrameView{img.constBits(), img.width(), img.height(), img.bytesPerLine()};
}

void reportPixels(benchmark::State &state, const QImage &img)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t(img.width()) * img.height());
    state.SetBytesProcessed(state.iterations() * std::int64_t(img.bytesPerLine()) * img.height());
}

void countcolorFastest(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    const int kind = int(state.range(0));
    int hits = 0;
    for (auto _ : state) {
        hits = countcolor(kind, kMargin, img);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetLabel(kind == 0 ? "red" : "green");
    reportPixels(state, img);
}
BENCHMARK(countcolorFastest)->ArgName("kind")->Arg(0)->Arg(1);

// Counting inside a lamp's region, beside the whole frame above: a region of
// 240 x 270 pixels (about 3 % of the frame) around the red lamp. Items are the
// region's pixels, so its rate compares with the whole frame's and its time
// shows that only the region's rows and columns are read.
void countcolorRegion(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    const QRect region(1160, 365, 240, 270);
    int hits = 0;
    for (auto _ : state) {
        hits = countcolor(0, kMargin, img, region);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetLabel("red, region");
    state.SetItemsProcessed(state.iterations() * std::int64_t(region.width()) * region.height());
}
BENCHMARK(countcolorRegion);

void countcolorEachPath(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    const auto path = CountcolorPath(state.range(0));
    if (!countcolorPathAvailable(path)) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    const FrameView view = viewOf(img);
    for (auto _ : state)
        benchmark::DoNotOptimize(countcolorVia(path, 0, kMargin, view));
    const char *names[] = {"scalar", "sse2", "avx2"};
    state.SetLabel(names[state.range(0)]);
    reportPixels(state, img);
}
BENCHMARK(countcolorEachPath)
    ->ArgName("path")
    ->Arg(int(CountcolorPath::Scalar))
    ->Arg(int(CountcolorPath::Sse2))
    ->Arg(int(CountcolorPath::Avx2));

// The stack-light rules that are not countcolor itself, over the whole frame:
// compare with countcolorFastest above.
void countlitWhole(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    const auto colour = LampColour(state.range(0));
    const FrameView view = viewOf(img);
    int hits = 0;
    for (auto _ : state) {
        hits = countlit(colour, view);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    const char *names[] = {"red", "amber", "green", "blue", "white"};
    state.SetLabel(names[state.range(0)]);
    reportPixels(state, img);
}
BENCHMARK(countlitWhole)
    ->ArgName("colour")
    ->Arg(int(LampColour::Amber))
    ->Arg(int(LampColour::Blue))
    ->Arg(int(LampColour::White));

// The rule written the obvious way, red only.
void plainLoop(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    for (auto _ : state) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            const unsigned char *row = img.constScanLine(y);
            for (int x = 0; x < img.width(); ++x) {
                const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
                if (r - b > kMargin && r - g > kMargin)
                    ++n;
            }
        }
        benchmark::DoNotOptimize(n);
    }
    reportPixels(state, img);
}
BENCHMARK(plainLoop);

// Items are the frame's pixels, so the rate compares directly with the others.
void memoryFloor(benchmark::State &state)
{
    const QImage &img = cameraFrame();
    const unsigned char *bytes = img.constBits();
    const std::size_t words = std::size_t(img.sizeInBytes()) / sizeof(std::uint64_t);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < words; ++i) {
            std::uint64_t w;
            std::memcpy(&w, bytes + i * sizeof w, sizeof w);
            sum += w;
        }
        benchmark::DoNotOptimize(sum);
    }
    reportPixels(state, img);
}
BENCHMARK(memoryFloor);

} // namespace

BENCHMARK_MAIN();
