// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture record of the frame-hook convention and its helpers, built on
// libavutil's image functions (current FFmpeg no longer ships them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framefx.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// libswscale's vector code stores and loads a little past the last row; every
// picture allocated here carries this much zeroed memory after it.
constexpr int kPictureSlack = 512;

// Rows packed without padding (alignment 1), as the effects address them.
int avpicture_get_size(AVPixelFormat format, int width, int height);
int avpicture_fill(AVPicture* picture, const uint8_t* buffer, AVPixelFormat format, int width,
                   int height);
// Packed, with zeroed slack; the picture bytes are left as allocated.
// Returns a negative value and leaves the picture empty when the size is
// invalid or memory runs out.
int avpicture_alloc(AVPicture* picture, AVPixelFormat format, int width, int height);
void avpicture_free(AVPicture* picture);

// Like avpicture_alloc, with every row start aligned to `alignment` bytes.
int AllocateAlignedPicture(AVPicture* picture, AVPixelFormat format, int width, int height,
                           int alignment);

// A picture kept for an instance's life that stands in for a host's frame
// wherever libswscale reads or writes past a row or a plane: rows aligned and
// wide enough for whole vector groups, spare rows below the picture, zeroed
// slack after the last plane.
struct StagingPicture {
    AVPicture picture;
    AVPixelFormat format;
    int width;
    int height;
    uint8_t* buffer;
    size_t size;  // the whole buffer, slack included
};

// Makes `staging` hold a zero-filled picture of this format and size, keeping
// its memory when both are unchanged. Returns a negative value and leaves it
// empty when the size is invalid or memory runs out.
int PrepareStagingPicture(StagingPicture* staging, AVPixelFormat format, int width, int height);
void FreeStagingPicture(StagingPicture* staging);
// Sets every byte to zero.
void ClearStagingPicture(StagingPicture* staging);
// Copies the frame's picture bytes in (and its palette, if any), repeats each
// row's last pixel to the row's end and the last row below it, and zeroes
// the rest: what libswscale reads beyond the picture (a pixel to pair with the
// last one of an odd width or height) then depends on the picture alone and
// looks like its edge. The frame has the staging picture's format and size;
// its line sizes may be anything, negative ones included.
void StageFrame(StagingPicture* staging, const AVPicture& frame);
// Copies exactly the picture bytes back: nothing beyond each row's last pixel.
void UnstageFrame(const StagingPicture& staging, AVPicture* frame);
