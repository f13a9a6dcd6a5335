// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2, SSSE3 and AVX2 forms of the colour effects' rows. Each gives the
// bytes of its plain form in colour.cpp and hands the row's last pixels to
// a narrower form.
#include <emmintrin.h>

#include <cmath>

#include "effects/colour_kernels.h"
#include "effects/x86/bgr_vectors.h"
#include "engine/x86/target.h"

namespace colour {

namespace {

using namespace bgr_vectors;

constexpr ChannelWeights kGrayWeights = {kGrayBlueWeight, kGrayGreenWeight, kGrayRedWeight};
// weighted / 100 == (weighted x 5243) >> 19 for every weighted sum up to 25,500.
constexpr int16_t kHundredthMultiplier = 5243;
constexpr int kHundredthShift = 3;  // after the high half's 16
constexpr ChannelWeights kSumWeights = {1, 1, 1};

// Above 10, blue is floor(9 green / 10) and green and red 25 more, exactly
// as the doubles give them; 9 green / 10 == (9 green x 52429) >> 19.
constexpr int16_t kTenthMultiplier = -13107;  // 52429 as an unsigned lane
constexpr int kTenthShift = 3;


FRAMEFX_TARGET_AVX2 inline __m256i FadeEight(const uint8_t* bytes, __m256 scale)
{
    const __m256i samples =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(samples), scale));
}

// 32 bytes through the single-precision steps.
FRAMEFX_TARGET_AVX2 inline __m256i FadeInFloats(const uint8_t* bytes, __m256 scale)
{
    const __m256i words0 = _mm256_packs_epi32(FadeEight(bytes, scale), FadeEight(bytes + 8, scale));
    const __m256i words1 =
        _mm256_packs_epi32(FadeEight(bytes + 16, scale), FadeEight(bytes + 24, scale));
    // The packs interleave the lanes' four-byte groups; the permute puts them back.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1),
                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// 32 bytes as (v x multiplier) >> 16.
FRAMEFX_TARGET_AVX2 inline __m256i FadeInFixedPoint(__m256i bytes, __m256i multiplier)
{
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(bytes, zero), multiplier),
                               _mm256_mulhi_epu16(_mm256_unpackhi_epi8(bytes, zero), multiplier));
}

struct EveryByte {
    uint8_t values[256];
};

constexpr EveryByte MakeEveryByte()
{
    EveryByte every{};
    for (int value = 0; value < 256; ++value)
        every.values[value] = static_cast<uint8_t>(value);
    return every;
}

constexpr EveryByte kEveryByte = MakeEveryByte();

// For nearly every factor, (v x ceil(factor x 65536)) >> 16 gives the bytes of
// the float steps; where it does so for all 256 values of v, a row may take
// that one multiply per byte. Any factor where it does not (the float product
// rounding across an integer, as with 7 / 12 and 108) keeps the float steps.
FRAMEFX_TARGET_AVX2 bool FixedPointMultiplier(float factor, __m256i* multiplier)
{
    const int candidate = static_cast<int>(std::ceil(factor * 65536.0f));
    if (candidate > 0xFFFF)
        return false;
    *multiplier = _mm256_set1_epi16(static_cast<int16_t>(candidate));
    const __m256 scale = _mm256_set1_ps(factor);
    __m256i same = _mm256_set1_epi8(-1);
    for (int value = 0; value < 256; value += 32) {
        const uint8_t* values = kEveryByte.values + value;
        const __m256i fixedPoint = FadeInFixedPoint(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)), *multiplier);
        same = _mm256_and_si256(same, _mm256_cmpeq_epi8(fixedPoint, FadeInFloats(values, scale)));
    }
    return _mm256_movemask_epi8(same) == -1;
}

// Rows shorter than this take the float steps rather than the check.
constexpr int kFixedPointRowBytes = 1024;

}  // namespace

FRAMEFX_TARGET_SSSE3 void GrayRow_SSSE3(uint8_t* pixels, int count)
{
    const __m128i weights = Weights128(kGrayWeights);
    const __m128i multiplier = _mm_set1_epi16(kHundredthMultiplier);
    int x = 0;
    for (; count - x >= kSsse3Pixels; x += kSsse3Pixels, pixels += 3 * kSsse3Pixels) {
        const Words128 weighted = WeightedSums(LoadPixels(pixels), weights);
        const __m128i low = _mm_srli_epi16(_mm_mulhi_epu16(weighted.low, multiplier), kHundredthShift);
        const __m128i high =
            _mm_srli_epi16(_mm_mulhi_epu16(weighted.high, multiplier), kHundredthShift);
        StorePixels(pixels, GrayPixels(_mm_packus_epi16(low, high)));
    }
    GrayRow_C(pixels, count - x);
}

