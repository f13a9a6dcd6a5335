// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/tone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/cpu_dispatch.h"
#include "engine/tone_kernels.h"

namespace tone {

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

}  // namespace tone

namespace {

using namespace tone;
// The step's own, beside the mappings' below.
using tone::MapRow;

// A level's tone forms turn a step into the mapping its rows go through: a
// row kernel and what it reads.
using LumaForm = LumaMapping (*)(LumaStep step);
using ChromaForm = ChromaMapping (*)(ChromaStep step);

template <LumaRowKernel kRow>
LumaMapping LumaMappingWith(LumaStep step)
{
    return {kRow, step, SampleTable(step), FixedPointForm(), WordForm()};
}

template <ChromaRowKernel kRow>
ChromaMapping ChromaMappingWith(ChromaStep step)
{
    const SampleTable table(step);
    return {kRow, step, table, ShuffleTables(table), FixedPointForm(), WordForm()};
}

// Only the x86 levels have kernels for the word and fixed-point forms.
#if FRAMEFX_X86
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

// The addends that give entries first .. last - 1 of the table with this
// multiplier and shift: each entry bounds the sum from below and above, and
// any addend within all the bounds gives them all. The bounds keep the sum
// within signed 16 bits, so that it never wraps.
bool FindWordAddend(const SampleTable& table, const WordForm& form, int first, int last,
                    int16_t* addend)
{
    int32_t lowest = INT16_MIN;
    int32_t highest = INT16_MAX;
    for (int sample = first; sample < last; ++sample) {
        const int32_t high =
            static_cast<int32_t>((static_cast<uint32_t>(sample) << 8) * form.multiplier >> 16);
        const int32_t entry = table(static_cast<uint8_t>(sample));
        const int32_t leastSum = entry == 0 ? INT16_MIN : entry << form.shift;
        const int32_t mostSum =
            entry == 255 ? INT16_MAX : std::min<int32_t>(((entry + 1) << form.shift) - 1, INT16_MAX);
        lowest = std::max(lowest, leastSum - high);
        highest = std::min(highest, mostSum - high);
    }
    if (lowest > highest)
        return false;
    *addend = static_cast<int16_t>(lowest + (highest - lowest) / 2);
    return true;
}

// The finest shift first: a coarser one leaves less room between the
// scaled values and the whole numbers the table's entries change at. False
// when the step falls, or when no shift gives every entry of the table.
bool FindWordForm(double slope, bool twoAddends, const SampleTable& table, WordForm* form)
{
    if (!(slope >= 0))
        return false;
    for (int shift = 7; shift >= 0; --shift) {
        const double scaled = std::ldexp(slope, 8 + shift);
        for (const double multiplier : {std::floor(scaled), std::ceil(scaled)}) {
            if (multiplier > UINT16_MAX)
                continue;
            WordForm candidate;
            candidate.multiplier = static_cast<uint16_t>(multiplier);
            candidate.shift = shift;
            const bool found =
                twoAddends ? FindWordAddend(table, candidate, 0, 128, &candidate.lowAddend) &&
                                 FindWordAddend(table, candidate, 128, 256, &candidate.highAddend)
                           : FindWordAddend(table, candidate, 0, 256, &candidate.lowAddend);
            if (found) {
                if (!twoAddends)
                    candidate.highAddend = candidate.lowAddend;
                *form = candidate;
                return true;
            }
        }
    }
    return false;
}

// The tables cost 256 scalar steps per call, the search for a word form at
// most 16 x 256 more and that for a fixed-point form 14 x 256: little beside
// a frame.
//
// Luma: (s - 16) x factor + offset. The word kernel takes over whenever the
// step has a WordForm, and the fixed-point one, for an offset that is a whole
// number, whenever it has a FixedPointForm.
template <LumaRowKernel kRow, LumaRowKernel kFixedPointRow, LumaRowKernel kWordRow>
LumaMapping LumaMappingSearched(LumaStep step)
{
    LumaMapping mapping = LumaMappingWith<kRow>(step);
    const double offset = step.offset;
    if (FindWordForm(step.factor, false, mapping.table, &mapping.words))
        mapping.kernel = kWordRow;
    else if (offset == std::floor(offset) && std::fabs(offset) < 512 &&
             FindFixedPointForm<false>(step.factor, 16, static_cast<int64_t>(64 * offset), 0,
                                       mapping.table, &mapping.fixedPoint))
        mapping.kernel = kFixedPointRow;
    return mapping;
}

// Chroma: the two truncating divisions by 100 come to 128 plus
// (d x gain + 5000) / 10000 truncated, d = s - 128.
template <ChromaRowKernel kRow, ChromaRowKernel kFixedPointRow, ChromaRowKernel kWordRow>
ChromaMapping ChromaMappingSearched(ChromaStep step)
{
    ChromaMapping mapping = ChromaMappingWith<kRow>(step);
    const double slope = static_cast<double>(step.gain) / 10000;
    if (FindWordForm(slope, true, mapping.table, &mapping.words))
        mapping.kernel = kWordRow;
    else if (FindFixedPointForm<true>(slope, 128, 32, 128, mapping.table, &mapping.fixedPoint))
        mapping.kernel = kFixedPointRow;
    return mapping;
}
#endif

void MapRow(const LumaMapping& mapping, uint8_t* row, int columns)
{
    mapping.kernel(mapping, row, columns);
}

void MapRow(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    mapping.kernel(mapping, row, columns);
}

// The reference: the step computed for every sample.
void LumaRow_C(const LumaMapping& mapping, uint8_t* row, int columns)
{
    tone::MapRow(mapping.step, row, columns);
}

void ChromaRow_C(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    tone::MapRow(mapping.step, row, columns);
}

void LumaRow_Table(const LumaMapping& mapping, uint8_t* row, int columns)
{
    LookupRow(mapping.table, row, columns);
}

void ChromaRow_Table(const ChromaMapping& mapping, uint8_t* row, int columns)
{
    LookupRow(mapping.table, row, columns);
}

// Each table: the reference, then the plain level and the x86 levels.
constexpr KernelsByLevel<LumaForm> kLumaForms = {
    LumaMappingWith<LumaRow_C>, LumaMappingWith<LumaRow_Table>,
#if FRAMEFX_X86
    LumaMappingWith<LumaRow_SSE2>, LumaMappingWith<LumaRow_SSE2>,
    LumaMappingSearched<LumaRow_AVX2, LumaFixedPointRow_AVX2, LumaWordRow_AVX2>,
    LumaMappingSearched<LumaRow_AVX2, LumaFixedPointRow_AVX2, LumaWordRow_AVX2>,
#endif
};

constexpr KernelsByLevel<ChromaForm> kChromaForms = {
    ChromaMappingWith<ChromaRow_C>, ChromaMappingWith<ChromaRow_Table>,
#if FRAMEFX_X86
    ChromaMappingWith<ChromaRow_Table>, ChromaMappingWith<ChromaRow_Table>,
    ChromaMappingSearched<ChromaRow_AVX2, ChromaFixedPointRow_AVX2, ChromaWordRow_AVX2>,
    ChromaMappingSearched<ChromaRow_AVX2, ChromaFixedPointRow_AVX2, ChromaWordRow_AVX2>,
#endif
};

LumaMapping FastMapping(LumaStep step) { return ChooseKernels(kLumaForms)(step); }

ChromaMapping FastMapping(ChromaStep step) { return ChooseKernels(kChromaForms)(step); }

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

int AdjustTone_C(EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustToneWith(workspace, yuvView, [](auto step) { return step; });
}

int CVideoEffect::AdjustTone(EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustToneWith(workspace, yuvView, [](auto step) { return FastMapping(step); });
}
