// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2, SSSE3 and AVX2 forms of the neighbourhood effects. Each reads a
// block's neighbours before storing the block and gives the bytes of its
// plain form in neighbourhood.cpp.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "effects/neighbourhood_kernels.h"
#include "effects/x86/bgr_vectors.h"
#include "engine/x86/target.h"

namespace neighbourhood {

namespace {

using namespace bgr_vectors;
// The pixels' own, beside the vector one below.
using neighbourhood::Difference;

constexpr ChannelWeights kSumWeights = {1, 1, 1};

// The AVX2 and AVX-512 forms go down the region in strips of this many
// pixels, keeping each row's brightness values for the row above it: every
// pixel's value is worked out once, not three times. A strip's right
// neighbours lie in the next strip, still unchanged, so strips keep the
// result of whole rows.
constexpr int kStripPixels = 4096;

// The step fits a 16-bit lane (-1530..1530); or-ing the all-ones "255 or
// more" mask in before keeping the low byte saturates.
FRAMEFX_TARGET_SSSE3 inline __m128i GrayEdgeValues(__m128i sum, __m128i right, __m128i down)
{
    const __m128i step = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(sum, sum), right), down);
    const __m128i saturated = _mm_cmpgt_epi16(step, _mm_set1_epi16(254));
    return _mm_and_si128(_mm_or_si128(step, saturated), _mm_set1_epi16(0xFF));
}

FRAMEFX_TARGET_AVX2 inline __m256i GrayEdgeValues(__m256i sum, __m256i right, __m256i down)
{
    const __m256i step =
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(sum, sum), right), down);
    const __m256i saturated = _mm256_cmpgt_epi16(step, _mm256_set1_epi16(254));
    return _mm256_and_si256(_mm256_or_si256(step, saturated), _mm256_set1_epi16(0xFF));
}

FRAMEFX_TARGET_AVX2 inline __m256i Load(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// A pshufb control with its own table for each lane.
FRAMEFX_TARGET_AVX2 inline __m256i LaneControls(const ByteShuffle& low, const ByteShuffle& high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.bytes))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.bytes)), 1);
}

// kChannelPairs for four pixels at bytes `shift` .. `shift` + 11: loading a
// block's last quarter 4 bytes early keeps every read within its 96 bytes.
constexpr ByteShuffle ShiftedPairs(int shift)
{
    ByteShuffle shuffle{};
    for (int i = 0; i < 16; ++i)
        shuffle.bytes[i] = kChannelPairs.bytes[i] < 0
                               ? int8_t{-1}
                               : static_cast<int8_t>(kChannelPairs.bytes[i] + shift);
    return shuffle;
}

inline constexpr ByteShuffle kEarlyPairs = ShiftedPairs(4);

// Per lane, the sums of eight pixels: four from `first`, four from `second`,
// each held as LoadLanes gives them and picked out by its control.
FRAMEFX_TARGET_AVX2 inline __m256i EightSums(__m256i first, __m256i firstControl, __m256i second,
                                             __m256i secondControl, __m256i ones)
{
    const __m256i sums0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(first, firstControl), ones);
    const __m256i sums1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(second, secondControl), ones);
    return _mm256_add_epi16(_mm256_unpacklo_epi64(sums0, sums1),
                            _mm256_unpackhi_epi64(sums0, sums1));
}

// The brightness sums of 32 pixels, 0..15 in `low` and 16..31 in `high`.
struct Sums32 {
    __m256i low;
    __m256i high;
};

// Loading every quarter from memory spares the shifts across registers;
// the lanes hold pixels 0..15 and 16..31 in order.
FRAMEFX_TARGET_AVX2 inline Sums32 OrderedSums32(const uint8_t* pixels, __m256i ones,
                                                __m256i control, __m256i lastControl,
                                                int16_t* sums)
{
    const __m256i low = EightSums(LoadLanes(pixels, pixels + 24), control,
                                  LoadLanes(pixels + 12, pixels + 36), control, ones);
    const __m256i high = EightSums(LoadLanes(pixels + 48, pixels + 72), control,
                                   LoadLanes(pixels + 60, pixels + 80), lastControl, ones);
    auto* at = reinterpret_cast<__m256i*>(sums);
    _mm256_storeu_si256(at, low);
    _mm256_storeu_si256(at + 1, high);
    return {low, high};
}

