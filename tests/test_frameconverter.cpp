// Frames as cameras send them, turned into blue-green-red rows: raw YUV with
// and without a stated colorimetry, JPEG as webcams really send it (faults
// included), and areas of a frame.
#include "qovdspack/FrameConverter.h"
#include "qovdspack/JpegDecoder.h"
#include "qovImagemath/countcolor.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace gsthandles;
using qovdspack::FrameConverter;
using qovdspack::JpegDecoder;

namespace {

// The size matters. At HD, GStreamer assumes BT.709 for YUV that states no colorimetry, and rows
// of 1920 x 3 = 5760 bytes are a multiple of 4, so packed RGB rows match the row length GStreamer
// expects. A width with padded rows would break rawSample, which wraps the packed bytes directly.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMargin = 30; // countcolor's margin, as the monitor uses it

struct Patch
{
    QRect rect;
    int r, g, b;
    int kind; // what countcolor sees: 0 red, 1 green, -1 neither
};

// Each lit colour leads by 38 (8 past the margin), each unlit one by 22 (8
// short of it), some near full scale where a range mistake clips.
const std::vector<Patch> &scene()
{
    // The patches must not overlap and must stay inside the frame: expectedCount adds up their
    // areas, and sceneRgb indexes its buffer straight from their coordinates. With a margin of 30,
    // 250 against 212 leads by 38 and counts as red, while 190 against 168 leads by 22 and does
    // not.
    static const std::vector<Patch> patches = {
        {QRect(64, 64, 320, 320), 250, 212, 212, 0},   {QRect(448, 64, 320, 320), 160, 122, 122, 0},
        {QRect(832, 64, 320, 320), 212, 250, 212, 1},  {QRect(1216, 64, 320, 320), 122, 160, 122, 1},
        {QRect(64, 512, 320, 320), 190, 168, 168, -1}, {QRect(448, 512, 320, 320), 168, 190, 168, -1},
        {QRect(832, 512, 320, 320), 80, 58, 58, -1},   {QRect(1216, 512, 320, 320), 58, 80, 58, -1},
        {QRect(1600, 512, 256, 256), 240, 40, 40, 0},
    };
    return patches;
}

// The patches of kind 0 cover 2 x 320 x 320 + 256 x 256 = 270336 pixels, those of kind 1 cover
// 204800.
int expectedCount(int kind)
{
    int n = 0;
    for (const Patch &p : scene())
        if (p.kind == kind)
            n += p.rect.width() * p.rect.height();
    return n;
}

// The scene in packed RGB rows.
std::vector<uchar> sceneRgb()
{
    // Starts as grey 40 everywhere; equal channels lead by nothing, so the background counts as
    // neither red nor green.
    std::vector<uchar> rgb(std::size_t(kWidth) * kHeight * 3, 40);
    for (const Patch &p : scene())
        for (int y = p.rect.top(); y <= p.rect.bottom(); ++y)
            for (int x = p.rect.left(); x <= p.rect.right(); ++x) {
                uchar *px = &rgb[(std::size_t(y) * kWidth + x) * 3];
                px[0] = uchar(p.r);
                px[1] = uchar(p.g);
                px[2] = uchar(p.b);
            }
    return rgb;
}

enum class Stated { Nothing, Bt601Limited, Bt709Limited, Bt601Full };

// The scene as a raw camera frame. With Stated::Nothing the frame is
// BT.601 studio range, what USB cameras send, and its caps carry no
// colorimetry at all.
SamplePtr rawSample(GstVideoFormat format, Stated stated)
{
    // Must outlive rgbBuffer, which points into this vector without owning it. Declared first, it
    // is destroyed last.
    const std::vector<uchar> rgb = sceneRgb();
    GstVideoInfo rgbInfo, info;
    gst_video_info_set_format(&rgbInfo, GST_VIDEO_FORMAT_RGB, kWidth, kHeight);
    gst_video_info_set_format(&info, format, kWidth, kHeight);
    GST_VIDEO_INFO_FPS_N(&rgbInfo) = GST_VIDEO_INFO_FPS_N(&info) = 30;
    // gst_video_info_set_format has just filled in its own colorimetry, BT.709 for a YUV frame of
    // this height, so the wanted one has to be set after it. RGB formats keep their default.
    if (GST_VIDEO_FORMAT_INFO_IS_YUV(info.finfo)) {
        info.colorimetry.matrix = stated == Stated::Bt709Limited ? GST_VIDEO_COLOR_MATRIX_BT709
                                                                 : GST_VIDEO_COLOR_MATRIX_BT601;
        // In studio range luma runs from 16 to 235: the grey 40 becomes 16 + 40 x 219 / 255, about
        // 50, while in full range it stays 40.
        info.colorimetry.range = stated == Stated::Bt601Full ? GST_VIDEO_COLOR_RANGE_0_255
                                                             : GST_VIDEO_COLOR_RANGE_16_235;
        info.colorimetry.transfer = stated == Stated::Bt709Limited ? GST_VIDEO_TRANSFER_BT709
                                                                   : GST_VIDEO_TRANSFER_BT601;
        info.colorimetry.primaries = stated == Stated::Bt709Limited ? GST_VIDEO_COLOR_PRIMARIES_BT709
                                                                    : GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
    }
    // Wraps the vector without a copy. The null notify leaves the memory to the vector, and the
    // read-only flag goes with the const_cast: nothing may write through this buffer.
    BufferPtr rgbBuffer{gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uchar *>(rgb.data()),
                                                    rgb.size(), 0, rgb.size(), nullptr, nullptr)};
    BufferPtr out{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr)};
    {
        MappedFrame in(&rgbInfo, rgbBuffer.get(), GST_MAP_READ);
        MappedFrame target(&info, out.get(), GST_MAP_WRITE);
        ConverterPtr converter{gst_video_converter_new(&rgbInfo, &info, nullptr)};
        gst_video_converter_frame(converter.get(), in.get(), target.get());
    }
    CapsPtr caps{gst_video_info_to_caps(&info)};
    // The pixels stay BT.601 studio range and just the field goes, so the receiver has to choose a
    // matrix and range by itself. Changing the structure needs caps that nobody else holds, as
    // they are here.
    if (stated == Stated::Nothing)
        gst_structure_remove_field(gst_caps_get_structure(caps.get(), 0), "colorimetry");
    return SamplePtr{gst_sample_new(out.get(), caps.get(), nullptr, nullptr)};
}

