// SPDX-License-Identifier: LGPL-2.1-or-later
// Effects driven by the C library's random generator. Its state is shared by
// every instance and all three effects; only Diffuse seeds it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/random_draws.h"
#include "engine/video_effect.h"
#include "engine/clock.h"

namespace {

// The working picture's plane, read out of the workspace once per call:
// stores through byte pointers might alias the workspace and force reloads.
struct BgrPlane {
    uint8_t* data;
    size_t rowBytes;

    explicit BgrPlane(const EffectWorkspace* workspace)
        : data(workspace->bgr.data[0]), rowBytes(static_cast<size_t>(workspace->width) * 3)
    {
    }
    uint8_t* At(int x, int y) const { return data + y * rowBytes + static_cast<size_t>(x) * 3; }
};

// r mod n of a draw, which is never negative: unsigned division is the cheaper.
int Remainder(int draw, int n)
{
    return static_cast<int>(static_cast<unsigned>(draw) % static_cast<unsigned>(n));
}

// Reads before it writes, so that a pixel copied onto itself is well defined.
void CopyPixel(uint8_t* to, const uint8_t* from)
{
    const uint8_t blue = from[0];
    const uint8_t green = from[1];
    const uint8_t red = from[2];
    to[0] = blue;
    to[1] = green;
    to[2] = red;
}

// Each pixel two inside the rectangle takes a neighbour up to two away, in
// place: sources above and to the left already hold their new values.
template <class Draws>
void DiffuseInner(const EffectWorkspace* workspace, Draws& draw)
{
    const BgrPlane plane(workspace);
    const int firstRow = workspace->regionTop + 2;
    const int endRow = workspace->regionTop + workspace->regionHeight - 2;
    const int firstColumn = workspace->regionLeft + 2;
    const int endColumn = workspace->regionLeft + workspace->regionWidth - 2;
    for (int y = firstRow; y < endRow; ++y) {
        VisitWithDraws(draw, firstColumn, endColumn, 4, [plane, y](int x, const int* r) {
            // The sign tests differ on purpose: remainder 2 for columns, 1 for rows.
            const int dx = Remainder(r[1], 3) == 2 ? Remainder(r[0], 3) : -Remainder(r[0], 3);
            const int dy = Remainder(r[3], 3) == 1 ? Remainder(r[2], 3) : -Remainder(r[2], 3);
            CopyPixel(plane.At(x, y), plane.At(x + dx, y + dy));
        });
    }
}

// One pixel in twenty of the rectangle, on average, turns white.
template <class Draws>
void SnowRectangle(const EffectWorkspace* workspace, Draws& draw)
{
    const BgrPlane plane(workspace);
    const int endRow = workspace->regionTop + workspace->regionHeight;
    const int endColumn = workspace->regionLeft + workspace->regionWidth;
    for (int y = workspace->regionTop; y < endRow; ++y) {
        VisitWithDraws(draw, workspace->regionLeft, endColumn, 1, [plane, y](int x, const int* r) {
            if (Remainder(*r, 20) == 9) {
                uint8_t* pixel = plane.At(x, y);
                pixel[0] = pixel[1] = pixel[2] = 255;
            }
        });
    }
}

// Each pixel takes one 0..14 steps down the diagonal, clamped to the picture.
// Sources never precede their destination, so none has been changed yet.
template <class Draws>
void ScatterRectangle(const EffectWorkspace* workspace, Draws& draw)
{
    constexpr int kMaxStep = 14;
    const BgrPlane plane(workspace);
    const int lastColumn = workspace->width - 1;
    const int lastRow = workspace->height - 1;
    const int endRow = workspace->regionTop + workspace->regionHeight;
    const int endColumn = workspace->regionLeft + workspace->regionWidth;
    // Away from the last column and row no step is clamped: the source lies
    // a fixed distance from the destination for each step.
    ptrdiff_t diagonal[kMaxStep + 1];
    for (int step = 0; step <= kMaxStep; ++step)
        diagonal[step] = step * static_cast<ptrdiff_t>(plane.rowBytes + 3);
    const auto clamped = [plane, lastColumn, lastRow](int x, int y, const int* r) {
        const int step = Remainder(*r, kMaxStep + 1);
        CopyPixel(plane.At(x, y),
                  plane.At(std::min(x + step, lastColumn), std::min(y + step, lastRow)));
    };
    for (int y = workspace->regionTop; y < endRow; ++y) {
        const int endUnclamped =
            y + kMaxStep <= lastRow ? std::min(endColumn, lastColumn - kMaxStep + 1) : 0;
        int x = workspace->regionLeft;
        if (x < endUnclamped) {
            uint8_t* row = plane.At(0, y);
            VisitWithDraws(draw, x, endUnclamped, 1, [row, &diagonal](int column, const int* r) {
                uint8_t* to = row + static_cast<ptrdiff_t>(column) * 3;
                CopyPixel(to, to + diagonal[Remainder(*r, kMaxStep + 1)]);
            });
            x = endUnclamped;
        }
        VisitWithDraws(draw, x, endColumn, 1,
                       [clamped, y](int column, const int* r) { clamped(column, y, r); });
    }
}

}  // namespace

int CVideoEffect::Diffuse(EffectWorkspace* workspace, AVPicture*, int)
{
    if (!workspace)
        return 0;
    // Seeded from whole seconds, so every frame of one second diffuses alike.
    const auto seed = static_cast<unsigned>(CurrentTimeSeconds() & 0xffffffff);
    WithRandDrawsSeeded(seed, [workspace](auto& draw) { DiffuseInner(workspace, draw); });
    return 0;
}

int CVideoEffect::Snow(EffectWorkspace* workspace, AVPicture*, int)
{
    if (workspace)
        WithRandDraws([workspace](auto& draw) { SnowRectangle(workspace, draw); });
    return 0;
}

int CVideoEffect::Scatter(EffectWorkspace* workspace, AVPicture*, int)
{
    if (workspace)
        WithRandDraws([workspace](auto& draw) { ScatterRectangle(workspace, draw); });
    return 0;
}
