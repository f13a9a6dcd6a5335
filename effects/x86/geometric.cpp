// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2, SSSE3 and AVX2 forms of the mirror's block exchange and of the
// flip's segment swap; each gives the bytes of its portable form in
// geometric.cpp.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "effects/geometric_kernels.h"
#include "effects/x86/bgr_vectors.h"
#include "engine/x86/target.h"

namespace geometric {

namespace {

using bgr_vectors::ByteShuffle;

// Byte i of part `part` of 16 pixels in reverse order, where it comes from
// part `from` of the pixels in order; the others clear.
constexpr ByteShuffle ReversePixels(int part, int from)
{
    ByteShuffle shuffle{};
    for (int i = 0; i < 16; ++i) {
        const int at = 16 * part + i;
        const int source = 3 * (15 - at / 3) + at % 3;
        shuffle.bytes[i] = source / 16 == from ? static_cast<int8_t>(source % 16) : int8_t{-1};
    }
    return shuffle;
}

constexpr ByteShuffle kReversePixels[3][3] = {
    {ReversePixels(0, 0), ReversePixels(0, 1), ReversePixels(0, 2)},
    {ReversePixels(1, 0), ReversePixels(1, 1), ReversePixels(1, 2)},
    {ReversePixels(2, 0), ReversePixels(2, 1), ReversePixels(2, 2)},
};

// The 16 pixels of each lane in reverse order: part 0 of the result draws
// on parts 1 and 2, part 1 on all three, part 2 on parts 0 and 1.
FRAMEFX_TARGET_SSSE3 inline bgr_vectors::Pixels128 Reversed16(const bgr_vectors::Pixels128& in)
{
    using bgr_vectors::Shuffle;
    const auto& part = in.part;
    const auto& table = kReversePixels;
    return {{_mm_or_si128(Shuffle(part[1], table[0][1]), Shuffle(part[2], table[0][2])),
             _mm_or_si128(_mm_or_si128(Shuffle(part[0], table[1][0]), Shuffle(part[1], table[1][1])),
                          Shuffle(part[2], table[1][2])),
             _mm_or_si128(Shuffle(part[0], table[2][0]), Shuffle(part[1], table[2][1]))}};
}

FRAMEFX_TARGET_AVX2 inline bgr_vectors::Pixels256 Reversed32InLanes(const bgr_vectors::Pixels256& in)
{
    using bgr_vectors::Shuffle;
    const auto& part = in.part;
    const auto& table = kReversePixels;
    return {{_mm256_or_si256(Shuffle(part[1], table[0][1]), Shuffle(part[2], table[0][2])),
             _mm256_or_si256(
                 _mm256_or_si256(Shuffle(part[0], table[1][0]), Shuffle(part[1], table[1][1])),
                 Shuffle(part[2], table[1][2])),
             _mm256_or_si256(Shuffle(part[0], table[2][0]), Shuffle(part[1], table[2][1]))}};
}

// Each lane reversed in place and the lanes exchanged: 32 pixels reversed.
FRAMEFX_TARGET_AVX2 __attribute__((always_inline)) inline void StoreReversed32(uint8_t* pixels, const bgr_vectors::Pixels256& in)
{
    const bgr_vectors::Pixels256 reversed = Reversed32InLanes(in);
    bgr_vectors::StoreLanes(pixels + 48, pixels, reversed.part[0]);
    bgr_vectors::StoreLanes(pixels + 64, pixels + 16, reversed.part[1]);
    bgr_vectors::StoreLanes(pixels + 80, pixels + 32, reversed.part[2]);
}

}  // namespace

FRAMEFX_TARGET_SSSE3 int ExchangeBlocks_SSSE3(uint8_t* row, int width, int first, int end)
{
    constexpr int kPixels = bgr_vectors::kSsse3Pixels;
    int x = first;
    for (; x + kPixels <= end; x += kPixels) {
        uint8_t* block = row + static_cast<size_t>(x) * 3;
        uint8_t* partnerBlock = row + static_cast<size_t>(width - x - kPixels) * 3;
        const bgr_vectors::Pixels128 pixels = bgr_vectors::LoadPixels(block);
        const bgr_vectors::Pixels128 partners = bgr_vectors::LoadPixels(partnerBlock);
        bgr_vectors::StorePixels(block, Reversed16(partners));
        bgr_vectors::StorePixels(partnerBlock, Reversed16(pixels));
    }
    return ExchangeBlocks_Words(row, width, x, end);
}

FRAMEFX_TARGET_AVX2 int ExchangeBlocks_AVX2(uint8_t* row, int width, int first, int end)
{
    constexpr int kPixels = bgr_vectors::kAvx2Pixels;
    int x = first;
    for (; x + kPixels <= end; x += kPixels) {
        uint8_t* block = row + static_cast<size_t>(x) * 3;
        uint8_t* partnerBlock = row + static_cast<size_t>(width - x - kPixels) * 3;
        const bgr_vectors::Pixels256 pixels = bgr_vectors::LoadPixels32(block);
        const bgr_vectors::Pixels256 partners = bgr_vectors::LoadPixels32(partnerBlock);
        StoreReversed32(block, partners);
        StoreReversed32(partnerBlock, pixels);
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    return ExchangeBlocks_SSSE3(row, width, x, end);
}

void SwapSegments_SSE2(uint8_t* segment, uint8_t* partner, size_t count)
{
    size_t at = 0;
    for (; count - at >= 16; at += 16) {
        auto* mine = reinterpret_cast<__m128i*>(segment + at);
        auto* theirs = reinterpret_cast<__m128i*>(partner + at);
        const __m128i kept = _mm_loadu_si128(mine);
        _mm_storeu_si128(mine, _mm_loadu_si128(theirs));
        _mm_storeu_si128(theirs, kept);
    }
    SwapSegments_C(segment + at, partner + at, count - at);
}

FRAMEFX_TARGET_AVX2 void SwapSegments_AVX2(uint8_t* segment, uint8_t* partner, size_t count)
{
    size_t at = 0;
    for (; count - at >= 32; at += 32) {
        auto* mine = reinterpret_cast<__m256i*>(segment + at);
        auto* theirs = reinterpret_cast<__m256i*>(partner + at);
        const __m256i kept = _mm256_loadu_si256(mine);
        _mm256_storeu_si256(mine, _mm256_loadu_si256(theirs));
        _mm256_storeu_si256(theirs, kept);
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    SwapSegments_SSE2(segment + at, partner + at, count - at);
}

}  // namespace geometric
