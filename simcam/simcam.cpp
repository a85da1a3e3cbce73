// stub
#define PACKAGE "lampwatch"
#include <gst/gst.h>

static gboolean plugin_init(GstPlugin *) { return TRUE; }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, simcam, "Simulated lamp-panel camera",
                  plugin_init, "0.1", "LGPL", "lampwatch", "lampwatch")
