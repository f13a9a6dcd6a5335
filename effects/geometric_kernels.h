// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernels of the geometric effects: the portable ones in geometric.cpp,
// the x86 forms in x86/geometric.cpp, which hand what is left of a row to the
// portable ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cpu_dispatch.h"
#include "engine/video_effect.h"

namespace geometric {

// Exchanges the columns first .. end - 1 with their partners across the
// picture's centre line in whole blocks, as far as whole blocks go, and
// returns the first column left. No partner may lie in first .. end - 1, so
// a block and its partner block never overlap.
using ExchangeBlocks = int (*)(uint8_t* row, int width, int first, int end);
int ExchangeBlocks_Words(uint8_t* row, int width, int first, int end);

// Exchanges `count` bytes of two row segments that do not overlap.
using SwapSegments = void (*)(uint8_t* segment, uint8_t* partner, size_t count);
void SwapSegments_C(uint8_t* segment, uint8_t* partner, size_t count);

// Exchanges each column x in regionLeft .. regionLeft + regionWidth / 2 - 1
// of a row with column width - 1 - x (MirrorRow_C's contract).
using MirrorRowForm = void (*)(uint8_t* row, int width, int regionLeft, int regionWidth);

// The mosaic over the block rows that start in firstRow .. endRow - 1
// (firstRow on a block row's start): the tiling is the whole picture's.
using MosaicForm = void (*)(EffectWorkspace* workspace, int firstRow, int endRow);

// Paints the line columns x = first, first + 12, ... below end of a row, each
// with the column right of it where the row has one.
using PaintLines = void (*)(uint8_t* row, int width, int first, int end);

// Paints `count` pixels from `pixels` white.
using PaintRow = void (*)(uint8_t* pixels, int count);

#if FRAMEFX_X86
int ExchangeBlocks_SSSE3(uint8_t* row, int width, int first, int end);
int ExchangeBlocks_AVX2(uint8_t* row, int width, int first, int end);
void SwapSegments_SSE2(uint8_t* segment, uint8_t* partner, size_t count);
void SwapSegments_AVX2(uint8_t* segment, uint8_t* partner, size_t count);
#endif

// The effects' forms, which their rows point at.
extern const KernelsByLevel<MirrorRowForm> kMirrorKernels;
extern const KernelsByLevel<MosaicForm> kMosaicKernels;
extern const KernelsByLevel<SwapSegments> kFlipKernels;
extern const KernelsByLevel<PaintLines> kVerticalLinesKernels;
extern const KernelsByLevel<PaintRow> kHorizontalLinesKernels;

// The mosaic's block side for a picture, and the mosaic over whole block rows
// at the active level, as the banded runner takes them from its row.
int MosaicBlockSide(int width, int height);
void MosaicBlockRows(EffectWorkspace* workspace, int firstRow, int endRow);

}  // namespace geometric