// The brightness sums of `count` pixels, in order.
FRAMEFX_TARGET_AVX2 void SumsOf_AVX2(const uint8_t* pixels, int count, int16_t* sums)
{
    const __m256i ones = Weights256(kSumWeights);
    const __m256i control = LaneControls(kChannelPairs, kChannelPairs);
    const __m256i lastControl = LaneControls(kChannelPairs, kEarlyPairs);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels)
        OrderedSums32(pixels + 3 * x, ones, control, lastControl, sums + x);
    if (x < count && count >= kAvx2Pixels) {
        OrderedSums32(pixels + 3 * (count - kAvx2Pixels), ones, control, lastControl,
                      sums + count - kAvx2Pixels);
        return;
    }
    for (; x < count; ++x)
        sums[x] = static_cast<int16_t>(Brightness(pixels + 3 * x));
}

// Output byte j of 96 takes gray value j / 3, from a register whose lanes
// hold values 0..15 or 16..31: 0..15 in both lanes for the first 32 bytes,
// 0..15 and 16..31 for the next, 16..31 in both for the last.
constexpr ByteShuffle GraySpread(int block, int lane)
{
    ByteShuffle shuffle{};
    for (int i = 0; i < 16; ++i) {
        const int value = (32 * block + 16 * lane + i) / 3;
        shuffle.bytes[i] = static_cast<int8_t>(value % 16);
    }
    return shuffle;
}

inline constexpr ByteShuffle kGraySpread[3][2] = {{GraySpread(0, 0), GraySpread(0, 1)},
                                                   {GraySpread(1, 0), GraySpread(1, 1)},
                                                   {GraySpread(2, 0), GraySpread(2, 1)}};

// The 32 bytes `block` (0..2) of 32 gray pixels.
FRAMEFX_TARGET_AVX2 inline __m256i SpreadGray(__m256i values, int block)
{
    return _mm256_shuffle_epi8(values,
                               LaneControls(kGraySpread[block][0], kGraySpread[block][1]));
}

// 32 gray pixels from their values 0..15 twice, 0..15 then 16..31, and
// 16..31 twice: one in-lane shuffle per store.
FRAMEFX_TARGET_AVX2 inline void StoreGray32(uint8_t* pixels, __m256i lowTwice, __m256i inOrder,
                                            __m256i highTwice)
{
    auto* at = reinterpret_cast<__m256i*>(pixels);
    _mm256_storeu_si256(at, SpreadGray(lowTwice, 0));
    _mm256_storeu_si256(at + 1, SpreadGray(inOrder, 1));
    _mm256_storeu_si256(at + 2, SpreadGray(highTwice, 2));
}

// Pixels x .. x+31 of a row from its sums and those of the same pixels below.
FRAMEFX_TARGET_AVX2 inline void GrayEdges32(uint8_t* pixels, const int16_t* sums,
                                            const Sums32& below, int x)
{
    const __m256i low = GrayEdgeValues(Load(sums + x), Load(sums + x + 1), below.low);
    const __m256i high = GrayEdgeValues(Load(sums + x + 16), Load(sums + x + 17), below.high);
    // Packing interleaves the lanes' halves; the permutes put them in order.
    const __m256i packed = _mm256_packus_epi16(low, high);
    StoreGray32(pixels + 3 * x, _mm256_permute4x64_epi64(packed, 0x88),
                _mm256_permute4x64_epi64(packed, 0xD8), _mm256_permute4x64_epi64(packed, 0xDD));
}

