#include "simcam/LampFrame.h"

#include "simcam/StackLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace simcam {

namespace {

struct Rgb
{
    guint8 r, g, b;
};

constexpr Rgb Face{40, 40, 40};
constexpr Rgb GreenOn{20, 230, 20};
constexpr Rgb RedOn{230, 20, 20};
// Dim enough that no channel leads by more than 30 after any conversion, so an
// unlit lamp never counts as coloured.
constexpr Rgb GreenOff{35, 55, 35};
constexpr Rgb RedOff{55, 35, 35};
// The stack light's housing behind its lamps, and its other colours.
constexpr Rgb Housing{58, 58, 60};
constexpr Rgb AmberOn{250, 190, 0};
constexpr Rgb BlueOn{20, 70, 240};
constexpr Rgb WhiteOn{235, 235, 230};
constexpr Rgb AmberOff{80, 70, 45};
constexpr Rgb BlueOff{35, 40, 60};
constexpr Rgb WhiteOff{110, 110, 112};
// Any lamp behind a clear lens when it is off: silver grey, no colour at all.
constexpr Rgb ClearOff{140, 140, 140};

// How a lit lamp looks to a camera exposed for the room: the middle clipped
// to near white, the colour coming back in a pale ring and full in the halo
// out to the rim. A plain lamp is one colour throughout.
struct Look
{
    Rgb centre; // within 0.4 of the way to the rim
    Rgb ring;   // 0.4 to 0.6 of the way
    Rgb halo;   // the rest

    static constexpr Look plain(Rgb c) { return Look{c, c, c}; }
};

constexpr Rgb Clipped{250, 250, 245};
constexpr Look RedGlare{Clipped, {255, 170, 150}, {255, 90, 40}};
constexpr Look AmberGlare{Clipped, {255, 235, 170}, {255, 165, 30}};
constexpr Look GreenGlare{{245, 255, 245}, {170, 255, 180}, {60, 230, 80}};
constexpr Look BlueGlare{{240, 248, 255}, {140, 190, 255}, {30, 90, 255}};
constexpr Look WhiteGlare{{255, 255, 255}, {240, 240, 235}, {215, 220, 230}};

Look lookOf(bool lit, const Lamps &lamps, Rgb on, const Look &glare, Rgb off)
{
    if (!lit)
        return Look::plain(lamps.clearLenses ? ClearOff : off);
    const bool overexposed = lamps.overexposed;
    return overexposed ? glare : Look::plain(on);
}

struct Mode
{
    const char *media;
    const char *format; // null for JPEG
    int width;
    int height;
    int fps = 30;
    int parN = 1; // 0: the mode states no pixel-aspect-ratio, as many UVC webcams
    int parD = 1;
    bool interlaced = false;
};

// 322 makes 24-bit rows 966 bytes long, so readers must honour row padding.
// The later modes are shaped like real hardware: 1080p only as MJPEG, a
// webcam mode without an aspect ratio, and an analog capture stick's
// interlaced PAL frames with their non-square pixels.
constexpr Mode Modes[] = {
    {"video/x-raw", "YUY2", 640, 480},
    {"video/x-raw", "YUY2", 322, 240},
    {"video/x-raw", "YUY2", 1920, 1080},
    {"video/x-raw", "NV12", 640, 480},
    {"image/jpeg", nullptr, 1280, 720},
    {"image/jpeg", nullptr, 1920, 1080},
    {"video/x-raw", "YUY2", 800, 600, 30, 0, 0},
    {"video/x-raw", "YUY2", 720, 576, 25, 12, 11, true},
};

using gsthandles::ConverterPtr;
using gsthandles::MappedFrame;

GstVideoColorimetry bt601(GstVideoColorRange range)
{
    GstVideoColorimetry colorimetry{};
    colorimetry.range = range;
    colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    colorimetry.transfer = GST_VIDEO_TRANSFER_BT601;
    colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
    return colorimetry;
}

void put(guint8 *px, Rgb colour)
{
    px[0] = colour.r;
    px[1] = colour.g;
    px[2] = colour.b;
}

void fillRow(guint8 *row, int from, int to, Rgb colour)
{
    for (int x = from; x < to; ++x)
        put(row + 3 * x, colour);
}

void fillRect(guint8 *rgb, int stride, int width, int height, int left, int top, int right, int bottom, Rgb colour)
{
    for (int y = std::max(0, top); y < std::min(height, bottom); ++y)
        fillRow(rgb + std::ptrdiff_t(y) * stride, std::max(0, left), std::min(width, right), colour);
}

// The whole scene moved by (dx, dy) pixels, as a camera knocked aside sees
// it. What comes into view is the panel's bare face, which is what lies
// around the lamps: black bars would look like a covered lens instead.
void shiftScene(guint8 *rgb, int stride, int width, int height, int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    const int from = std::clamp(dx, 0, width), to = std::clamp(width + dx, 0, width);
    auto moveRow = [&](int y) {
        guint8 *row = rgb + std::ptrdiff_t(y) * stride;
        const int source = y - dy;
        if (source < 0 || source >= height || from >= to) {
            fillRow(row, 0, width, Face);
            return;
        }
        std::memmove(row + 3 * from, rgb + std::ptrdiff_t(source) * stride + 3 * (from - dx),
                     std::size_t(3 * (to - from)));
        fillRow(row, 0, from, Face);
        fillRow(row, to, width, Face);
    };
    // Rows are moved in the order that reads every source row before it is
    // overwritten.
    if (dy > 0)
        for (int y = height - 1; y >= 0; --y)
            moveRow(y);
    else
        for (int y = 0; y < height; ++y)
            moveRow(y);
}

// Every channel of every pixel through the same curve (0..255 to 0..255).
template<class Curve>
void mapLevels(guint8 *rgb, int stride, int width, int height, Curve curve)
{
    guint8 table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = guint8(std::clamp(curve(v), 0, 255));
    for (int y = 0; y < height; ++y) {
        guint8 *row = rgb + std::ptrdiff_t(y) * stride;
        for (int i = 0; i < 3 * width; ++i)
            row[i] = table[row[i]];
    }
}

// Each pixel grey at its own luma (BT.601), as a camera's night mode sends it.
void dropColour(guint8 *rgb, int stride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        guint8 *px = rgb + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x, px += 3) {
            const auto luma = guint8((77 * px[0] + 150 * px[1] + 29 * px[2] + 128) >> 8);
            px[0] = px[1] = px[2] = luma;
        }
    }
}

