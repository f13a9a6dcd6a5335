// SPDX-License-Identifier: LGPL-2.1-or-later
// Effects that move pixels about or paint over them: the mosaic, the mirror,
// the flip and the two line patterns. The _C forms are the references; the
// fast forms beside them and in x86/geometric.cpp give the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/geometric_kernels.h"
#include "effects/mirror_row.h"
#include "engine/cpu_dispatch.h"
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

// The mirror moves eight pixels, three 64-bit words, at a time.
constexpr int kBlockPixels = 8;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the block reversal shifts bytes as little-endian words");

// The mask of the bytes in word `word` of a block that are byte `remainder`
// of their pixel (0 blue, 1 green, 2 red): their position leaves that
// remainder when divided by 3.
constexpr uint64_t BytesAtRemainder(int word, int remainder)
{
    uint64_t mask = 0;
    for (int byte = 0; byte < 8; ++byte)
        if ((word * 8 + byte) % 3 == remainder)
            mask |= uint64_t{0xFF} << (8 * byte);
    return mask;
}

// Words 0, 1 and 2 of a block: eight pixels, 24 bytes.
struct PixelBlock {
    uint64_t low, middle, high;
};

PixelBlock LoadBlock(const uint8_t* source)
{
    PixelBlock block;
    std::memcpy(&block.low, source, 8);
    std::memcpy(&block.middle, source + 8, 8);
    std::memcpy(&block.high, source + 16, 8);
    return block;
}

void StoreBlock(uint8_t* destination, const PixelBlock& block)
{
    std::memcpy(destination, &block.low, 8);
    std::memcpy(destination + 8, &block.middle, 8);
    std::memcpy(destination + 16, &block.high, 8);
}

// One word of a block whose bytes are in reverse order, with blue and red
// put back in place: blue from two bytes later, red from two bytes earlier.
template <int kWord>
uint64_t WithBlueAndRedInPlace(uint64_t bytes, uint64_t fromTwoLater, uint64_t fromTwoEarlier)
{
    constexpr uint64_t kBlue = BytesAtRemainder(kWord, 0);
    constexpr uint64_t kGreen = BytesAtRemainder(kWord, 1);
    constexpr uint64_t kRed = BytesAtRemainder(kWord, 2);
    return (fromTwoLater & kBlue) | (bytes & kGreen) | (fromTwoEarlier & kRed);
}

// The eight pixels in reverse order. Reversing all 24 bytes puts every pixel
// in its place with blue and red exchanged, which the shifts then undo.
PixelBlock Reversed(const PixelBlock& block)
{
    const uint64_t low = __builtin_bswap64(block.high);
    const uint64_t middle = __builtin_bswap64(block.middle);
    const uint64_t high = __builtin_bswap64(block.low);
    return {WithBlueAndRedInPlace<0>(low, low >> 16 | middle << 48, low << 16),
            WithBlueAndRedInPlace<1>(middle, middle >> 16 | high << 48, middle << 16 | low >> 48),
            WithBlueAndRedInPlace<2>(high, high >> 16, high << 16 | middle >> 48)};
}

}  // namespace

namespace geometric {

int ExchangeBlocks_Words(uint8_t* row, int width, int first, int end)
{
    int x = first;
    for (; x + kBlockPixels <= end; x += kBlockPixels) {
        uint8_t* block = row + static_cast<size_t>(x) * 3;
        // The partners of columns x + 7 down to x.
        uint8_t* partnerBlock = row + static_cast<size_t>(width - x - kBlockPixels) * 3;
        const PixelBlock pixels = LoadBlock(block);
        const PixelBlock partners = LoadBlock(partnerBlock);
        StoreBlock(block, Reversed(partners));
        StoreBlock(partnerBlock, Reversed(pixels));
    }
    return x;
}

void SwapSegments_C(uint8_t* segment, uint8_t* partner, size_t count)
{
    std::swap_ranges(segment, segment + count, partner);
}

}  // namespace geometric

