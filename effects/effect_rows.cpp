// SPDX-License-Identifier: LGPL-2.1-or-later
// Every effect's row, in number order: the one place that says what an effect
// is. The engine's EffectTable, the banded runner and the tests read it; the
// public header's numbers, count and names are checked against it below.
#include "engine/effect_row.h"

#include <string_view>

#include "effects/colour_kernels.h"
#include "effects/geometric_kernels.h"
#include "effects/neighbourhood_kernels.h"
#include "framefx.h"

namespace {

constexpr BlockRowRoutines kMosaicBlockRows = {geometric::MosaicBlockSide,
                                               geometric::MosaicBlockRows};

}  // namespace

constexpr EffectRow kEffectRows[] = {
    {FRAMEFX_EFFECT_GRAYSCALE, "Grayscale", &CVideoEffect::Grayscale, RowReach::kOwnRow, false,
     &colour::kGrayscaleKernels, nullptr},
    {FRAMEFX_EFFECT_DIFFUSE, "Diffuse", &CVideoEffect::Diffuse, RowReach::kWholePicture, true,
     nullptr, nullptr},
    {FRAMEFX_EFFECT_EDGE_SKETCH, "EdgeSketch", &CVideoEffect::EdgeSketch, RowReach::kRowBelow,
     false, &neighbourhood::kEdgeSketchKernels, nullptr},
    {FRAMEFX_EFFECT_BLACK_WHITE, "BlackWhite", &CVideoEffect::BlackWhite, RowReach::kOwnRow,
     false, &colour::kBlackWhiteKernels, nullptr},
    {FRAMEFX_EFFECT_NEGATIVE, "Negative", &CVideoEffect::Negative, RowReach::kOwnRow, false,
     &colour::kNegativeKernels, nullptr},
    {FRAMEFX_EFFECT_RELIEF_LOWER_RIGHT, "ReliefLowerRight", &CVideoEffect::ReliefLowerRight,
     RowReach::kRowBelow, false, &neighbourhood::kReliefKernels, nullptr},
    // Bottom up: each row reads the row above, which must still be old.
    {FRAMEFX_EFFECT_RELIEF_UPPER_LEFT, "ReliefUpperLeft", &CVideoEffect::ReliefUpperLeft,
     RowReach::kWholePicture, false, &neighbourhood::kReliefKernels, nullptr},
    {FRAMEFX_EFFECT_OLD_PHOTO, "OldPhoto", &CVideoEffect::OldPhoto, RowReach::kOwnRow, false,
     &colour::kOldPhotoKernels, nullptr},
    {FRAMEFX_EFFECT_SNOW, "Snow", &CVideoEffect::Snow, RowReach::kWholePicture, true, nullptr,
     nullptr},
    // Its factor is the row over the rectangle's end: no band knows it alone.
    {FRAMEFX_EFFECT_VERTICAL_FADE, "VerticalFade", &CVideoEffect::VerticalFade,
     RowReach::kWholePicture, false, &colour::kVerticalFadeKernels, nullptr},
    {FRAMEFX_EFFECT_SCATTER, "Scatter", &CVideoEffect::Scatter, RowReach::kWholePicture, true,
     nullptr, nullptr},
    {FRAMEFX_EFFECT_MOSAIC, "Mosaic", &CVideoEffect::Mosaic, RowReach::kBlockRows, false,
     &geometric::kMosaicKernels, &kMosaicBlockRows},
    {FRAMEFX_EFFECT_MIRROR_LEFT_RIGHT, "MirrorLeftRight", &CVideoEffect::MirrorLeftRight,
     RowReach::kOwnRow, false, &geometric::kMirrorKernels, nullptr},
    // Rows exchange with rows across the centre line.
    {FRAMEFX_EFFECT_FLIP_UP_DOWN, "FlipUpDown", &CVideoEffect::FlipUpDown,
     RowReach::kWholePicture, false, &geometric::kFlipKernels, nullptr},
    {FRAMEFX_EFFECT_VERTICAL_LINES, "VerticalLines", &CVideoEffect::VerticalLines,
     RowReach::kOwnRow, false, &geometric::kVerticalLinesKernels, nullptr},
    // Its lines count from the rectangle's top row.
    {FRAMEFX_EFFECT_HORIZONTAL_LINES, "HorizontalLines", &CVideoEffect::HorizontalLines,
     RowReach::kWholePicture, false, &geometric::kHorizontalLinesKernels, nullptr},
    {FRAMEFX_EFFECT_GRAY_EDGES, "GrayEdges", &CVideoEffect::GrayEdges, RowReach::kRowBelow,
     false, &neighbourhood::kGrayEdgesKernels, nullptr},
};

namespace {

constexpr const char* kHeaderNames[] = {FRAMEFX_EFFECT_NAMES};

constexpr bool RowsMatchTheHeader()
{
    for (int i = 0; i < kMaxEffects; ++i) {
        const EffectRow& row = kEffectRows[i];
        if (row.number != i + 1 || std::string_view(row.name) != kHeaderNames[i])
            return false;
        if ((row.reach == RowReach::kBlockRows) != (row.blockRows != nullptr))
            return false;
    }
    return true;
}

static_assert(sizeof kEffectRows / sizeof kEffectRows[0] == FRAMEFX_EFFECT_COUNT &&
                  sizeof kHeaderNames / sizeof kHeaderNames[0] == FRAMEFX_EFFECT_COUNT,
              "one row per effect the public header counts and names");
static_assert(RowsMatchTheHeader(),
              "the rows go by number from 1, with the header's names, and have block-row "
              "routines exactly where they work in block rows");

struct RoutinesByNumber {
    EffectRoutine slots[kEffectTableSize];
};

constexpr RoutinesByNumber NumberRoutines()
{
    RoutinesByNumber routines = {};
    for (const EffectRow& row : kEffectRows)
        routines.slots[row.number] = row.routine;
    return routines;
}

constexpr RoutinesByNumber kRoutinesByNumber = NumberRoutines();

}  // namespace

const EffectRoutine (&EffectTable)[kEffectTableSize] = kRoutinesByNumber.slots;
