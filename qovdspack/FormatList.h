#pragma once

// A device's capabilities turned into the format list the user picks from.
// Internal to qovdspack (and its tests): GStreamer types show here.

#include "gsthandles/GstHandles.h"

#include <QString>

#include <functional>
#include <vector>

namespace qovdspack {

enum class Encoding { Raw, Jpeg, Other };

struct FormatEntry
{
    QString description; // "YUY2 640 x 480, 30 fps", "MJPEG 1920 x 1080, 29.97 fps"
    gsthandles::CapsPtr caps; // one fixed structure, put as it is into the source's capsfilter
    Encoding encoding = Encoding::Raw;
    int width = 0;
    int height = 0;
    int fpsN = 0; // 0/1 when the device states no rate
    int fpsD = 1;
    bool interlaced = false;
};

// Whether an installed decoder can play a compressed structure (H.264, ...).
using DecoderCheck = std::function<bool(const GstStructure *)>;

// One entry per distinct encoding and size, in the device's order, at the
// highest rate the device offers for it. Lists only what the pipeline can
// play: raw formats it can convert, MJPEG, and other encodings for which
// canDecode says yes. Pure: depends on nothing but its arguments.
std::vector<FormatEntry> listFormats(const GstCaps *deviceCaps, const DecoderCheck &canDecode);

// The check listFormats gets in the program: a decoder element in this
// process's registry accepts the structure.
bool installedDecoderPlays(const GstStructure *structure);

// A readable rate: "30", "29.97", "7.5".
QString rateText(int num, int den);

} // namespace qovdspack
