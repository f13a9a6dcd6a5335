#include "engine/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <immintrin.h>

#include "engine/cpu_dispatch.h"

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

// Maps one row sample by sample: the reference.
template <typename Step>
void MapRow(const Step& step, uint8_t* row, int columns)
{
    for (int x = 0; x < columns; ++x)
        row[x] = step(row[x]);
}

// Eight lookups per word loaded and stored: byte loads right behind byte
// stores to the same word make the sample-by-sample loop stall.
void LookupRow(const SampleTable& table, uint8_t* row, int columns)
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

// The sample table cut into 16 rows of 16 for byte shuffles: row i holds
// entries 16i .. 16i + 15 less those of row i - 1, except rows 0 and 8, which
// hold the entries themselves. The rows up to a sample's own, counted from 0
// for samples below 128 and from 8 for the others, then add up (modulo 256)
// to its entry. Each row is stored twice over, once for each 128-bit half of
// an AVX2 register.
struct ShuffleTables {
    uint8_t rows[16][32];

    explicit ShuffleTables(const SampleTable& table)
    {
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column) {
                const int entry = table(static_cast<uint8_t>(16 * row + column));
                const int below =
                    row % 8 == 0 ? 0 : table(static_cast<uint8_t>(16 * row - 16 + column));
                rows[row][column] = rows[row][column + 16] = static_cast<uint8_t>(entry - below);
            }
    }
};

// What a pass applies to each row, for the kernels of the active level.
struct LumaMapping;
struct ChromaMapping;
using LumaRowKernel = void (*)(const LumaMapping&, uint8_t* row, int columns);
using ChromaRowKernel = void (*)(const ChromaMapping&, uint8_t* row, int columns);

// A sample table in a form that 16-bit multiplies evaluate: sample s maps to
// clamp(q + after, 0, 255), where q is ((s - center) x multiplier + 64 x
// addend) / 4096, rounded down or, when the form truncates, toward zero.
// Used only where it gives all 256 entries of the table.
struct FixedPointForm {
    int16_t center = 0;
    int16_t multiplier = 0;
    int16_t addend = 0;
    int16_t after = 0;
};

constexpr int kFixedPointShift = 12;
constexpr int32_t kFixedPointOne = 1 << kFixedPointShift;
constexpr int16_t kAddendScale = 64;

struct LumaMapping {
    LumaRowKernel kernel;
    LumaStep step;
    SampleTable table;
    FixedPointForm fixedPoint;
};

struct ChromaMapping {
    ChromaRowKernel kernel;
    SampleTable table;
    ShuffleTables shuffles;
    FixedPointForm fixedPoint;
};

template <bool kTruncating>
int32_t FixedPointSample(const FixedPointForm& form, int sample)
{
    const int32_t product = (sample - form.center) * form.multiplier + kAddendScale * form.addend;
    int32_t quotient = product / kFixedPointOne;
    if (!kTruncating && product < 0 && quotient * kFixedPointOne != product)
        --quotient;
    return std::min<int32_t>(std::max<int32_t>(quotient + form.after, 0), 255);
}

// Tries the multipliers on either side of slope x 4096, each with the addend
// nudged by up to 3/64 either way: a multiplier a little off the slope moves
// values that are whole numbers off them, and the nudge brings them back.
// False when no candidate gives every entry of the table.
template <bool kTruncating>
bool FindFixedPointForm(double slope, int center, int64_t addend, int after,
                        const SampleTable& table, FixedPointForm* form)
{
    constexpr int kLimit = 32767;
    constexpr int kNudges[] = {0, 1, -1, 2, -2, 3, -3};
    const double scaled = slope * kFixedPointOne;
    if (!(std::fabs(scaled) < kLimit) || addend < -kLimit + 3 || addend > kLimit - 3)
        return false;
    for (const double multiplier : {std::floor(scaled), std::ceil(scaled)}) {
        for (const int nudge : kNudges) {
            const FixedPointForm candidate = {static_cast<int16_t>(center),
                                              static_cast<int16_t>(multiplier),
                                              static_cast<int16_t>(addend + nudge),
                                              static_cast<int16_t>(after)};
            bool gives = true;
            for (int sample = 0; sample < 256 && gives; ++sample)
                gives = FixedPointSample<kTruncating>(candidate, sample) ==
                        table(static_cast<uint8_t>(sample));
            if (gives) {
                *form = candidate;
                return true;
            }
        }
    }
    return false;
}

void MapRow(const LumaMapping& mapping, uint8_t* row, int columns)
{
    mapping.kernel(mapping, row, columns);
}

void MapRow(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    mapping.kernel(mapping, row, columns);
}

void LumaRow_Table(const LumaMapping& mapping, uint8_t* row, int columns)
{
    LookupRow(mapping.table, row, columns);
}

void ChromaRow_Table(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    LookupRow(mapping.table, row, columns);
}

