// SPDX-License-Identifier: LGPL-2.1-or-later
// The row kernels of the tone adjustment and what they share: the portable
// ones in tone.cpp, the x86 forms in x86/tone.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/cpu_dispatch.h"

namespace tone {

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
        return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(rounded + 128, 0), 255));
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

// The table's entry for each sample of the row.
void LookupRow(const SampleTable& table, uint8_t* row, int columns);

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

// A sample table in a form that fewer 16-bit steps evaluate, for a rising
// step: sample s maps to clamp((hi + addend) >> shift, 0, 255), where hi is
// the top half of (s x 256) x multiplier in unsigned 16 bits, the addend is
// one of two (samples below 128, and the others) and the sum stays within
// signed 16 bits. Two addends let it follow a step that rounds differently
// on either side of 128. Used only where it gives all 256 entries of the
// table.
struct WordForm {
    uint16_t multiplier = 0;
    int16_t lowAddend = 0;
    int16_t highAddend = 0;
    int shift = 0;
};

constexpr int kFixedPointShift = 12;
constexpr int32_t kFixedPointOne = 1 << kFixedPointShift;
constexpr int16_t kAddendScale = 64;

struct LumaMapping {
    LumaRowKernel kernel;
    LumaStep step;
    SampleTable table;
    FixedPointForm fixedPoint;
    WordForm words;
};

struct ChromaMapping {
    ChromaRowKernel kernel;
    ChromaStep step;
    SampleTable table;
    ShuffleTables shuffles;
    FixedPointForm fixedPoint;
    WordForm words;
};

#if FRAMEFX_X86
void LumaRow_SSE2(const LumaMapping& mapping, uint8_t* row, int columns);
void LumaRow_AVX2(const LumaMapping& mapping, uint8_t* row, int columns);
void ChromaRow_AVX2(const ChromaMapping& mapping, uint8_t* row, int columns);
void LumaFixedPointRow_AVX2(const LumaMapping& mapping, uint8_t* row, int columns);
void ChromaFixedPointRow_AVX2(const ChromaMapping& mapping, uint8_t* row, int columns);
void LumaWordRow_AVX2(const LumaMapping& mapping, uint8_t* row, int columns);
void ChromaWordRow_AVX2(const ChromaMapping& mapping, uint8_t* row, int columns);
#endif

}  // namespace tone
