// What finding lamps costs per look: a frame as the converter hands it over
// (BGR888), the simulated stack light with noise, reduced and searched for
// lit blobs (run build/bench/lampfinder_bench). Five looks a second.
#include "monitor/LampFinder.h"
#include "simcam/LampFrame.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

QImage stackFrame(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    simcam::Lamps lamps;
    lamps.layout = simcam::Layout::Stack;
    lamps.red = lamps.green = true;
    lamps.amber = seed % 2 == 0;
    lamps.walker = int(seed % simcam::WalkerPositions);
    simcam::drawPanel(image.bits(), int(image.bytesPerLine()), image.width(), image.height(), lamps);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < image.height(); ++y) {
        uchar *px = image.scanLine(y);
        for (int i = 0; i < 3 * image.width(); ++i)
            px[i] = uchar(std::clamp(px[i] + noise(gen), 0, 255));
    }
    return image.convertToFormat(QImage::Format_BGR888);
}

void BM_Look(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const QImage frames[] = {stackFrame(width, height, 1), stackFrame(width, height, 2)};
    LampFinder finder;
    qint64 ms = 0;
    for (auto _ : state) {
        ms += 200;
        finder.feed(frames[(ms / 200) % 2], ms);
    }
    benchmark::DoNotOptimize(finder.lamps());
}

} // namespace

BENCHMARK(BM_Look)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
