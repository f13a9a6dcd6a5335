// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/effect_list.h"

#include <algorithm>
#include <cstddef>

#include "engine/effect_row.h"

namespace {

// About this many bytes of the picture per band: a band and a block row in
// progress stay well inside a core's second-level cache.
constexpr size_t kBandBytes = 96 * 1024;

struct BandedEffect {
    const EffectRow* row;
    int blockSide;     // for an effect in block rows
    int finishedRows;  // rows above this one hold this effect's final bytes
};

// The rows this effect can finish once the effect before it has finished
// `ready` rows: it may neither read nor overwrite a row still to change.
int FinishableRows(const BandedEffect& stage, int ready, int height)
{
    if (ready == height)
        return height;
    switch (stage.row->reach) {
    case RowReach::kRowBelow:
        return std::max(stage.finishedRows, ready - 1);
    case RowReach::kBlockRows:
        return ready / stage.blockSide * stage.blockSide;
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
    if (stage->row->reach == RowReach::kBlockRows) {
        if (rows > first)
            stage->row->blockRows->runRows(workspace, first, rows);
        return;
    }
    const int readBelow = stage->row->reach == RowReach::kRowBelow ? 1 : 0;
    const int regionEnd = workspace->regionTop + workspace->regionHeight;
    const int top = std::max(first, workspace->regionTop);
    const int end = std::min(rows, regionEnd - readBelow);
    if (end <= top)
        return;
    EffectWorkspace band = *workspace;
    band.regionTop = top;
    band.regionHeight = end - top + readBelow;
    (effect->*stage->row->routine)(&band, view, 0);
}

void RunBands(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
              EffectListInput* input, BandedEffect* stages, int count)
{
    const int height = workspace->height;
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int bandRows = static_cast<int>(std::max<size_t>(1, kBandBytes / rowBytes / 2) * 2);
    for (int bandEnd = 0; bandEnd < height;) {
        bandEnd = std::min(bandEnd + bandRows, height);
        if (input)
            input->MakeRowsReady(bandEnd);
        int ready = bandEnd;
        for (int i = 0; i < count; ++i) {
            FinishRows(effect, workspace, view, &stages[i],
                       FinishableRows(stages[i], ready, height));
            ready = stages[i].finishedRows;
        }
    }
}

}  // namespace

void RunEffectList_Sequential(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                              EffectListInput* input)
{
    input->MakeRowsReady(workspace->height);
    for (int i = 0; i < workspace->effectCount; ++i)
        if (const EffectRow* row = FindEffectRow(workspace->effectList[i]))
            (effect->*row->routine)(workspace, view, 0);
}

void RunEffectList_Banded(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                          EffectListInput* input)
{
    BandedEffect stages[kMaxEffects];
    int count = 0;
    for (int i = 0; i < workspace->effectCount; ++i) {
        const EffectRow* row = FindEffectRow(workspace->effectList[i]);
        if (!row)
            continue;
        if (row->reach != RowReach::kWholePicture) {
            const BlockRowRoutines* blockRows = row->blockRows;
            const int blockSide =
                blockRows ? blockRows->blockSide(workspace->width, workspace->height) : 0;
            stages[count++] = {row, blockSide, 0};
            continue;
        }
        // Only the first run of bands brings the input in.
        RunBands(effect, workspace, view, input, stages, count);
        input = nullptr;
        count = 0;
        (effect->*row->routine)(workspace, view, 0);
    }
    RunBands(effect, workspace, view, input, stages, count);
}