// Sensor noise in the brightness alone, the same amount added to the three
// channels of a pixel: a pixel's colour (how far one channel leads the
// others, which is what lamp counting reads) stays as it is, and a grey
// picture stays grey. Each pixel's amount is the sum of four random 2-bit
// numbers less 6: -6..6 with a standard deviation of 2.2 grey levels. The
// pattern is fixed per variant, so a variant made again is the same picture.
void addNoise(guint8 *rgb, int stride, int width, int height, int variant)
{
    static const auto amounts = [] {
        std::array<int, 256> table{};
        for (int bits = 0; bits < 256; ++bits)
            table[std::size_t(bits)] = (bits & 3) + (bits >> 2 & 3) + (bits >> 4 & 3) + (bits >> 6 & 3) - 6;
        return table;
    }();
    std::uint64_t state = 0x9E3779B97F4A7C15ull * std::uint64_t(variant + 1);
    std::uint64_t random = 0;
    int left = 0; // bytes of `random` not used yet
    for (int y = 0; y < height; ++y) {
        guint8 *px = rgb + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x, px += 3) {
            if (left == 0) {
                // xorshift64*: cheap, and plenty random for noise.
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                random = state * 0x2545F4914F6CDD1Dull;
                left = 8;
            }
            const int amount = amounts[random & 0xff];
            random >>= 8;
            --left;
            for (int c = 0; c < 3; ++c)
                px[c] = guint8(std::clamp(px[c] + amount, 0, 255));
        }
    }
}

