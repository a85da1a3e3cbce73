#pragma once

#include "gsthandles/GstHandles.h"
#include "simcam/Panel.h"

#include <gst/video/video.h>

#include <string>

namespace simcam {

using gsthandles::BufferPtr;
using gsthandles::CapsPtr;
using gsthandles::ErrorPtr;
using gsthandles::SamplePtr;
using gsthandles::StructurePtr;

// The modes every simulated camera offers, in the order a real driver would
// list them: one fixed structure per mode.
CapsPtr cameraCaps();

// One negotiated mode of the camera.
struct FrameFormat
{
    bool jpeg = false;
    GstVideoInfo raw{}; // the negotiated raw layout; for JPEG the size and rate only
    int width() const { return GST_VIDEO_INFO_WIDTH(&raw); }
    int height() const { return GST_VIDEO_INFO_HEIGHT(&raw); }
};

bool frameFormatFromCaps(const GstCaps *caps, FrameFormat *format);

// Paints the scene into packed RGB rows, then what befalls the camera: moved,
// washed out, covered, colourless, and its sensor noise.
void drawPanel(guint8 *rgb, int stride, int width, int height, Lamps lamps);

// The picture as the camera hands it over: raw in the negotiated layout or a
// JPEG image. Null on failure, with the reason in *error.
BufferPtr renderFrame(const FrameFormat &format, Lamps lamps, std::string *error);

} // namespace simcam
