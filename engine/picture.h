// The picture record of the frame-hook convention and its helpers, built on
// libavutil's image functions (current FFmpeg no longer ships them).
#pragma once

#include <cstdint>

#include "hook/framefx.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// The convention's name for the record that hosts hand over.
using AVPicture = FramefxPicture;

// libswscale's vector code stores and loads a little past the last row; every
// picture allocated here carries this much zeroed memory after it.
constexpr int kPictureSlack = 512;

// Rows packed without padding (alignment 1), as the effects address them.
int avpicture_get_size(AVPixelFormat format, int width, int height);
int avpicture_fill(AVPicture* picture, const uint8_t* buffer, AVPixelFormat format, int width,
                   int height);
// Zero-filled, packed, with slack. Returns a negative value and leaves the
// picture empty when the size is invalid or memory runs out.
int avpicture_alloc(AVPicture* picture, AVPixelFormat format, int width, int height);
void avpicture_free(AVPicture* picture);

// Like avpicture_alloc, with every row start aligned to `alignment` bytes.
int AllocateAlignedPicture(AVPicture* picture, AVPixelFormat format, int width, int height,
                           int alignment);