namespace {

using namespace geometric;

// Exchanges every column in first .. end - 1 with its partner: whole blocks,
// then pixel by pixel.
void ExchangeWithPartners(ExchangeBlocks exchangeBlocks, uint8_t* row, int width, int first,
                          int end)
{
    for (int x = exchangeBlocks(row, width, first, end); x < end; ++x)
        Exchange(row + static_cast<size_t>(x) * 3, row + static_cast<size_t>(width - 1 - x) * 3);
}

// Visited columns whose partners are visited too, the centre column among
// them, are exchanged twice and stay as they were; the others are exchanged
// once. They lie before and after that run, and at most one side is not empty.
template <ExchangeBlocks kExchangeBlocks>
void MirrorRowInBlocks(uint8_t* row, int width, int regionLeft, int regionWidth)
{
    const int halfEnd = regionLeft + regionWidth / 2;
    const int exchangedTwiceFirst = width - halfEnd;
    const int exchangedTwiceEnd = width - regionLeft;
    ExchangeWithPartners(kExchangeBlocks, row, width, regionLeft,
                         std::min(halfEnd, exchangedTwiceFirst));
    ExchangeWithPartners(kExchangeBlocks, row, width, std::max(regionLeft, exchangedTwiceEnd),
                         halfEnd);
}

// --- Mosaic ------------------------------------------------------------------

// The picture as the mosaic's description goes: a table of row starts, and
// every block filled pixel by pixel from its sample.
void Mosaic_C(EffectWorkspace* workspace, int firstRow, int endRow)
{
    const int width = workspace->width;
    const int height = workspace->height;
    const int block = MosaicBlockSide(width, height);

    // Without the table the picture stays as it is: there is no one to tell.
    auto** rowStarts = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * height));
    if (!rowStarts)
        return;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        rowStarts[y] = workspace->bgr.data[0] + rowBytes * y;

    for (int top = firstRow; top < endRow; top += block) {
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
}

// All rows of a block row end up alike, so the row holding the samples is
// made first, in place (each sample lies in its own block and is read before
// that block is filled), and then copied over the other rows. Nothing is
// allocated.
void Mosaic_RowCopies(EffectWorkspace* workspace, int firstRow, int endRow)
{
    const int width = workspace->width;
    const int height = workspace->height;
    const int block = MosaicBlockSide(width, height);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    uint8_t* const pixels = workspace->bgr.data[0];
    for (int top = firstRow; top < endRow; top += block) {
        const int bottom = std::min(top + block, height);
        uint8_t* sampleRow = pixels + rowBytes * static_cast<size_t>((top + bottom) / 2);
        for (int left = 0; left < width; left += block) {
            const int right = std::min(left + block, width);
            uint8_t sample[3];
            std::memcpy(sample, sampleRow + static_cast<size_t>((left + right) / 2) * 3, 3);
            for (int x = left; x < right; ++x)
                std::memcpy(sampleRow + static_cast<size_t>(x) * 3, sample, 3);
        }
        for (int y = top; y < bottom; ++y) {
            uint8_t* row = pixels + rowBytes * static_cast<size_t>(y);
            if (row != sampleRow)
                std::memcpy(row, sampleRow, rowBytes);
        }
    }
}

// --- VerticalLines -----------------------------------------------------------

void PaintLines_C(uint8_t* row, int width, int first, int end)
{
    for (int x = first; x < end; x += kLinePeriod) {
        PaintWhite(row + static_cast<size_t>(x) * 3);
        if (x + 1 < width)
            PaintWhite(row + static_cast<size_t>(x) * 3 + 3);
    }
}

// Both columns of a line in one six-byte fill, all but at the row's end.
void PaintLines_Fill(uint8_t* row, int width, int first, int end)
{
    const int lastBoth = std::min(end, width - 1);
    int x = first;
    for (; x < lastBoth; x += kLinePeriod)
        std::memset(row + static_cast<size_t>(x) * 3, 255, 6);
    if (x < end)
        PaintWhite(row + static_cast<size_t>(x) * 3);
}

// --- HorizontalLines ---------------------------------------------------------

void PaintRow_C(uint8_t* pixels, int count)
{
    for (int x = 0; x < count; ++x)
        PaintWhite(pixels + static_cast<size_t>(x) * 3);
}

// White is the same byte everywhere, so a row segment is one fill.
void PaintRow_Fill(uint8_t* pixels, int count)
{
    std::memset(pixels, 255, static_cast<size_t>(count) * 3);
}

}  // namespace

