#include "qovdspack/JpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace qovdspack {

namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return:
// it jumps back to the setjmp of the function that called into libjpeg.
// Those functions hold nothing but plain C data, so the jump skips no
// destructor.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning while rows are decoded means damaged or missing data: the
// decoder then fills the rest with grey. The first one is kept as the reason.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (err->warnings++ == 0)
        (*cinfo->err->format_message)(cinfo, err->message);
}

void outputMessage(j_common_ptr) {}

// Reads the frame from memory. A frame that ends without its end marker is
// given one without a warning, so that a whole frame lacking only the marker
// decodes clean while one cut inside its Huffman-coded data still warns (the
// entropy decoder hits the marker before it has all it needs). Two kinds of
// frame need more, see cameWhole: the arithmetic decoder fills missing data
// with zeros without a word, so there an end the frame did not bring itself
// means it was cut; and a multi-scan frame (progressive, or one scan per
// component) cut between two scans reads as a whole picture of fewer scans.
struct Source
{
    jpeg_source_mgr base;
    bool endSupplied;
};

void initSource(j_decompress_ptr) {}

constexpr uchar kStartOfImage = 0xD8;
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    reinterpret_cast<Source *>(cinfo->src)->endSupplied = true;
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    while (std::size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= std::size_t(count);
}

void termSource(j_decompress_ptr) {}

// One frame's decompressor. A fresh one per frame: libjpeg keeps Huffman
// tables from one image to the next, and a frame without tables (the AVI1
// form of Motion JPEG) must get the standard ones, not the last frame's;
// libjpeg-turbo fills in the standard tables itself where a frame has none.
struct Session
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Source source{};
    bool created = false;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// What readRows decodes: rows [top, top + rows) and columns [left, left +
// width) of the scaled picture, into dst.
struct RowJob
{
    int top;
    int rows;
    int left;
    int width;
    uchar *dst;
    std::ptrdiff_t dstStride;
    uchar *scratch; // room for one full scaled row
};

// Plain C data only from here to the end of readRows: see ErrorManager.
bool readHeader(Session *s, const uchar *data, std::size_t size)
{
    s->cinfo.err = jpeg_std_error(&s->err.base);
    s->err.base.error_exit = errorExit;
    s->err.base.emit_message = emitMessage;
    s->err.base.output_message = outputMessage;
    if (setjmp(s->err.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_source_mgr &source = s->source.base;
    source.next_input_byte = data;
    source.bytes_in_buffer = size;
    source.init_source = initSource;
    source.fill_input_buffer = fillInputBuffer;
    source.skip_input_data = skipInputData;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = termSource;
    s->source.endSupplied = false;
    s->cinfo.src = &source;
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    s->cinfo.out_color_space = JCS_EXT_BGR;
    return true;
}

bool scaleBy(Session *s, int denominator)
{
    if (setjmp(s->err.jump))
        return false;
    s->cinfo.scale_num = 1;
    s->cinfo.scale_denom = unsigned(denominator);
    jpeg_calc_output_dimensions(&s->cinfo);
    return true;
}

// Whether the picture read so far came whole: see Source. A multi-scan
// frame is whole when every component came in a scan (libjpeg keeps a
// component's quantisation table from its first scan on) and, when it is
// progressive, every coefficient came to its full precision.
bool cameWhole(Session *s)
{
    const jpeg_decompress_struct &c = s->cinfo;
    bool whole = !(c.arith_code && s->source.endSupplied);
    if (whole && jpeg_has_multiple_scans(&s->cinfo)) {
        for (int ci = 0; ci < c.num_components && whole; ++ci) {
            whole = c.comp_info[ci].quant_table != nullptr;
            for (int k = 0; c.progressive_mode && whole && k < DCTSIZE2; ++k)
                whole = c.coef_bits[ci][k] == 0;
        }
    }
    if (!whole && s->err.warnings++ == 0)
        s->err.message[0] = 0; // said as "data missing"
    return whole;
}

bool readRows(Session *s, const RowJob *job)
{
    if (setjmp(s->err.jump))
        return false;
    s->err.warnings = 0;
    jpeg_start_decompress(&s->cinfo);
    // A multi-scan frame is read whole here.
    if (!cameWhole(s))
        return false;
    JDIMENSION left = JDIMENSION(job->left);
    JDIMENSION width = JDIMENSION(job->width);
    const bool cropped = width < s->cinfo.output_width;
    // Only the iMCU columns that cover the area are decoded; libjpeg widens
    // the crop to their edges.
    if (cropped)
        jpeg_crop_scanline(&s->cinfo, &left, &width);
    const std::size_t shift = std::size_t(job->left - int(left)) * 3;
    if (job->top > 0 && jpeg_skip_scanlines(&s->cinfo, JDIMENSION(job->top)) != JDIMENSION(job->top))
        return false;
    for (int y = 0; y < job->rows && s->err.warnings == 0; ++y) {
        uchar *target = job->dst + y * job->dstStride;
        JSAMPROW row = cropped ? job->scratch : target;
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1)
            return false;
        if (cropped)
            std::memcpy(target, job->scratch + shift, std::size_t(job->width) * 3);
    }
    if (!cameWhole(s))
        return false;
    // The rest of the frame (and any padding after it) is not read.
    jpeg_abort_decompress(&s->cinfo);
    return s->err.warnings == 0;
}

// Some cameras send the start marker twice; libjpeg refuses a second one.
void skipDoubledStart(const uchar *&data, std::size_t &size)
{
    if (size >= 4 && data[0] == 0xFF && data[1] == kStartOfImage && data[2] == 0xFF && data[3] == kStartOfImage) {
        data += 2;
        size -= 2;
    }
}

QString reason(const Session &s)
{
    const QString detail = s.err.message[0] ? QString::fromUtf8(s.err.message) : QCoreApplication::translate("JpegDecoder", "数据不全");
    if (s.err.warnings > 0)
        return QCoreApplication::translate("JpegDecoder", "摄像头送来的 JPEG 画面不完整或已损坏：%1").arg(detail);
    return QCoreApplication::translate("JpegDecoder", "摄像头送来的 JPEG 画面已损坏，无法解码：%1").arg(detail);
}

} // namespace

