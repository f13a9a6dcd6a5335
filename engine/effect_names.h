// Display names of the effect numbers, for help texts and pictures made by
// the tools; the routines themselves are chosen through EffectTable.
#pragma once

constexpr const char* kEffectNames[] = {
    nullptr,          "Grayscale",     "Diffuse",     "EdgeSketch",      "BlackWhite",
    "Negative",       "ReliefLowerRight", "ReliefUpperLeft", "OldPhoto", "Snow",
    "VerticalFade",   "Scatter",       "Mosaic",      "MirrorLeftRight", "FlipUpDown",
    "VerticalLines",  "HorizontalLines", "GrayEdges",
};