// How a frame's image data is laid out and coded.
enum class Coding { Baseline, Progressive, ScanPerComponent, Arithmetic, ArithmeticProgressive };

// The scene encoded by libjpeg from RGB: full-range BT.601 JFIF with the
// standard Huffman tables, 4:2:0, as webcams send it; or in one of the other
// codings JPEG allows.
std::vector<uchar> sceneJpeg(Coding coding = Coding::Baseline)
{
    const std::vector<uchar> rgb = sceneRgb();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0, libjpeg allocates the output with malloc and enlarges it as
    // needed; data and size are final once jpeg_finish_compress has run.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Derives the YCbCr colour space and 4:2:0 sampling from in_color_space, so that must be set
    // before. It also resets the scan script, so the coding choices below must come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // One component per scan (Y, Cb, Cr), each with coefficients 0 to 63 at full precision, so the
    // file is sequential but has three scans. Static, because libjpeg keeps just the pointer.
    static const jpeg_scan_info scanPerComponent[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    switch (coding) {
    case Coding::Baseline: break;
    case Coding::Progressive: jpeg_simple_progression(&cinfo); break;
    case Coding::ScanPerComponent:
        cinfo.scan_info = scanPerComponent;
        cinfo.num_scans = 3;
        break;
    case Coding::Arithmetic: cinfo.arith_code = TRUE; break;
    case Coding::ArithmeticProgressive:
        jpeg_simple_progression(&cinfo);
        cinfo.arith_code = TRUE;
        break;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar *>(&rgb[std::size_t(cinfo.next_scanline) * kWidth * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied after the finish call, which writes the end marker and the final size, and before the
    // free; destroying cinfo does not release this memory.
    std::vector<uchar> out(data, data + size);
    std::free(data);
    return out;
}

// The caps state 1920 x 1080 whatever the bytes hold, so a cut or garbled frame looks like a
// normal one until it is decoded. The bytes are copied, so the vector need not outlive the sample.
SamplePtr jpegSample(const std::vector<uchar> &jpeg)
{
    BufferPtr buffer{gst_buffer_new_memdup(jpeg.data(), jpeg.size())};
    CapsPtr caps{gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, kWidth, "height", G_TYPE_INT, kHeight,
                                     "framerate", GST_TYPE_FRACTION, 30, 1, nullptr)};
    return SamplePtr{gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr)};
}

// The segments of a marker type taken out (the AVI1 form of Motion JPEG
// leaves out the Huffman tables).
std::vector<uchar> withoutSegments(std::vector<uchar> jpeg, uchar marker)
{
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker: 00 1F gives 31, so
        // the segment takes 33 bytes. After an erase the next segment has moved to i, so i
        // advances just when nothing was removed.
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == marker)
            jpeg.erase(jpeg.begin() + std::ptrdiff_t(i), jpeg.begin() + std::ptrdiff_t(i + 2 + length));
        else
            i += 2 + length;
    }
    return jpeg;
}

