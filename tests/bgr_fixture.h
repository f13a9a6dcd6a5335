// SPDX-License-Identifier: LGPL-2.1-or-later
// A workspace of a given size with an effect object, for testing routines
// directly on the BGR24 working picture.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/video_effect.h"

using Bgr = std::array<uint8_t, 3>;  // blue, green, red

// The helpers treat the picture as packed rows of width x 3 bytes without padding, which lets the
// whole picture be filled, saved and compared as one block. Coordinates are not checked.
class BgrFixture {
public:
    BgrFixture(int width, int height) : workspace_(effect_.CreateWorkspace(width, height)) {}
    ~BgrFixture() { effect_.ReleaseWorkspace(workspace_); }
    BgrFixture(const BgrFixture&) = delete;
    BgrFixture& operator=(const BgrFixture&) = delete;

    CVideoEffect& effect() { return effect_; }
    EffectWorkspace* workspace() { return workspace_; }
    int width() const { return workspace_->width; }
    int height() const { return workspace_->height; }

    // In a picture 10 pixels wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
    uint8_t* pixel(int x, int y)
    {
        return workspace_->bgr.data[0] + (static_cast<size_t>(y) * workspace_->width + x) * 3;
    }
    Bgr Get(int x, int y)
    {
        const uint8_t* p = pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    void Set(int x, int y, Bgr value) { std::memcpy(pixel(x, y), value.data(), 3); }
    void Fill(Bgr value)
    {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                Set(x, y, value);
    }
    // The same seed gives the same bytes on every platform, as the standard fixes the generator's
    // sequence; each byte is the low 8 bits of one draw.
    void FillRandom(uint32_t seed)
    {
        std::mt19937 generator(seed);
        for (size_t i = 0; i < Bytes(); ++i)
            workspace_->bgr.data[0][i] = static_cast<uint8_t>(generator());
    }
    size_t Bytes() const { return static_cast<size_t>(workspace_->width) * workspace_->height * 3; }
    std::vector<uint8_t> Snapshot() const
    {
        return {workspace_->bgr.data[0], workspace_->bgr.data[0] + Bytes()};
    }
    // Expects at least Bytes() bytes, as Snapshot returns for a picture of the same size.
    void Restore(const std::vector<uint8_t>& bytes)
    {
        std::memcpy(workspace_->bgr.data[0], bytes.data(), Bytes());
    }
    // Sets the rectangle directly (left, top, width, height), as SetRegion would.
    void SetRect(int left, int top, int regionWidth, int regionHeight)
    {
        workspace_->regionLeft = left;
        workspace_->regionTop = top;
        workspace_->regionWidth = regionWidth;
        workspace_->regionHeight = regionHeight;
    }
    // Calls the effect through the table of member pointers and passes on its result. The number
    // indexes the table unchecked.
    int Run(int number)
    {
        return (effect_.*EffectTable[number])(workspace_, &workspace_->yuv, 0);
    }

private:
    // Must stay declared before workspace_: members are initialised in this order, and the
    // workspace is created by calling this object.
    CVideoEffect effect_;
    EffectWorkspace* workspace_;
};
