// Effects driven by the C library's random generator. Its state is shared by
// every instance and all three effects; only Diffuse seeds it.
#include <algorithm>
#include <cstdlib>

#include "engine/video_effect.h"
#include "hook/platform.h"

namespace {

uint8_t* PixelAt(EffectWorkspace* workspace, int x, int y)
{
    return workspace->bgr.data[0] + (static_cast<size_t>(y) * workspace->width + x) * 3;
}

// Byte by byte, so that a pixel copied onto itself is well defined.
void CopyPixel(EffectWorkspace* workspace, int toX, int toY, int fromX, int fromY)
{
    uint8_t* to = PixelAt(workspace, toX, toY);
    const uint8_t* from = PixelAt(workspace, fromX, fromY);
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

}  // namespace

// Each pixel two inside the rectangle takes a neighbour up to two away, in
// place: sources above and to the left already hold their new values.
int CVideoEffect::Diffuse(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // Seeded from whole seconds, so every frame of one second diffuses alike.
    std::srand(static_cast<unsigned>(CurrentTimeSeconds() & 0xffffffff));
    const int firstRow = workspace->regionTop + 2;
    const int endRow = workspace->regionTop + workspace->regionHeight - 2;
    const int firstColumn = workspace->regionLeft + 2;
    const int endColumn = workspace->regionLeft + workspace->regionWidth - 2;
    for (int y = firstRow; y < endRow; ++y) {
        for (int x = firstColumn; x < endColumn; ++x) {
            const int r1 = std::rand();
            const int r2 = std::rand();
            const int r3 = std::rand();
            const int r4 = std::rand();
            // The sign tests differ on purpose: remainder 2 for columns, 1 for rows.
            const int dx = r2 % 3 == 2 ? r1 % 3 : -(r1 % 3);
            const int dy = r4 % 3 == 1 ? r3 % 3 : -(r3 % 3);
            CopyPixel(workspace, x, y, x + dx, y + dy);
        }
    }
    return 0;
}

// One pixel in twenty of the rectangle, on average, turns white.
int CVideoEffect::Snow(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    const int endRow = workspace->regionTop + workspace->regionHeight;
    const int endColumn = workspace->regionLeft + workspace->regionWidth;
    for (int y = workspace->regionTop; y < endRow; ++y) {
        for (int x = workspace->regionLeft; x < endColumn; ++x) {
            if (std::rand() % 20 == 9) {
                uint8_t* pixel = PixelAt(workspace, x, y);
                pixel[0] = pixel[1] = pixel[2] = 255;
            }
        }
    }
    return 0;
}

// Each pixel takes one 0..14 steps down the diagonal, clamped to the picture.
// Sources never precede their destination, so none has been changed yet.
int CVideoEffect::Scatter(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    const int lastColumn = workspace->width - 1;
    const int lastRow = workspace->height - 1;
    const int endRow = workspace->regionTop + workspace->regionHeight;
    const int endColumn = workspace->regionLeft + workspace->regionWidth;
    for (int y = workspace->regionTop; y < endRow; ++y) {
        for (int x = workspace->regionLeft; x < endColumn; ++x) {
            const int step = std::rand() % 15;
            CopyPixel(workspace, x, y, std::min(x + step, lastColumn), std::min(y + step, lastRow));
        }
    }
    return 0;
}
