/*
 * Turns the capabilities a device states, with their lists and ranges, into concrete formats that
 * can be shown and opened. listFormats() works in two passes. The first walks the structures,
 * drops what cannot be played, crosses pixel formats with the sizes from expandSizes() and merges
 * repeats. The second writes the settled size, rate and pixel shape into each structure and wraps
 * it in caps of its own. The helpers keep no state between calls, and installedDecoderPlays() is a
 * ready-made check to pass in for compressed formats.
 */
#include "qovdspack/FormatList.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace gsthandles;

namespace qovdspack {

namespace {

struct Size
{
    int width;
    int height;
};

struct Rate
{
    int num = 0;
    int den = 1;
    double value() const { return den ? double(num) / den : 0.0; }
};

// Drivers state "any rate" as a range up to G_MAXINT/1 (or 2147483647/1001);
// no camera runs anywhere near this fast.
constexpr double kOpenEndedFps = 1000.0;
// What an open rate range is listed at when it admits it: the rate most
// cameras and monitors run at.
constexpr Rate kUsualRate{30, 1};

// Lets callers treat a missing field, a single value and a list alike: they give no, one or
// several pointers. The pointers are borrowed from value and last only as long as the structure
// holding it.
std::vector<const GValue *> listValues(const GValue *value)
{
    std::vector<const GValue *> values;
    if (!value)
        return values;
    if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            values.push_back(gst_value_list_get_value(value, i));
    } else {
        values.push_back(value);
    }
    return values;
}

// A range admits only values its step reaches: in 16 to 1920 by 16, 640 fits (624 is 39 steps),
// while 1080 does not (1064 leaves 8).
bool inIntRange(const GValue *value, int x)
{
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value) == x;
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int step = std::max(1, gst_value_get_int_range_step(value));
        return x >= gst_value_get_int_range_min(value) && x <= gst_value_get_int_range_max(value)
               && (x - gst_value_get_int_range_min(value)) % step == 0;
    }
    return false;
}

// Any other type gives 0, which expandSizes() rejects through its check for sizes above zero.
int largestInt(const GValue *value)
{
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value);
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        // The largest value the step reaches, not merely the stated maximum.
        const int lo = gst_value_get_int_range_min(value);
        const int step = std::max(1, gst_value_get_int_range_step(value));
        return lo + (gst_value_get_int_range_max(value) - lo) / step * step;
    }
    return 0;
}

// Exact sizes are taken as the device lists them; a size range becomes the
// common sizes it admits plus its largest.
std::vector<Size> expandSizes(const GValue *widthValue, const GValue *heightValue)
{
    std::vector<Size> sizes;
    if (!widthValue || !heightValue)
        return sizes;
    const auto widths = listValues(widthValue);
    const auto heights = listValues(heightValue);
    auto isInt = [](const GValue *v) { return G_VALUE_HOLDS_INT(v); };
    // A single range on either side sends the whole structure down the common-size path below.
    // With plain integers every width pairs with every height, so two of each give four sizes.
    if (std::all_of(widths.begin(), widths.end(), isInt) && std::all_of(heights.begin(), heights.end(), isInt)) {
        for (const GValue *w : widths)
            for (const GValue *h : heights)
                sizes.push_back({g_value_get_int(w), g_value_get_int(h)});
        return sizes;
    }
    // Example: widths 160 to 2592 and heights 120 to 1944, both by 1, admit all five common sizes,
    // and 2592 x 1944 is added after them. Were the maxima 1920 and 1080, the largest would
    // already be listed and nothing added.
    static constexpr Size kCommon[] = {{320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
    for (const Size common : kCommon) {
        const bool fits = std::any_of(widths.begin(), widths.end(), [&](auto w) { return inIntRange(w, common.width); })
                          && std::any_of(heights.begin(), heights.end(),
                                         [&](auto h) { return inIntRange(h, common.height); });
        if (fits)
            sizes.push_back(common);
    }
    // The largest width and the largest height are found separately, as the structure admits any
    // pairing of its values.
    int w = 0, h = 0;
    for (const GValue *v : widths)
        w = std::max(w, largestInt(v));
    for (const GValue *v : heights)
        h = std::max(h, largestInt(v));
    const bool listed = std::any_of(sizes.begin(), sizes.end(), [&](Size s) { return s.width == w && s.height == h; });
    if (w > 0 && h > 0 && !listed)
        sizes.push_back({w, h});
    return sizes;
}

Rate fractionOf(const GValue *v)
{
    return {gst_value_get_fraction_numerator(v), gst_value_get_fraction_denominator(v)};
}

// The highest rate the value offers, as the device states it. An open-ended
// range is listed at a rate inside it: its lower end when that is above the
// usual rate, else the usual rate.
std::optional<Rate> highestRate(const GValue *value)
{
    std::optional<Rate> best;
    // Rates of zero or below are passed over, so a device stating only 0/1 ends with no rate at
    // all. Of equal rates the first stays.
    auto consider = [&](Rate r) {
        if (r.num > 0 && r.den > 0 && (!best || r.value() > best->value()))
            best = r;
    };
    for (const GValue *v : listValues(value)) {
        if (GST_VALUE_HOLDS_FRACTION(v)) {
            consider(fractionOf(v));
        } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
            const Rate lo = fractionOf(gst_value_get_fraction_range_min(v));
            const Rate hi = fractionOf(gst_value_get_fraction_range_max(v));
            // A range of 5/1 to 2147483647/1001 ends near 2145338 fps, so it counts as open and is
            // listed at 30. From 60/1 upwards without end it is listed at 60, because 30 would lie
            // outside it.
            if (hi.value() < kOpenEndedFps)
                consider(hi);
            else
                consider(lo.value() > kUsualRate.value() ? lo : kUsualRate);
        }
    }
    return best;
}

QString encodingLabel(const char *mediaType)
{
    const QString type = QString::fromUtf8(mediaType);
    if (type == u"image/jpeg")
        return QStringLiteral("MJPEG");
    // "video/x-h264" becomes "x-h264", then "h264", then "H264".
    QString label = type.section(u'/', 1);
    if (label.startsWith(u"x-"))
        label = label.mid(2);
    return label.toUpper();
}

// Only plain memory links into the converters: a structure that needs a
// special caps feature (format:Interlaced for one field per buffer, DMA
// buffers, ...) could not be linked, so it is not offered.
bool plainMemory(const GstCapsFeatures *features)
{
    return !features || gst_caps_features_is_any(features)
           || gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY);
}

