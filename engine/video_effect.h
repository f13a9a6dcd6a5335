// SPDX-License-Identifier: LGPL-2.1-or-later
// The effect engine: one object per plug-in instance, its working record and
// the table through which effects are chosen by number.
#pragma once

#include <cstdint>

#include "engine/picture.h"

struct SwsContext;

constexpr int kMaxEffects = FRAMEFX_EFFECT_COUNT;
constexpr int kEffectTableSize = kMaxEffects + 1;

struct EffectWorkspace {
    AVPicture bgr;  // packed BGR24: pixel (x, y) at byte (y * width + x) * 3
    AVPicture yuv;  // own YUV 4:2:0 allocation, re-pointed at each frame's planes
    int32_t width;
    int32_t height;
    int32_t brightness;  // already doubled
    int32_t contrast;
    int32_t saturation;
    int32_t type;
    int32_t regionTop;
    int32_t regionLeft;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t effectList[kMaxEffects];
    int32_t effectCount;
    int32_t scaleFlags;
    SwsContext* toBgr;
    SwsContext* fromBgr;
};

class CVideoEffect {
public:
    CVideoEffect() = default;
    virtual ~CVideoEffect() = default;

    EffectWorkspace* CreateWorkspace(int width, int height);
    // Note the order: left before top, while the record stores top first.
    int SetRegion(EffectWorkspace* workspace, int left, int top, int regionWidth,
                  int regionHeight);
    void ReleaseWorkspace(EffectWorkspace* workspace);
    int AdjustTone(EffectWorkspace* workspace, AVPicture* yuvView);

    int Grayscale(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int Diffuse(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int EdgeSketch(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int BlackWhite(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int Negative(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int ReliefLowerRight(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int ReliefUpperLeft(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int OldPhoto(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int Snow(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int VerticalFade(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int Scatter(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int Mosaic(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int MirrorLeftRight(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int FlipUpDown(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int VerticalLines(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int HorizontalLines(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);
    int GrayEdges(EffectWorkspace* workspace, AVPicture* yuvView, int reserved);

    bool enabled = true;
    uint8_t* savedYuvPlane = nullptr;
};

using EffectRoutine = int (CVideoEffect::*)(EffectWorkspace* workspace, AVPicture* yuvView,
                                            int reserved);

// Indexed by effect number 1 .. kMaxEffects, made from the effects' rows
// (engine/effect_row.h); slot 0 selects nothing.
extern const EffectRoutine (&EffectTable)[kEffectTableSize];
