// SPDX-License-Identifier: LGPL-2.1-or-later
// The framefx element: a video filter that changes raw frames in place
// through an instance of the library's typed API.
#ifndef FRAMEFX_GSTREAMER_FRAMEFX_FILTER_H
#define FRAMEFX_GSTREAMER_FRAMEFX_FILTER_H

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_FRAMEFX (gst_framefx_get_type())
G_DECLARE_FINAL_TYPE(GstFramefx, gst_framefx, GST, FRAMEFX, GstVideoFilter)

G_END_DECLS

#endif
