// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2 and AVX2 forms of the tone adjustment's rows; each gives the bytes
// of the sample table of tone.cpp.
#include <immintrin.h>

#include <cstdint>

#include "engine/tone_kernels.h"
#include "engine/x86/target.h"

namespace tone {

namespace {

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

struct WordConstants_AVX2 {
    __m256i multiplier, lowAddend, addendStep;
    __m128i shift;
};

// Sixteen results of a WordForm, before the clamp to bytes, from sixteen
// samples in the top bytes of their words. A sample's top bit is its word's
// sign, which picks the second addend. The lanes add modulo 2^16, and the
// form keeps the whole sum within signed 16 bits, so the shift sees it.
template <bool kTwoAddends>
FRAMEFX_TARGET_AVX2 inline __m256i WordFormWords(const WordConstants_AVX2& constants,
                                                 __m256i scaled)
{
    __m256i sum =
        _mm256_add_epi16(_mm256_mulhi_epu16(scaled, constants.multiplier), constants.lowAddend);
    if (kTwoAddends)
        sum = _mm256_add_epi16(
            sum, _mm256_and_si256(_mm256_srai_epi16(scaled, 15), constants.addendStep));
    return _mm256_sra_epi16(sum, constants.shift);
}

// A WordForm 32 samples at a time: unpacking the samples above zero bytes
// makes them s x 256, and the saturating pack clamps. The unpacks and the
// pack both work within 128-bit halves, so the samples come back in order.
// The row's last samples take the table.
template <bool kTwoAddends>
FRAMEFX_TARGET_AVX2 void WordRow_AVX2(const WordForm& form, const SampleTable& table,
                                      uint8_t* row, int columns)
{
    const __m256i zero = _mm256_setzero_si256();
    // Modulo 2^16 the first addend plus this is the second, even where
    // their difference leaves 16 bits.
    const auto addendStep =
        static_cast<int16_t>(static_cast<uint16_t>(form.highAddend - form.lowAddend));
    const WordConstants_AVX2 constants = {
        _mm256_set1_epi16(static_cast<int16_t>(form.multiplier)),
        _mm256_set1_epi16(form.lowAddend), _mm256_set1_epi16(addendStep),
        _mm_cvtsi32_si128(form.shift)};
    int x = 0;
    for (; columns - x >= 32; x += 32) {
        auto* block = reinterpret_cast<__m256i*>(row + x);
        const __m256i samples = _mm256_loadu_si256(block);
        const __m256i low =
            WordFormWords<kTwoAddends>(constants, _mm256_unpacklo_epi8(zero, samples));
        const __m256i high =
            WordFormWords<kTwoAddends>(constants, _mm256_unpackhi_epi8(zero, samples));
        _mm256_storeu_si256(block, _mm256_packus_epi16(low, high));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    LookupRow(table, row + x, columns - x);
}

}  // namespace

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

// Luma values below 0 clamp to 0 whichever way they round: rounding down is
// one step less.
FRAMEFX_TARGET_AVX2 void LumaFixedPointRow_AVX2(const LumaMapping& mapping, uint8_t* row,
                                                int columns)
{
    FixedPointRow_AVX2<false>(mapping.fixedPoint, mapping.table, row, columns);
}

FRAMEFX_TARGET_AVX2 void ChromaFixedPointRow_AVX2(const ChromaMapping& mapping, uint8_t* row,
                                                  int columns)
{
    FixedPointRow_AVX2<true>(mapping.fixedPoint, mapping.table, row, columns);
}

// Luma steps round the same way on either side of 128: one addend.
FRAMEFX_TARGET_AVX2 void LumaWordRow_AVX2(const LumaMapping& mapping, uint8_t* row, int columns)
{
    WordRow_AVX2<false>(mapping.words, mapping.table, row, columns);
}

FRAMEFX_TARGET_AVX2 void ChromaWordRow_AVX2(const ChromaMapping& mapping, uint8_t* row,
                                            int columns)
{
    WordRow_AVX2<true>(mapping.words, mapping.table, row, columns);
}

}  // namespace tone
