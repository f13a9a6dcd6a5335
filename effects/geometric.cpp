// Effects that move pixels about or paint over them: the mosaic, the mirror,
// the flip and the two line patterns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/video_effect.h"

namespace {

constexpr int kMosaicDivisor = 70;
constexpr int kMosaicMinimumBlock = 5;
constexpr int kLinePeriod = 12;

uint8_t* PixelAt(EffectWorkspace* workspace, int x, int y)
{
    return workspace->bgr.data[0] + (static_cast<size_t>(y) * workspace->width + x) * 3;
}

// Both pixels are read before either is written: swapping byte by byte runs
// about twice as slow. The two pixels must not overlap.
void Exchange(uint8_t* pixel, uint8_t* partner)
{
    const uint8_t blue = pixel[0], green = pixel[1], red = pixel[2];
    const uint8_t partnerBlue = partner[0], partnerGreen = partner[1], partnerRed = partner[2];
    pixel[0] = partnerBlue;
    pixel[1] = partnerGreen;
    pixel[2] = partnerRed;
    partner[0] = blue;
    partner[1] = green;
    partner[2] = red;
}

void PaintWhite(uint8_t* pixel) { pixel[0] = pixel[1] = pixel[2] = 255; }

}  // namespace

// Tiles the whole picture from its top-left corner, whatever the rectangle;
// the last block row and column are cut at the picture's edges.
int CVideoEffect::Mosaic(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    const int width = workspace->width;
    const int height = workspace->height;
    const int block = std::max(std::max(width, height) / kMosaicDivisor, kMosaicMinimumBlock);

    // Without the table the picture stays as it is: there is no one to tell.
    auto** rowStarts = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * height));
    if (!rowStarts)
        return 0;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        rowStarts[y] = workspace->bgr.data[0] + rowBytes * y;

    for (int top = 0; top < height; top += block) {
        const int bottom = std::min(top + block, height);
        for (int left = 0; left < width; left += block) {
            const int right = std::min(left + block, width);
            const size_t sampleOffset = static_cast<size_t>((left + right) / 2) * 3;
            uint8_t sample[3];
            std::memcpy(sample, rowStarts[(top + bottom) / 2] + sampleOffset, 3);
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    std::memcpy(rowStarts[y] + static_cast<size_t>(x) * 3, sample, 3);
        }
    }
    std::free(rowStarts);
    return 0;
}

// Partners lie across the picture's centre line, not the rectangle's; a pair
// whose both columns are visited is exchanged twice and stays as it was.
int CVideoEffect::MirrorLeftRight(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const int width = workspace->width;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int left = workspace->regionLeft;
    const int halfEnd = left + workspace->regionWidth / 2;
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; ++y) {
        uint8_t* row = workspace->bgr.data[0] + rowBytes * y;
        for (int x = left; x < halfEnd; ++x) {
            const int partner = width - 1 - x;
            if (partner != x)  // the centre column is its own partner
                Exchange(row + static_cast<size_t>(x) * 3, row + static_cast<size_t>(partner) * 3);
        }
    }
    return 0;
}

// Partners lie across the picture's centre line, not the rectangle's; as in
// the mirror, a pair of rows both visited is exchanged twice. Two pairs are
// either the same or disjoint, so exchanging whole row segments gives the
// bytes of going pixel by pixel in any order.
int CVideoEffect::FlipUpDown(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const size_t segmentStart = static_cast<size_t>(workspace->regionLeft) * 3;
    const size_t segmentBytes = static_cast<size_t>(workspace->regionWidth) * 3;
    const int halfEnd = workspace->regionTop + workspace->regionHeight / 2;
    for (int y = workspace->regionTop; y < halfEnd; ++y) {
        const int partner = workspace->height - 1 - y;
        if (partner == y)  // the centre row is its own partner
            continue;
        uint8_t* segment = workspace->bgr.data[0] + rowBytes * y + segmentStart;
        uint8_t* partnerSegment = workspace->bgr.data[0] + rowBytes * partner + segmentStart;
        std::swap_ranges(segment, segment + segmentBytes, partnerSegment);
    }
    return 0;
}

// Lines two columns wide from the rectangle's left column; the second column
// of the last line may fall just outside the rectangle, never the picture.
int CVideoEffect::VerticalLines(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                int /*reserved*/)
{
    if (!workspace)
        return 0;
    const int right = workspace->regionLeft + workspace->regionWidth;
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; ++y) {
        for (int x = workspace->regionLeft; x < right; x += kLinePeriod) {
            PaintWhite(PixelAt(workspace, x, y));
            if (x + 1 < workspace->width)
                PaintWhite(PixelAt(workspace, x + 1, y));
        }
    }
    return 0;
}

// Lines two rows high from the rectangle's top row; the second row of the
// last line may fall just below the rectangle, never the picture.
int CVideoEffect::HorizontalLines(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const int right = workspace->regionLeft + workspace->regionWidth;
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; y += kLinePeriod) {
        for (int x = workspace->regionLeft; x < right; ++x) {
            PaintWhite(PixelAt(workspace, x, y));
            if (y + 1 < workspace->height)
                PaintWhite(PixelAt(workspace, x, y + 1));
        }
    }
    return 0;
}