// LumaStep on 16 samples at once. Each lane goes through the scalar step's
// single-precision operations (packed mul and add round like scalar ones), and
// clamping to [0, 255] before truncating gives the step's bytes; the row's
// last samples take the scalar step.
void LumaRow_SSE2(const LumaMapping& mapping, uint8_t* row, int columns)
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

struct LumaConstants_AVX2 {
    __m256i sixteen;
    __m256 factor, offset, high;
};

// Eight samples through LumaStep's operations, truncated to 32-bit integers.
// Only the top needs clamping first: a value too large to convert would come
// out as the most negative integer, whereas the packs that follow take every
// negative one to 0, as the step does, and larger ones to 255.
FRAMEFX_TARGET_AVX2 inline __m256i LumaEight_AVX2(const LumaConstants_AVX2& constants,
                                                  const uint8_t* samples)
{
    const __m256i wide =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)));
    const __m256 scaled =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(wide, constants.sixteen)),
                      constants.factor);
    const __m256 value = _mm256_add_ps(scaled, constants.offset);
    return _mm256_cvttps_epi32(_mm256_min_ps(value, constants.high));
}

// LumaStep 32 samples at a time; the row's last samples take LumaRow_SSE2.
FRAMEFX_TARGET_AVX2 void LumaRow_AVX2(const LumaMapping& mapping, uint8_t* row, int columns)
{
    const LumaConstants_AVX2 constants = {_mm256_set1_epi32(16),
                                          _mm256_set1_ps(mapping.step.factor),
                                          _mm256_set1_ps(mapping.step.offset),
                                          _mm256_set1_ps(255.0f)};
    // The packs work within 128-bit halves; this puts the four groups of
    // eight back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; columns - x >= 32; x += 32) {
        uint8_t* block = row + x;
        const __m256i first = _mm256_packs_epi32(LumaEight_AVX2(constants, block),
                                                 LumaEight_AVX2(constants, block + 8));
        const __m256i second = _mm256_packs_epi32(LumaEight_AVX2(constants, block + 16),
                                                  LumaEight_AVX2(constants, block + 24));
        const __m256i packed = _mm256_packus_epi16(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block),
                            _mm256_permutevar8x32_epi32(packed, order));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    LumaRow_SSE2(mapping, row + x, columns - x);
}

// The sample table looked up 32 samples at a time through ShuffleTables: a
// shuffle yields row i's entry where the index, the sample less 16i, lies in
// 0..127 and zero where it does not, so adding rows 0..7 gives the entries of
// samples below 128 and adding rows 8..15 those of the others; the sample's
// top bit picks between the two sums. The row's last samples take LookupRow.
FRAMEFX_TARGET_AVX2 void ChromaRow_AVX2(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    const auto* rows = reinterpret_cast<const __m256i*>(mapping.shuffles.rows);
    const __m256i sixteen = _mm256_set1_epi8(16);
    int x = 0;
    for (; columns - x >= 32; x += 32) {
        auto* block = reinterpret_cast<__m256i*>(row + x);
        const __m256i samples = _mm256_loadu_si256(block);
        __m256i index = samples;
        __m256i sums[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int i = 0; i < 16; ++i) {
            const __m256i entries = _mm256_shuffle_epi8(_mm256_loadu_si256(rows + i), index);
            sums[i / 8] = _mm256_add_epi8(sums[i / 8], entries);
            index = _mm256_sub_epi8(index, sixteen);
            // Left as a chain of subtractions: GCC would otherwise make the
            // indices from 15 constants and rebuild some of them every pass.
            asm("" : "+x"(index));
        }
        _mm256_storeu_si256(block, _mm256_blendv_epi8(sums[0], sums[1], samples));
    }
    LookupRow(mapping.table, row + x, columns - x);
}

// Eight quotients of a FixedPointForm from (s - center, 64) word pairs.
template <bool kTruncating>
FRAMEFX_TARGET_AVX2 inline __m256i FixedPointQuotients(__m256i pairs, __m256i factors)
{
    __m256i products = _mm256_madd_epi16(pairs, factors);
    if (kTruncating)
        products = _mm256_add_epi32(
            products, _mm256_and_si256(_mm256_srai_epi32(products, 31),
                                       _mm256_set1_epi32(kFixedPointOne - 1)));
    return _mm256_srai_epi32(products, kFixedPointShift);
}

// Sixteen results, before the clamp to bytes, from sixteen distances s - center.
template <bool kTruncating>
FRAMEFX_TARGET_AVX2 inline __m256i FixedPointWords(__m256i distances, __m256i scale,
                                                   __m256i factors, __m256i after)
{
    const __m256i low =
        FixedPointQuotients<kTruncating>(_mm256_unpacklo_epi16(distances, scale), factors);
    const __m256i high =
        FixedPointQuotients<kTruncating>(_mm256_unpackhi_epi16(distances, scale), factors);
    return _mm256_adds_epi16(_mm256_packs_epi32(low, high), after);
}