FRAMEFX_TARGET_AVX2 void GrayRow_AVX2(uint8_t* pixels, int count)
{
    const __m256i weights = Weights256(kGrayWeights);
    const __m256i multiplier = _mm256_set1_epi16(kHundredthMultiplier);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels, pixels += 3 * kAvx2Pixels) {
        const Words256 weighted = WeightedSums(LoadPixels32(pixels), weights);
        const __m256i low =
            _mm256_srli_epi16(_mm256_mulhi_epu16(weighted.low, multiplier), kHundredthShift);
        const __m256i high =
            _mm256_srli_epi16(_mm256_mulhi_epu16(weighted.high, multiplier), kHundredthShift);
        StorePixels32(pixels, GrayPixels(_mm256_packus_epi16(low, high)));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    GrayRow_SSSE3(pixels, count - x);
}

FRAMEFX_TARGET_SSSE3 void BlackWhiteRow_SSSE3(uint8_t* pixels, int count)
{
    const __m128i weights = Weights128(kSumWeights);
    const __m128i threshold = _mm_set1_epi16(kWhiteSumAbove);
    int x = 0;
    for (; count - x >= kSsse3Pixels; x += kSsse3Pixels, pixels += 3 * kSsse3Pixels) {
        const Words128 sums = WeightedSums(LoadPixels(pixels), weights);
        // All ones where white: packing keeps -1 as 0xFF.
        const __m128i white = _mm_packs_epi16(_mm_cmpgt_epi16(sums.low, threshold),
                                              _mm_cmpgt_epi16(sums.high, threshold));
        StorePixels(pixels, GrayPixels(white));
    }
    BlackWhiteRow_C(pixels, count - x);
}

FRAMEFX_TARGET_AVX2 void BlackWhiteRow_AVX2(uint8_t* pixels, int count)
{
    const __m256i weights = Weights256(kSumWeights);
    const __m256i threshold = _mm256_set1_epi16(kWhiteSumAbove);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels, pixels += 3 * kAvx2Pixels) {
        const Words256 sums = WeightedSums(LoadPixels32(pixels), weights);
        const __m256i white = _mm256_packs_epi16(_mm256_cmpgt_epi16(sums.low, threshold),
                                                 _mm256_cmpgt_epi16(sums.high, threshold));
        StorePixels32(pixels, GrayPixels(white));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    BlackWhiteRow_SSSE3(pixels, count - x);
}

// 255 - v is v with every bit flipped.
void NegativeRow_SSE2(uint8_t* pixels, int count)
{
    const __m128i ones = _mm_set1_epi8(-1);
    const int bytes = 3 * count;
    int byte = 0;
    for (; bytes - byte >= 16; byte += 16) {
        auto* at = reinterpret_cast<__m128i*>(pixels + byte);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), ones));
    }
    for (; byte < bytes; ++byte)
        pixels[byte] = static_cast<uint8_t>(~pixels[byte]);
}

FRAMEFX_TARGET_AVX2 void NegativeRow_AVX2(uint8_t* pixels, int count)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    const int bytes = 3 * count;
    int byte = 0;
    for (; bytes - byte >= 32; byte += 32) {
        auto* at = reinterpret_cast<__m256i*>(pixels + byte);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), ones));
    }
    for (; byte < bytes; ++byte)
        pixels[byte] = static_cast<uint8_t>(~pixels[byte]);
}

FRAMEFX_TARGET_SSSE3 void OldPhotoRow_SSSE3(uint8_t* pixels, int count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i nine = _mm_set1_epi16(9);
    const __m128i multiplier = _mm_set1_epi16(kTenthMultiplier);
    const __m128i darkest = _mm_set1_epi8(kOldPhotoDarkest);
    const __m128i tint = _mm_set1_epi8(kOldPhotoTint);
    int x = 0;
    for (; count - x >= kSsse3Pixels; x += kSsse3Pixels, pixels += 3 * kSsse3Pixels) {
        const __m128i green = GreenPlane(LoadPixels(pixels));
        const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(green, zero), nine);
        const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(green, zero), nine);
        const __m128i tinted = _mm_packus_epi16(
            _mm_srli_epi16(_mm_mulhi_epu16(low, multiplier), kTenthShift),
            _mm_srli_epi16(_mm_mulhi_epu16(high, multiplier), kTenthShift));
        const __m128i dark = _mm_cmpeq_epi8(_mm_min_epu8(green, darkest), green);
        const __m128i blue = _mm_or_si128(_mm_and_si128(dark, green), _mm_andnot_si128(dark, tinted));
        const __m128i greenRed = _mm_or_si128(
            _mm_and_si128(dark, green), _mm_andnot_si128(dark, _mm_add_epi8(tinted, tint)));
        StorePixels(pixels, BlueAndGreenRedPixels(blue, greenRed));
    }
    OldPhotoRow_Table(pixels, count - x);
}

