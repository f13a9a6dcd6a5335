// SPDX-License-Identifier: LGPL-2.1-or-later
// Packed BGR24 pixels in vector registers, for the SSSE3, AVX2 and AVX-512
// forms of the effects: 16 pixels (48 bytes) per SSSE3 step, 32 per AVX2 step.
// An AVX2 register holds pixels 0..15 in its low lane and 16..31 in its high
// lane, so that every shuffle stays within a lane and repeats the SSSE3 one.
// AVX-512's byte permutes reach across the whole register (and a pair of
// them), so its forms pick and spread the bytes in one step.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/x86/target.h"

namespace bgr_vectors {

constexpr int kSsse3Pixels = 16;
constexpr int kAvx2Pixels = 32;

// A pshufb control: -1 clears the byte.
struct ByteShuffle {
    int8_t bytes[16];
};

// Byte i of part `part` (0..2) of 48 interleaved bytes takes byte
// (16 part + i) / 3 of a plane: one value spread over its pixel's three bytes.
constexpr ByteShuffle SpreadPlane(int part)
{
    ByteShuffle shuffle{};
    for (int i = 0; i < 16; ++i)
        shuffle.bytes[i] = static_cast<int8_t>((16 * part + i) / 3);
    return shuffle;
}

// 0xFF at the bytes of channel `channel` (0 blue, 1 green, 2 red) within
// part `part` of 48 interleaved bytes, 0 elsewhere.
constexpr ByteShuffle ChannelBytes(int part, int channel)
{
    ByteShuffle mask{};
    for (int i = 0; i < 16; ++i)
        mask.bytes[i] = (16 * part + i) % 3 == channel ? int8_t{-1} : int8_t{0};
    return mask;
}

// Plane byte k takes channel `channel` of pixel k where that byte lies in
// part `part` of the 48 bytes; the others clear.
constexpr ByteShuffle GatherChannel(int part, int channel)
{
    ByteShuffle shuffle{};
    for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + channel;
        shuffle.bytes[k] = at / 16 == part ? static_cast<int8_t>(at % 16) : int8_t{-1};
    }
    return shuffle;
}

// Four pixels in bytes 0..11 become (blue, green) byte pairs 0..3 and
// (red, 0) pairs 4..7, ready for pmaddubsw.
constexpr ByteShuffle kChannelPairs = {{0, 1, 3, 4, 6, 7, 9, 10, 2, -1, 5, -1, 8, -1, 11, -1}};

inline constexpr ByteShuffle kSpreadPlane[3] = {SpreadPlane(0), SpreadPlane(1), SpreadPlane(2)};
inline constexpr ByteShuffle kBlueBytes[3] = {ChannelBytes(0, 0), ChannelBytes(1, 0),
                                              ChannelBytes(2, 0)};
inline constexpr ByteShuffle kGatherGreen[3] = {GatherChannel(0, 1), GatherChannel(1, 1),
                                                GatherChannel(2, 1)};

FRAMEFX_TARGET_SSSE3 inline __m128i Shuffle(__m128i bytes, const ByteShuffle& shuffle)
{
    return _mm_shuffle_epi8(bytes,
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.bytes)));
}

FRAMEFX_TARGET_AVX2 inline __m256i Shuffle(__m256i bytes, const ByteShuffle& shuffle)
{
    return _mm256_shuffle_epi8(
        bytes, _mm256_broadcastsi128_si256(
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.bytes))));
}

// pmaddubsw weights for WeightedSums: blue and green of each pair, then red.
struct ChannelWeights {
    int8_t blue, green, red;
};

FRAMEFX_TARGET_SSSE3 inline __m128i Weights128(ChannelWeights w)
{
    return _mm_setr_epi8(w.blue, w.green, w.blue, w.green, w.blue, w.green, w.blue, w.green,
                         w.red, 0, w.red, 0, w.red, 0, w.red, 0);
}

FRAMEFX_TARGET_AVX2 inline __m256i Weights256(ChannelWeights w)
{
    return _mm256_broadcastsi128_si256(Weights128(w));
}

// --- SSSE3: 16 pixels -------------------------------------------------------

struct Pixels128 {
    __m128i part[3];
};

