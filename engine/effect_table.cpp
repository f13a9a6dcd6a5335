// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/effect_names.h"
#include "engine/video_effect.h"

// Maps effect numbers to the member functions that carry them out. An entry's position is its
// number, so order matters: Grayscale is 1 and GrayEdges 17, while slot 0 holds null, which the
// list runners skip.
const EffectRoutine EffectTable[kEffectTableSize] = {
    nullptr,
    &CVideoEffect::Grayscale,
    &CVideoEffect::Diffuse,
    &CVideoEffect::EdgeSketch,
    &CVideoEffect::BlackWhite,
    &CVideoEffect::Negative,
    &CVideoEffect::ReliefLowerRight,
    &CVideoEffect::ReliefUpperLeft,
    &CVideoEffect::OldPhoto,
    &CVideoEffect::Snow,
    &CVideoEffect::VerticalFade,
    &CVideoEffect::Scatter,
    &CVideoEffect::Mosaic,
    &CVideoEffect::MirrorLeftRight,
    &CVideoEffect::FlipUpDown,
    &CVideoEffect::VerticalLines,
    &CVideoEffect::HorizontalLines,
    &CVideoEffect::GrayEdges,
};

static_assert(sizeof kEffectNames / sizeof kEffectNames[0] == kEffectTableSize,
              "every effect number has a name");
// Only the count and the last number are compared here; two entries swapped in the middle would
// still compile.
static_assert(FRAMEFX_EFFECT_COUNT == kMaxEffects && FRAMEFX_EFFECT_GRAY_EDGES == kMaxEffects,
              "the public effect numbers are the table's");