// 9 green / 10 == (green x 58983) >> 16 for every green: one high-half
// multiply. A 16-bit lane then holds a pixel's new blue and, above it, its new
// green (= red): the two bytes that one shuffle spreads over the pixel.
constexpr int16_t kNineTenthsMultiplier = -6553;  // 58983 as an unsigned lane
constexpr int16_t kBothBytes = 0x0101;
constexpr int16_t kTintAbove = kOldPhotoTint << 8;

// Byte i of part `part` of 48 interleaved bytes takes the blue (or, for green
// and red, the upper) byte of its pixel's 16-bit lane, where that pixel lies
// in the eight pixels from `firstPixel`; the others clear.
constexpr ByteShuffle SpreadPairs(int part, int firstPixel)
{
    ByteShuffle shuffle{};
    for (int i = 0; i < 16; ++i) {
        const int pixel = (16 * part + i) / 3 - firstPixel;
        const int channel = (16 * part + i) % 3;
        shuffle.bytes[i] = pixel >= 0 && pixel < 8
                               ? static_cast<int8_t>(2 * pixel + (channel == kBlue ? 0 : 1))
                               : int8_t{-1};
    }
    return shuffle;
}

inline constexpr ByteShuffle kSpreadLowPairs[2] = {SpreadPairs(0, 0), SpreadPairs(1, 0)};
inline constexpr ByteShuffle kSpreadHighPairs[2] = {SpreadPairs(1, 8), SpreadPairs(2, 8)};

// Eight pixels' (blue, green-and-red) lanes from their greens, one per lane.
FRAMEFX_TARGET_AVX2 inline __m256i OldPhotoPairs(__m256i green)
{
    const __m256i darkLimit = _mm256_set1_epi16(kOldPhotoDarkest + 1);
    const __m256i dark = _mm256_cmpgt_epi16(darkLimit, green);
    const __m256i tinted = _mm256_mulhi_epu16(green, _mm256_set1_epi16(kNineTenthsMultiplier));
    const __m256i blue = _mm256_blendv_epi8(tinted, green, dark);
    return _mm256_add_epi16(_mm256_mullo_epi16(blue, _mm256_set1_epi16(kBothBytes)),
                            _mm256_andnot_si256(dark, _mm256_set1_epi16(kTintAbove)));
}

FRAMEFX_TARGET_AVX2 void OldPhotoRow_AVX2(uint8_t* pixels, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels, pixels += 3 * kAvx2Pixels) {
        const __m256i green = GreenPlane(LoadPixels32(pixels));
        const __m256i low = OldPhotoPairs(_mm256_unpacklo_epi8(green, zero));
        const __m256i high = OldPhotoPairs(_mm256_unpackhi_epi8(green, zero));
        const Pixels256 recoloured = {
            {Shuffle(low, kSpreadLowPairs[0]),
             _mm256_or_si256(Shuffle(low, kSpreadLowPairs[1]), Shuffle(high, kSpreadHighPairs[0])),
             Shuffle(high, kSpreadHighPairs[1])}};
        StorePixels32(pixels, recoloured);
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    OldPhotoRow_SSSE3(pixels, count - x);
}

// AVX-512: 64 pixels a step. The greens come out of the 192 bytes as words
// by one two-register permute for each half, and each output register takes
// its bytes from the halves' (blue, green-and-red) lanes by one more.
constexpr int kAvx512Pixels = 64;

// Green of pixel k of the 96 bytes at `offset` in a pair of registers, in
// the low byte of word k.
constexpr ByteIndices GreenWords(int offset)
{
    ByteIndices indices{};
    for (int k = 0; k < 32; ++k)
        indices.bytes[2 * k] = static_cast<uint8_t>(offset + 3 * k + 1);
    return indices;
}

// Byte j of output block `block` (64 bytes) from the lanes of pixels 0..31
// (indices 0..63) and 32..63 (64..127): the lane's low byte for blue, its
// high byte for green and red.
constexpr ByteIndices SpreadPairs512(int block)
{
    ByteIndices indices{};
    for (int j = 0; j < 64; ++j) {
        const int pixel = (64 * block + j) / 3;
        const int channel = (64 * block + j) % 3;
        indices.bytes[j] = static_cast<uint8_t>(2 * pixel + (channel == kBlue ? 0 : 1));
    }
    return indices;
}

