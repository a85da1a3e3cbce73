// What pai costs for the one frame a second the monitor measures: a
// 1920 x 1080 camera frame turned into 24-bit blue-green-red rows (target:
// at most 3 ms for YUY2), beside GStreamer's own converter as a yardstick,
// and a 1080p MJPEG frame decoded on demand. Also one lamp-region sample
// (two regions of about 3 % of the frame each, converted or decoded as the
// area that holds both) and the MJPEG preview's decode at 1/4 scale.
#include "qovdspack/FrameConverter.h"
#include "qovdspack/JpegDecoder.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

using namespace gsthandles;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A dark frame with a bright green and a bright red disc, in the camera's format.
SamplePtr cameraSample(GstVideoFormat format)
{
    GstVideoInfo rgbInfo, info;
    gst_video_info_set_format(&rgbInfo, GST_VIDEO_FORMAT_RGB, kWidth, kHeight);
    gst_video_info_set_format(&info, format, kWidth, kHeight);
    GST_VIDEO_INFO_FPS_N(&rgbInfo) = GST_VIDEO_INFO_FPS_N(&info) = 30;
    BufferPtr rgb{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&rgbInfo), nullptr)};
    {
        MappedFrame frame(&rgbInfo, rgb.get(), GST_MAP_WRITE);
        auto *rows = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                guint8 *px = rows + y * stride + 3 * x;
                const int dxg = x - kWidth * 3 / 10, dxr = x - kWidth * 7 / 10, dy = y - kHeight / 2;
                const bool green = dxg * dxg + dy * dy < 135 * 135, red = dxr * dxr + dy * dy < 135 * 135;
                px[0] = red ? 230 : green ? 20 : 40;
                px[1] = green ? 230 : red ? 20 : 40;
                px[2] = green || red ? 20 : 40;
            }
    }
    BufferPtr out{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr)};
    {
        MappedFrame in(&rgbInfo, rgb.get(), GST_MAP_READ);
        MappedFrame target(&info, out.get(), GST_MAP_WRITE);
        ConverterPtr converter{gst_video_converter_new(&rgbInfo, &info, nullptr)};
        gst_video_converter_frame(converter.get(), in.get(), target.get());
    }
    CapsPtr caps{gst_video_info_to_caps(&info)};
    return SamplePtr{gst_sample_new(out.get(), caps.get(), nullptr, nullptr)};
}

SamplePtr jpegSample()
{
    SamplePtr raw = cameraSample(GST_VIDEO_FORMAT_Y42B);
    CapsPtr jpegCaps{gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, kWidth, "height", G_TYPE_INT, kHeight,
                                         nullptr)};
    return SamplePtr{gst_video_convert_sample(raw.get(), jpegCaps.get(), 5 * GST_SECOND, nullptr)};
}