// The lamp as an ellipse with semi-axes rx and ry around (cx, cy); with
// rx == ry it is the disc of pixels within the radius.
void fillLamp(guint8 *rgb, int stride, int width, int height, int cx, int cy, int rx, int ry, const Look &look)
{
    using Wide = std::int64_t;
    const Wide rx2 = Wide(rx) * rx, ry2 = Wide(ry) * ry, rim = rx2 * ry2;
    for (int y = std::max(0, cy - ry); y <= std::min(height - 1, cy + ry); ++y) {
        guint8 *row = rgb + std::ptrdiff_t(y) * stride;
        const Wide dy = y - cy;
        for (int x = std::max(0, cx - rx); x <= std::min(width - 1, cx + rx); ++x) {
            const Wide dx = x - cx;
            const Wide d = dx * dx * ry2 + dy * dy * rx2;
            if (d > rim)
                continue;
            // Zones by the squared share of the way to the rim: 0.4² and 0.6².
            put(row + 3 * x, 100 * d < 16 * rim ? look.centre : 100 * d < 36 * rim ? look.ring : look.halo);
        }
    }
}

void drawTwoLamps(guint8 *rgb, int stride, int width, int height, const Lamps &lamps)
{
    const int radius = int(std::lround(height / 8.0));
    const int cy = height / 2;
    fillLamp(rgb, stride, width, height, int(std::lround(width * 0.3)), cy, radius, radius,
             lookOf(lamps.green, lamps, GreenOn, GreenGlare, GreenOff));
    fillLamp(rgb, stride, width, height, int(std::lround(width * 0.7)), cy, radius, radius,
             lookOf(lamps.red, lamps, RedOn, RedGlare, RedOff));
}

// A stack light standing in the middle of the picture: its housing, then
// each lamp filling the ellipse inscribed in its region.
void drawStack(guint8 *rgb, int stride, int width, int height, const Lamps &lamps)
{
    auto px = [](double fraction, int size) { return int(std::lround(fraction * size)); };
    const FrameFraction top = stackLampRegion(0), bottom = stackLampRegion(StackLampCount - 1);
    fillRect(rgb, stride, width, height, px(top.x - 0.01, width), px(top.y - 0.02, height),
             px(top.x + top.width + 0.01, width), px(bottom.y + bottom.height + 0.02, height), Housing);
    const Look looks[StackLampCount] = {
        lookOf(lamps.red, lamps, RedOn, RedGlare, RedOff),
        lookOf(lamps.amber, lamps, AmberOn, AmberGlare, AmberOff),
        lookOf(lamps.green, lamps, GreenOn, GreenGlare, GreenOff),
        lookOf(lamps.blue, lamps, BlueOn, BlueGlare, BlueOff),
        lookOf(lamps.white, lamps, WhiteOn, WhiteGlare, WhiteOff),
    };
    for (int i = 0; i < StackLampCount; ++i) {
        const FrameFraction r = stackLampRegion(i);
        fillLamp(rgb, stride, width, height, px(r.x + r.width / 2, width), px(r.y + r.height / 2, height),
                 px(r.width / 2, width), px(r.height / 2, height), looks[i]);
    }
}

// The panel in packed RGB with the camera's size and rate.
BufferPtr renderRgb(const FrameFormat &format, Lamps lamps, GstVideoInfo *rgbInfo, std::string *error)
{
    gst_video_info_set_format(rgbInfo, GST_VIDEO_FORMAT_RGB, guint(format.width()), guint(format.height()));
    GST_VIDEO_INFO_FPS_N(rgbInfo) = GST_VIDEO_INFO_FPS_N(&format.raw);
    GST_VIDEO_INFO_FPS_D(rgbInfo) = GST_VIDEO_INFO_FPS_D(&format.raw);
    BufferPtr rgb{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(rgbInfo), nullptr)};
    MappedFrame frame(rgbInfo, rgb.get(), GST_MAP_WRITE);
    if (!rgb || !frame) {
        *error = "cannot allocate the picture";
        return nullptr;
    }
    drawPanel(static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 0)),
              GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0), format.width(), format.height(), lamps);
    return rgb;
}

} // namespace

