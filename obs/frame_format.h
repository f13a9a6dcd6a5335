// SPDX-License-Identifier: GPL-2.0-or-later
// How OBS's asynchronous frames are known to the library.
#ifndef FRAMEFX_OBS_FRAME_FORMAT_H
#define FRAMEFX_OBS_FRAME_FORMAT_H

#include <media-io/video-io.h>

// The libavutil AVPixelFormat code of an OBS frame of this format and range,
// or AV_PIX_FMT_NONE (-1) for one the library cannot take as it is: 10- and
// 12-bit frames, packed AYUV, and full-range frames of a format without a
// full-range code.
int PixelFormatOfFrame(enum video_format format, bool fullRange);

// OBS's four-letter name of a format, for messages.
const char* FrameFormatName(enum video_format format);

#endif
