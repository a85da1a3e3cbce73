/*
 * Declares the camera element's type getter and its registration with a plugin.
 */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

GType simcam_src_get_type(void);

G_END_DECLS

namespace simcam {
bool registerSimcamSrc(GstPlugin *plugin);
}