// Fixes the pixel aspect ratio to square where the device leaves it open or
// unstated: left open, the preview's constraints reach the source, which then
// fixates an extreme ratio that the scaler refuses.
void stateSquarePixels(GstStructure *s)
{
    // A ratio the device has already fixed, such as 4/3, is kept.
    const GValue *par = gst_structure_get_value(s, "pixel-aspect-ratio");
    if (par && GST_VALUE_HOLDS_FRACTION(par))
        return;
    GValue square = G_VALUE_INIT;
    g_value_init(&square, GST_TYPE_FRACTION);
    gst_value_set_fraction(&square, 1, 1);
    // A range or list that leaves out 1/1 stays untouched, since forcing square pixels would ask
    // for something the device does not offer.
    if (!par || gst_value_can_intersect(par, &square))
        gst_structure_set_value(s, "pixel-aspect-ratio", &square);
    g_value_unset(&square);
}

// What makes two offers the same entry. The rate is left out, so offers that differ only in rate
// are merged.
struct Key
{
    QString label;
    int width;
    int height;
};

} // namespace

// 30000/1001 prints as "29.97" and 15/2 goes from "7.50" to "7.5". Stripping zeros stops at the
// decimal point, so a value rounded to "30.00" ends as "30", not "3". A zero denominator gives
// "0".
QString rateText(int num, int den)
{
    if (den > 0 && num % den == 0)
        return QString::number(num / den);
    QString text = QString::number(den ? double(num) / den : 0.0, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

std::vector<FormatEntry> listFormats(const GstCaps *deviceCaps, const DecoderCheck &canDecode)
{
    std::vector<FormatEntry> entries;
    // ANY caps hold no structure to read sizes from, so they give an empty list just as null and
    // empty caps do.
    if (!deviceCaps || gst_caps_is_any(deviceCaps) || gst_caps_is_empty(deviceCaps))
        return entries;

    // One entry in the making. features is borrowed from deviceCaps and is copied before it goes
    // into the entry's caps; structure is owned.
    struct Found
    {
        Key key;
        Encoding encoding;
        bool interlaced;
        std::optional<Rate> rate;
        StructurePtr structure; // the first structure offering this size, format fixed
        GstCapsFeatures *features;
    };
    std::vector<Found> found;

    for (guint i = 0; i < gst_caps_get_size(deviceCaps); ++i) {
        const GstStructure *structure = gst_caps_get_structure(deviceCaps, i);
        GstCapsFeatures *features = gst_caps_get_features(deviceCaps, i);
        if (!plainMemory(features))
            continue;
        const char *mediaType = gst_structure_get_name(structure);
        Encoding encoding = Encoding::Other;
        // Raw and JPEG are accepted without asking canDecode. Other video types need its yes, and
        // an empty canDecode rules them all out.
        if (g_strcmp0(mediaType, "video/x-raw") == 0)
            encoding = Encoding::Raw;
        else if (g_strcmp0(mediaType, "image/jpeg") == 0)
            encoding = Encoding::Jpeg;
        else if (!g_str_has_prefix(mediaType, "video/") || !canDecode || !canDecode(structure))
            continue;

        const char *interlaceMode = gst_structure_get_string(structure, "interlace-mode");
        if (g_strcmp0(interlaceMode, "alternate") == 0)
            continue;
        const bool interlaced = interlaceMode && g_strcmp0(interlaceMode, "progressive") != 0;

        // The single null stands for "no pixel format", so a compressed structure still passes
        // once through the loop below and takes its label from the media type. A raw structure
        // with no usable format leaves the list empty and adds nothing.
        std::vector<const GValue *> pixelFormats{nullptr};
        if (encoding == Encoding::Raw) {
            pixelFormats.clear();
            for (const GValue *v : listValues(gst_structure_get_value(structure, "format"))) {
                if (!G_VALUE_HOLDS_STRING(v))
                    continue;
                const GstVideoFormat format = gst_video_format_from_string(g_value_get_string(v));
                const GstVideoFormatInfo *info = gst_video_format_get_info(format);
                if (format != GST_VIDEO_FORMAT_UNKNOWN && format != GST_VIDEO_FORMAT_ENCODED && info
                    && !GST_VIDEO_FORMAT_INFO_IS_TILED(info))
                    pixelFormats.push_back(v);
            }
        }
        const auto sizes =
            expandSizes(gst_structure_get_value(structure, "width"), gst_structure_get_value(structure, "height"));
        // One rate for the whole structure, shared by each size it yields.
        const std::optional<Rate> rate = highestRate(gst_structure_get_value(structure, "framerate"));

        for (const GValue *pixelFormat : pixelFormats) {
            const QString label =
                pixelFormat ? QString::fromUtf8(g_value_get_string(pixelFormat)) : encodingLabel(mediaType);
            for (const Size size : sizes) {
                auto same = std::find_if(found.begin(), found.end(), [&](const Found &f) {
                    return f.key.label == label && f.key.width == size.width && f.key.height == size.height;
                });
                // 640 x 480 offered at 30 and later at 60 stays one entry in its first position,
                // now at 60. An offer without a rate never replaces a known one.
                if (same != found.end()) {
                    if (rate && (!same->rate || rate->value() > same->rate->value()))
                        same->rate = rate;
                    continue;
                }
                // The structure inside deviceCaps is const and can serve several entries, so each
                // gets its own copy, with a list of pixel formats narrowed to one.
                StructurePtr concrete{gst_structure_copy(structure)};
                if (pixelFormat)
                    gst_structure_set_value(concrete.get(), "format", pixelFormat);
                found.push_back({Key{label, size.width, size.height}, encoding, interlaced, rate, std::move(concrete),
                                 features});
            }
        }
    }

    // Texts and caps are written only now because a later structure may still raise the rate of an
    // earlier entry.
    for (Found &f : found) {
        FormatEntry entry;
        entry.encoding = f.encoding;
        entry.width = f.key.width;
        entry.height = f.key.height;
        entry.interlaced = f.interlaced;
        // Released because gst_caps_append_structure_full() below takes ownership of the
        // structure.
        GstStructure *s = f.structure.release();
        gst_structure_set(s, "width", G_TYPE_INT, entry.width, "height", G_TYPE_INT, entry.height, nullptr);
        entry.description = QStringLiteral("%1 %2 x %3").arg(f.key.label).arg(entry.width).arg(entry.height);
        if (f.rate) {
            entry.fpsN = f.rate->num;
            entry.fpsD = f.rate->den;
            gst_structure_set(s, "framerate", GST_TYPE_FRACTION, entry.fpsN, entry.fpsD, nullptr);
            entry.description += QStringLiteral(", %1 fps").arg(rateText(entry.fpsN, entry.fpsD));
        } else {
            // No usable rate was found; removing the field keeps a leftover such as 0/1 from
            // constraining the source.
            gst_structure_remove_field(s, "framerate");
        }
        if (entry.interlaced)
            entry.description += QCoreApplication::translate("FormatList", "（隔行）");
        stateSquarePixels(s);
        entry.caps.reset(gst_caps_new_empty());
        // The call takes ownership of the features as well, hence the copy: the originals belong
        // to deviceCaps.
        gst_caps_append_structure_full(entry.caps.get(), s, f.features ? gst_caps_features_copy(f.features) : nullptr);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool installedDecoderPlays(const GstStructure *structure)
{
    // The new caps own the structure they are given, so the caller's is copied.
    CapsPtr caps{gst_caps_new_full(gst_structure_copy(structure), nullptr)};
    GList *decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO,
                                                            GST_RANK_MARGINAL);
    // FALSE asks only that a decoder's sink caps overlap these, not that they cover them entirely.
    // Device structures often hold ranges a decoder accepts in part.
    GList *playing = gst_element_factory_list_filter(decoders, caps.get(), GST_PAD_SINK, FALSE);
    const bool plays = playing != nullptr;
    // The filter returns a list of its own with its own references, so both lists are freed.
    gst_plugin_feature_list_free(playing);
    gst_plugin_feature_list_free(decoders);
    return plays;
}

} // namespace qovdspack
