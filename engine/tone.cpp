#include <algorithm>
#include <cstddef>

#include "engine/video_effect.h"

namespace {

uint8_t ClampToByte(int64_t value)
{
    return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(value, 0), 255));
}

// Every step in single precision, as written (the build forbids contraction
// and excess precision). Clamping before the conversion gives the same byte as
// truncating first, without converting an out-of-range float.
uint8_t AdjustLuma(uint8_t sample, float factor, float offset)
{
    const float scaled = static_cast<float>(sample - 16) * factor;
    const float value = scaled + offset;
    if (value >= 255.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<uint8_t>(static_cast<int>(value));
}

// Both divisions truncate toward zero. `gain` is Cp x Sp; limiting it only
// matters where even d = 1 saturates, and keeps d x gain inside 64 bits.
uint8_t AdjustChroma(uint8_t sample, int64_t gain)
{
    constexpr int64_t kSaturatingGain = INT64_C(1) << 40;
    gain = std::min(std::max(gain, -kSaturatingGain), kSaturatingGain);
    const int64_t distance = static_cast<int64_t>(sample) - 128;
    const int64_t scaled = distance * gain / 100;
    const int64_t rounded = (scaled + 50) / 100;
    return ClampToByte(rounded + 128);
}

}  // namespace

int CVideoEffect::AdjustTone(EffectWorkspace* workspace, AVPicture* yuvView)
{
    if (!workspace || !yuvView || !yuvView->data[0] || !yuvView->data[1] || !yuvView->data[2] ||
        workspace->width < 0 || workspace->height < 0)
        return -1;

    const int width = workspace->width;
    const int height = workspace->height;
    // 64 bits: the doubled option values may lie anywhere in the int32 range.
    const int64_t contrastPercent = std::min<int64_t>(int64_t{workspace->contrast} + 100, 200);
    const int64_t saturationPercent =
        std::min<int64_t>(int64_t{workspace->saturation} + 100, 200);
    const float lumaFactor = static_cast<float>(contrastPercent) / 100.0f;
    const float lumaOffset = static_cast<float>(workspace->brightness) + 16.0f;

    const int lumaStride = yuvView->linesize[0];
    if ((workspace->brightness != 0 || contrastPercent != 100) && height > 0 && lumaStride > 0) {
        const int columns = std::min(width, lumaStride);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = yuvView->data[0] + static_cast<std::ptrdiff_t>(y) * lumaStride;
            for (int x = 0; x < columns; ++x)
                row[x] = AdjustLuma(row[x], lumaFactor, lumaOffset);
        }
    }

    const int chromaStride = yuvView->linesize[1];
    if ((contrastPercent != 100 || saturationPercent != 100) && height / 2 > 0 &&
        chromaStride > 0) {
        const int64_t gain = contrastPercent * saturationPercent;
        const int columns = std::min(width / 2, chromaStride);
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* rowU = yuvView->data[1] + static_cast<std::ptrdiff_t>(y) * chromaStride;
            uint8_t* rowV = yuvView->data[2] + static_cast<std::ptrdiff_t>(y) * chromaStride;
            for (int x = 0; x < columns; ++x) {
                rowU[x] = AdjustChroma(rowU[x], gain);
                rowV[x] = AdjustChroma(rowV[x], gain);
            }
        }
    }
    return 0;
}