// One row of at least 32 pixels from its sums (count + 1 of them), working
// out the sums of the row below (count + 1 of them, for the next row) on the
// way: each block's below sums are used while still in registers.
FRAMEFX_TARGET_AVX2 void GrayEdgesRowAndSumsBelow_AVX2(uint8_t* pixels, const uint8_t* below,
                                                       const int16_t* sums, int16_t* sumsBelow,
                                                       int count)
{
    const __m256i ones = Weights256(kSumWeights);
    const __m256i control = LaneControls(kChannelPairs, kChannelPairs);
    const __m256i lastControl = LaneControls(kChannelPairs, kEarlyPairs);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels)
        GrayEdges32(pixels, sums,
                    OrderedSums32(below + 3 * x, ones, control, lastControl, sumsBelow + x), x);
    // The values come from the sums, not the pixels, and the row below is
    // still unchanged, so a last block over pixels already painted gives the
    // same bytes.
    if (x < count) {
        const int last = count - kAvx2Pixels;
        GrayEdges32(pixels, sums,
                    OrderedSums32(below + 3 * last, ones, control, lastControl, sumsBelow + last),
                    last);
    }
    sumsBelow[count] = static_cast<int16_t>(Brightness(below + 3 * count));
}

// A row narrower than one block.
void GrayEdgesNarrowRow(uint8_t* pixels, const uint8_t* below, const int16_t* sums,
                        int16_t* sumsBelow, int count)
{
    for (int x = 0; x <= count; ++x)
        sumsBelow[x] = static_cast<int16_t>(Brightness(below + 3 * x));
    for (int x = 0; x < count; ++x)
        PaintGray(pixels + 3 * x, GrayEdgeValue(2 * sums[x] - sums[x + 1] - sumsBelow[x]));
}

// sum / 3 == (sum x 43691) >> 17 for every sum up to 765.
constexpr int16_t kThirdMultiplier = -21845;  // 43691 as an unsigned lane

FRAMEFX_TARGET_SSSE3 inline __m128i Means(__m128i sums)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(kThirdMultiplier)), 1);
}

FRAMEFX_TARGET_AVX2 inline __m256i Means(__m256i sums)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sums, _mm256_set1_epi16(kThirdMultiplier)), 1);
}

// All ones where neither difference exceeds the threshold: a white pixel.
FRAMEFX_TARGET_SSSE3 inline __m128i SketchWhite(__m128i sums, __m128i right, __m128i diagonal)
{
    const __m128i mean = Means(sums);
    const __m128i difference = _mm_max_epi16(_mm_abs_epi16(_mm_sub_epi16(mean, Means(right))),
                                             _mm_abs_epi16(_mm_sub_epi16(mean, Means(diagonal))));
    return _mm_cmpgt_epi16(_mm_set1_epi16(kSketchThreshold + 1), difference);
}

FRAMEFX_TARGET_AVX2 inline __m256i SketchWhite(__m256i sums, __m256i right, __m256i diagonal)
{
    const __m256i mean = Means(sums);
    const __m256i difference =
        _mm256_max_epi16(_mm256_abs_epi16(_mm256_sub_epi16(mean, Means(right))),
                         _mm256_abs_epi16(_mm256_sub_epi16(mean, Means(diagonal))));
    return _mm256_cmpgt_epi16(_mm256_set1_epi16(kSketchThreshold + 1), difference);
}

FRAMEFX_TARGET_AVX2 inline __m256i Difference(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// The means of pixels x .. x+31.
FRAMEFX_TARGET_AVX2 inline void Means32(const uint8_t* pixels, __m256i ones, __m256i control,
                                        __m256i lastControl, uint8_t* means, int x)
{
    // Lanes of pixels 0..7 and 16..23, then 8..15 and 24..31: packing
    // puts them in order.
    const uint8_t* at = pixels + 3 * x;
    const __m256i low = EightSums(LoadLanes(at, at + 48), control,
                                  LoadLanes(at + 12, at + 60), control, ones);
    const __m256i high = EightSums(LoadLanes(at + 24, at + 72), control,
                                   LoadLanes(at + 32, at + 80), lastControl, ones);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + x),
                        _mm256_packus_epi16(Means(low), Means(high)));
}

// The brightness means of `count` pixels, in order.
FRAMEFX_TARGET_AVX2 void MeansOf_AVX2(const uint8_t* pixels, int count, uint8_t* means)
{
    const __m256i ones = Weights256(kSumWeights);
    const __m256i control = LaneControls(kChannelPairs, kChannelPairs);
    const __m256i lastControl = LaneControls(kEarlyPairs, kEarlyPairs);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels)
        Means32(pixels, ones, control, lastControl, means, x);
    if (x < count && count >= kAvx2Pixels) {
        Means32(pixels, ones, control, lastControl, means, count - kAvx2Pixels);
        return;
    }
    for (; x < count; ++x)
        means[x] = static_cast<uint8_t>(Brightness(pixels + 3 * x) / 3);
}

