// SPDX-License-Identifier: LGPL-2.1-or-later
// libswscale contexts kept from call to call, as sws_getCachedContext keeps
// them, that take the full-range YUV formats (yuvj420p, ...) quietly.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// A kept context and the conversion it was asked for (all zero: none yet).
struct KeptScaler {
    SwsContext* context;
    int sourceWidth;
    int sourceHeight;
    AVPixelFormat sourceFormat;
    int targetWidth;
    int targetHeight;
    AVPixelFormat targetFormat;
    int flags;
};

// The kept context when it was made for this conversion, else a new one
// (null when libswscale cannot make it), kept in its place. Without a
// full-range YUV format this is sws_getCachedContext without filters or
// parameters. A full-range format is handed to libswscale as its plain YUV
// format with the full colour range set, which converts to the same bytes:
// libswscale warns of the old formats on every context it makes, and
// sws_getCachedContext, which then finds the plain format in its context,
// made a new one for every frame.
SwsContext* KeepScaler(KeptScaler* kept, int sourceWidth, int sourceHeight,
                       AVPixelFormat sourceFormat, int targetWidth, int targetHeight,
                       AVPixelFormat targetFormat, int flags);
void FreeKeptScaler(KeptScaler* kept);
