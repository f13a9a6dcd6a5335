// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernels of the geometric effects that have x86 forms: the portable ones
// in geometric.cpp, the x86 forms in x86/geometric.cpp, which hand what is
// left of a row to the portable ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cpu_dispatch.h"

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

#if FRAMEFX_X86
int ExchangeBlocks_SSSE3(uint8_t* row, int width, int first, int end);
int ExchangeBlocks_AVX2(uint8_t* row, int width, int first, int end);
void SwapSegments_SSE2(uint8_t* segment, uint8_t* partner, size_t count);
void SwapSegments_AVX2(uint8_t* segment, uint8_t* partner, size_t count);
#endif

}  // namespace geometric
