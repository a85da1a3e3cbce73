#include "qovdspack/FrameConverter.h"

#include "monitor/PictureWatch.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

#include <algorithm>
#include <cstring>

using namespace gsthandles;

namespace qovdspack {

namespace {

// Packed 4:2:2 frames go through this many ARGB rows at a time, which stay
// in the cache between the two steps.
constexpr int kStripRows = 16;

// libyuv has no packed 4:2:2 converter that takes a matrix, but its row
// functions do: the fastest one this CPU runs, as libyuv itself picks it.
using PackedRow = void (*)(const uint8_t *, uint8_t *, const libyuv::YuvConstants *, int);

PackedRow packedToArgbRow(bool yuy2)
{
#if defined(HAS_YUY2TOARGBROW_AVX2) && defined(HAS_UYVYTOARGBROW_AVX2)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2))
        return yuy2 ? libyuv::YUY2ToARGBRow_Any_AVX2 : libyuv::UYVYToARGBRow_Any_AVX2;
#endif
#if defined(HAS_YUY2TOARGBROW_SSSE3) && defined(HAS_UYVYTOARGBROW_SSSE3)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3))
        return yuy2 ? libyuv::YUY2ToARGBRow_Any_SSSE3 : libyuv::UYVYToARGBRow_Any_SSSE3;
#endif
#if defined(HAS_YUY2TOARGBROW_NEON) && defined(HAS_UYVYTOARGBROW_NEON)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasNEON))
        return yuy2 ? libyuv::YUY2ToARGBRow_Any_NEON : libyuv::UYVYToARGBRow_Any_NEON;
#endif
    return yuy2 ? libyuv::YUY2ToARGBRow_C : libyuv::UYVYToARGBRow_C;
}

const guint8 *plane(GstVideoFrame *frame, int component)
{
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_COMP_DATA(frame, component));
}

int stride(GstVideoFrame *frame, int component)
{
    return GST_VIDEO_FRAME_COMP_STRIDE(frame, component);
}

const guint8 *planeData(GstVideoFrame *frame, int index)
{
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, index));
}

int planeStride(GstVideoFrame *frame, int index)
{
    return GST_VIDEO_FRAME_PLANE_STRIDE(frame, index);
}

// libyuv's matrix for the frame's colorimetry.
const libyuv::YuvConstants *matrixFor(const GstVideoColorimetry *colorimetry)
{
    const bool full = colorimetry->range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (colorimetry->matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

// The horizontal and vertical chroma subsampling of the formats converted
// here, as the alignment an area's corners need; 0 for formats left to
// GStreamer.
QSize chromaAlignment(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21:
        return {2, 2};
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY:
        return {2, 1};
    default:
        return {};
    }
}

// The smallest area with corners on whole chroma samples that holds area.
QRect alignedArea(const QRect &area, const QSize &alignment)
{
    const int left = area.left() / alignment.width() * alignment.width();
    const int top = area.top() / alignment.height() * alignment.height();
    const int right = (area.left() + area.width() + alignment.width() - 1) / alignment.width() * alignment.width();
    const int bottom = (area.top() + area.height() + alignment.height() - 1) / alignment.height() * alignment.height();
    return QRect(left, top, right - left, bottom - top);
}

// Converts area (corners on whole chroma samples, inside the frame) into dst.
// libyuv reads chroma at the nearest sample, so an area's pixels are exactly
// those of the whole frame.
int convertArea(GstVideoFrame *f, const libyuv::YuvConstants *matrix, const QRect &area, uchar *dst, int dstStride,
                std::vector<guint8> &scratch)
{
    const int x = area.x(), y = area.y(), width = area.width(), height = area.height();
    const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(f);
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        return libyuv::I420ToRGB24Matrix(plane(f, 0) + std::ptrdiff_t(y) * stride(f, 0) + x, stride(f, 0),
                                         plane(f, 1) + std::ptrdiff_t(y / 2) * stride(f, 1) + x / 2, stride(f, 1),
                                         plane(f, 2) + std::ptrdiff_t(y / 2) * stride(f, 2) + x / 2, stride(f, 2),
                                         dst, dstStride, matrix, width, height);
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21: {
        const guint8 *luma = planeData(f, 0) + std::ptrdiff_t(y) * planeStride(f, 0) + x;
        const guint8 *chroma = planeData(f, 1) + std::ptrdiff_t(y / 2) * planeStride(f, 1) + x;
        return format == GST_VIDEO_FORMAT_NV12
                   ? libyuv::NV12ToRGB24Matrix(luma, planeStride(f, 0), chroma, planeStride(f, 1), dst, dstStride,
                                               matrix, width, height)
                   : libyuv::NV21ToRGB24Matrix(luma, planeStride(f, 0), chroma, planeStride(f, 1), dst, dstStride,
                                               matrix, width, height);
    }
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
        const PackedRow toArgb = packedToArgbRow(format == GST_VIDEO_FORMAT_YUY2);
        const int argbStride = width * 4;
        scratch.resize(std::size_t(argbStride) * kStripRows);
        const int packedStride = planeStride(f, 0);
        const guint8 *packed = planeData(f, 0) + std::ptrdiff_t(y) * packedStride + std::ptrdiff_t(x) * 2;
        int rc = 0;
        for (int row = 0; row < height && rc == 0; row += kStripRows) {
            const int rows = std::min(kStripRows, height - row);
            for (int i = 0; i < rows; ++i)
                toArgb(packed + std::ptrdiff_t(row + i) * packedStride, scratch.data() + std::ptrdiff_t(i) * argbStride,
                       matrix, width);
            rc = libyuv::ARGBToRGB24(scratch.data(), argbStride, dst + std::ptrdiff_t(row) * dstStride, dstStride,
                                     width, rows);
        }
        return rc;
    }
    default:
        return -1;
    }
}

