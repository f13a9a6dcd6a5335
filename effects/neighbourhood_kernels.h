// SPDX-License-Identifier: LGPL-2.1-or-later
// The row kernels of the neighbourhood effects: the portable ones in
// neighbourhood.cpp, the x86 forms in x86/neighbourhood.cpp, which hand the
// rows' last pixels to the portable ones; the AVX2 forms, working from each
// row's brightness kept aside, cover them with one overlapping block instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cpu_dispatch.h"

namespace neighbourhood {

// `count` pixels from `pixels`, each from itself, the pixels right of it
// (count + 1 are read) and the row below, starting under the first pixel
// (`below`).
using NeighbourRow = void (*)(uint8_t* pixels, const uint8_t* below, int count);
// `count` bytes from `bytes`, each from itself and the same channel of its
// neighbour in another row, `neighbours`.
using ReliefRow = void (*)(uint8_t* bytes, const uint8_t* neighbours, int count);

// Forward effects visit every pixel of the rectangle but its last row and
// column, rows from the top and pixels from the left: their neighbours lie
// right of and below them, still unchanged. A form of one takes the first
// visited pixel, the distance between rows, and how many rows and pixels per
// row it visits.
using ForwardRegion = void (*)(uint8_t* first, size_t rowBytes, int rows, int count);

inline int Brightness(const uint8_t* pixel) { return pixel[0] + pixel[1] + pixel[2]; }

inline int Difference(int a, int b) { return a > b ? a - b : b - a; }

inline void PaintGray(uint8_t* pixel, uint8_t value) { pixel[0] = pixel[1] = pixel[2] = value; }

// From 255 up the value saturates; below it keeps its low eight bits, so a
// small negative step wraps round to a bright grey.
inline uint8_t GrayEdgeValue(int step)
{
    if (step >= 255)
        return 255;
    return static_cast<uint8_t>(static_cast<unsigned>(step) & 0xFFu);
}

// EdgeSketch compares with the right and the lower-right neighbour, not the
// one below.
constexpr int kSketchThreshold = 15;

void GrayEdgesRow_C(uint8_t* pixels, const uint8_t* below, int count);
void EdgeSketchRow_C(uint8_t* pixels, const uint8_t* below, int count);
void ReliefRow_C(uint8_t* bytes, const uint8_t* neighbours, int count);

#if FRAMEFX_X86
void GrayEdgesRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count);
void GrayEdgesRegion_AVX2(uint8_t* first, size_t rowBytes, int rows, int count);
void EdgeSketchRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count);
void EdgeSketchRegion_AVX2(uint8_t* first, size_t rowBytes, int rows, int count);
void GrayEdgesRegion_AVX512(uint8_t* first, size_t rowBytes, int rows, int count);
void EdgeSketchRegion_AVX512(uint8_t* first, size_t rowBytes, int rows, int count);
void ReliefRow_SSE2(uint8_t* bytes, const uint8_t* neighbours, int count);
void ReliefRow_AVX2(uint8_t* bytes, const uint8_t* neighbours, int count);
void ReliefRow_AVX512(uint8_t* bytes, const uint8_t* neighbours, int count);
#endif

// The effects' forms, which their rows point at; both reliefs share theirs.
extern const KernelsByLevel<ForwardRegion> kGrayEdgesKernels;
extern const KernelsByLevel<ForwardRegion> kEdgeSketchKernels;
extern const KernelsByLevel<ReliefRow> kReliefKernels;

}  // namespace neighbourhood