inline constexpr ByteIndices kGreenWords[2] = {GreenWords(0), GreenWords(32)};
inline constexpr ByteIndices kSpreadPairs512[3] = {SpreadPairs512(0), SpreadPairs512(1),
                                                   SpreadPairs512(2)};

// 32 pixels' (blue, green-and-red) lanes from their greens, one per lane.
FRAMEFX_TARGET_AVX512 inline __m512i OldPhotoPairs(__m512i green)
{
    const __mmask32 dark = _mm512_cmplt_epu16_mask(green, _mm512_set1_epi16(kOldPhotoDarkest + 1));
    const __m512i tinted = _mm512_mulhi_epu16(green, _mm512_set1_epi16(kNineTenthsMultiplier));
    const __m512i blue = _mm512_mask_mov_epi16(tinted, dark, green);
    const __m512i pair = _mm512_mullo_epi16(blue, _mm512_set1_epi16(kBothBytes));
    return _mm512_mask_add_epi16(pair, static_cast<__mmask32>(~dark), pair,
                                 _mm512_set1_epi16(kTintAbove));
}

FRAMEFX_TARGET_AVX512 void OldPhotoRow_AVX512(uint8_t* pixels, int count)
{
    int x = 0;
    for (; count - x >= kAvx512Pixels; x += kAvx512Pixels, pixels += 3 * kAvx512Pixels) {
        const __m512i first = _mm512_loadu_si512(pixels);
        const __m512i second = _mm512_loadu_si512(pixels + 64);
        const __m512i third = _mm512_loadu_si512(pixels + 128);
        const __m512i low = OldPhotoPairs(
            _mm512_maskz_permutex2var_epi8(kEvenBytes, first, Indices(kGreenWords[0]), second));
        const __m512i high = OldPhotoPairs(
            _mm512_maskz_permutex2var_epi8(kEvenBytes, second, Indices(kGreenWords[1]), third));
        _mm512_storeu_si512(pixels, PermuteBytes(kSpreadPairs512[0], low));
        _mm512_storeu_si512(pixels + 64,
                            _mm512_permutex2var_epi8(low, Indices(kSpreadPairs512[1]), high));
        // Block 2 holds pixels 42..63, all in the high half: its indices,
        // 64 and up, name the high register's bytes modulo 64.
        _mm512_storeu_si512(pixels + 128, PermuteBytes(kSpreadPairs512[2], high));
    }
    OldPhotoRow_AVX2(pixels, count - x);
}

// Packed multiplies round as scalar ones do, and the products stay within
// 0..255, so truncating conversions and saturating packs give the plain bytes.
void FadeRow_SSE2(uint8_t* bytes, int count, float factor)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(factor);
    auto fadeFour = [scale](__m128i words) {
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(words), scale));
    };
    int byte = 0;
    for (; count - byte >= 16; byte += 16) {
        auto* at = reinterpret_cast<__m128i*>(bytes + byte);
        const __m128i samples = _mm_loadu_si128(at);
        const __m128i low = _mm_unpacklo_epi8(samples, zero);
        const __m128i high = _mm_unpackhi_epi8(samples, zero);
        const __m128i faded0 = fadeFour(_mm_unpacklo_epi16(low, zero));
        const __m128i faded1 = fadeFour(_mm_unpackhi_epi16(low, zero));
        const __m128i faded2 = fadeFour(_mm_unpacklo_epi16(high, zero));
        const __m128i faded3 = fadeFour(_mm_unpackhi_epi16(high, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(_mm_packs_epi32(faded0, faded1),
                                              _mm_packs_epi32(faded2, faded3)));
    }
    FadeRow_C(bytes + byte, count - byte, factor);
}

FRAMEFX_TARGET_AVX2 void FadeRow_AVX2(uint8_t* bytes, int count, float factor)
{
    int byte = 0;
    __m256i multiplier;
    if (count >= kFixedPointRowBytes && FixedPointMultiplier(factor, &multiplier)) {
        for (; count - byte >= 32; byte += 32) {
            auto* at = reinterpret_cast<__m256i*>(bytes + byte);
            _mm256_storeu_si256(at, FadeInFixedPoint(_mm256_loadu_si256(at), multiplier));
        }
    } else {
        const __m256 scale = _mm256_set1_ps(factor);
        for (; count - byte >= 32; byte += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + byte),
                                FadeInFloats(bytes + byte, scale));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    FadeRow_SSE2(bytes + byte, count - byte, factor);
}

}  // namespace colour