namespace geometric {

// Each table: the reference, then the plain level and the x86 levels.
constexpr KernelsByLevel<MirrorRowForm> kMirrorKernels = {
    MirrorRow_C, MirrorRowInBlocks<ExchangeBlocks_Words>,
#if FRAMEFX_X86
    MirrorRowInBlocks<ExchangeBlocks_Words>, MirrorRowInBlocks<ExchangeBlocks_SSSE3>,
    MirrorRowInBlocks<ExchangeBlocks_AVX2>, MirrorRowInBlocks<ExchangeBlocks_AVX2>,
#endif
};

constexpr KernelsByLevel<MosaicForm> kMosaicKernels = {
    Mosaic_C, Mosaic_RowCopies,
#if FRAMEFX_X86
    Mosaic_RowCopies, Mosaic_RowCopies, Mosaic_RowCopies, Mosaic_RowCopies,
#endif
};

constexpr KernelsByLevel<SwapSegments> kFlipKernels = {
    SwapSegments_C, SwapSegments_C,
#if FRAMEFX_X86
    SwapSegments_SSE2, SwapSegments_SSE2, SwapSegments_AVX2, SwapSegments_AVX2,
#endif
};

constexpr KernelsByLevel<PaintLines> kVerticalLinesKernels = {
    PaintLines_C, PaintLines_Fill,
#if FRAMEFX_X86
    PaintLines_Fill, PaintLines_Fill, PaintLines_Fill, PaintLines_Fill,
#endif
};

constexpr KernelsByLevel<PaintRow> kHorizontalLinesKernels = {
    PaintRow_C, PaintRow_Fill,
#if FRAMEFX_X86
    PaintRow_Fill, PaintRow_Fill, PaintRow_Fill, PaintRow_Fill,
#endif
};

int MosaicBlockSide(int width, int height)
{
    return std::max(std::max(width, height) / kMosaicDivisor, kMosaicMinimumBlock);
}

void MosaicBlockRows(EffectWorkspace* workspace, int firstRow, int endRow)
{
    ChooseKernels(kMosaicKernels)(workspace, firstRow, endRow);
}

}  // namespace geometric

void MirrorRow_C(uint8_t* row, int width, int regionLeft, int regionWidth)
{
    const int halfEnd = regionLeft + regionWidth / 2;
    for (int x = regionLeft; x < halfEnd; ++x) {
        const int partner = width - 1 - x;
        if (partner != x)  // the centre column is its own partner
            Exchange(row + static_cast<size_t>(x) * 3, row + static_cast<size_t>(partner) * 3);
    }
}

void MirrorRow(uint8_t* row, int width, int regionLeft, int regionWidth)
{
    ChooseKernels(kMirrorKernels)(row, width, regionLeft, regionWidth);
}

// Tiles the whole picture from its top-left corner, whatever the rectangle;
// the last block row and column are cut at the picture's edges.
int CVideoEffect::Mosaic(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    ChooseKernels(kMosaicKernels)(workspace, 0, workspace->height);
    return 0;
}

// Partners lie across the picture's centre line, not the rectangle's; a pair
// whose both columns are visited is exchanged twice and stays as it was.
int CVideoEffect::MirrorLeftRight(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const MirrorRowForm mirrorRow = ChooseKernels(kMirrorKernels);
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; ++y)
        mirrorRow(workspace->bgr.data[0] + rowBytes * y, workspace->width, workspace->regionLeft,
                  workspace->regionWidth);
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
    const SwapSegments swapSegments = ChooseKernels(kFlipKernels);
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
        swapSegments(segment, partnerSegment, segmentBytes);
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
    const PaintLines paintLines = ChooseKernels(kVerticalLinesKernels);
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; ++y)
        paintLines(PixelAt(workspace, 0, y), workspace->width, workspace->regionLeft,
                   workspace->regionLeft + workspace->regionWidth);
    return 0;
}

// Lines two rows high from the rectangle's top row; the second row of the
// last line may fall just below the rectangle, never the picture.
int CVideoEffect::HorizontalLines(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const PaintRow paintRow = ChooseKernels(kHorizontalLinesKernels);
    const int bottom = workspace->regionTop + workspace->regionHeight;
    for (int y = workspace->regionTop; y < bottom; y += kLinePeriod) {
        paintRow(PixelAt(workspace, workspace->regionLeft, y), workspace->regionWidth);
        if (y + 1 < workspace->height)
            paintRow(PixelAt(workspace, workspace->regionLeft, y + 1), workspace->regionWidth);
    }
    return 0;
}
