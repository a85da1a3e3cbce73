// What one lamp sample costs in regions mode: a 1920 x 1080 frame as the
// simulated camera sends it (steady lamps), read only within two lamp
// regions of about 3 % of the frame each and counted, beside the whole frame
// read as pai does for the whole-picture step; and the simulated five-lamp
// stack light, over-exposed, each lamp counted in its own colour.
#include "qovdspack/FrameConverter.h"
#include "simcam/LampFrame.h"
#include "monitor/LampCount.h"
#include "monitor/LampSampler.h"
#include "simcam/StackLayout.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

using namespace gsthandles;

namespace {

// Must equal the width and height in the caps strings below: the sampler places its fractional
// regions by this size, while the pixels come from the rendered sample.
const QSize kFrame(1920, 1080);
// 20 % of the width by 15 % of the height each, over the panel's lamps.
const LampRegions kRegions{QRectF(0.20, 0.425, 0.20, 0.15), QRectF(0.60, 0.425, 0.20, 0.15)};

// Pairs colour i with the simulated panel's lamp i, so the colour list must keep the panel's order
// and hold at least StackLampCount entries.
LampRegions stackRegions()
{
    LampRegions regions;
    const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                  LampColour::White};
    for (int i = 0; i < simcam::StackLampCount; ++i) {
        const simcam::FrameFraction f = simcam::stackLampRegion(i);
        regions.lamps.push_back(StackLamp::ofColour(colours[i], QRectF(f.x, f.y, f.width, f.height)));
    }
    return regions;
}

// Null when the caps don't parse, name a format the simulated camera doesn't have, or the
// rendering fails; callers must test for it. The sample takes its own references to buffer and
// caps, so both handles may let go on return.
SamplePtr cameraSample(const char *description, bool stack = false)
{
    CapsPtr caps{gst_caps_from_string(description)};
    simcam::FrameFormat format;
    std::string error;
    if (!caps || !simcam::frameFormatFromCaps(caps.get(), &format))
        return nullptr;
    simcam::Lamps lamps;
    // Lit in both layouts; the stack adds amber and white to it.
    lamps.green = true;
    if (stack) {
        lamps.layout = simcam::Layout::Stack;
        lamps.amber = lamps.white = lamps.overexposed = true;
    }
    BufferPtr frame = simcam::renderFrame(format, lamps, &error);
    return frame ? SamplePtr{gst_sample_new(frame.get(), caps.get(), nullptr, nullptr)} : nullptr;
}

// Rendering the sample and building the regions stay outside the timed loop, so an iteration costs
// one conversion or decode, one count and one take.
void read(benchmark::State &state, const char *caps, bool regionsOnly, bool stack = false)
{
    SamplePtr sample = cameraSample(caps, stack);
    if (!sample) {
        state.SkipWithError("the simulated camera cannot render this format");
        return;
    }
    const LampRegions regions = stack ? stackRegions() : kRegions;
    LampSampler sampler(regions);
    // The empty rectangle stands for the whole frame. On 1920 x 1080, the first of kRegions starts
    // at (384, 459) and spans 384 x 162 pixels, 3 % of the frame.
    const QRect area = regionsOnly ? sampler.area(kFrame) : QRect();
    qovdspack::FrameConverter converter;
    QImage image;
    QString why;
    for (auto _ : state) {
        if (!converter.toBgr(sample.get(), image, &why, area)) {
            state.SkipWithError(qPrintable(why));
            // SkipWithError doesn't leave the loop by itself; without the break a failed image
            // would be counted.
            break;
        }
        if (regionsOnly)
            sampler.add(image, area, kFrame);
        else
            benchmark::DoNotOptimize(lampcount::count(image, regions.stack()));
        // Follows a single add, so each iteration is one complete sample; in whole-frame mode
        // nothing was added before it.
        benchmark::DoNotOptimize(sampler.take());
    }
}

constexpr const char *kYuy2 = "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1";
constexpr const char *kMjpeg = "image/jpeg,width=1920,height=1080,framerate=30/1";

void BM_Yuy2_1080p_RegionSample(benchmark::State &state) { read(state, kYuy2, true); }
void BM_Mjpeg_1080p_RegionSample(benchmark::State &state) { read(state, kMjpeg, true); }
void BM_Yuy2_1080p_WholeFrame(benchmark::State &state) { read(state, kYuy2, false); }
void BM_Mjpeg_1080p_WholeFrame(benchmark::State &state) { read(state, kMjpeg, false); }
void BM_Yuy2_1080p_StackSample(benchmark::State &state) { read(state, kYuy2, true, true); }
void BM_Mjpeg_1080p_StackSample(benchmark::State &state) { read(state, kMjpeg, true, true); }

BENCHMARK(BM_Yuy2_1080p_RegionSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_RegionSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2_1080p_WholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_WholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2_1080p_StackSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_StackSample)->Unit(benchmark::kMillisecond);

} // namespace

// Written out because GStreamer must be initialised before a benchmark builds caps or samples;
// gst_init also removes its own options from argv before the benchmark library parses the rest.
int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
