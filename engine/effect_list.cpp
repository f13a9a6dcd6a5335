// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/effect_list.h"

#include <algorithm>
#include <cstddef>

#include "framefx.h"

namespace {

// How far an effect reaches from the rows it works on.
enum class RowReach {
    kWholePicture,  // rows far away, a random draw order, or a rectangle-wide formula
    kOwnRow,        // each row from its own old bytes alone
    kRowBelow,      // each row from itself and the old row below it
    kBlockRows,     // whole block rows at a time
};

constexpr RowReach ReachOf(int number)
{
    switch (number) {
    case FRAMEFX_EFFECT_GRAYSCALE:
    case FRAMEFX_EFFECT_BLACK_WHITE:
    case FRAMEFX_EFFECT_NEGATIVE:
    case FRAMEFX_EFFECT_OLD_PHOTO:
    case FRAMEFX_EFFECT_MIRROR_LEFT_RIGHT:
    case FRAMEFX_EFFECT_VERTICAL_LINES:
        return RowReach::kOwnRow;
    case FRAMEFX_EFFECT_EDGE_SKETCH:
    case FRAMEFX_EFFECT_RELIEF_LOWER_RIGHT:
    case FRAMEFX_EFFECT_GRAY_EDGES:
        return RowReach::kRowBelow;
    case FRAMEFX_EFFECT_MOSAIC:
        return RowReach::kBlockRows;
    default:
        return RowReach::kWholePicture;
    }
}

// About this many bytes of the picture per band: a band and the mosaic's
// block row in progress stay well inside a core's second-level cache.
constexpr size_t kBandBytes = 96 * 1024;

struct BandedEffect {
    EffectRoutine routine;
    RowReach reach;
    int finishedRows;  // rows above this one hold this effect's final bytes
};

// The rows this effect can finish once the effect before it has finished
// `ready` rows: it may neither read nor overwrite a row still to change.
int FinishableRows(const BandedEffect& stage, int ready, int height, int mosaicBlock)
{
    if (ready == height)
        return height;
    switch (stage.reach) {
    case RowReach::kRowBelow:
        return std::max(stage.finishedRows, ready - 1);
    case RowReach::kBlockRows:
        return ready / mosaicBlock * mosaicBlock;
    default:
        return ready;
    }
}

// Runs the effect over the rectangle's rows in finishedRows .. rows - 1,
// through a copy of the workspace whose rectangle holds just those rows
// (and, for an effect that reads the row below, that row as well).
void FinishRows(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                BandedEffect* stage, int rows)
{
    const int first = stage->finishedRows;
    stage->finishedRows = rows;
    if (stage->reach == RowReach::kBlockRows) {
        if (rows > first)
            MosaicBlockRows(workspace, first, rows);
        return;
    }
    const int readBelow = stage->reach == RowReach::kRowBelow ? 1 : 0;
    const int regionEnd = workspace->regionTop + workspace->regionHeight;
    const int top = std::max(first, workspace->regionTop);
    const int end = std::min(rows, regionEnd - readBelow);
    if (end <= top)
        return;
    EffectWorkspace band = *workspace;
    band.regionTop = top;
    band.regionHeight = end - top + readBelow;
    (effect->*stage->routine)(&band, view, 0);
}

void RunBands(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
              EffectListInput* input, BandedEffect* stages, int count)
{
    const int height = workspace->height;
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int bandRows = static_cast<int>(std::max<size_t>(1, kBandBytes / rowBytes / 2) * 2);
    const int mosaicBlock = MosaicBlockSide(workspace->width, height);
    for (int bandEnd = 0; bandEnd < height;) {
        bandEnd = std::min(bandEnd + bandRows, height);
        if (input)
            input->MakeRowsReady(bandEnd);
        int ready = bandEnd;
        for (int i = 0; i < count; ++i) {
            FinishRows(effect, workspace, view, &stages[i],
                       FinishableRows(stages[i], ready, height, mosaicBlock));
            ready = stages[i].finishedRows;
        }
    }
}

EffectRoutine RoutineOf(int number)
{
    return number >= 0 && number < kEffectTableSize ? EffectTable[number] : nullptr;
}

}  // namespace

void RunEffectList_Sequential(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                              EffectListInput* input)
{
    input->MakeRowsReady(workspace->height);
    for (int i = 0; i < workspace->effectCount; ++i)
        if (const EffectRoutine routine = RoutineOf(workspace->effectList[i]))
            (effect->*routine)(workspace, view, 0);
}

void RunEffectList_Banded(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                          EffectListInput* input)
{
    BandedEffect stages[kMaxEffects];
    int count = 0;
    for (int i = 0; i < workspace->effectCount; ++i) {
        const int number = workspace->effectList[i];
        const EffectRoutine routine = RoutineOf(number);
        if (!routine)
            continue;
        const RowReach reach = ReachOf(number);
        if (reach != RowReach::kWholePicture) {
            stages[count++] = {routine, reach, 0};
            continue;
        }
        // Only the first run of bands brings the input in.
        RunBands(effect, workspace, view, input, stages, count);
        input = nullptr;
        count = 0;
        (effect->*routine)(workspace, view, 0);
    }
    RunBands(effect, workspace, view, input, stages, count);
}