struct Mean
{
    double r = 0, g = 0, b = 0;
};

// Reads three bytes per pixel in blue, green, red order, so the image must be BGR888 and the
// rectangle non-empty and inside it.
Mean meanColour(const QImage &image, const QRect &rect)
{
    Mean m;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const uchar *px = image.constScanLine(y) + 3 * x;
            m.b += px[0];
            m.g += px[1];
            m.r += px[2];
        }
    const double n = double(rect.width()) * rect.height();
    return {m.r / n, m.g / n, m.b / n};
}

// The counts within 2 % of the scene's and each patch's colour within a few
// levels: a wrong range or matrix is off by 10 or more near full scale.
void expectTheScene(const QImage &frame, const char *what)
{
    const double levels = 3.5;
    SCOPED_TRACE(what);
    // These return from this function alone, and keep the pixel reads below away from an empty or
    // differently laid out image; the calling test goes on.
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    ASSERT_EQ(frame.format(), QImage::Format_BGR888);
    for (int kind : {0, 1}) {
        const int expected = expectedCount(kind);
        EXPECT_NEAR(countcolor(kind, kMargin, frame), expected, expected * 0.02) << "kind " << kind;
    }
    for (const Patch &p : scene()) {
        // Leaves out a border of 16 pixels, the width of a 4:2:0 JPEG block group, where chroma
        // from outside the patch bleeds in; a 320-pixel patch is averaged over 288 x 288.
        const Mean m = meanColour(frame, p.rect.adjusted(16, 16, -16, -16));
        EXPECT_NEAR(m.r, p.r, levels) << "patch at " << p.rect.x() << "," << p.rect.y();
        EXPECT_NEAR(m.g, p.g, levels) << "patch at " << p.rect.x() << "," << p.rect.y();
        EXPECT_NEAR(m.b, p.b, levels) << "patch at " << p.rect.x() << "," << p.rect.y();
    }
}

// A null area asks for the whole frame. A failure is recorded but does not stop the test, so the
// returned image still goes through the caller's checks. Each call has a new converter, so no
// state from earlier frames plays a part.
QImage convert(GstSample *sample, const QRect &area = {})
{
    FrameConverter converter;
    QImage out;
    QString why;
    EXPECT_TRUE(converter.toBgr(sample, out, &why, area)) << qPrintable(why);
    return out;
}

} // namespace

// Each frame encodes the same scene in its own way, so a right conversion gives the same colours
// every time. Reading the unstated frames as BT.709, or full range as studio range, would shift
// patches beyond the tolerance.
TEST(FrameConverter, RawFramesFollowTheStatedColorimetryAndBt601StudioRangeWhenNoneIsStated)
{
    const struct
    {
        GstVideoFormat format;
        Stated stated;
        const char *what;
    } cases[] = {
        {GST_VIDEO_FORMAT_YUY2, Stated::Nothing, "YUY2, nothing stated (HD would default to BT.709)"},
        {GST_VIDEO_FORMAT_YUY2, Stated::Bt709Limited, "YUY2, BT.709"},
        {GST_VIDEO_FORMAT_YUY2, Stated::Bt601Full, "YUY2, BT.601 full range"},
        {GST_VIDEO_FORMAT_UYVY, Stated::Bt601Limited, "UYVY, BT.601"},
        {GST_VIDEO_FORMAT_NV12, Stated::Nothing, "NV12, nothing stated"},
        {GST_VIDEO_FORMAT_NV12, Stated::Bt709Limited, "NV12, BT.709"},
        {GST_VIDEO_FORMAT_I420, Stated::Bt601Full, "I420, BT.601 full range"},
    };
    for (const auto &c : cases) {
        SamplePtr sample = rawSample(c.format, c.stated);
        expectTheScene(convert(sample.get()), c.what);
    }
}

