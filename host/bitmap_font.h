// SPDX-License-Identifier: LGPL-2.1-or-later
// A 5 x 7 pixel font of capital letters, digits and a few signs, for the
// gallery's labels.
#pragma once

#include <cstdint>
#include <string>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Bit 4 of each row is the leftmost column; unknown characters are blank.
const uint8_t* GlyphRows(char character);

struct RgbCanvas {
    uint8_t* pixels;  // packed RGB24
    int stride;       // bytes per row
    int width;
    int height;
};

// Draws `text` with its top left corner at (left, top), each font pixel a
// `scale` x `scale` block; lower-case letters are drawn as capitals.
void DrawText(const RgbCanvas& canvas, int left, int top, int scale, const std::string& text,
              const uint8_t colour[3]);