CapsPtr cameraCaps()
{
    CapsPtr caps{gst_caps_new_empty()};
    for (const Mode &mode : Modes) {
        GstStructure *s = gst_structure_new(mode.media, "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT,
                                            mode.height, "framerate", GST_TYPE_FRACTION, mode.fps, 1, nullptr);
        if (mode.parN > 0)
            gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION, mode.parN, mode.parD, nullptr);
        if (mode.format)
            gst_structure_set(s, "format", G_TYPE_STRING, mode.format, nullptr);
        if (mode.interlaced)
            gst_structure_set(s, "interlace-mode", G_TYPE_STRING, "interleaved", nullptr);
        gst_caps_append_structure(caps.get(), s);
    }
    return caps;
}

bool frameFormatFromCaps(const GstCaps *caps, FrameFormat *format)
{
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (!s)
        return false;
    if (gst_structure_has_name(s, "image/jpeg")) {
        int width = 0, height = 0, fpsN = 0, fpsD = 1;
        if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)
            || !gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD) || width <= 0 || height <= 0)
            return false;
        format->jpeg = true;
        gst_video_info_set_format(&format->raw, GST_VIDEO_FORMAT_RGB, guint(width), guint(height));
        GST_VIDEO_INFO_FPS_N(&format->raw) = fpsN;
        GST_VIDEO_INFO_FPS_D(&format->raw) = fpsD;
        return true;
    }
    format->jpeg = false;
    if (!gst_video_info_from_caps(&format->raw, caps))
        return false;
    // A mode that states no colorimetry is sent as USB cameras send it,
    // BT.601 studio range at every size (GStreamer's guess would say BT.709
    // for HD).
    if (!gst_structure_has_field(s, "colorimetry"))
        format->raw.colorimetry = bt601(GST_VIDEO_COLOR_RANGE_16_235);
    return true;
}

void drawPanel(guint8 *rgb, int stride, int width, int height, Lamps lamps)
{
    for (int y = 0; y < height; ++y)
        fillRow(rgb + std::ptrdiff_t(y) * stride, 0, width, Face);
    if (lamps.layout == Layout::Stack)
        drawStack(rgb, stride, width, height, lamps);
    else
        drawTwoLamps(rgb, stride, width, height, lamps);
    if (lamps.walker >= 0) {
        // A red jacket in the lower part of the picture, clear of both lamps,
        // entering at the left edge and leaving at the right.
        const int jacketWidth = std::max(1, int(std::lround(width * 0.08)));
        const int left = -jacketWidth + (width + jacketWidth) * lamps.walker / WalkerPositions;
        const int top = int(std::lround(height * 0.70));
        const int bottom = int(std::lround(height * 0.95));
        fillRect(rgb, stride, width, height, left, top, left + jacketWidth, bottom, RedOn);
    }
    if (lamps.marker >= 0) {
        // A small bright square crossing low in the picture from left to
        // right, over whatever stands there.
        const int side = std::max(1, int(std::lround(width * 0.05)));
        const int left = -side + (width + side) * lamps.marker / MarkerPositions;
        const int top = int(std::lround(height * 0.80));
        const Rgb colour{guint8(lamps.markerColour >> 16 & 0xff), guint8(lamps.markerColour >> 8 & 0xff),
                         guint8(lamps.markerColour & 0xff)};
        fillRect(rgb, stride, width, height, left, top, left + side, top + side, colour);
    }
    shiftScene(rgb, stride, width, height, int(std::lround(lamps.shiftX * width)),
               int(std::lround(lamps.shiftY * height)));
    if (lamps.washedOut)
        mapLevels(rgb, stride, width, height, [](int v) { return 240 + v * 15 / 255; });
    if (lamps.covered)
        mapLevels(rgb, stride, width, height, [](int v) { return 3 + v / 40; });
    if (lamps.colourless)
        dropColour(rgb, stride, width, height);
    if (lamps.noise >= 0)
        addNoise(rgb, stride, width, height, lamps.noise);
}

