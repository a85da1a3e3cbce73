// What watching the camera's own picture costs per look: a 1920 x 1080 frame
// as the converter hands it over (BGR888) scaled to its 1/8 thumbnail, and
// the thumbnail judged against the reference (run build/bench/picturewatch_bench).
#include "monitor/PictureWatch.h"
#include "simcam/LampFrame.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

// The simulated panel with its green lamp lit and someone passing, with a
// sensor's noise, so that no two frames are alike.
QImage cameraFrame(unsigned seed)
{
    QImage image(1920, 1080, QImage::Format_RGB888);
    simcam::Lamps lamps;
    lamps.green = true;
    lamps.walker = int(seed % simcam::WalkerPositions);
    simcam::drawPanel(image.bits(), int(image.bytesPerLine()), image.width(), image.height(), lamps);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-4, 4);
    for (int y = 0; y < image.height(); ++y) {
        uchar *px = image.scanLine(y);
        for (int i = 0; i < 3 * image.width(); ++i)
            px[i] = uchar(std::clamp(px[i] + noise(gen), 0, 255));
    }
    return image.convertToFormat(QImage::Format_BGR888);
}

void BM_Thumbnail_1080p(benchmark::State &state)
{
    const QImage frame = cameraFrame(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(PictureWatch::thumbnail(frame));
}

void BM_Look_1080p(benchmark::State &state)
{
    const QImage thumbs[] = {PictureWatch::thumbnail(cameraFrame(1)), PictureWatch::thumbnail(cameraFrame(2))};
    PictureWatch watch;
    watch.takeReference(thumbs[0], 0);
    qint64 ms = 0;
    for (auto _ : state) {
        ms += 2000;
        benchmark::DoNotOptimize(watch.look(thumbs[(ms / 2000) % 2], ms));
    }
}

// Both, as each look every 2 s costs: the share of a core is this time / 2 s.
void BM_ThumbnailAndLook_1080p(benchmark::State &state)
{
    const QImage frames[] = {cameraFrame(1), cameraFrame(2)};
    PictureWatch watch;
    watch.takeReference(PictureWatch::thumbnail(frames[0]), 0);
    qint64 ms = 0;
    for (auto _ : state) {
        ms += 2000;
        benchmark::DoNotOptimize(watch.look(PictureWatch::thumbnail(frames[(ms / 2000) % 2]), ms));
    }
}

BENCHMARK(BM_Thumbnail_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Look_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailAndLook_1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