TEST(FrameConverter, JpegAsWebcamsSendItShowsTheSameSceneAsYuy2)
{
    const std::vector<uchar> jpeg = sceneJpeg();
    // The last two bytes must be the end marker, as the case without one is made by cutting
    // exactly two.
    ASSERT_EQ(jpeg.end()[-1], 0xD9);
    std::vector<uchar> padded = jpeg;
    padded.resize(padded.size() + 8192, 0);
    std::vector<uchar> doubledStart = jpeg;
    doubledStart.insert(doubledStart.begin(), {0xFF, 0xD8});
    const std::vector<uchar> noTables = withoutSegments(jpeg, 0xC4);
    ASSERT_LT(noTables.size(), jpeg.size());

    const struct
    {
        std::vector<uchar> data;
        const char *what;
    } cases[] = {
        {jpeg, "whole"},
        {std::vector<uchar>(jpeg.begin(), jpeg.end() - 2), "no end marker"},
        {noTables, "no Huffman tables (AVI1)"},
        {padded, "padding after the image"},
        {doubledStart, "doubled start marker"},
    };
    SamplePtr yuy2 = rawSample(GST_VIDEO_FORMAT_YUY2, Stated::Nothing);
    const QImage fromYuy2 = convert(yuy2.get());
    expectTheScene(fromYuy2, "YUY2");
    FrameConverter converter; // one decoder for all: nothing carries over between frames
    for (const auto &c : cases) {
        SamplePtr sample = jpegSample(c.data);
        QImage frame;
        QString why;
        ASSERT_TRUE(converter.toBgr(sample.get(), frame, &why)) << c.what << ": " << qPrintable(why);
        expectTheScene(frame, c.what);
        for (int kind : {0, 1})
            EXPECT_NEAR(countcolor(kind, kMargin, frame), countcolor(kind, kMargin, fromYuy2),
                        countcolor(kind, kMargin, fromYuy2) * 0.02)
                << c.what;
    }
}

