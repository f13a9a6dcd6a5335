// SPDX-License-Identifier: LGPL-2.1-or-later
// The effect list of a workspace on its BGR24 picture, in the list's order.
#pragma once

#include "engine/video_effect.h"

// Where the list's input comes from, told row by row from the top so that
// it can arrive in the list's bands.
class EffectListInput {
public:
    // Rows 0 .. rows - 1 of the BGR24 picture must now hold the list's input.
    // Until the last call (rows = height) rows is even.
    virtual void MakeRowsReady(int rows) = 0;

protected:
    ~EffectListInput() = default;
};

// The reference: the whole input, then each effect over the whole picture,
// one after the other.
void RunEffectList_Sequential(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                              EffectListInput* input);

// The same bytes with a fraction of the memory traffic. Consecutive effects
// that reach no further than the row below run over bands of rows, each a
// row or a block row behind the one before it, so that a band is still in
// the cache when the next effect comes to it; the input arrives in the same
// bands. The other effects run alone, over the whole picture, in their place
// in the list.
void RunEffectList_Banded(CVideoEffect* effect, EffectWorkspace* workspace, AVPicture* view,
                          EffectListInput* input);
