// Effects that compute each pixel from itself and one or two neighbours. Each
// visits its pixels in an order that reads every neighbour before changing
// it, so one pass in place gives the bytes a copy of the picture would.
#include <cstddef>
#include <cstdint>

#include "engine/video_effect.h"

namespace {

// The row is found once per row: a byte store may alias the workspace, so
// reading its fields per pixel would reload them every time.
uint8_t* RowAt(EffectWorkspace* workspace, int y)
{
    return workspace->bgr.data[0] + static_cast<size_t>(y) * workspace->width * 3;
}

uint8_t* PixelIn(uint8_t* row, int x) { return row + static_cast<size_t>(x) * 3; }

int Brightness(const uint8_t* pixel) { return pixel[0] + pixel[1] + pixel[2]; }

int Difference(int a, int b) { return a > b ? a - b : b - a; }

void PaintGray(uint8_t* pixel, uint8_t value) { pixel[0] = pixel[1] = pixel[2] = value; }

// From 255 up the value saturates; below it keeps its low eight bits, so a
// small negative step wraps round to a bright grey.
uint8_t GrayEdgeValue(int step)
{
    if (step >= 255)
        return 255;
    return static_cast<uint8_t>(static_cast<unsigned>(step) & 0xFFu);
}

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

void Relief(uint8_t* pixel, const uint8_t* neighbour)
{
    for (int channel = 0; channel < 3; ++channel)
        pixel[channel] = ReliefValue(pixel[channel], neighbour[channel]);
}

constexpr int kSketchThreshold = 15;

// Forward effects visit every pixel of the rectangle but its last row and
// column, rows from the top and pixels from the left: their neighbours lie
// right of and below them, still unchanged. `visit` gets the pixel and the
// distance in bytes to the pixel below it.
template <typename Visit>
void VisitForward(EffectWorkspace* workspace, Visit visit)
{
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int left = workspace->regionLeft;
    const int lastColumn = workspace->regionLeft + workspace->regionWidth - 1;
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    for (int y = workspace->regionTop; y < lastRow; ++y) {
        uint8_t* row = RowAt(workspace, y);
        for (int x = left; x < lastColumn; ++x)
            visit(PixelIn(row, x), rowBytes);
    }
}

}  // namespace

int CVideoEffect::GrayEdges(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, [](uint8_t* pixel, size_t rowBytes) {
        const int step =
            2 * Brightness(pixel) - Brightness(pixel + 3) - Brightness(pixel + rowBytes);
        PaintGray(pixel, GrayEdgeValue(step));
    });
    return 0;
}

int CVideoEffect::ReliefLowerRight(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                   int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace,
                 [](uint8_t* pixel, size_t rowBytes) { Relief(pixel, pixel + rowBytes + 3); });
    return 0;
}

// Rows from the bottom up, so that the upper-left neighbour is read before its
// own turn. A row reads only the row above, which it never overlaps, so its
// pixels may go left to right and the compiler may be told so (__restrict)
// to vectorise them. The first two rows and columns keep their values.
int CVideoEffect::ReliefUpperLeft(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const int lastColumn = workspace->regionLeft + workspace->regionWidth - 1;
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    const int firstColumn = workspace->regionLeft + 2;
    for (int y = lastRow; y >= workspace->regionTop + 2; --y) {
        uint8_t* __restrict row = RowAt(workspace, y);
        const uint8_t* __restrict above = RowAt(workspace, y - 1);
        for (int x = firstColumn; x <= lastColumn; ++x)
            Relief(PixelIn(row, x), above + static_cast<size_t>(x - 1) * 3);
    }
    return 0;
}

// Compares with the right and the lower-right neighbour, not the one below.
int CVideoEffect::EdgeSketch(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, [](uint8_t* pixel, size_t rowBytes) {
        const int mean = Brightness(pixel) / 3;
        const int rightMean = Brightness(pixel + 3) / 3;
        const int diagonalMean = Brightness(pixel + rowBytes + 3) / 3;
        const bool edge = Difference(mean, rightMean) > kSketchThreshold ||
                          Difference(mean, diagonalMean) > kSketchThreshold;
        PaintGray(pixel, edge ? 0 : 255);
    });
    return 0;
}
