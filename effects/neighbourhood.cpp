// SPDX-License-Identifier: LGPL-2.1-or-later
// Effects that compute each pixel from itself and one or two neighbours. Each
// visits its pixels in an order that reads every neighbour before changing
// it, so one pass in place gives the bytes a copy of the picture would. The
// rows go through kernels: the _C kernel is the reference, and every fast
// form (in x86/neighbourhood.cpp) reads a block's neighbours before
// storing the block, which keeps that order's result.
#include <cstddef>
#include <cstdint>

#include "effects/neighbourhood_kernels.h"
#include "engine/cpu_dispatch.h"
#include "engine/video_effect.h"

namespace neighbourhood {

void GrayEdgesRow_C(uint8_t* pixels, const uint8_t* below, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3, below += 3) {
        const int step = 2 * Brightness(pixels) - Brightness(pixels + 3) - Brightness(below);
        PaintGray(pixels, GrayEdgeValue(step));
    }
}

void EdgeSketchRow_C(uint8_t* pixels, const uint8_t* below, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3, below += 3) {
        const int mean = Brightness(pixels) / 3;
        const int rightMean = Brightness(pixels + 3) / 3;
        const int diagonalMean = Brightness(below + 3) / 3;
        const bool edge = Difference(mean, rightMean) > kSketchThreshold ||
                          Difference(mean, diagonalMean) > kSketchThreshold;
        PaintGray(pixels, edge ? 0 : 255);
    }
}

namespace {

// The absolute value of the biased difference (not the biased absolute
// difference), kept within 64..255.
uint8_t ReliefValue(int channel, int neighbourChannel)
{
    int value = channel - neighbourChannel + 140;
    if (value < 0)
        value = -value;
    if (value >= 255)
        value = 255;
    if (value < 64)
        value = 64;
    return static_cast<uint8_t>(value);
}

}  // namespace

// The neighbours lie in another row, so the channels may go in any order.
void ReliefRow_C(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    for (int byte = 0; byte < count; ++byte)
        bytes[byte] = ReliefValue(bytes[byte], neighbours[byte]);
}

namespace {

template <NeighbourRow kVisitRow>
void VisitRows(uint8_t* first, size_t rowBytes, int rows, int count)
{
    for (int y = 0; y < rows; ++y, first += rowBytes)
        kVisitRow(first, first + rowBytes, count);
}

}  // namespace

// Each table: the reference, then the plain level and the x86 levels.
constexpr KernelsByLevel<ForwardRegion> kGrayEdgesKernels = {
    VisitRows<GrayEdgesRow_C>, VisitRows<GrayEdgesRow_C>,
#if FRAMEFX_X86
    VisitRows<GrayEdgesRow_C>, VisitRows<GrayEdgesRow_SSSE3>, GrayEdgesRegion_AVX2,
    GrayEdgesRegion_AVX512,
#endif
};

constexpr KernelsByLevel<ForwardRegion> kEdgeSketchKernels = {
    VisitRows<EdgeSketchRow_C>, VisitRows<EdgeSketchRow_C>,
#if FRAMEFX_X86
    VisitRows<EdgeSketchRow_C>, VisitRows<EdgeSketchRow_SSSE3>, EdgeSketchRegion_AVX2,
    EdgeSketchRegion_AVX512,
#endif
};

constexpr KernelsByLevel<ReliefRow> kReliefKernels = {
    ReliefRow_C, ReliefRow_C,
#if FRAMEFX_X86
    ReliefRow_SSE2, ReliefRow_SSE2, ReliefRow_AVX2, ReliefRow_AVX512,
#endif
};

}  // namespace neighbourhood

namespace {

using namespace neighbourhood;

// The row is found once per row: a byte store may alias the workspace, so
// reading its fields per pixel would reload them every time.
uint8_t* RowAt(EffectWorkspace* workspace, int y)
{
    return workspace->bgr.data[0] + static_cast<size_t>(y) * workspace->width * 3;
}

uint8_t* PixelIn(uint8_t* row, int x) { return row + static_cast<size_t>(x) * 3; }

void VisitForward(EffectWorkspace* workspace, ForwardRegion visitRegion)
{
    const int rows = workspace->regionHeight - 1;
    const int count = workspace->regionWidth - 1;
    if (rows <= 0 || count <= 0)
        return;
    visitRegion(PixelIn(RowAt(workspace, workspace->regionTop), workspace->regionLeft),
                static_cast<size_t>(workspace->width) * 3, rows, count);
}

}  // namespace

int CVideoEffect::GrayEdges(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, ChooseKernels(kGrayEdgesKernels));
    return 0;
}

int CVideoEffect::ReliefLowerRight(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                   int /*reserved*/)
{
    if (!workspace)
        return 0;
    const ReliefRow reliefRow = ChooseKernels(kReliefKernels);
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int count = 3 * (workspace->regionWidth - 1);
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    for (int y = workspace->regionTop; y < lastRow; ++y) {
        uint8_t* bytes = PixelIn(RowAt(workspace, y), workspace->regionLeft);
        reliefRow(bytes, bytes + rowBytes + 3, count);
    }
    return 0;
}

// Rows from the bottom up, so that the upper-left neighbour is read before its
// own turn. A row reads only the row above, which it never overlaps, so its
// pixels may go in any order. The first two rows and columns keep their
// values.
int CVideoEffect::ReliefUpperLeft(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const ReliefRow reliefRow = ChooseKernels(kReliefKernels);
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int count = 3 * (workspace->regionWidth - 2);
    if (count <= 0)
        return 0;
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    for (int y = lastRow; y >= workspace->regionTop + 2; --y) {
        uint8_t* bytes = PixelIn(RowAt(workspace, y), workspace->regionLeft + 2);
        reliefRow(bytes, bytes - rowBytes - 3, count);
    }
    return 0;
}

int CVideoEffect::EdgeSketch(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, ChooseKernels(kEdgeSketchKernels));
    return 0;
}
