// A stand-in for a USB camera pointed at a machine's indicator lamps, for
// machines without one: the tests, and a newcomer's first run.
#define PACKAGE "lampwatch"
#include "SimcamDeviceProvider.h"
#include "SimcamSrc.h"

#include <gst/gst.h>

static gboolean plugin_init(GstPlugin *plugin)
{
    return simcam::registerSimcamSrc(plugin) && simcam::registerSimcamDeviceProvider(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, simcam, "Simulated lamp-panel camera", plugin_init, "0.1",
                  "LGPL", "lampwatch", "lampwatch")
