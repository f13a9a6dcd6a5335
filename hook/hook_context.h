// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-instance record handed to the host as an opaque pointer.
#pragma once

#include <cstdint>

#include "engine/picture.h"
#include "hook/scaler.h"

class CVideoEffect;
struct EffectWorkspace;

struct HookContext {
    KeptScaler toYuv;    // host format -> YUV 4:2:0
    KeptScaler fromYuv;  // YUV 4:2:0 -> host format
    CVideoEffect* effect;
    EffectWorkspace* workspace;  // null when its allocation failed
    int32_t width;
    int32_t height;
    int32_t type;
    int32_t effectLeft;
    int32_t effectTop;
    int32_t effectWidth;
    int32_t effectHeight;
    int32_t brightness;  // option value doubled
    int32_t contrast;
    int32_t saturation;
    const char* effectText;  // borrowed from the option storage until Release
    int32_t effectCount;
    bool warnedSkippedFrame;  // the skipped-frame warning is given once per instance
    AVPicture paddedBgr;      // conversion target for widths that need it, made on first use
    SwsContext* evenWidthToBgr;  // YUV 4:2:0 -> BGR24 a column wider, where odd rows need it
    // Made on first use and kept: libswscale converts between these and never
    // touches the host's frame, which is copied in and out.
    StagingPicture hostStage;  // a frame in the host's format other than YUV 4:2:0
    StagingPicture yuvStage;   // YUV 4:2:0: the converted frame, or the host's copied in
};

// Splits an effect list at its commas and stores the first `count` numbers
// (0 where the text has no piece); a count outside 0..FRAMEFX_EFFECT_COUNT
// stores none.
void StoreEffectList(EffectWorkspace* workspace, const char* text, int count);