// Pixels x .. x+31 of a row from the means.
FRAMEFX_TARGET_AVX2 inline void EdgeSketch32(uint8_t* pixels, const uint8_t* means,
                                             const uint8_t* meansBelow, int x)
{
    const __m256i threshold = _mm256_set1_epi8(kSketchThreshold);
    const __m256i mean = Load(means + x);
    const __m256i largest = _mm256_max_epu8(Difference(mean, Load(means + x + 1)),
                                            Difference(mean, Load(meansBelow + x + 1)));
    // White where neither difference goes beyond the threshold.
    const __m256i white = _mm256_cmpeq_epi8(_mm256_subs_epu8(largest, threshold),
                                            _mm256_setzero_si256());
    StoreGray32(pixels + 3 * x, _mm256_permute4x64_epi64(white, 0x44), white,
                _mm256_permute4x64_epi64(white, 0xEE));
}

// One row from its means (count + 1 of them) and those of the row below.
FRAMEFX_TARGET_AVX2 void EdgeSketchFromMeans_AVX2(uint8_t* pixels, const uint8_t* means,
                                                  const uint8_t* meansBelow, int count)
{
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels)
        EdgeSketch32(pixels, means, meansBelow, x);
    // As for GrayEdges: the means, not the pixels, decide a repainted pixel.
    if (x < count && count >= kAvx2Pixels) {
        EdgeSketch32(pixels, means, meansBelow, count - kAvx2Pixels);
        return;
    }
    for (; x < count; ++x) {
        const bool edge = Difference(means[x], means[x + 1]) > kSketchThreshold ||
                          Difference(means[x], meansBelow[x + 1]) > kSketchThreshold;
        PaintGray(pixels + 3 * x, edge ? 0 : 255);
    }
}

// In saturating bytes: with up = a - b and down = b - a, one of them 0,
// biased = up + 140 (at most 255) is a - b + 140 when a >= b and 140 when
// a < b, where |140 - down| is wanted; either way |biased - down|.
inline __m128i ReliefValues(__m128i channels, __m128i neighbourChannels)
{
    const __m128i down = _mm_subs_epu8(neighbourChannels, channels);
    const __m128i biased = _mm_adds_epu8(_mm_subs_epu8(channels, neighbourChannels),
                                         _mm_set1_epi8(static_cast<char>(140)));
    const __m128i distance =
        _mm_or_si128(_mm_subs_epu8(biased, down), _mm_subs_epu8(down, biased));
    return _mm_max_epu8(distance, _mm_set1_epi8(64));
}

FRAMEFX_TARGET_AVX2 inline __m256i ReliefValues(__m256i channels, __m256i neighbourChannels)
{
    const __m256i down = _mm256_subs_epu8(neighbourChannels, channels);
    const __m256i biased = _mm256_adds_epu8(_mm256_subs_epu8(channels, neighbourChannels),
                                            _mm256_set1_epi8(static_cast<char>(140)));
    const __m256i distance =
        _mm256_or_si256(_mm256_subs_epu8(biased, down), _mm256_subs_epu8(down, biased));
    return _mm256_max_epu8(distance, _mm256_set1_epi8(64));
}

// --- AVX-512 ----------------------------------------------------------------
// The byte permutes pick each pixel's channels out of its 96 bytes and spread
// a gray value over three bytes in one step each.

constexpr int kAvx512Pixels = 32;      // one register of 16-bit sums
constexpr int kAvx512MeanPixels = 64;  // one register of 8-bit means

// Byte pair k: blue and green of pixel k of the 96 bytes at `offset` in a
// pair of registers (indices 0..127).
constexpr ByteIndices BlueGreenPairs(int offset)
{
    ByteIndices indices{};
    for (int k = 0; k < kAvx512Pixels; ++k) {
        indices.bytes[2 * k] = static_cast<uint8_t>(offset + 3 * k);
        indices.bytes[2 * k + 1] = static_cast<uint8_t>(offset + 3 * k + 1);
    }
    return indices;
}