BufferPtr renderFrame(const FrameFormat &negotiated, Lamps lamps, std::string *error)
{
    FrameFormat format = negotiated;
    if (format.jpeg && lamps.oversizedJpeg) {
        const GstVideoInfo stated = negotiated.raw;
        gst_video_info_set_format(&format.raw, GST_VIDEO_FORMAT_RGB, guint(negotiated.width() * 2),
                                  guint(negotiated.height() * 2));
        GST_VIDEO_INFO_FPS_N(&format.raw) = GST_VIDEO_INFO_FPS_N(&stated);
        GST_VIDEO_INFO_FPS_D(&format.raw) = GST_VIDEO_INFO_FPS_D(&stated);
    }
    GstVideoInfo rgbInfo;
    BufferPtr rgb = renderRgb(format, lamps, &rgbInfo, error);
    if (!rgb)
        return nullptr;

    if (format.jpeg) {
        // Encoding happens only when the picture changes, so a short-lived
        // helper pipeline around GStreamer's own encoder is cheap enough. The
        // picture is encoded from 4:2:2 YUV, as UVC cameras do, in full-range
        // BT.601 as JFIF says: the encoder takes the YUV as it is given.
        GstVideoInfo yuvInfo;
        gst_video_info_set_format(&yuvInfo, GST_VIDEO_FORMAT_Y42B, guint(format.width()), guint(format.height()));
        yuvInfo.colorimetry = bt601(GST_VIDEO_COLOR_RANGE_0_255);
        GST_VIDEO_INFO_FPS_N(&yuvInfo) = GST_VIDEO_INFO_FPS_N(&rgbInfo);
        GST_VIDEO_INFO_FPS_D(&yuvInfo) = GST_VIDEO_INFO_FPS_D(&rgbInfo);
        BufferPtr yuv{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&yuvInfo), nullptr)};
        {
            MappedFrame in(&rgbInfo, rgb.get(), GST_MAP_READ);
            MappedFrame out(&yuvInfo, yuv.get(), GST_MAP_WRITE);
            ConverterPtr toYuv{gst_video_converter_new(&rgbInfo, &yuvInfo, nullptr)};
            if (!in || !out || !toYuv) {
                *error = "cannot convert the picture to YUV for the JPEG encoder";
                return nullptr;
            }
            gst_video_converter_frame(toYuv.get(), in.get(), out.get());
        }
        CapsPtr yuvCaps{gst_video_info_to_caps(&yuvInfo)};
        SamplePtr sample{gst_sample_new(yuv.get(), yuvCaps.get(), nullptr, nullptr)};
        CapsPtr jpegCaps{gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, format.width(), "height", G_TYPE_INT,
                                             format.height(), nullptr)};
        GError *rawError = nullptr;
        SamplePtr jpeg{gst_video_convert_sample(sample.get(), jpegCaps.get(), 5 * GST_SECOND, &rawError)};
        ErrorPtr convertError{rawError};
        if (!jpeg) {
            *error = std::string("cannot encode the picture as JPEG: ")
                     + (convertError ? convertError->message : "no encoder answered");
            return nullptr;
        }
        GstBuffer *encoded = gst_sample_get_buffer(jpeg.get());
        if (!encoded) {
            *error = "the JPEG encoder produced no data";
            return nullptr;
        }
        return BufferPtr{gst_buffer_ref(encoded)};
    }

    // An interlaced frame holds both fields woven, laid out as a progressive
    // one: the still picture is drawn whole.
    GstVideoInfo layout = format.raw;
    GST_VIDEO_INFO_INTERLACE_MODE(&layout) = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    BufferPtr out{gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&layout), nullptr)};
    MappedFrame in(&rgbInfo, rgb.get(), GST_MAP_READ);
    MappedFrame target(&layout, out.get(), GST_MAP_WRITE);
    ConverterPtr converter{gst_video_converter_new(&rgbInfo, &layout, nullptr)};
    if (!in || !target || !converter) {
        *error = "cannot convert the picture to the camera's format";
        return nullptr;
    }
    gst_video_converter_frame(converter.get(), in.get(), target.get());
    return out;
}

} // namespace simcam