bool JpegDecoder::pictureSize(const uchar *data, std::size_t size, QSize *picture, QString *why)
{
    skipDoubledStart(data, size);
    Session s;
    if (!readHeader(&s, data, size)) {
        *why = reason(s);
        return false;
    }
    *picture = QSize(int(s.cinfo.image_width), int(s.cinfo.image_height));
    return true;
}

bool JpegDecoder::decode(const uchar *data, std::size_t size, QImage &out, QString *why, const QRect &area)
{
    return run(data, size, 1, {}, area, out, why);
}

bool JpegDecoder::decodeScaled(const uchar *data, std::size_t size, int denominator, QImage &out, QString *why)
{
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) {
        *why = tr("不支持的 JPEG 缩小比例 1/%1").arg(denominator);
        return false;
    }
    return run(data, size, denominator, {}, {}, out, why);
}

bool JpegDecoder::decodeToShow(const uchar *data, std::size_t size, const QSize &bounds, QImage &out, QString *why)
{
    return run(data, size, 0, bounds.expandedTo(QSize(1, 1)), {}, out, why);
}

int JpegDecoder::scaleFor(const QSize &picture, const QSize &shown)
{
    for (int denominator = 8; denominator > 1; denominator /= 2) {
        const int width = (picture.width() + denominator - 1) / denominator;
        const int height = (picture.height() + denominator - 1) / denominator;
        if (width * 10 >= shown.width() * 9 && height * 10 >= shown.height() * 9)
            return denominator;
    }
    return 1;
}

bool JpegDecoder::run(const uchar *data, std::size_t size, int denominator, const QSize &bounds, const QRect &area,
                      QImage &out, QString *why)
{
    skipDoubledStart(data, size);
    Session s;
    if (!readHeader(&s, data, size)) {
        *why = reason(s);
        return false;
    }
    if (denominator == 0) {
        // The frame's own size, whatever the caps said.
        const QSize picture(int(s.cinfo.image_width), int(s.cinfo.image_height));
        denominator = scaleFor(picture, picture.scaled(bounds, Qt::KeepAspectRatio));
    }
    if (!scaleBy(&s, denominator)) {
        *why = reason(s);
        return false;
    }
    const QRect picture(0, 0, int(s.cinfo.output_width), int(s.cinfo.output_height));
    const QRect wanted = area.isEmpty() ? picture : area;
    if (!picture.contains(wanted)) {
        *why = tr("所取区域超出 %1 x %2 的画面").arg(picture.width()).arg(picture.height());
        return false;
    }
    if (out.size() != wanted.size() || out.format() != QImage::Format_BGR888 || !out.isDetached())
        out = QImage(wanted.size(), QImage::Format_BGR888);
    if (out.isNull()) {
        *why = tr("内存不足，无法存放 %1 x %2 的画面").arg(wanted.width()).arg(wanted.height());
        return false;
    }
    m_row.resize(std::size_t(picture.width()) * 3);
    const RowJob job{wanted.y(),   wanted.height(), wanted.x(), wanted.width(), out.bits(), out.bytesPerLine(),
                     m_row.data()};
    if (readRows(&s, &job))
        return true;
    *why = reason(s);
    return false;
}

} // namespace qovdspack
