// SPDX-License-Identifier: LGPL-2.1-or-later
// Colour effects: each pixel of the effect rectangle is recoloured from its
// own old value (and, for the fade, its row) alone. Each effect works row by
// row through a kernel; the _C kernel is the reference and every other form
// (here and in x86/colour.cpp) gives the same bytes.
#include <cstddef>

#include "effects/colour_kernels.h"
#include "engine/cpu_dispatch.h"
#include "engine/video_effect.h"

namespace colour {

namespace {

void SetGray(uint8_t* pixel, uint8_t value)
{
    pixel[kBlue] = pixel[kGreen] = pixel[kRed] = value;
}

}  // namespace

void GrayRow_C(uint8_t* pixels, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3) {
        const int weighted = kGrayBlueWeight * pixels[kBlue] + kGrayGreenWeight * pixels[kGreen] +
                             kGrayRedWeight * pixels[kRed];
        SetGray(pixels, static_cast<uint8_t>(weighted / 100));
    }
}

void BlackWhiteRow_C(uint8_t* pixels, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3) {
        const int mean = (pixels[kBlue] + pixels[kGreen] + pixels[kRed]) / 3;
        SetGray(pixels, mean > 110 ? 255 : 0);
    }
}

void NegativeRow_C(uint8_t* pixels, int count)
{
    for (int byte = 0; byte < 3 * count; ++byte)
        pixels[byte] = static_cast<uint8_t>(255 - pixels[byte]);
}

// Only green is read: the tint is built from it, dark pixels stay gray.
void OldPhotoRow_C(uint8_t* pixels, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3) {
        const uint8_t green = pixels[kGreen];
        if (green <= kOldPhotoDarkest) {
            SetGray(pixels, green);
            continue;
        }
        const double scaled = green * 0.9;
        pixels[kBlue] = static_cast<uint8_t>(static_cast<int>(scaled));
        pixels[kGreen] = pixels[kRed] =
            static_cast<uint8_t>(static_cast<int>(scaled + kOldPhotoTint));
    }
}

// The new blue and the new green (= red) for each green, from the plain
// form's double arithmetic, made once per process.
struct OldPhotoTable {
    uint8_t blue[256];
    uint8_t greenRed[256];

    OldPhotoTable()
    {
        for (int green = 0; green < 256; ++green) {
            uint8_t pixel[3] = {0, static_cast<uint8_t>(green), 0};
            OldPhotoRow_C(pixel, 1);
            blue[green] = pixel[kBlue];
            greenRed[green] = pixel[kGreen];
        }
    }
};

void OldPhotoRow_Table(uint8_t* pixels, int count)
{
    static const OldPhotoTable table;
    for (int x = 0; x < count; ++x, pixels += 3) {
        const uint8_t green = pixels[kGreen];
        pixels[kBlue] = table.blue[green];
        pixels[kGreen] = pixels[kRed] = table.greenRed[green];
    }
}

// Every step rounds to single precision, as the fast forms do.
void FadeRow_C(uint8_t* bytes, int count, float factor)
{
    for (int byte = 0; byte < count; ++byte) {
        const float scaled = static_cast<float>(bytes[byte]) * factor;
        bytes[byte] = static_cast<uint8_t>(static_cast<int>(scaled));
    }
}

// Each table: the reference, then the plain level and the x86 levels.
constexpr KernelsByLevel<RecolourRow> kGrayscaleKernels = {
    GrayRow_C, GrayRow_C,
#if FRAMEFX_X86
    GrayRow_C, GrayRow_SSSE3, GrayRow_AVX2, GrayRow_AVX2,
#endif
};

constexpr KernelsByLevel<RecolourRow> kBlackWhiteKernels = {
    BlackWhiteRow_C, BlackWhiteRow_C,
#if FRAMEFX_X86
    BlackWhiteRow_C, BlackWhiteRow_SSSE3, BlackWhiteRow_AVX2, BlackWhiteRow_AVX2,
#endif
};

constexpr KernelsByLevel<RecolourRow> kNegativeKernels = {
    NegativeRow_C, NegativeRow_C,
#if FRAMEFX_X86
    NegativeRow_SSE2, NegativeRow_SSE2, NegativeRow_AVX2, NegativeRow_AVX2,
#endif
};

constexpr KernelsByLevel<RecolourRow> kOldPhotoKernels = {
    OldPhotoRow_C, OldPhotoRow_Table,
#if FRAMEFX_X86
    OldPhotoRow_Table, OldPhotoRow_SSSE3, OldPhotoRow_AVX2, OldPhotoRow_AVX512,
#endif
};

constexpr KernelsByLevel<FadeRow> kVerticalFadeKernels = {
    FadeRow_C, FadeRow_C,
#if FRAMEFX_X86
    FadeRow_SSE2, FadeRow_SSE2, FadeRow_AVX2, FadeRow_AVX2,
#endif
};

}  // namespace colour

namespace {

using namespace colour;

// Calls recolourRow(row start, pixels, y) for each row of the rectangle, from
// the top.
template <typename RowVisit>
void VisitRegionRows(EffectWorkspace* workspace, RowVisit recolourRow)
{
    // Locals, not the workspace fields: a byte store may alias any of them.
    uint8_t* const pixels = workspace->bgr.data[0];
    const std::ptrdiff_t width = workspace->width;
    const int left = workspace->regionLeft;
    const int regionWidth = workspace->regionWidth;
    const int top = workspace->regionTop;
    const int bottom = top + workspace->regionHeight;
    for (int y = top; y < bottom; ++y)
        recolourRow(pixels + (y * width + left) * 3, regionWidth, y);
}

void RecolourRegion(EffectWorkspace* workspace, RecolourRow recolourRow)
{
    VisitRegionRows(workspace,
                    [recolourRow](uint8_t* row, int count, int) { recolourRow(row, count); });
}

}  // namespace

int CVideoEffect::Grayscale(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, ChooseKernels(kGrayscaleKernels));
    return 0;
}

int CVideoEffect::BlackWhite(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, ChooseKernels(kBlackWhiteKernels));
    return 0;
}

int CVideoEffect::Negative(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, ChooseKernels(kNegativeKernels));
    return 0;
}

int CVideoEffect::OldPhoto(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, ChooseKernels(kOldPhotoKernels));
    return 0;
}

int CVideoEffect::VerticalFade(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // The fade counts from the picture's top row, not the rectangle's.
    const float end = static_cast<float>(workspace->regionTop + workspace->regionHeight);
    const FadeRow fadeRow = ChooseKernels(kVerticalFadeKernels);
    VisitRegionRows(workspace, [end, fadeRow](uint8_t* row, int count, int y) {
        fadeRow(row, 3 * count, static_cast<float>(y) / end);
    });
    return 0;
}