TEST(FrameConverter, CutOrDamagedJpegFramesFailWithAReason)
{
    const std::vector<uchar> jpeg = sceneJpeg();
    std::vector<uchar> cutAndPadded(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 6 / 10));
    // An end marker after the cut makes the file look complete by its last bytes, so the missing
    // data has to be noticed while decoding.
    cutAndPadded.insert(cutAndPadded.end(), {0xFF, 0xD9});
    std::vector<uchar> garbled = jpeg;
    // Writes 64 bytes in falling runs from FF to F0. This puts FF FE, a marker, into the coded
    // data, where an FF that belongs to the data is followed by 00.
    for (std::size_t i = jpeg.size() / 3; i < jpeg.size() / 3 + 64; ++i)
        garbled[i] = uchar(0xFF - (i & 0x0F));
    const struct
    {
        std::vector<uchar> data;
        const char *what;
    } cases[] = {
        {std::vector<uchar>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 6 / 10)), "cut short"},
        {std::vector<uchar>(jpeg.begin(), jpeg.end() - 200), "cut in its last rows"},
        {cutAndPadded, "cut short, then an end marker"},
        {garbled, "damaged image data"},
        {std::vector<uchar>(jpeg.begin(), jpeg.begin() + 300), "only a header"},
        {std::vector<uchar>(1000, 0x55), "not a JPEG"},
    };
    FrameConverter converter;
    // Small and blue, unlike anything the scene yields, so even a partial write or a new size
    // shows in the comparison. Each frame below shares these pixels until it is written to; Qt
    // then gives it its own copy, so kept stays a valid reference.
    QImage kept(4, 4, QImage::Format_BGR888);
    kept.fill(Qt::blue);
    for (const auto &c : cases) {
        SamplePtr sample = jpegSample(c.data);
        QImage frame = kept;
        QString why;
        EXPECT_FALSE(converter.toBgr(sample.get(), frame, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_EQ(frame, kept) << c.what;
    }
    // A good frame after the bad ones decodes.
    SamplePtr good = jpegSample(jpeg);
    expectTheScene(convert(good.get()), "after the bad frames");
}

// Where the last scan of a frame starts (its only one in a baseline frame).
std::size_t lastScan(const std::vector<uchar> &jpeg)
{
    // The loop runs to the end so that the last match wins; 0 means that there was none. Inside
    // coded data FF is followed by 00 or a restart marker, so FF DA there is a real scan start.
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            at = i;
    return at;
}

// However its data is coded, a frame cut short fails, as much as a baseline
// one: cut inside a scan, between two scans (which libjpeg alone takes for a
// whole picture of fewer scans), with or without an end marker after the cut.
// Only an arithmetic-coded scan may end early by the standard itself (the
// decoder supplies zeros), so one cut inside a scan with an end marker after
// it cannot be told from a whole one. A whole frame decodes, and so does a
// Huffman-coded one lacking only its end marker.
TEST(FrameConverter, FramesCutShortFailWhateverTheirCoding)
{
    const struct
    {
        Coding coding;
        const char *name;
        bool arithmetic;
    } codings[] = {
        {Coding::Baseline, "baseline", false},
        {Coding::Progressive, "progressive", false},
        {Coding::ScanPerComponent, "one scan per component", false},
        {Coding::Arithmetic, "arithmetic", true},
        {Coding::ArithmeticProgressive, "arithmetic progressive", true},
    };
    for (const auto &coding : codings) {
        SCOPED_TRACE(coding.name);
        const std::vector<uchar> jpeg = sceneJpeg(coding.coding);
        ASSERT_GT(jpeg.size(), 1000u);
        const auto first = [&](std::size_t n) { return std::vector<uchar>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(n)); };
        const auto ended = [](std::vector<uchar> data) {
            data.insert(data.end(), {0xFF, 0xD9});
            return data;
        };
        const std::size_t scan = lastScan(jpeg);
        const std::size_t middle = scan + (jpeg.size() - scan) / 2;
        const struct
        {
            std::vector<uchar> data;
            const char *what;
            bool endedInsideAScan = false;
        } cuts[] = {
            {first(jpeg.size() * 6 / 10), "cut at 60 %"},
            {first(middle), "cut inside its last scan"},
            {ended(first(middle)), "cut inside its last scan, then an end marker", true},
            {first(jpeg.size() - 200), "cut in its last bytes"},
            {first(scan), "cut before its last scan"},
            {ended(first(scan)), "cut before its last scan, then an end marker"},
        };
        FrameConverter converter;
        for (const auto &cut : cuts) {
            if (coding.arithmetic && cut.endedInsideAScan)
                continue;
            SamplePtr sample = jpegSample(cut.data);
            QImage frame;
            QString why;
            EXPECT_FALSE(converter.toBgr(sample.get(), frame, &why)) << cut.what;
            EXPECT_FALSE(why.isEmpty()) << cut.what;
            // Its last rows alone, as a lamp region there reads them, too.
            EXPECT_FALSE(converter.toBgr(sample.get(), frame, &why, QRect(0, kHeight - 64, kWidth, 64))) << cut.what;
        }
        // Two bytes fewer leaves the coded data whole, so a Huffman-coded picture can be shown
        // complete without the marker.
        if (!coding.arithmetic) {
            SamplePtr withoutEnd = jpegSample(first(jpeg.size() - 2));
            expectTheScene(convert(withoutEnd.get()), "without its end marker");
        }
        // The counterpart of the cuts: a decoder that refused this coding outright would pass all
        // of them.
        SamplePtr whole = jpegSample(jpeg);
        expectTheScene(convert(whole.get()), coding.name);
    }
}