void copyArea(const QImage &from, const QPoint &origin, QImage &to)
{
    const std::size_t rowBytes = std::size_t(to.width()) * 3;
    for (int y = 0; y < to.height(); ++y)
        std::memcpy(to.scanLine(y), from.constScanLine(origin.y() + y) + std::ptrdiff_t(origin.x()) * 3, rowBytes);
}

} // namespace

QImage FrameConverter::targetImage(const QSize &size)
{
    // The last frame's pixels are reused once its caller has let go of them:
    // a fresh full-size image costs more in page faults than the conversion.
    if (m_last.size() != size || !m_last.isDetached())
        m_last = QImage(size, QImage::Format_BGR888);
    return std::move(m_last);
}

bool FrameConverter::toBgr(GstSample *sample, QImage &out, QString *why, const QRect &area)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) {
        *why = tr("画面缺少格式说明");
        return false;
    }
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    QImage image;
    bool done = false;
    if (gst_structure_has_name(s, "image/jpeg")) {
        done = decodeJpeg(buffer, area, image, why);
    } else {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, caps)) {
            CharPtr text{gst_caps_to_string(caps)};
            *why = tr("无法识别画面格式 %1").arg(QString::fromUtf8(text.get()));
            return false;
        }
        // A camera that states no colorimetry is read as BT.601 studio range
        // at every size, what USB cameras send; GStreamer's own guess from
        // the size would say BT.709 for HD.
        if (!gst_structure_has_field(s, "colorimetry")) {
            info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
            info.colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
            info.colorimetry.transfer = GST_VIDEO_TRANSFER_BT601;
            info.colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
        }
        done = convertRaw(info, buffer, area, image, why);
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

bool FrameConverter::toThumbnail(GstSample *sample, QImage &out, QString *why)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (caps && buffer && gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg")) {
        MappedBuffer jpeg(buffer, GST_MAP_READ);
        if (!jpeg) {
            *why = tr("无法读取 JPEG 画面数据");
            return false;
        }
        QSize picture;
        QImage scaled;
        if (!m_jpeg.pictureSize(jpeg.data(), jpeg.size(), &picture, why)
            || !m_jpeg.decodeScaled(jpeg.data(), jpeg.size(), 8, scaled, why))
            return false;
        // The decoder rounds each side up; the thumbnail drops the remainder.
        const QSize kept(std::max(1, picture.width() / 8), std::max(1, picture.height() / 8));
        out = scaled.copy(QRect(QPoint(0, 0), kept.boundedTo(scaled.size()))).convertToFormat(QImage::Format_RGB888);
        return true;
    }
    QImage whole;
    if (!toBgr(sample, whole, why))
        return false;
    out = PictureWatch::thumbnail(whole);
    return true;
}

bool FrameConverter::frameSize(GstSample *sample, QSize *size, QString *why)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s || !buffer) {
        *why = tr("画面缺少格式说明");
        return false;
    }
    if (gst_structure_has_name(s, "image/jpeg")) {
        MappedBuffer jpeg(buffer, GST_MAP_READ);
        if (!jpeg) {
            *why = tr("无法读取 JPEG 画面数据");
            return false;
        }
        return m_jpeg.pictureSize(jpeg.data(), jpeg.size(), size, why);
    }
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) {
        CharPtr text{gst_caps_to_string(caps)};
        *why = tr("无法识别画面格式 %1").arg(QString::fromUtf8(text.get()));
        return false;
    }
    *size = QSize(width, height);
    return true;
}