// Red of pixel k in the low byte of word k (the high byte is masked to 0).
constexpr ByteIndices RedBytes(int offset)
{
    ByteIndices indices{};
    for (int k = 0; k < kAvx512Pixels; ++k)
        indices.bytes[2 * k] = static_cast<uint8_t>(offset + 3 * k + 2);
    return indices;
}

// Byte j of output block `block` (64 bytes each) belongs to pixel
// (64 x block + j) / 3, whose value sits `stride` bytes apart in the source.
constexpr ByteIndices GraySpread512(int block, int stride)
{
    ByteIndices indices{};
    for (int j = 0; j < 64; ++j)
        indices.bytes[j] = static_cast<uint8_t>(stride * ((64 * block + j) / 3));
    return indices;
}

// The low bytes of two word registers, in order.
constexpr ByteIndices LowBytesOfWords()
{
    ByteIndices indices{};
    for (int j = 0; j < 64; ++j)
        indices.bytes[j] = static_cast<uint8_t>(2 * j);
    return indices;
}

inline constexpr ByteIndices kBlueGreenFirst = BlueGreenPairs(0);
inline constexpr ByteIndices kRedFirst = RedBytes(0);
// Pixels 32..63 of 64 start 96 bytes in: 32 bytes into the second register.
inline constexpr ByteIndices kBlueGreenSecond = BlueGreenPairs(32);
inline constexpr ByteIndices kRedSecond = RedBytes(32);
inline constexpr ByteIndices kGrayFromWords[2] = {GraySpread512(0, 2), GraySpread512(1, 2)};
inline constexpr ByteIndices kGrayFromBytes[3] = {GraySpread512(0, 1), GraySpread512(1, 1),
                                                  GraySpread512(2, 1)};
inline constexpr ByteIndices kLowBytesOfWords = LowBytesOfWords();

// The brightness sums of the 32 pixels whose bytes the indices pick out of
// first:second, one per word.
FRAMEFX_TARGET_AVX512 inline __m512i PixelSums32(__m512i first, __m512i second,
                                                 __m512i blueGreen, __m512i red)
{
    const __m512i pairs = _mm512_permutex2var_epi8(first, blueGreen, second);
    const __m512i reds = _mm512_maskz_permutex2var_epi8(kEvenBytes, first, red, second);
    return _mm512_add_epi16(_mm512_maddubs_epi16(pairs, _mm512_set1_epi8(1)), reds);
}

// The sums of the 32 pixels at `pixels`, reading their 96 bytes only.
FRAMEFX_TARGET_AVX512 inline __m512i LoadSums32(const uint8_t* pixels)
{
    return PixelSums32(_mm512_loadu_si512(pixels), _mm512_maskz_loadu_epi8(kLowHalf, pixels + 64),
                       Indices(kBlueGreenFirst), Indices(kRedFirst));
}

// Pixels x .. x+31 of a row from its sums, storing the sums of the same
// pixels below for the next row.
FRAMEFX_TARGET_AVX512 inline void GrayEdges32_AVX512(uint8_t* pixels, const uint8_t* below,
                                                     const int16_t* sums, int16_t* sumsBelow,
                                                     int x)
{
    const __m512i belowSums = LoadSums32(below + 3 * x);
    _mm512_storeu_si512(sumsBelow + x, belowSums);
    const __m512i sum = _mm512_loadu_si512(sums + x);
    const __m512i step = _mm512_sub_epi16(
        _mm512_sub_epi16(_mm512_add_epi16(sum, sum), _mm512_loadu_si512(sums + x + 1)),
        belowSums);
    // 255 or more saturates; below it the permutes keep the low byte.
    const __m512i values = _mm512_mask_mov_epi16(
        step, _mm512_cmpgt_epi16_mask(step, _mm512_set1_epi16(254)), _mm512_set1_epi16(-1));
    uint8_t* at = pixels + 3 * x;
    _mm512_storeu_si512(at, PermuteBytes(kGrayFromWords[0], values));
    _mm512_mask_storeu_epi8(at + 64, kLowHalf, PermuteBytes(kGrayFromWords[1], values));
}

