// SPDX-License-Identifier: LGPL-2.1-or-later
// libswscale contexts, reused from call to call as sws_getCachedContext reuses
// them, that take the full-range YUV formats (yuvj420p, ...) quietly.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// sws_getCachedContext without filters or parameters. A full-range YUV
// format is handed to libswscale as its plain YUV format with the full
// colour range set, which converts to the same bytes: libswscale warns of
// the old formats on every context it makes, and sws_getCachedContext, which
// keeps the plain format, made a new one for every frame.
SwsContext* CachedScaler(SwsContext* context, int sourceWidth, int sourceHeight,
                         AVPixelFormat sourceFormat, int targetWidth, int targetHeight,
                         AVPixelFormat targetFormat, int flags);
