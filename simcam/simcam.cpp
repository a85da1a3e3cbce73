// A stand-in for a USB camera pointed at a machine's indicator lamps, for
// machines without one: the tests, and a newcomer's first run.
#define PACKAGE "lampwatch"
#include "simcam/Panel.h"
#include "simcam/SimcamDeviceProvider.h"
#include "simcam/SimcamSrc.h"

#include "gsthandles/GstHandles.h"

#include <gst/gst.h>

#include <memory>

namespace {
struct StrvFree
{
    void operator()(gchar **v) const noexcept { g_strfreev(v); }
};
using Strv = std::unique_ptr<gchar *, StrvFree>;
} // namespace

static gboolean plugin_init(GstPlugin *plugin)
{
    // SIMCAM_DEMO=1 (the README's run command) starts every camera's demo
    // schedule when the plugin loads, so a newcomer sees an alarm come.
    if (g_strcmp0(g_getenv("SIMCAM_DEMO"), "1") == 0) {
        for (int camera = 0; camera < simcam::cameraCount(); ++camera)
            simcam::setDemo(simcam::panel(camera), true);
        simcam::notifyPanelChanged();
    }
    if (!simcam::registerSimcamSrc(plugin) || !simcam::registerSimcamDeviceProvider(plugin))
        return FALSE;
    // SIMCAM_SET="layout=stack;blink-amber=600" sets those properties on every
    // camera when the plugin loads, so that a test can show a program it
    // starts any scene (its cameras live in that program's process).
    if (const char *set = g_getenv("SIMCAM_SET")) {
        const Strv pairs{g_strsplit(set, ";", -1)};
        for (int camera = 0; camera < simcam::cameraCount(); ++camera) {
            const auto element = gsthandles::sink(GST_ELEMENT(g_object_new(simcam_src_get_type(), nullptr)));
            g_object_set(element.get(), "device", camera, nullptr);
            for (char **pair = pairs.get(); *pair; ++pair) {
                const Strv kv{g_strsplit(*pair, "=", 2)};
                if (kv.get()[0] && kv.get()[1])
                    gst_util_set_object_arg(G_OBJECT(element.get()), g_strstrip(kv.get()[0]), g_strstrip(kv.get()[1]));
            }
        }
        simcam::notifyPanelChanged();
    }
    return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, simcam, "Simulated lamp-panel camera", plugin_init, "0.1",
                  "LGPL", "lampwatch", "lampwatch")