// 16-bit lanes: pixels 0..7, then 8..15.
struct Words128 {
    __m128i low, high;
};

FRAMEFX_TARGET_SSSE3 inline Pixels128 LoadPixels(const uint8_t* pixels)
{
    const auto* at = reinterpret_cast<const __m128i*>(pixels);
    return {{_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2)}};
}

FRAMEFX_TARGET_SSSE3 inline void StorePixels(uint8_t* pixels, const Pixels128& value)
{
    auto* at = reinterpret_cast<__m128i*>(pixels);
    _mm_storeu_si128(at, value.part[0]);
    _mm_storeu_si128(at + 1, value.part[1]);
    _mm_storeu_si128(at + 2, value.part[2]);
}

// blue x w.blue + green x w.green + red x w.red of each pixel; the products
// and their sum must fit in a signed 16-bit lane.
FRAMEFX_TARGET_SSSE3 inline Words128 WeightedSums(const Pixels128& pixels, __m128i weights)
{
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelPairs.bytes));
    // Four whole pixels in bytes 0..11 of each quarter.
    const __m128i quarter0 = pixels.part[0];
    const __m128i quarter1 = _mm_alignr_epi8(pixels.part[1], pixels.part[0], 12);
    const __m128i quarter2 = _mm_alignr_epi8(pixels.part[2], pixels.part[1], 8);
    const __m128i quarter3 = _mm_srli_si128(pixels.part[2], 4);
    const __m128i sums0 = _mm_maddubs_epi16(_mm_shuffle_epi8(quarter0, pairs), weights);
    const __m128i sums1 = _mm_maddubs_epi16(_mm_shuffle_epi8(quarter1, pairs), weights);
    const __m128i sums2 = _mm_maddubs_epi16(_mm_shuffle_epi8(quarter2, pairs), weights);
    const __m128i sums3 = _mm_maddubs_epi16(_mm_shuffle_epi8(quarter3, pairs), weights);
    return {_mm_add_epi16(_mm_unpacklo_epi64(sums0, sums1), _mm_unpackhi_epi64(sums0, sums1)),
            _mm_add_epi16(_mm_unpacklo_epi64(sums2, sums3), _mm_unpackhi_epi64(sums2, sums3))};
}

FRAMEFX_TARGET_SSSE3 inline __m128i GreenPlane(const Pixels128& pixels)
{
    return _mm_or_si128(_mm_or_si128(Shuffle(pixels.part[0], kGatherGreen[0]),
                                     Shuffle(pixels.part[1], kGatherGreen[1])),
                        Shuffle(pixels.part[2], kGatherGreen[2]));
}

// Every pixel's three bytes become its byte of `gray`.
FRAMEFX_TARGET_SSSE3 inline Pixels128 GrayPixels(__m128i gray)
{
    return {{Shuffle(gray, kSpreadPlane[0]), Shuffle(gray, kSpreadPlane[1]),
             Shuffle(gray, kSpreadPlane[2])}};
}

// Blue from `blue`, green and red both from `greenRed`.
FRAMEFX_TARGET_SSSE3 inline __m128i BlueAndGreenRedPart(__m128i blue, __m128i greenRed, int part)
{
    const __m128i isBlue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlueBytes[part].bytes));
    return _mm_or_si128(_mm_and_si128(isBlue, Shuffle(blue, kSpreadPlane[part])),
                        _mm_andnot_si128(isBlue, Shuffle(greenRed, kSpreadPlane[part])));
}

FRAMEFX_TARGET_SSSE3 inline Pixels128 BlueAndGreenRedPixels(__m128i blue, __m128i greenRed)
{
    return {{BlueAndGreenRedPart(blue, greenRed, 0), BlueAndGreenRedPart(blue, greenRed, 1),
             BlueAndGreenRedPart(blue, greenRed, 2)}};
}

// --- AVX2: 32 pixels ---------------------------------------------------------

struct Pixels256 {
    __m256i part[3];
};

// 16-bit lanes: pixels 0..7 and 16..23, then 8..15 and 24..31.
struct Words256 {
    __m256i low, high;
};

FRAMEFX_TARGET_AVX2 inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

FRAMEFX_TARGET_AVX2 inline void StoreLanes(uint8_t* low, uint8_t* high, __m256i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(value, 1));
}

