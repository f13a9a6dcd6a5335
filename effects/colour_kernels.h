// SPDX-License-Identifier: LGPL-2.1-or-later
// The row kernels of the colour effects: the portable ones in colour.cpp,
// the x86 forms in x86/colour.cpp, which hand the rows' last pixels to the
// portable ones.
#pragma once

#include <cstdint>

#include "engine/cpu_dispatch.h"

namespace colour {

enum Channel { kBlue = 0, kGreen = 1, kRed = 2 };

// Recolours `count` pixels from `pixels` in place.
using RecolourRow = void (*)(uint8_t* pixels, int count);
// Scales `count` bytes from `bytes` in place.
using FadeRow = void (*)(uint8_t* bytes, int count, float factor);

// Gray weights: blue carries the large weight and red the small one.
constexpr int kGrayBlueWeight = 30;
constexpr int kGrayGreenWeight = 59;
constexpr int kGrayRedWeight = 11;
// A mean above 110 is a channel sum of 333 or more.
constexpr int kWhiteSumAbove = 332;
constexpr int kOldPhotoDarkest = 10;  // up to this green the pixel stays gray
constexpr int kOldPhotoTint = 25;

void GrayRow_C(uint8_t* pixels, int count);
void BlackWhiteRow_C(uint8_t* pixels, int count);
void NegativeRow_C(uint8_t* pixels, int count);
void OldPhotoRow_C(uint8_t* pixels, int count);
// OldPhotoRow_C's bytes through a table of the 256 greens.
void OldPhotoRow_Table(uint8_t* pixels, int count);
void FadeRow_C(uint8_t* bytes, int count, float factor);

#if FRAMEFX_X86
void GrayRow_SSSE3(uint8_t* pixels, int count);
void GrayRow_AVX2(uint8_t* pixels, int count);
void BlackWhiteRow_SSSE3(uint8_t* pixels, int count);
void BlackWhiteRow_AVX2(uint8_t* pixels, int count);
void NegativeRow_SSE2(uint8_t* pixels, int count);
void NegativeRow_AVX2(uint8_t* pixels, int count);
void OldPhotoRow_SSSE3(uint8_t* pixels, int count);
void OldPhotoRow_AVX2(uint8_t* pixels, int count);
void OldPhotoRow_AVX512(uint8_t* pixels, int count);
void FadeRow_SSE2(uint8_t* bytes, int count, float factor);
void FadeRow_AVX2(uint8_t* bytes, int count, float factor);
#endif

// The effects' forms, which their rows point at.
extern const KernelsByLevel<RecolourRow> kGrayscaleKernels;
extern const KernelsByLevel<RecolourRow> kBlackWhiteKernels;
extern const KernelsByLevel<RecolourRow> kNegativeKernels;
extern const KernelsByLevel<RecolourRow> kOldPhotoKernels;
extern const KernelsByLevel<FadeRow> kVerticalFadeKernels;

}  // namespace colour
