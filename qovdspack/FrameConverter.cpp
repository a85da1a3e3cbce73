#include "FrameConverter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>

using namespace gsthandles;

namespace qovdspack {

namespace {

// Two-step conversions go through this many ARGB rows at a time, which stay
// in the cache between the steps.
constexpr int kStripRows = 16;

const guint8 *plane(GstVideoFrame *frame, int component)
{
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_COMP_DATA(frame, component));
}

int stride(GstVideoFrame *frame, int component)
{
    return GST_VIDEO_FRAME_COMP_STRIDE(frame, component);
}

// The interleaved chroma plane of NV12 and NV21, from its first byte.
const guint8 *uvPlane(GstVideoFrame *frame)
{
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 1));
}

} // namespace

QImage FrameConverter::targetImage(int width, int height)
{
    // The last frame's pixels are reused once its caller has let go of them:
    // a fresh full-size image costs more in page faults than the conversion.
    const QSize size(width, height);
    if (m_last.size() != size || !m_last.isDetached())
        m_last = QImage(size, QImage::Format_BGR888);
    return std::move(m_last);
}

bool FrameConverter::toBgr(GstSample *sample, QImage &out, QString *why)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) {
        *why = QStringLiteral("画面缺少格式说明");
        return false;
    }
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    QImage image;
    bool done = false;
    if (gst_structure_has_name(s, "image/jpeg")) {
        done = decodeJpeg(buffer, image, why);
    } else {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, caps)) {
            CharPtr text{gst_caps_to_string(caps)};
            *why = QStringLiteral("无法识别画面格式 %1").arg(QString::fromUtf8(text.get()));
            return false;
        }
        done = convertRaw(info, buffer, image, why);
    }
    if (!done) {
        if (!image.isNull())
            m_last = std::move(image);
        return false;
    }
    out = image;
    m_last = std::move(image);
    return true;
}

bool FrameConverter::convertRaw(const GstVideoInfo &camera, GstBuffer *buffer, QImage &image, QString *why)
{
    // An interlaced frame is read as one picture with its two fields woven
    // together: a lamp panel stands still, so weaving is exact for it.
    GstVideoInfo info = camera;
    GST_VIDEO_INFO_INTERLACE_MODE(&info) = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    MappedFrame source(&info, buffer, GST_MAP_READ);
    if (!source) {
        *why = QStringLiteral("无法读取画面数据");
        return false;
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    image = targetImage(width, height);
    if (image.isNull()) {
        *why = QStringLiteral("内存不足，无法存放 %1 x %2 的画面").arg(width).arg(height);
        return false;
    }
    GstVideoFrame *f = source.get();
    uchar *dst = image.bits();
    const int dstStride = int(image.bytesPerLine());

    // libyuv's converters read BT.601 studio range, what USB cameras send.
    int rc = -1;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        rc = libyuv::I420ToRGB24(plane(f, 0), stride(f, 0), plane(f, 1), stride(f, 1), plane(f, 2), stride(f, 2), dst,
                                 dstStride, width, height);
        break;
    case GST_VIDEO_FORMAT_NV12:
        rc = libyuv::NV12ToRGB24(plane(f, 0), stride(f, 0), uvPlane(f), stride(f, 1), dst, dstStride, width, height);
        break;
    case GST_VIDEO_FORMAT_NV21:
        rc = libyuv::NV21ToRGB24(plane(f, 0), stride(f, 0), uvPlane(f), stride(f, 1), dst, dstStride, width, height);
        break;
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
        const bool yuy2 = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YUY2;
        const int argbStride = width * 4;
        m_scratch.resize(std::size_t(argbStride) * kStripRows);
        const guint8 *packed = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(f, 0));
        const int packedStride = GST_VIDEO_FRAME_PLANE_STRIDE(f, 0);
        rc = 0;
        for (int y = 0; y < height && rc == 0; y += kStripRows) {
            const int rows = std::min(kStripRows, height - y);
            const guint8 *in = packed + std::ptrdiff_t(y) * packedStride;
            rc = yuy2 ? libyuv::YUY2ToARGB(in, packedStride, m_scratch.data(), argbStride, width, rows)
                      : libyuv::UYVYToARGB(in, packedStride, m_scratch.data(), argbStride, width, rows);
            if (rc == 0)
                rc = libyuv::ARGBToRGB24(m_scratch.data(), argbStride, dst + std::ptrdiff_t(y) * dstStride, dstStride,
                                         width, rows);
        }
        break;
    }
    default:
        return convertWithGStreamer(info, f, image, why);
    }
    if (rc != 0) {
        *why = QStringLiteral("无法把 %1 格式的画面转换为 RGB")
                   .arg(QString::fromUtf8(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))));
        return false;
    }
    return true;
}