FRAMEFX_TARGET_AVX2 inline Pixels256 LoadPixels32(const uint8_t* pixels)
{
    return {{LoadLanes(pixels, pixels + 48), LoadLanes(pixels + 16, pixels + 64),
             LoadLanes(pixels + 32, pixels + 80)}};
}

// Three whole 32-byte stores: the lanes' parts put back in memory order.
FRAMEFX_TARGET_AVX2 inline void StorePixels32(uint8_t* pixels, const Pixels256& value)
{
    auto* at = reinterpret_cast<__m256i*>(pixels);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(value.part[0], value.part[1], 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(value.part[2], value.part[0], 0x30));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(value.part[1], value.part[2], 0x31));
}

FRAMEFX_TARGET_AVX2 inline Words256 WeightedSums(const Pixels256& pixels, __m256i weights)
{
    const __m256i pairs = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelPairs.bytes)));
    const __m256i quarter0 = pixels.part[0];
    const __m256i quarter1 = _mm256_alignr_epi8(pixels.part[1], pixels.part[0], 12);
    const __m256i quarter2 = _mm256_alignr_epi8(pixels.part[2], pixels.part[1], 8);
    const __m256i quarter3 = _mm256_srli_si256(pixels.part[2], 4);
    const __m256i sums0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(quarter0, pairs), weights);
    const __m256i sums1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(quarter1, pairs), weights);
    const __m256i sums2 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(quarter2, pairs), weights);
    const __m256i sums3 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(quarter3, pairs), weights);
    return {_mm256_add_epi16(_mm256_unpacklo_epi64(sums0, sums1),
                             _mm256_unpackhi_epi64(sums0, sums1)),
            _mm256_add_epi16(_mm256_unpacklo_epi64(sums2, sums3),
                             _mm256_unpackhi_epi64(sums2, sums3))};
}

FRAMEFX_TARGET_AVX2 inline __m256i GreenPlane(const Pixels256& pixels)
{
    return _mm256_or_si256(_mm256_or_si256(Shuffle(pixels.part[0], kGatherGreen[0]),
                                           Shuffle(pixels.part[1], kGatherGreen[1])),
                           Shuffle(pixels.part[2], kGatherGreen[2]));
}

FRAMEFX_TARGET_AVX2 inline Pixels256 GrayPixels(__m256i gray)
{
    return {{Shuffle(gray, kSpreadPlane[0]), Shuffle(gray, kSpreadPlane[1]),
             Shuffle(gray, kSpreadPlane[2])}};
}

FRAMEFX_TARGET_AVX2 inline __m256i BlueAndGreenRedPart(__m256i blue, __m256i greenRed, int part)
{
    const __m256i isBlue = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlueBytes[part].bytes)));
    return _mm256_or_si256(_mm256_and_si256(isBlue, Shuffle(blue, kSpreadPlane[part])),
                           _mm256_andnot_si256(isBlue, Shuffle(greenRed, kSpreadPlane[part])));
}

FRAMEFX_TARGET_AVX2 inline Pixels256 BlueAndGreenRedPixels(__m256i blue, __m256i greenRed)
{
    return {{BlueAndGreenRedPart(blue, greenRed, 0), BlueAndGreenRedPart(blue, greenRed, 1),
             BlueAndGreenRedPart(blue, greenRed, 2)}};
}

// A byte permute's indices: into one register (0..63) or a pair (0..127).
struct ByteIndices {
    uint8_t bytes[64];
};

// Every other byte: the low bytes of 16-bit lanes.
constexpr __mmask64 kEvenBytes = 0x5555555555555555ULL;
constexpr __mmask64 kLowHalf = 0xFFFFFFFFULL;

FRAMEFX_TARGET_AVX512 inline __m512i Indices(const ByteIndices& indices)
{
    return _mm512_loadu_si512(indices.bytes);
}

// Byte j of the result is byte indices[j] of `bytes`. The zero-masking form
// with every byte kept: GCC 12's plain form warns of its own undefined value.
FRAMEFX_TARGET_AVX512 inline __m512i PermuteBytes(const ByteIndices& indices, __m512i bytes)
{
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, Indices(indices), bytes);
}

}  // namespace bgr_vectors
