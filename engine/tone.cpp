#include "engine/tone.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

uint8_t ClampToByte(int64_t value)
{
    return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(value, 0), 255));
}

// Every step in single precision, as written (the build forbids contraction
// and excess precision). Clamping before the conversion gives the same byte as
// truncating first, without converting an out-of-range float.
struct LumaStep {
    float factor;
    float offset;

    uint8_t operator()(uint8_t sample) const
    {
        const float scaled = static_cast<float>(sample - 16) * factor;
        const float value = scaled + offset;
        if (value >= 255.0f)
            return 255;
        if (value <= 0.0f)
            return 0;
        return static_cast<uint8_t>(static_cast<int>(value));
    }
};

// Both divisions truncate toward zero. `gain` is Cp x Sp; limiting it only
// matters where even d = 1 saturates, and keeps d x gain inside 64 bits.
struct ChromaStep {
    int64_t gain;

    uint8_t operator()(uint8_t sample) const
    {
        constexpr int64_t kSaturatingGain = INT64_C(1) << 40;
        const int64_t limitedGain = std::min(std::max(gain, -kSaturatingGain), kSaturatingGain);
        const int64_t distance = static_cast<int64_t>(sample) - 128;
        const int64_t scaled = distance * limitedGain / 100;
        const int64_t rounded = (scaled + 50) / 100;
        return ClampToByte(rounded + 128);
    }
};

// A step evaluated once for each of the 256 samples: each new sample depends
// on nothing but its old value, so the table gives the step's bytes.
class SampleTable {
public:
    template <typename Step>
    explicit SampleTable(Step step)
    {
        for (int sample = 0; sample < 256; ++sample)
            table_[sample] = step(static_cast<uint8_t>(sample));
    }
    uint8_t operator()(uint8_t sample) const { return table_[sample]; }

private:
    std::array<uint8_t, 256> table_;
};

template <typename Mapping>
void MapLumaPlane(const EffectWorkspace& workspace, const AVPicture& view, Mapping mapping)
{
    const int stride = view.linesize[0];
    if (workspace.height <= 0 || stride <= 0)
        return;
    const int columns = std::min(workspace.width, stride);
    for (int y = 0; y < workspace.height; ++y) {
        uint8_t* row = view.data[0] + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < columns; ++x)
            row[x] = mapping(row[x]);
    }
}

// Both chroma planes are walked with U's line size; in 4:2:0 they are equal.
template <typename Mapping>
void MapChromaPlanes(const EffectWorkspace& workspace, const AVPicture& view, Mapping mapping)
{
    const int stride = view.linesize[1];
    const int rows = workspace.height / 2;
    if (rows <= 0 || stride <= 0)
        return;
    const int columns = std::min(workspace.width / 2, stride);
    for (int y = 0; y < rows; ++y) {
        uint8_t* rowU = view.data[1] + static_cast<std::ptrdiff_t>(y) * stride;
        uint8_t* rowV = view.data[2] + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < columns; ++x) {
            rowU[x] = mapping(rowU[x]);
            rowV[x] = mapping(rowV[x]);
        }
    }
}

// The two forms differ only in how a step becomes the mapping applied to the
// samples: `makeMapping` turns a LumaStep or ChromaStep into it.
template <typename MakeMapping>
int AdjustToneWith(EffectWorkspace* workspace, AVPicture* yuvView, MakeMapping makeMapping)
{
    if (!workspace || !yuvView || !yuvView->data[0] || !yuvView->data[1] || !yuvView->data[2] ||
        workspace->width < 0 || workspace->height < 0)
        return -1;

    // 64 bits: the doubled option values may lie anywhere in the int32 range.
    const int64_t contrastPercent = std::min<int64_t>(int64_t{workspace->contrast} + 100, 200);
    const int64_t saturationPercent =
        std::min<int64_t>(int64_t{workspace->saturation} + 100, 200);

    if (workspace->brightness != 0 || contrastPercent != 100) {
        const LumaStep step = {static_cast<float>(contrastPercent) / 100.0f,
                               static_cast<float>(workspace->brightness) + 16.0f};
        MapLumaPlane(*workspace, *yuvView, makeMapping(step));
    }
    if (contrastPercent != 100 || saturationPercent != 100) {
        const ChromaStep step = {contrastPercent * saturationPercent};
        MapChromaPlanes(*workspace, *yuvView, makeMapping(step));
    }
    return 0;
}

}  // namespace

int AdjustToneDirect(EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustToneWith(workspace, yuvView, [](auto step) { return step; });
}

int CVideoEffect::AdjustTone(EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustToneWith(workspace, yuvView, [](auto step) { return SampleTable(step); });
}