bool FrameConverter::convertWithGStreamer(GstVideoInfo in, GstVideoFrame *source, QImage &image, QString *why)
{
    GstVideoInfo target;
    gst_video_info_set_format(&target, GST_VIDEO_FORMAT_BGR, guint(image.width()), guint(image.height()));
    GST_VIDEO_INFO_PLANE_STRIDE(&target, 0) = image.bytesPerLine();
    GST_VIDEO_INFO_SIZE(&target) = gsize(image.sizeInBytes());
    // The converter insists on matching rates; a still frame has none of its own.
    GST_VIDEO_INFO_FPS_N(&target) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&target) = GST_VIDEO_INFO_FPS_D(&in);

    if (!m_converter || !gst_video_info_is_equal(&m_converterIn, &in)
        || !gst_video_info_is_equal(&m_converterOut, &target)) {
        // Lamp colours need no chroma interpolation nor dithering.
        GstStructure *options = gst_structure_new(
            "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
            GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
            GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE, nullptr);
        m_converter.reset(gst_video_converter_new(&in, &target, options));
        if (!m_converter) {
            *why = QStringLiteral("无法把 %1 格式的画面转换为 RGB")
                       .arg(QString::fromUtf8(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&in))));
            return false;
        }
        m_converterIn = in;
        m_converterOut = target;
    }
    BufferPtr wrapped{gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), gsize(image.sizeInBytes()), 0,
                                                  gsize(image.sizeInBytes()), nullptr, nullptr)};
    MappedFrame destination(&target, wrapped.get(), GST_MAP_WRITE);
    if (!destination) {
        *why = QStringLiteral("无法写入转换后的画面");
        return false;
    }
    gst_video_converter_frame(m_converter.get(), source, destination.get());
    return true;
}

bool FrameConverter::decodeJpeg(GstBuffer *buffer, QImage &image, QString *why)
{
    MappedBuffer jpeg(buffer, GST_MAP_READ);
    if (!jpeg) {
        *why = QStringLiteral("无法读取 JPEG 画面数据");
        return false;
    }
    int jpegWidth = 0, jpegHeight = 0;
    if (libyuv::MJPGSize(jpeg.data(), jpeg.size(), &jpegWidth, &jpegHeight) != 0 || jpegWidth <= 0
        || jpegHeight <= 0) {
        *why = QStringLiteral("摄像头送来的 JPEG 画面已损坏，无法解码");
        return false;
    }
    image = targetImage(jpegWidth, jpegHeight);
    if (image.isNull()) {
        *why = QStringLiteral("内存不足，无法存放 %1 x %2 的画面").arg(jpegWidth).arg(jpegHeight);
        return false;
    }
    const int argbStride = jpegWidth * 4;
    m_scratch.resize(std::size_t(argbStride) * std::size_t(jpegHeight));
    if (libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), m_scratch.data(), argbStride, jpegWidth, jpegHeight, jpegWidth,
                           jpegHeight)
            == 0
        && libyuv::ARGBToRGB24(m_scratch.data(), argbStride, image.bits(), int(image.bytesPerLine()), jpegWidth,
                               jpegHeight)
               == 0)
        return true;
    return decodeJpegWithGStreamer(buffer, image, why);
}

// JPEGs that libyuv does not take (RGB, unusual subsampling) go through
// GStreamer's decoder: slower, but rare.
bool FrameConverter::decodeJpegWithGStreamer(GstBuffer *buffer, QImage &image, QString *why)
{
    CapsPtr jpegCaps{gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, image.width(), "height", G_TYPE_INT,
                                         image.height(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr)};
    SamplePtr sample{gst_sample_new(buffer, jpegCaps.get(), nullptr, nullptr)};
    CapsPtr bgrCaps{gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                        image.width(), "height", G_TYPE_INT, image.height(), nullptr)};
    GError *rawError = nullptr;
    SamplePtr decoded{gst_video_convert_sample(sample.get(), bgrCaps.get(), GST_SECOND, &rawError)};
    const ErrorPtr error{rawError};
    GstVideoInfo info;
    if (!decoded || !gst_video_info_from_caps(&info, gst_sample_get_caps(decoded.get()))) {
        *why = QStringLiteral("摄像头送来的 JPEG 画面无法解码：%1")
                   .arg(QString::fromUtf8(error && error->message ? error->message : "未知错误"));
        return false;
    }
    MappedFrame frame(&info, gst_sample_get_buffer(decoded.get()), GST_MAP_READ);
    if (!frame) {
        *why = QStringLiteral("无法读取解码后的画面");
        return false;
    }
    const auto *rows = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 0));
    const int rowStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0);
    const std::size_t rowBytes = std::size_t(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), rows + std::ptrdiff_t(y) * rowStride, rowBytes);
    return true;
}

} // namespace qovdspack
