// SPDX-License-Identifier: LGPL-2.1-or-later
// The alpha of a frame, set aside before the plug-in's Process and put back
// after it: the plug-in works on colour only and leaves its frames opaque.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;

// Whether frames of `format` carry an alpha channel of their own (a palette's
// transparency does not count: it is part of the colour).
bool CarriesAlpha(AVPixelFormat format);

class AlphaChannel {
public:
    // Copies the frame's alpha samples; frames without alpha leave nothing.
    void SetAside(const AVFrame* frame);
    // Writes the copied samples back into the same frame, colour untouched.
    void PutBack(AVFrame* frame);

private:
    // Where a frame's alpha samples lie: one plane, `step` bytes apart,
    // `sampleBytes` each, from `offset` of every row.
    struct Layout {
        int plane = 0;
        int offset = 0;
        int step = 0;
        int sampleBytes = 0;
    };
    static bool LayoutOf(AVPixelFormat format, Layout& layout);
    uint8_t* RowOf(const AVFrame* frame, int y) const;

    Layout layout_;
    int format_ = -1;
    int width_ = 0;
    int height_ = 0;
    bool held_ = false;
    std::vector<uint8_t> samples_;  // kept from frame to frame: same size every time
};
