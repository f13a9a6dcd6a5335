// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in file GStreamer loads: it holds one element, framefx.
#include <gst/gst.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gstreamer/framefx_filter.h"

extern "C" {
#include <libavutil/log.h>
}

GST_DEBUG_CATEGORY_STATIC(libavutil_log);
#define GST_CAT_DEFAULT libavutil_log

namespace {

// libswscale reports some conversions it makes for the library through
// libavutil's log, which writes to standard error unless a program routes
// it. GStreamer's own libav plug-in routes it into the debug log at load
// time, and so does this one: both only ever send it there.
void LogLibavutilMessage(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    const GstDebugLevel debugLevel = level <= AV_LOG_ERROR     ? GST_LEVEL_ERROR
                                     : level <= AV_LOG_WARNING ? GST_LEVEL_WARNING
                                     : level <= AV_LOG_INFO    ? GST_LEVEL_INFO
                                     : level <= AV_LOG_VERBOSE ? GST_LEVEL_DEBUG
                                                               : GST_LEVEL_LOG;
    if (debugLevel > gst_debug_category_get_threshold(libavutil_log))
        return;
    char message[1024];
    vsnprintf(message, sizeof message, format, arguments);
    message[strcspn(message, "\n")] = '\0';
    const AVClass* avClass = context ? *static_cast<AVClass**>(context) : nullptr;
    const char* source =
        avClass && avClass->item_name ? avClass->item_name(context) : "libavutil";
    GST_CAT_LEVEL_LOG(libavutil_log, debugLevel, nullptr, "[%s @ %p] %s", source, context,
                      message);
}

gboolean RegisterElements(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(libavutil_log, "framefx-libav", 0,
                            "libavutil's messages about the framefx element's conversions");
    av_log_set_callback(LogLibavutilMessage);
    return gst_element_register(plugin, "framefx", GST_RANK_NONE, GST_TYPE_FRAMEFX);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, framefx,
                  "Tone and numbered video effects on raw frames, in place", RegisterElements,
                  FRAMEFX_PLUGIN_VERSION, "LGPL", "framefx", "https://framefx.example/")