// As GrayEdgesRowAndSumsBelow_AVX2, 32 pixels a step.
FRAMEFX_TARGET_AVX512 void GrayEdgesRowAndSumsBelow_AVX512(uint8_t* pixels, const uint8_t* below,
                                                           const int16_t* sums,
                                                           int16_t* sumsBelow, int count)
{
    int x = 0;
    for (; count - x >= kAvx512Pixels; x += kAvx512Pixels)
        GrayEdges32_AVX512(pixels, below, sums, sumsBelow, x);
    if (x < count)
        GrayEdges32_AVX512(pixels, below, sums, sumsBelow, count - kAvx512Pixels);
    sumsBelow[count] = static_cast<int16_t>(Brightness(below + 3 * count));
}

// The means of the 64 pixels at `pixels`, reading their 192 bytes.
FRAMEFX_TARGET_AVX512 inline void Means64(const uint8_t* pixels, uint8_t* means)
{
    const __m512i first = _mm512_loadu_si512(pixels);
    const __m512i second = _mm512_loadu_si512(pixels + 64);
    const __m512i third = _mm512_loadu_si512(pixels + 128);
    const __m512i multiplier = _mm512_set1_epi16(kThirdMultiplier);
    const __m512i lowSums =
        PixelSums32(first, second, Indices(kBlueGreenFirst), Indices(kRedFirst));
    const __m512i highSums =
        PixelSums32(second, third, Indices(kBlueGreenSecond), Indices(kRedSecond));
    const __m512i low = _mm512_srli_epi16(_mm512_mulhi_epu16(lowSums, multiplier), 1);
    const __m512i high = _mm512_srli_epi16(_mm512_mulhi_epu16(highSums, multiplier), 1);
    _mm512_storeu_si512(means, _mm512_permutex2var_epi8(low, Indices(kLowBytesOfWords), high));
}

// The brightness means of `count` pixels, in order.
FRAMEFX_TARGET_AVX512 void MeansOf_AVX512(const uint8_t* pixels, int count, uint8_t* means)
{
    if (count < kAvx512MeanPixels) {
        MeansOf_AVX2(pixels, count, means);
        return;
    }
    int x = 0;
    for (; count - x >= kAvx512MeanPixels; x += kAvx512MeanPixels)
        Means64(pixels + 3 * x, means + x);
    if (x < count)
        Means64(pixels + 3 * (count - kAvx512MeanPixels), means + count - kAvx512MeanPixels);
}

// Pixels x .. x+63 of a row from the means.
FRAMEFX_TARGET_AVX512 inline void EdgeSketch64(uint8_t* pixels, const uint8_t* means,
                                               const uint8_t* meansBelow, int x)
{
    const __m512i mean = _mm512_loadu_si512(means + x);
    const __m512i right = _mm512_loadu_si512(means + x + 1);
    const __m512i diagonal = _mm512_loadu_si512(meansBelow + x + 1);
    const __m512i largest = _mm512_max_epu8(
        _mm512_or_si512(_mm512_subs_epu8(mean, right), _mm512_subs_epu8(right, mean)),
        _mm512_or_si512(_mm512_subs_epu8(mean, diagonal), _mm512_subs_epu8(diagonal, mean)));
    // White where neither difference goes beyond the threshold.
    const __m512i gray = _mm512_maskz_mov_epi8(
        _mm512_cmple_epu8_mask(largest, _mm512_set1_epi8(kSketchThreshold)), _mm512_set1_epi8(-1));
    uint8_t* at = pixels + 3 * x;
    for (int block = 0; block < 3; ++block)
        _mm512_storeu_si512(at + 64 * block, PermuteBytes(kGrayFromBytes[block], gray));
}

// One row from its means (count + 1 of them) and those of the row below.
FRAMEFX_TARGET_AVX512 void EdgeSketchFromMeans_AVX512(uint8_t* pixels, const uint8_t* means,
                                                      const uint8_t* meansBelow, int count)
{
    if (count < kAvx512MeanPixels) {
        EdgeSketchFromMeans_AVX2(pixels, means, meansBelow, count);
        return;
    }
    int x = 0;
    for (; count - x >= kAvx512MeanPixels; x += kAvx512MeanPixels)
        EdgeSketch64(pixels, means, meansBelow, x);
    // The means, not the pixels, decide a repainted pixel.
    if (x < count)
        EdgeSketch64(pixels, means, meansBelow, count - kAvx512MeanPixels);
}