void convertWithController(benchmark::State &state, GstVideoFormat format)
{
    SamplePtr sample = cameraSample(format);
    qovdspack::FrameConverter converter;
    QString why;
    for (auto _ : state) {
        QImage frame;
        if (!converter.toBgr(sample.get(), frame, &why))
            state.SkipWithError(qPrintable(why));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// The former path: GStreamer's converter, single-threaded, no chroma
// interpolation, no dithering.
void BM_Yuy2_1080p_GStreamerConverter(benchmark::State &state)
{
    SamplePtr sample = cameraSample(GST_VIDEO_FORMAT_YUY2);
    GstVideoInfo in, out;
    gst_video_info_from_caps(&in, gst_sample_get_caps(sample.get()));
    QImage image(kWidth, kHeight, QImage::Format_BGR888);
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, kWidth, kHeight);
    GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = image.bytesPerLine();
    GST_VIDEO_INFO_SIZE(&out) = gsize(image.sizeInBytes());
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
    ConverterPtr converter{gst_video_converter_new(
        &in, &out,
        gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
                          GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
                          GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE,
                          nullptr))};
    BufferPtr wrapped{gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), gsize(image.sizeInBytes()), 0,
                                                  gsize(image.sizeInBytes()), nullptr, nullptr)};
    for (auto _ : state) {
        MappedFrame source(&in, gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        MappedFrame target(&out, wrapped.get(), GST_MAP_WRITE);
        gst_video_converter_frame(converter.get(), source.get(), target.get());
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Two lamp regions of about 3 % of the frame each (336 x 189), over the two
// discs, as one area that holds both: the rows between them are read anyway.
const QRect kGreenRegion(408, 446, 336, 189);
const QRect kRedRegion(1176, 446, 336, 189);

void convertArea(benchmark::State &state, SamplePtr sample, const QRect &area)
{
    if (!sample) {
        state.SkipWithError("no sample");
        return;
    }
    qovdspack::FrameConverter converter;
    QString why;
    for (auto _ : state) {
        QImage frame;
        if (!converter.toBgr(sample.get(), frame, &why, area))
            state.SkipWithError(qPrintable(why));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// The matrix path (BT.601 studio range, as a camera that states nothing).
void BM_Yuy2_1080p_Pai(benchmark::State &state) { convertWithController(state, GST_VIDEO_FORMAT_YUY2); }
void BM_Yuy2_1080p_TwoRegions(benchmark::State &state)
{
    convertArea(state, cameraSample(GST_VIDEO_FORMAT_YUY2), kGreenRegion.united(kRedRegion));
}
void BM_Mjpeg_1080p_TwoRegions(benchmark::State &state)
{
    convertArea(state, jpegSample(), kGreenRegion.united(kRedRegion));
}
// Each region on its own, one after the other.
void BM_Mjpeg_1080p_TwoRegionsApart(benchmark::State &state)
{
    SamplePtr sample = jpegSample();
    if (!sample) {
        state.SkipWithError("no sample");
        return;
    }
    qovdspack::FrameConverter converter;
    QString why;
    for (auto _ : state) {
        QImage green, red;
        if (!converter.toBgr(sample.get(), green, &why, kGreenRegion)
            || !converter.toBgr(sample.get(), red, &why, kRedRegion))
            state.SkipWithError(qPrintable(why));
        benchmark::DoNotOptimize(green.constBits());
        benchmark::DoNotOptimize(red.constBits());
    }
}

// The preview's decode of a 1080p frame for the default window.
void BM_Mjpeg_1080p_PreviewQuarterScale(benchmark::State &state)
{
    SamplePtr sample = jpegSample();
    if (!sample) {
        state.SkipWithError("no sample");
        return;
    }
    MappedBuffer jpeg(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
    qovdspack::JpegDecoder decoder;
    QImage picture;
    QString why;
    for (auto _ : state) {
        if (!decoder.decodeScaled(jpeg.data(), jpeg.size(), 4, picture, &why))
            state.SkipWithError(qPrintable(why));
        benchmark::DoNotOptimize(picture.constBits());
    }
}
void BM_Nv12_1080p_Pai(benchmark::State &state) { convertWithController(state, GST_VIDEO_FORMAT_NV12); }
void BM_I420_1080p_Pai(benchmark::State &state) { convertWithController(state, GST_VIDEO_FORMAT_I420); }

void BM_Mjpeg_1080p_PaiDecodesOnDemand(benchmark::State &state)
{
    SamplePtr sample = jpegSample();
    if (!sample) {
        state.SkipWithError("no JPEG encoder");
        return;
    }
    qovdspack::FrameConverter converter;
    QString why;
    for (auto _ : state) {
        QImage frame;
        if (!converter.toBgr(sample.get(), frame, &why))
            state.SkipWithError(qPrintable(why));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

BENCHMARK(BM_Yuy2_1080p_Pai)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2_1080p_GStreamerConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12_1080p_Pai)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I420_1080p_Pai)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_PaiDecodesOnDemand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2_1080p_TwoRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_TwoRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_TwoRegionsApart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_1080p_PreviewQuarterScale)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