// A FixedPointForm 32 samples at a time in 32-bit lanes; the saturating packs
// and the saturating add give the form's clamping. The widening unpacks and
// the packs both work within 128-bit halves, so the samples come back in
// order. The row's last samples take the table.
template <bool kTruncating>
FRAMEFX_TARGET_AVX2 void FixedPointRow_AVX2(const FixedPointForm& form, const SampleTable& table,
                                            uint8_t* row, int columns)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i center = _mm256_set1_epi16(form.center);
    const __m256i scale = _mm256_set1_epi16(kAddendScale);
    const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint16_t>(form.addend)) << 16 |
        static_cast<uint16_t>(form.multiplier)));
    const __m256i after = _mm256_set1_epi16(form.after);
    int x = 0;
    for (; columns - x >= 32; x += 32) {
        auto* block = reinterpret_cast<__m256i*>(row + x);
        const __m256i samples = _mm256_loadu_si256(block);
        const __m256i low = FixedPointWords<kTruncating>(
            _mm256_sub_epi16(_mm256_unpacklo_epi8(samples, zero), center), scale, factors, after);
        const __m256i high = FixedPointWords<kTruncating>(
            _mm256_sub_epi16(_mm256_unpackhi_epi8(samples, zero), center), scale, factors, after);
        _mm256_storeu_si256(block, _mm256_packus_epi16(low, high));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    LookupRow(table, row + x, columns - x);
}

// Luma values below 0 clamp to 0 whichever way they round: rounding down is
// one step less.
FRAMEFX_TARGET_AVX2 void LumaRow_AVX2FixedPoint(const LumaMapping& mapping, uint8_t* row,
                                                int columns)
{
    FixedPointRow_AVX2<false>(mapping.fixedPoint, mapping.table, row, columns);
}

FRAMEFX_TARGET_AVX2 void ChromaRow_AVX2FixedPoint(const ChromaMapping& mapping, uint8_t* row,
                                                  int columns)
{
    FixedPointRow_AVX2<true>(mapping.fixedPoint, mapping.table, row, columns);
}

// The fixed-point kernels, where a level has them, take over from the others
// whenever the step has a FixedPointForm.
struct ToneKernels {
    LumaRowKernel luma;
    ChromaRowKernel chroma;
    LumaRowKernel lumaFixedPoint;
    ChromaRowKernel chromaFixedPoint;
};

constexpr KernelsByLevel<ToneKernels> kToneKernels = {
    ToneKernels{LumaRow_Table, ChromaRow_Table, nullptr, nullptr},
    ToneKernels{LumaRow_SSE2, ChromaRow_Table, nullptr, nullptr},
    ToneKernels{LumaRow_SSE2, ChromaRow_Table, nullptr, nullptr},
    ToneKernels{LumaRow_AVX2, ChromaRow_AVX2, LumaRow_AVX2FixedPoint, ChromaRow_AVX2FixedPoint},
};

// The tables cost 256 scalar steps per call and the search for a fixed-point
// form at most 14 x 256 more: little beside a frame.
//
// Luma: (s - 16) x factor + offset, with an offset that is a whole number.
LumaMapping FastMapping(LumaStep step)
{
    const ToneKernels& kernels = ChooseKernels(kToneKernels);
    LumaMapping mapping = {kernels.luma, step, SampleTable(step), FixedPointForm()};
    const double offset = step.offset;
    if (kernels.lumaFixedPoint && offset == std::floor(offset) && std::fabs(offset) < 512 &&
        FindFixedPointForm<false>(step.factor, 16, static_cast<int64_t>(64 * offset), 0,
                                  mapping.table, &mapping.fixedPoint))
        mapping.kernel = kernels.lumaFixedPoint;
    return mapping;
}

// Chroma: the two truncating divisions by 100 come to 128 plus
// (d x gain + 5000) / 10000 truncated, d = s - 128.
ChromaMapping FastMapping(ChromaStep step)
{
    const ToneKernels& kernels = ChooseKernels(kToneKernels);
    const SampleTable table(step);
    ChromaMapping mapping = {kernels.chroma, table, ShuffleTables(table), FixedPointForm()};
    if (kernels.chromaFixedPoint &&
        FindFixedPointForm<true>(static_cast<double>(step.gain) / 10000, 128, 32, 128, table,
                                 &mapping.fixedPoint))
        mapping.kernel = kernels.chromaFixedPoint;
    return mapping;
}

template <typename Mapping>
void MapLumaPlane(const EffectWorkspace& workspace, const AVPicture& view, const Mapping& mapping)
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
void MapChromaPlanes(const EffectWorkspace& workspace, const AVPicture& view,
                     const Mapping& mapping)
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
