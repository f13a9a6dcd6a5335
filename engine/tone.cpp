#include "engine/tone.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Maps one row sample by sample.
template <typename Mapping>
void MapRow(const Mapping& mapping, uint8_t* row, int columns)
{
    for (int x = 0; x < columns; ++x)
        row[x] = mapping(row[x]);
}

// Eight lookups per word loaded and stored: byte loads right behind byte
// stores to the same word make the sample-by-sample loop stall.
void MapRow(const SampleTable& table, uint8_t* row, int columns)
{
    int x = 0;
    for (; columns - x >= 8; x += 8) {
        uint64_t samples;
        std::memcpy(&samples, row + x, sizeof samples);
        uint64_t mapped = 0;
        for (int shift = 0; shift < 64; shift += 8)
            mapped |= uint64_t{table(static_cast<uint8_t>(samples >> shift))} << shift;
        std::memcpy(row + x, &mapped, sizeof mapped);
    }
    for (; x < columns; ++x)
        row[x] = table(row[x]);
}

#ifdef __SSE2__
// LumaStep on 16 samples at once. Each lane goes through the scalar step's
// single-precision operations (packed mul and add round like scalar ones), and
// clamping to [0, 255] before truncating gives the step's bytes; the row's
// last samples take the scalar step.
struct VectorLumaStep {
    LumaStep step;
};

void MapRow(const VectorLumaStep& mapping, uint8_t* row, int columns)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_set1_epi32(16);
    const __m128 factor = _mm_set1_ps(mapping.step.factor);
    const __m128 offset = _mm_set1_ps(mapping.step.offset);
    const __m128 low = _mm_setzero_ps();
    const __m128 high = _mm_set1_ps(255.0f);
    auto mapFour = [&](__m128i samples) {
        const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(samples, sixteen)), factor);
        const __m128 value = _mm_add_ps(scaled, offset);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(value, low), high));
    };
    int x = 0;
    for (; columns - x >= 16; x += 16) {
        auto* block = reinterpret_cast<__m128i*>(row + x);
        const __m128i samples = _mm_loadu_si128(block);
        const __m128i lowEight = _mm_unpacklo_epi8(samples, zero);
        const __m128i highEight = _mm_unpackhi_epi8(samples, zero);
        const __m128i first = _mm_packs_epi32(mapFour(_mm_unpacklo_epi16(lowEight, zero)),
                                              mapFour(_mm_unpackhi_epi16(lowEight, zero)));
        const __m128i second = _mm_packs_epi32(mapFour(_mm_unpacklo_epi16(highEight, zero)),
                                               mapFour(_mm_unpackhi_epi16(highEight, zero)));
        _mm_storeu_si128(block, _mm_packus_epi16(first, second));
    }
    MapRow(mapping.step, row + x, columns - x);
}

VectorLumaStep FastMapping(LumaStep step) { return {step}; }
#else
SampleTable FastMapping(LumaStep step) { return SampleTable(step); }
#endif

SampleTable FastMapping(ChromaStep step) { return SampleTable(step); }

template <typename Mapping>
void MapLumaPlane(const EffectWorkspace& workspace, const AVPicture& view, Mapping mapping)
{
    const int stride = view.linesize[0];
    if (workspace.height <= 0 || stride <= 0)
        return;
    const int columns = std::min(workspace.width, stride);
    for (int y = 0; y < workspace.height; ++y)
        MapRow(mapping, view.data[0] + static_cast<std::ptrdiff_t>(y) * stride, columns);
}

// Each chroma plane is walked with its own line size; the pass adjusts both
// or neither, so that a plane it cannot walk leaves the colours as they are.
template <typename Mapping>
void MapChromaPlanes(const EffectWorkspace& workspace, const AVPicture& view, Mapping mapping)
{
    const int uStride = view.linesize[1];
    const int vStride = view.linesize[2];
    const int rows = workspace.height / 2;
    if (rows <= 0 || uStride <= 0 || vStride <= 0)
        return;
    const int uColumns = std::min(workspace.width / 2, uStride);
    const int vColumns = std::min(workspace.width / 2, vStride);
    for (int y = 0; y < rows; ++y) {
        MapRow(mapping, view.data[1] + static_cast<std::ptrdiff_t>(y) * uStride, uColumns);
        MapRow(mapping, view.data[2] + static_cast<std::ptrdiff_t>(y) * vStride, vColumns);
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
    return AdjustToneWith(workspace, yuvView, [](auto step) { return FastMapping(step); });
}
