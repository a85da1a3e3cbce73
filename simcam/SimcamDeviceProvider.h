/*
 * Declares the function that registers the simulated cameras' device provider with a plugin.
 */
#pragma once

#include <gst/gst.h>

namespace simcam {
bool registerSimcamDeviceProvider(GstPlugin *plugin);
}