FRAMEFX_TARGET_AVX512 inline __m512i ReliefValues(__m512i channels, __m512i neighbourChannels)
{
    const __m512i down = _mm512_subs_epu8(neighbourChannels, channels);
    const __m512i biased = _mm512_adds_epu8(_mm512_subs_epu8(channels, neighbourChannels),
                                            _mm512_set1_epi8(static_cast<char>(140)));
    const __m512i distance =
        _mm512_or_si512(_mm512_subs_epu8(biased, down), _mm512_subs_epu8(down, biased));
    return _mm512_max_epu8(distance, _mm512_set1_epi8(64));
}

// Both edge effects go down the region in strips (kStripPixels); the levels
// differ only in their row forms.
using SumsRowForm = void (*)(uint8_t* pixels, const uint8_t* below, const int16_t* sums,
                             int16_t* sumsBelow, int count);

template <SumsRowForm kRowAndSumsBelow, int kBlockPixels>
void GrayEdgesInStrips(uint8_t* first, size_t rowBytes, int rows, int count)
{
    int16_t sumsA[kStripPixels + 1];
    int16_t sumsB[kStripPixels + 1];
    for (int stripStart = 0; stripStart < count; stripStart += kStripPixels) {
        const int stripCount = std::min(kStripPixels, count - stripStart);
        uint8_t* strip = first + 3 * static_cast<size_t>(stripStart);
        int16_t* sums = sumsA;
        int16_t* sumsBelow = sumsB;
        SumsOf_AVX2(strip, stripCount + 1, sums);
        for (int y = 0; y < rows; ++y, strip += rowBytes) {
            if (stripCount >= kBlockPixels)
                kRowAndSumsBelow(strip, strip + rowBytes, sums, sumsBelow, stripCount);
            else
                GrayEdgesNarrowRow(strip, strip + rowBytes, sums, sumsBelow, stripCount);
            std::swap(sums, sumsBelow);
        }
    }
}

using MeansForm = void (*)(const uint8_t* pixels, int count, uint8_t* means);
using SketchRowForm = void (*)(uint8_t* pixels, const uint8_t* means, const uint8_t* meansBelow,
                               int count);

template <MeansForm kMeansOf, SketchRowForm kSketchRow>
void EdgeSketchInStrips(uint8_t* first, size_t rowBytes, int rows, int count)
{
    uint8_t meansA[kStripPixels + 1];
    uint8_t meansB[kStripPixels + 1];
    for (int stripStart = 0; stripStart < count; stripStart += kStripPixels) {
        const int stripCount = std::min(kStripPixels, count - stripStart);
        uint8_t* strip = first + 3 * static_cast<size_t>(stripStart);
        uint8_t* means = meansA;
        uint8_t* meansBelow = meansB;
        kMeansOf(strip, stripCount + 1, means);
        for (int y = 0; y < rows; ++y, strip += rowBytes) {
            kMeansOf(strip + rowBytes, stripCount + 1, meansBelow);
            kSketchRow(strip, means, meansBelow, stripCount);
            std::swap(means, meansBelow);
        }
    }
}

// 16 gray values of a forward effect from the sums of the pixels, of their
// right neighbours and of the pixels of the row below that it reads.
using Gray16Form = __m128i (*)(const Words128& sums, const Words128& right,
                               const Words128& below);

// GrayEdges reads the pixel straight below: values 0..255 in words.
FRAMEFX_TARGET_SSSE3 inline __m128i GrayEdges16(const Words128& sums, const Words128& right,
                                               const Words128& down)
{
    return _mm_packus_epi16(GrayEdgeValues(sums.low, right.low, down.low),
                            GrayEdgeValues(sums.high, right.high, down.high));
}