bool FrameConverter::convertRaw(const GstVideoInfo &camera, GstBuffer *buffer, const QRect &area, QImage &image,
                                QString *why)
{
    // An interlaced frame is read as one picture with its two fields woven
    // together: a lamp panel stands still, so weaving is exact for it.
    GstVideoInfo info = camera;
    GST_VIDEO_INFO_INTERLACE_MODE(&info) = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    const QRect frame(0, 0, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    const QRect wanted = area.isEmpty() ? frame : area;
    if (!frame.contains(wanted)) {
        *why = tr("所取区域超出 %1 x %2 的画面").arg(frame.width()).arg(frame.height());
        return false;
    }
    MappedFrame source(&info, buffer, GST_MAP_READ);
    if (!source) {
        *why = tr("无法读取画面数据");
        return false;
    }
    image = targetImage(wanted.size());
    if (image.isNull()) {
        *why = tr("内存不足，无法存放 %1 x %2 的画面").arg(wanted.width()).arg(wanted.height());
        return false;
    }
    const QSize alignment = chromaAlignment(GST_VIDEO_INFO_FORMAT(&info));
    if (alignment.isEmpty())
        return convertWithGStreamer(info, source.get(), wanted, image, why);

    const libyuv::YuvConstants *matrix = matrixFor(&info.colorimetry);
    const QRect aligned = alignedArea(wanted, alignment).intersected(frame);
    int rc = -1;
    if (aligned == wanted) {
        rc = convertArea(source.get(), matrix, wanted, image.bits(), int(image.bytesPerLine()), m_scratch);
    } else {
        // An area that starts or ends inside a chroma sample is converted
        // whole samples wide, then cut out.
        if (m_aligned.size() != aligned.size())
            m_aligned = QImage(aligned.size(), QImage::Format_BGR888);
        rc = convertArea(source.get(), matrix, aligned, m_aligned.bits(), int(m_aligned.bytesPerLine()), m_scratch);
        if (rc == 0)
            copyArea(m_aligned, wanted.topLeft() - aligned.topLeft(), image);
    }
    if (rc != 0) {
        *why = tr("无法把 %1 格式的画面转换为 RGB")
                   .arg(QString::fromUtf8(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))));
        return false;
    }
    return true;
}

// Formats libyuv is not asked to read (rare for cameras) go through
// GStreamer's converter, whole frame, and the area is cut out of it.
bool FrameConverter::convertWithGStreamer(GstVideoInfo in, GstVideoFrame *source, const QRect &area, QImage &image,
                                          QString *why)
{
    const QSize frameSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    QImage *target = &image;
    if (area.size() != frameSize) {
        if (m_whole.size() != frameSize)
            m_whole = QImage(frameSize, QImage::Format_BGR888);
        target = &m_whole;
    }
    GstVideoInfo out;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, guint(frameSize.width()), guint(frameSize.height()));
    GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = target->bytesPerLine();
    GST_VIDEO_INFO_SIZE(&out) = gsize(target->sizeInBytes());
    // The converter insists on matching rates; a still frame has none of its own.
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);

    if (!m_converter || !gst_video_info_is_equal(&m_converterIn, &in)
        || !gst_video_info_is_equal(&m_converterOut, &out)) {
        // Lamp colours need no chroma interpolation nor dithering.
        GstStructure *options = gst_structure_new(
            "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
            GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
            GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE, nullptr);
        m_converter.reset(gst_video_converter_new(&in, &out, options));
        if (!m_converter) {
            *why = tr("无法把 %1 格式的画面转换为 RGB")
                       .arg(QString::fromUtf8(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&in))));
            return false;
        }
        m_converterIn = in;
        m_converterOut = out;
    }
    BufferPtr wrapped{gst_buffer_new_wrapped_full(GstMemoryFlags(0), target->bits(), gsize(target->sizeInBytes()), 0,
                                                  gsize(target->sizeInBytes()), nullptr, nullptr)};
    MappedFrame destination(&out, wrapped.get(), GST_MAP_WRITE);
    if (!destination) {
        *why = tr("无法写入转换后的画面");
        return false;
    }
    gst_video_converter_frame(m_converter.get(), source, destination.get());
    if (target != &image)
        copyArea(m_whole, area.topLeft(), image);
    return true;
}

bool FrameConverter::decodeJpeg(GstBuffer *buffer, const QRect &area, QImage &image, QString *why)
{
    MappedBuffer jpeg(buffer, GST_MAP_READ);
    if (!jpeg) {
        *why = tr("无法读取 JPEG 画面数据");
        return false;
    }
    image = std::move(m_last);
    return m_jpeg.decode(jpeg.data(), jpeg.size(), image, why, area);
}

} // namespace qovdspack
