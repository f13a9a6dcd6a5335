// SPDX-License-Identifier: LGPL-2.1-or-later
// What the engine, the tools and the tests know of each effect, one row per
// effect (effects/effect_rows.cpp): the engine runs effects through their
// rows and never names one.
#pragma once

#include "engine/cpu_dispatch.h"
#include "engine/video_effect.h"

// How far an effect reaches from the rows it works on, which tells the banded
// runner what may run together down the picture.
enum class RowReach {
    kWholePicture,  // rows far away, a random draw order, or a rectangle-wide formula
    kOwnRow,        // each row from its own old bytes alone
    kRowBelow,      // each row from itself and the old row below it
    kBlockRows,     // whole block rows at a time
};

// An effect that works in whole block rows: the block side for a picture,
// and the effect over the block rows that start in firstRow .. endRow - 1
// (firstRow on a block row's start), tiled as over the whole picture.
struct BlockRowRoutines {
    int (*blockSide)(int width, int height);
    void (*runRows)(EffectWorkspace* workspace, int firstRow, int endRow);
};

struct EffectRow {
    int number;  // as enum FramefxEffect gives it
    const char* name;  // as FRAMEFX_EFFECT_NAMES spells it
    EffectRoutine routine;
    RowReach reach;
    bool drawsRandomNumbers;  // from the C library's generator: its bytes vary from run to run
    const FormsByLevel* fastForms;  // the table of its forms, or null without one
    const BlockRowRoutines* blockRows;  // for RowReach::kBlockRows alone, null otherwise
};

// The effects' rows in number order, kMaxEffects of them.
extern const EffectRow kEffectRows[kMaxEffects];

// The row of effect `number`, or null for a number that is no effect.
inline const EffectRow* FindEffectRow(int number)
{
    return number >= 1 && number <= kMaxEffects ? &kEffectRows[number - 1] : nullptr;
}
