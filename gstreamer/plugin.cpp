// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in file GStreamer loads: it holds one element, framefx.
#include <gst/gst.h>

#include "gstreamer/framefx_filter.h"

namespace {

gboolean RegisterElements(GstPlugin* plugin)
{
    return gst_element_register(plugin, "framefx", GST_RANK_NONE, GST_TYPE_FRAMEFX);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, framefx,
                  "Tone and numbered video effects on raw frames, in place", RegisterElements,
                  FRAMEFX_PLUGIN_VERSION, "LGPL", "framefx", "https://framefx.example/")
