// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gstreamer/video_formats.h"

#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

struct FormatRow {
    // The key of the row: LibraryFormatOf searches by it, and MakeElementCaps announces its name.
    GstVideoFormat video;
    AVPixelFormat limitedRange;
    AVPixelFormat fullRange;  // the same code where libavutil has no full-range one
    bool swapsChroma;
};

// The formats people meet in pipelines that the library converts; I420 is
// its own working format.
const FormatRow kFormats[] = {
    {GST_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, false},
    {GST_VIDEO_FORMAT_YV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, true},
    {GST_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, false},
    {GST_VIDEO_FORMAT_NV21, AV_PIX_FMT_NV21, AV_PIX_FMT_NV21, false},
    {GST_VIDEO_FORMAT_Y42B, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, false},
    {GST_VIDEO_FORMAT_Y444, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P, false},
    {GST_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, false},
    {GST_VIDEO_FORMAT_UYVY, AV_PIX_FMT_UYVY422, AV_PIX_FMT_UYVY422, false},
    {GST_VIDEO_FORMAT_YVYU, AV_PIX_FMT_YVYU422, AV_PIX_FMT_YVYU422, false},
    {GST_VIDEO_FORMAT_GRAY8, AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, false},
    {GST_VIDEO_FORMAT_RGB, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, false},
    {GST_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, false},
    {GST_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA, false},
    {GST_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA, false},
    {GST_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB, AV_PIX_FMT_ARGB, false},
    {GST_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR, AV_PIX_FMT_ABGR, false},
    {GST_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0, AV_PIX_FMT_RGB0, false},
    {GST_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0, false},
};

}  // namespace

// Returns false and leaves *format untouched when the table has no row for the frame's format.
bool LibraryFormatOf(const GstVideoInfo& info, LibraryFormat* format)
{
    // RGB frames normally carry the 0-255 range too, so the YUV test comes with it. Full-range
    // I420 gives YUVJ420P, while full-range NV12 keeps its single code.
    const bool fullRange = GST_VIDEO_INFO_IS_YUV(&info) &&
                           info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    for (const FormatRow& row : kFormats) {
        if (row.video == GST_VIDEO_INFO_FORMAT(&info)) {
            *format = {fullRange ? row.fullRange : row.limitedRange, row.swapsChroma};
            return true;
        }
    }
    return false;
}

GstCaps* MakeElementCaps()
{
    GValue formats = G_VALUE_INIT;
    g_value_init(&formats, GST_TYPE_LIST);
    // The caps are built from the same table that LibraryFormatOf searches, so a format offered
    // here also has a library code.
    for (const FormatRow& row : kFormats) {
        GValue name = G_VALUE_INIT;
        g_value_init(&name, G_TYPE_STRING);
        g_value_set_static_string(&name, gst_video_format_to_string(row.video));
        // The list takes over the contents of name, so name must not be unset afterwards.
        gst_value_list_append_and_take_value(&formats, &name);
    }
    // The caller owns the returned caps. The frame rate range starts at 0/1, which GStreamer uses
    // for streams with a variable rate.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1,
                                        FRAMEFX_MAX_SIDE, "height", GST_TYPE_INT_RANGE, 1,
                                        FRAMEFX_MAX_SIDE, "framerate", GST_TYPE_FRACTION_RANGE,
                                        0, 1, G_MAXINT, 1, nullptr);
    // The caps receive a copy of the list, so the local one still has to be released below.
    gst_caps_set_value(caps, "format", &formats);
    g_value_unset(&formats);
    return caps;
}

// Copies no pixels: the picture points into the mapped frame and is valid only while that mapping
// lasts. The strides come from the frame, so padded rows work as well.
FramefxPicture PictureOf(GstVideoFrame* frame, const LibraryFormat& format)
{
    FramefxPicture picture = {};
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(frame); ++plane) {
        picture.data[plane] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        picture.linesize[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
    }
    // GStreamer numbers YV12's planes in memory order, V before U. The strides move with their
    // pointers so that each plane keeps its own.
    if (format.swapsChroma) {
        std::swap(picture.data[1], picture.data[2]);
        std::swap(picture.linesize[1], picture.linesize[2]);
    }
    return picture;
}