TEST(FrameConverter, AnAreaHasTheSamePixelsAsTheWholeFrame)
{
    const QRect areas[] = {
        QRect(448, 64, 320, 320),   // on chroma and JPEG block edges
        QRect(451, 67, 313, 311),   // odd corners and sizes
        QRect(1601, 511, 319, 569), // up to the bottom right corner
        QRect(0, 0, 1, 1),
        QRect(1919, 1079, 1, 1),
    };
    const struct
    {
        const char *what;
        std::function<SamplePtr()> make;
        int tolerance; // levels
    } formats[] = {
        {"YUY2", [] { return rawSample(GST_VIDEO_FORMAT_YUY2, Stated::Nothing); }, 0},
        {"UYVY", [] { return rawSample(GST_VIDEO_FORMAT_UYVY, Stated::Bt709Limited); }, 0},
        {"NV12", [] { return rawSample(GST_VIDEO_FORMAT_NV12, Stated::Nothing); }, 0},
        {"I420", [] { return rawSample(GST_VIDEO_FORMAT_I420, Stated::Bt601Full); }, 0},
        {"Y42B", [] { return rawSample(GST_VIDEO_FORMAT_Y42B, Stated::Nothing); }, 0},
        // A cropped decode upsamples the chroma at the crop's edge from one side.
        {"JPEG", [] { return jpegSample(sceneJpeg()); }, 12},
    };
    for (const auto &f : formats) {
        SamplePtr sample = f.make();
        const QImage whole = convert(sample.get());
        FrameConverter converter;
        for (const QRect &area : areas) {
            SCOPED_TRACE(testing::Message() << f.what << " area " << area.x() << "," << area.y() << " "
                                            << area.width() << "x" << area.height());
            QImage part;
            QString why;
            ASSERT_TRUE(converter.toBgr(sample.get(), part, &why, area)) << qPrintable(why);
            ASSERT_EQ(part.size(), area.size());
            ASSERT_EQ(part.format(), QImage::Format_BGR888);
            // Keeps the largest difference over all bytes, for one message per area instead of one
            // per pixel. A column counts three bytes: an area at x = 451 starts at byte 1353 of
            // the whole frame's row.
            int worst = 0;
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width() * 3; ++x)
                    worst = std::max(worst, std::abs(int(part.constScanLine(y)[x])
                                                     - int(whole.constScanLine(area.y() + y)[area.x() * 3 + x])));
            EXPECT_LE(worst, f.tolerance);
            // The allowance is one per cent of the area: 973 pixels for 313 x 311, and 0.01 for a
            // single pixel, where the counts must be equal.
            for (int kind : {0, 1})
                EXPECT_NEAR(countcolor(kind, kMargin, part), countcolor(kind, kMargin, whole, area),
                            area.width() * area.height() * 0.01);
        }
        QImage untouched;
        QString why;
        // 1800 + 200 passes 1920 and 1000 + 200 passes 1080. Such an area is refused, not clipped,
        // and the output stays null.
        EXPECT_FALSE(converter.toBgr(sample.get(), untouched, &why, QRect(1800, 1000, 200, 200)));
        EXPECT_TRUE(untouched.isNull());
    }
}

TEST(JpegDecoder, ScaledDecodeHasTheSizeAndColoursOfTheFullDecode)
{
    const std::vector<uchar> jpeg = sceneJpeg();
    JpegDecoder decoder;
    QImage whole;
    QString why;
    ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), whole, &why)) << qPrintable(why);
    for (int denominator : {2, 4, 8}) {
        SCOPED_TRACE(denominator);
        QImage scaled;
        ASSERT_TRUE(decoder.decodeScaled(jpeg.data(), jpeg.size(), denominator, scaled, &why)) << qPrintable(why);
        EXPECT_EQ(scaled.size(), QSize((kWidth + denominator - 1) / denominator, (kHeight + denominator - 1) / denominator));
        for (const Patch &p : scene()) {
            const QRect inner = p.rect.adjusted(16, 16, -16, -16);
            // The inset corners and sizes are multiples of 8 (80 / 8 = 10, 288 / 8 = 36), so both
            // rectangles cover the same part of the scene. Moving a patch off that grid would
            // break this.
            const QRect small(inner.topLeft() / denominator, inner.size() / denominator);
            const Mean full = meanColour(whole, inner), part = meanColour(scaled, small);
            EXPECT_NEAR(part.r, full.r, 2.0);
            EXPECT_NEAR(part.g, full.g, 2.0);
            EXPECT_NEAR(part.b, full.b, 2.0);
        }
    }
    // A result slightly below the target is accepted: 1920 / 4 = 480 serves 495. For 1280 the
    // choice is 2, as 4 would give 320. A target larger than the image gives 1, the full decode.
    EXPECT_EQ(JpegDecoder::scaleFor(QSize(1920, 1080), QSize(495, 278)), 4);
    EXPECT_EQ(JpegDecoder::scaleFor(QSize(1920, 1080), QSize(1920, 1080)), 1);
    EXPECT_EQ(JpegDecoder::scaleFor(QSize(1280, 720), QSize(495, 278)), 2);
    EXPECT_EQ(JpegDecoder::scaleFor(QSize(1920, 1080), QSize(240, 135)), 8);
    EXPECT_EQ(JpegDecoder::scaleFor(QSize(640, 480), QSize(800, 600)), 1);
}
