#include "engine/effect_names.h"
#include "engine/video_effect.h"

const EffectRoutine EffectTable[kEffectTableSize] = {
    nullptr,
    nullptr,  // 1 Grayscale
    nullptr,  // 2 Diffuse
    nullptr,  // 3 EdgeSketch
    nullptr,  // 4 BlackWhite
    nullptr,  // 5 Negative
    nullptr,  // 6 ReliefLowerRight
    nullptr,  // 7 ReliefUpperLeft
    nullptr,  // 8 OldPhoto
    nullptr,  // 9 Snow
    nullptr,  // 10 VerticalFade
    nullptr,  // 11 Scatter
    nullptr,  // 12 Mosaic
    nullptr,  // 13 MirrorLeftRight
    nullptr,  // 14 FlipUpDown
    nullptr,  // 15 VerticalLines
    nullptr,  // 16 HorizontalLines
    nullptr,  // 17 GrayEdges
};

static_assert(sizeof kEffectNames / sizeof kEffectNames[0] == kEffectTableSize,
              "every effect number has a name");
