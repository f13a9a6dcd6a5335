// SPDX-License-Identifier: LGPL-2.1-or-later
// A plain, slow model of the whole plug-in: option grammar, configuration,
// tone adjustment and effects, written for clarity rather than speed, for the
// differential test to hold the plug-in to byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/picture.h"

namespace reference_model {

// The module-wide option values, which persist from one vector to the next.
struct OptionValues {
    int32_t width = 0;
    int32_t height = 0;
    int32_t type = 0;
    std::string effectArray;
    int32_t effectCount = 0;
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t saturation = 0;
    int32_t effectLeft = 0;
    int32_t effectTop = 0;
    int32_t effectWidth = 0;
    int32_t effectHeight = 0;
};

// What one configured instance does to frames.
struct Instance {
    int32_t width = 0;
    int32_t height = 0;
    int32_t brightness = 0;  // doubled
    int32_t contrast = 0;
    int32_t saturation = 0;
    int32_t regionLeft = 0;
    int32_t regionTop = 0;
    int32_t regionWidth = 0;
    int32_t regionHeight = 0;
    std::vector<int32_t> effects;
};

struct BgrImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // packed rows, blue first

    uint8_t* pixel(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }
};

struct Region {
    int left, top, width, height;
};

class Model {
public:
    // Applies argv[1..] to the option values. Returns the line the parser
    // prints before ending the process, or an empty text when all parse.
    std::string Parse(const std::vector<std::string>& argv);
    // Parses (the vector must be valid) and builds the instance.
    Instance Configure(const std::vector<std::string>& argv);

    OptionValues options;
};

// One Process call on a frame of any pixel format, in place. `clockSeconds` is
// what the clock reads for the clock-seeded effect. Returns the working
// picture as the last effect left it; empty when no effect ran.
BgrImage ProcessFrame(const Instance& instance, AVPicture* picture, int pixelFormat, int width,
                  int height, int64_t clockSeconds);

// The steps of ProcessFrame, one by one.
void AdjustTone(const Instance& instance, AVPicture* yuv);
void ApplyEffect(int number, BgrImage& image, const Region& region, int64_t clockSeconds);

}  // namespace reference_model