// EdgeSketch reads the lower-right one: all-ones or zero words.
FRAMEFX_TARGET_SSSE3 inline __m128i EdgeSketch16(const Words128& sums, const Words128& right,
                                                const Words128& diagonal)
{
    return _mm_packs_epi16(SketchWhite(sums.low, right.low, diagonal.low),
                           SketchWhite(sums.high, right.high, diagonal.high));
}

// A forward effect's row, 16 pixels a step; the neighbour below is
// kBelowPixel pixels right of the one under the pixel, and the plain form
// takes the last pixels.
template <Gray16Form kGray16, int kBelowPixel, NeighbourRow kTail>
FRAMEFX_TARGET_SSSE3 void ForwardRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count)
{
    const __m128i ones = Weights128(kSumWeights);
    int x = 0;
    for (; count - x >= kSsse3Pixels;
         x += kSsse3Pixels, pixels += 3 * kSsse3Pixels, below += 3 * kSsse3Pixels) {
        const Words128 sums = WeightedSums(LoadPixels(pixels), ones);
        const Words128 right = WeightedSums(LoadPixels(pixels + 3), ones);
        const Words128 neighbours = WeightedSums(LoadPixels(below + 3 * kBelowPixel), ones);
        StorePixels(pixels, GrayPixels(kGray16(sums, right, neighbours)));
    }
    kTail(pixels, below, count - x);
}

}  // namespace

FRAMEFX_TARGET_SSSE3 void GrayEdgesRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count)
{
    ForwardRow_SSSE3<GrayEdges16, 0, GrayEdgesRow_C>(pixels, below, count);
}

void GrayEdgesRegion_AVX2(uint8_t* first, size_t rowBytes, int rows, int count)
{
    GrayEdgesInStrips<GrayEdgesRowAndSumsBelow_AVX2, kAvx2Pixels>(first, rowBytes, rows, count);
}

void GrayEdgesRegion_AVX512(uint8_t* first, size_t rowBytes, int rows, int count)
{
    GrayEdgesInStrips<GrayEdgesRowAndSumsBelow_AVX512, kAvx512Pixels>(first, rowBytes, rows,
                                                                      count);
}

FRAMEFX_TARGET_SSSE3 void EdgeSketchRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count)
{
    ForwardRow_SSSE3<EdgeSketch16, 1, EdgeSketchRow_C>(pixels, below, count);
}

void EdgeSketchRegion_AVX2(uint8_t* first, size_t rowBytes, int rows, int count)
{
    EdgeSketchInStrips<MeansOf_AVX2, EdgeSketchFromMeans_AVX2>(first, rowBytes, rows, count);
}

void EdgeSketchRegion_AVX512(uint8_t* first, size_t rowBytes, int rows, int count)
{
    EdgeSketchInStrips<MeansOf_AVX512, EdgeSketchFromMeans_AVX512>(first, rowBytes, rows, count);
}

void ReliefRow_SSE2(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    int byte = 0;
    for (; count - byte >= 16; byte += 16) {
        auto* at = reinterpret_cast<__m128i*>(bytes + byte);
        const __m128i neighbour =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(neighbours + byte));
        _mm_storeu_si128(at, ReliefValues(_mm_loadu_si128(at), neighbour));
    }
    ReliefRow_C(bytes + byte, neighbours + byte, count - byte);
}

FRAMEFX_TARGET_AVX2 void ReliefRow_AVX2(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    int byte = 0;
    for (; count - byte >= 32; byte += 32) {
        auto* at = reinterpret_cast<__m256i*>(bytes + byte);
        const __m256i neighbour =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(neighbours + byte));
        _mm256_storeu_si256(at, ReliefValues(_mm256_loadu_si256(at), neighbour));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    ReliefRow_SSE2(bytes + byte, neighbours + byte, count - byte);
}

FRAMEFX_TARGET_AVX512 void ReliefRow_AVX512(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    int byte = 0;
    for (; count - byte >= 64; byte += 64)
        _mm512_storeu_si512(bytes + byte, ReliefValues(_mm512_loadu_si512(bytes + byte),
                                                       _mm512_loadu_si512(neighbours + byte)));
    ReliefRow_AVX2(bytes + byte, neighbours + byte, count - byte);
}

}  // namespace neighbourhood
