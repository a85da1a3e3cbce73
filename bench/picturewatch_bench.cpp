// What watching the camera's own picture costs per look: a 1920 x 1080 frame
// as the converter hands it over (BGR888) scaled to its 1/8 thumbnail, and
// the thumbnail judged against the reference (run build/bench/picturewatch_bench).
#include "gsthandles/GstHandles.h"
#include "monitor/PictureWatch.h"
#include "qovdspack/FrameConverter.h"
#include "simcam/LampFrame.h"

#include <QBuffer>
#include <QImage>

#include <gst/gst.h>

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

// A sample as a 1080p MJPEG camera hands it over.
gsthandles::SamplePtr jpegSample(const QImage &frame)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    frame.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPG", 85);
    GstBuffer *data = gst_buffer_new_memdup(jpeg.constData(), gsize(jpeg.size()));
    GST_BUFFER_PTS(data) = 0;
    gsthandles::CapsPtr caps{gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, frame.width(), "height",
                                                 G_TYPE_INT, frame.height(), nullptr)};
    gsthandles::SamplePtr sample{gst_sample_new(data, caps.get(), nullptr, nullptr)};
    gst_buffer_unref(data);
    return sample;
}

// What one machine pays each second in regions mode with a 1920 x 1080 MJPEG
// camera: the newest frame decoded at 1/8 scale (never whole) and one look,
// and half a second later another decoded for the frozen check's glance. The
// machine looks once a second, so the share of a core is this time / 1 s.
void BM_PerMachine_Mjpeg1080pRegions(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    const gsthandles::SamplePtr samples[] = {jpegSample(cameraFrame(1)), jpegSample(cameraFrame(2))};
    qovdspack::FrameConverter converter;
    QImage thumb;
    QString why;
    converter.toThumbnail(samples[0].get(), thumb, &why);
    PictureWatch watch;
    watch.takeReference(thumb, 0);
    qint64 ms = 0;
    for (auto _ : state) {
        ms += 1000;
        if (!converter.toThumbnail(samples[(ms / 1000) % 2].get(), thumb, &why)) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        benchmark::DoNotOptimize(watch.look(thumb, ms));
        if (!converter.toThumbnail(samples[(ms / 1000 + 1) % 2].get(), thumb, &why)) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        watch.glance(thumb, ms + 500);
    }
}

BENCHMARK(BM_Thumbnail_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerMachine_Mjpeg1080pRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Look_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailAndLook_1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
