// A stand-in for a USB camera pointed at a machine's indicator lamps, for
// machines without one: the tests, and a newcomer's first run.
#define PACKAGE "lampwatch"
#include "simcam/Panel.h"
#include "simcam/SimcamDeviceProvider.h"
#include "simcam/SimcamSrc.h"

#include <gst/gst.h>

static gboolean plugin_init(GstPlugin *plugin)
{
    // SIMCAM_DEMO=1 (the README's run command) starts every camera's demo
    // schedule when the plugin loads, so a newcomer sees an alarm come.
    if (g_strcmp0(g_getenv("SIMCAM_DEMO"), "1") == 0) {
        for (int camera = 0; camera < simcam::cameraCount(); ++camera)
            simcam::setDemo(simcam::panel(camera), true);
        simcam::notifyPanelChanged();
    }
    return simcam::registerSimcamSrc(plugin) && simcam::registerSimcamDeviceProvider(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, simcam, "Simulated lamp-panel camera", plugin_init, "0.1",
                  "LGPL", "lampwatch", "lampwatch")
