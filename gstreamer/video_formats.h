// SPDX-License-Identifier: LGPL-2.1-or-later
// The raw video formats the element takes and the libavutil pixel-format
// codes the library knows them by.
#ifndef FRAMEFX_GSTREAMER_VIDEO_FORMATS_H
#define FRAMEFX_GSTREAMER_VIDEO_FORMATS_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include "framefx.h"

// How one negotiated format reaches the library.
struct LibraryFormat {
    int pixelFormat;   // an AVPixelFormat code
    bool swapsChroma;  // the U and V planes come in the other order (YV12)
};

// Whether the element takes `info`'s frames; if so, how they reach the
// library (full-range YUV by the codes for full range, where there are any).
bool LibraryFormatOf(const GstVideoInfo& info, LibraryFormat* format);

// The caps of both pads: every format above, any size the library takes.
GstCaps* MakeElementCaps();

// The frame's planes as the library's picture record, without a copy.
FramefxPicture PictureOf(GstVideoFrame* frame, const LibraryFormat& format);

#endif
