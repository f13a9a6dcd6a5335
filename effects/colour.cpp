// Colour effects: each pixel of the effect rectangle is recoloured from its
// own old value (and, for the fade, its row) alone.
#include <cstddef>

#include "engine/video_effect.h"

namespace {

enum Channel { kBlue = 0, kGreen = 1, kRed = 2 };

// Calls recolour(pixel, y) for every pixel of the rectangle, rows from the
// top and pixels from the left; `pixel` points at its blue byte.
template <typename Recolour>
void RecolourRegion(EffectWorkspace* workspace, Recolour recolour)
{
    // Locals, not the workspace fields: a byte store may alias any of them,
    // which would force a reload per pixel and keep the loop scalar.
    uint8_t* const pixels = workspace->bgr.data[0];
    const std::ptrdiff_t width = workspace->width;
    const int left = workspace->regionLeft;
    const int regionWidth = workspace->regionWidth;
    const int top = workspace->regionTop;
    const int bottom = top + workspace->regionHeight;
    for (int y = top; y < bottom; ++y) {
        uint8_t* pixel = pixels + (y * width + left) * 3;
        for (int x = 0; x < regionWidth; ++x, pixel += 3)
            recolour(pixel, y);
    }
}

void SetGray(uint8_t* pixel, uint8_t value)
{
    pixel[kBlue] = pixel[kGreen] = pixel[kRed] = value;
}

}  // namespace

int CVideoEffect::Grayscale(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // Blue carries the large weight and red the small one.
    RecolourRegion(workspace, [](uint8_t* pixel, int) {
        const int weighted = 30 * pixel[kBlue] + 59 * pixel[kGreen] + 11 * pixel[kRed];
        SetGray(pixel, static_cast<uint8_t>(weighted / 100));
    });
    return 0;
}

int CVideoEffect::BlackWhite(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, [](uint8_t* pixel, int) {
        const int mean = (pixel[kBlue] + pixel[kGreen] + pixel[kRed]) / 3;
        SetGray(pixel, mean > 110 ? 255 : 0);
    });
    return 0;
}

int CVideoEffect::Negative(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    RecolourRegion(workspace, [](uint8_t* pixel, int) {
        for (int channel = kBlue; channel <= kRed; ++channel)
            pixel[channel] = static_cast<uint8_t>(255 - pixel[channel]);
    });
    return 0;
}

int CVideoEffect::OldPhoto(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // Only green is read: the tint is built from it, dark pixels stay gray.
    RecolourRegion(workspace, [](uint8_t* pixel, int) {
        const uint8_t green = pixel[kGreen];
        if (green <= 10) {
            SetGray(pixel, green);
            return;
        }
        const double scaled = green * 0.9;
        pixel[kBlue] = static_cast<uint8_t>(static_cast<int>(scaled));
        pixel[kGreen] = pixel[kRed] = static_cast<uint8_t>(static_cast<int>(scaled + 25.0));
    });
    return 0;
}

int CVideoEffect::VerticalFade(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // The fade counts from the picture's top row, not the rectangle's, and
    // every step rounds to single precision.
    const float end = static_cast<float>(workspace->regionTop + workspace->regionHeight);
    RecolourRegion(workspace, [end](uint8_t* pixel, int y) {
        const float factor = static_cast<float>(y) / end;
        for (int channel = kBlue; channel <= kRed; ++channel) {
            const float scaled = static_cast<float>(pixel[channel]) * factor;
            pixel[channel] = static_cast<uint8_t>(static_cast<int>(scaled));
        }
    });
    return 0;
}
