// Effects that compute each pixel from itself and one or two neighbours. Each
// visits its pixels in an order that reads every neighbour before changing
// it, so one pass in place gives the bytes a copy of the picture would. The
// rows go through kernels: the plain kernel (_C) is the reference, and every
// fast form beside it reads a block's neighbours before storing the block,
// which keeps that order's result.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "effects/bgr_vectors.h"
#include "engine/cpu_dispatch.h"
#include "engine/video_effect.h"

namespace {

using namespace bgr_vectors;

// `count` pixels from `pixels`, each from itself, the pixels right of it
// (count + 1 are read) and the row below, starting under the first pixel
// (`below`).
using NeighbourRow = void (*)(uint8_t* pixels, const uint8_t* below, int count);
// `count` bytes from `bytes`, each from itself and the same channel of its
// neighbour in another row, `neighbours`.
using ReliefRow = void (*)(uint8_t* bytes, const uint8_t* neighbours, int count);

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

constexpr ChannelWeights kSumWeights = {1, 1, 1};

// Forward effects visit every pixel of the rectangle but its last row and
// column, rows from the top and pixels from the left: their neighbours lie
// right of and below them, still unchanged. A form of one takes the first
// visited pixel, the distance between rows, and how many rows and pixels per
// row it visits.
using ForwardRegion = void (*)(uint8_t* first, size_t rowBytes, int rows, int count);

void VisitForward(EffectWorkspace* workspace, ForwardRegion visitRegion)
{
    const int rows = workspace->regionHeight - 1;
    const int count = workspace->regionWidth - 1;
    if (rows <= 0 || count <= 0)
        return;
    visitRegion(PixelIn(RowAt(workspace, workspace->regionTop), workspace->regionLeft),
                static_cast<size_t>(workspace->width) * 3, rows, count);
}

template <NeighbourRow kVisitRow>
void VisitRows(uint8_t* first, size_t rowBytes, int rows, int count)
{
    for (int y = 0; y < rows; ++y, first += rowBytes)
        kVisitRow(first, first + rowBytes, count);
}

// The AVX2 forms go down the region in strips of this many pixels, keeping
// each row's brightness values for the row above it: every pixel's value is
// worked out once, not three times. A strip's right neighbours lie in the
// next strip, still unchanged, so strips keep the result of whole rows.
constexpr int kStripPixels = 4096;

// --- GrayEdges ---------------------------------------------------------------

// From 255 up the value saturates; below it keeps its low eight bits, so a
// small negative step wraps round to a bright grey.
uint8_t GrayEdgeValue(int step)
{
    if (step >= 255)
        return 255;
    return static_cast<uint8_t>(static_cast<unsigned>(step) & 0xFFu);
}

void GrayEdgesRow_C(uint8_t* pixels, const uint8_t* below, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3, below += 3) {
        const int step = 2 * Brightness(pixels) - Brightness(pixels + 3) - Brightness(below);
        PaintGray(pixels, GrayEdgeValue(step));
    }
}

// The step fits a 16-bit lane (-1530..1530); or-ing the all-ones "255 or
// more" mask in before keeping the low byte saturates.
FRAMEFX_TARGET_SSSE3 inline __m128i GrayEdgeValues(__m128i sum, __m128i right, __m128i down)
{
    const __m128i step = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(sum, sum), right), down);
    const __m128i saturated = _mm_cmpgt_epi16(step, _mm_set1_epi16(254));
    return _mm_and_si128(_mm_or_si128(step, saturated), _mm_set1_epi16(0xFF));
}

FRAMEFX_TARGET_AVX2 inline __m256i GrayEdgeValues(__m256i sum, __m256i right, __m256i down)
{
    const __m256i step =
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(sum, sum), right), down);
    const __m256i saturated = _mm256_cmpgt_epi16(step, _mm256_set1_epi16(254));
    return _mm256_and_si256(_mm256_or_si256(step, saturated), _mm256_set1_epi16(0xFF));
}

FRAMEFX_TARGET_SSSE3 void GrayEdgesRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count)
{
    const __m128i ones = Weights128(kSumWeights);
    int x = 0;
    for (; count - x >= kSsse3Pixels;
         x += kSsse3Pixels, pixels += 3 * kSsse3Pixels, below += 3 * kSsse3Pixels) {
        const Words128 sums = WeightedSums(LoadPixels(pixels), ones);
        const Words128 right = WeightedSums(LoadPixels(pixels + 3), ones);
        const Words128 down = WeightedSums(LoadPixels(below), ones);
        const __m128i gray = _mm_packus_epi16(GrayEdgeValues(sums.low, right.low, down.low),
                                              GrayEdgeValues(sums.high, right.high, down.high));
        StorePixels(pixels, GrayPixels(gray));
    }
    GrayEdgesRow_C(pixels, below, count - x);
}

FRAMEFX_TARGET_AVX2 inline __m256i Load(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// The brightness sums of `count` pixels, in order.
FRAMEFX_TARGET_AVX2 void SumsOf_AVX2(const uint8_t* pixels, int count, int16_t* sums)
{
    const __m256i ones = Weights256(kSumWeights);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels) {
        const Words256 blockSums = WeightedSums(LoadPixels32(pixels + 3 * x), ones);
        auto* at = reinterpret_cast<__m256i*>(sums + x);
        _mm256_storeu_si256(at, _mm256_permute2x128_si256(blockSums.low, blockSums.high, 0x20));
        _mm256_storeu_si256(at + 1,
                            _mm256_permute2x128_si256(blockSums.low, blockSums.high, 0x31));
    }
    for (; x < count; ++x)
        sums[x] = static_cast<int16_t>(Brightness(pixels + 3 * x));
}

// One row from its sums (count + 1 of them) and those of the row below.
FRAMEFX_TARGET_AVX2 void GrayEdgesFromSums_AVX2(uint8_t* pixels, const int16_t* sums,
                                                const int16_t* sumsBelow, int count)
{
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels) {
        const __m256i low = GrayEdgeValues(Load(sums + x), Load(sums + x + 1), Load(sumsBelow + x));
        const __m256i high =
            GrayEdgeValues(Load(sums + x + 16), Load(sums + x + 17), Load(sumsBelow + x + 16));
        // Packing interleaves the lanes' halves; the permute puts them in order.
        const __m256i gray = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        StorePixels32(pixels + 3 * x, GrayPixels(gray));
    }
    for (; x < count; ++x)
        PaintGray(pixels + 3 * x, GrayEdgeValue(2 * sums[x] - sums[x + 1] - sumsBelow[x]));
}

FRAMEFX_TARGET_AVX2 void GrayEdgesRegion_AVX2(uint8_t* first, size_t rowBytes, int rows, int count)
{
    int16_t sumsA[kStripPixels + 1];
    int16_t sumsB[kStripPixels + 1];
    for (int stripStart = 0; stripStart < count; stripStart += kStripPixels) {
        const int stripCount = std::min(kStripPixels, count - stripStart);
        uint8_t* strip = first + 3 * static_cast<size_t>(stripStart);
        int16_t* sums = sumsA;
        int16_t* sumsBelow = sumsB;
        SumsOf_AVX2(strip, stripCount + 1, sums);
        for (int y = 0; y < rows; ++y, strip += rowBytes) {
            SumsOf_AVX2(strip + rowBytes, stripCount + 1, sumsBelow);
            GrayEdgesFromSums_AVX2(strip, sums, sumsBelow, stripCount);
            std::swap(sums, sumsBelow);
        }
    }
}

constexpr KernelsByLevel<ForwardRegion> kGrayEdgesForms = {
    VisitRows<GrayEdgesRow_C>, VisitRows<GrayEdgesRow_C>, VisitRows<GrayEdgesRow_SSSE3>,
    GrayEdgesRegion_AVX2};

// --- EdgeSketch --------------------------------------------------------------

// Compares with the right and the lower-right neighbour, not the one below.
constexpr int kSketchThreshold = 15;

void EdgeSketchRow_C(uint8_t* pixels, const uint8_t* below, int count)
{
    for (int x = 0; x < count; ++x, pixels += 3, below += 3) {
        const int mean = Brightness(pixels) / 3;
        const int rightMean = Brightness(pixels + 3) / 3;
        const int diagonalMean = Brightness(below + 3) / 3;
        const bool edge = Difference(mean, rightMean) > kSketchThreshold ||
                          Difference(mean, diagonalMean) > kSketchThreshold;
        PaintGray(pixels, edge ? 0 : 255);
    }
}

// sum / 3 == (sum x 43691) >> 17 for every sum up to 765.
constexpr int16_t kThirdMultiplier = -21845;  // 43691 as an unsigned lane

FRAMEFX_TARGET_SSSE3 inline __m128i Means(__m128i sums)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(kThirdMultiplier)), 1);
}

FRAMEFX_TARGET_AVX2 inline __m256i Means(__m256i sums)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sums, _mm256_set1_epi16(kThirdMultiplier)), 1);
}

// All ones where neither difference exceeds the threshold: a white pixel.
FRAMEFX_TARGET_SSSE3 inline __m128i SketchWhite(__m128i sums, __m128i right, __m128i diagonal)
{
    const __m128i mean = Means(sums);
    const __m128i difference = _mm_max_epi16(_mm_abs_epi16(_mm_sub_epi16(mean, Means(right))),
                                             _mm_abs_epi16(_mm_sub_epi16(mean, Means(diagonal))));
    return _mm_cmpgt_epi16(_mm_set1_epi16(kSketchThreshold + 1), difference);
}

FRAMEFX_TARGET_AVX2 inline __m256i SketchWhite(__m256i sums, __m256i right, __m256i diagonal)
{
    const __m256i mean = Means(sums);
    const __m256i difference =
        _mm256_max_epi16(_mm256_abs_epi16(_mm256_sub_epi16(mean, Means(right))),
                         _mm256_abs_epi16(_mm256_sub_epi16(mean, Means(diagonal))));
    return _mm256_cmpgt_epi16(_mm256_set1_epi16(kSketchThreshold + 1), difference);
}

FRAMEFX_TARGET_SSSE3 void EdgeSketchRow_SSSE3(uint8_t* pixels, const uint8_t* below, int count)
{
    const __m128i ones = Weights128(kSumWeights);
    int x = 0;
    for (; count - x >= kSsse3Pixels;
         x += kSsse3Pixels, pixels += 3 * kSsse3Pixels, below += 3 * kSsse3Pixels) {
        const Words128 sums = WeightedSums(LoadPixels(pixels), ones);
        const Words128 right = WeightedSums(LoadPixels(pixels + 3), ones);
        const Words128 diagonal = WeightedSums(LoadPixels(below + 3), ones);
        const __m128i gray = _mm_packs_epi16(SketchWhite(sums.low, right.low, diagonal.low),
                                             SketchWhite(sums.high, right.high, diagonal.high));
        StorePixels(pixels, GrayPixels(gray));
    }
    EdgeSketchRow_C(pixels, below, count - x);
}

FRAMEFX_TARGET_AVX2 inline __m256i Difference(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// The brightness means of `count` pixels, in order.
FRAMEFX_TARGET_AVX2 void MeansOf_AVX2(const uint8_t* pixels, int count, uint8_t* means)
{
    const __m256i ones = Weights256(kSumWeights);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels) {
        const Words256 sums = WeightedSums(LoadPixels32(pixels + 3 * x), ones);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + x),
                            _mm256_packus_epi16(Means(sums.low), Means(sums.high)));
    }
    for (; x < count; ++x)
        means[x] = static_cast<uint8_t>(Brightness(pixels + 3 * x) / 3);
}

// One row from its means (count + 1 of them) and those of the row below.
FRAMEFX_TARGET_AVX2 void EdgeSketchFromMeans_AVX2(uint8_t* pixels, const uint8_t* means,
                                                  const uint8_t* meansBelow, int count)
{
    const __m256i threshold = _mm256_set1_epi8(kSketchThreshold);
    int x = 0;
    for (; count - x >= kAvx2Pixels; x += kAvx2Pixels) {
        const __m256i mean = Load(means + x);
        const __m256i largest = _mm256_max_epu8(Difference(mean, Load(means + x + 1)),
                                                Difference(mean, Load(meansBelow + x + 1)));
        // White where neither difference goes beyond the threshold.
        const __m256i white = _mm256_cmpeq_epi8(_mm256_subs_epu8(largest, threshold),
                                                _mm256_setzero_si256());
        StorePixels32(pixels + 3 * x, GrayPixels(white));
    }
    for (; x < count; ++x) {
        const bool edge = Difference(means[x], means[x + 1]) > kSketchThreshold ||
                          Difference(means[x], meansBelow[x + 1]) > kSketchThreshold;
        PaintGray(pixels + 3 * x, edge ? 0 : 255);
    }
}

FRAMEFX_TARGET_AVX2 void EdgeSketchRegion_AVX2(uint8_t* first, size_t rowBytes, int rows,
                                               int count)
{
    uint8_t meansA[kStripPixels + 1];
    uint8_t meansB[kStripPixels + 1];
    for (int stripStart = 0; stripStart < count; stripStart += kStripPixels) {
        const int stripCount = std::min(kStripPixels, count - stripStart);
        uint8_t* strip = first + 3 * static_cast<size_t>(stripStart);
        uint8_t* means = meansA;
        uint8_t* meansBelow = meansB;
        MeansOf_AVX2(strip, stripCount + 1, means);
        for (int y = 0; y < rows; ++y, strip += rowBytes) {
            MeansOf_AVX2(strip + rowBytes, stripCount + 1, meansBelow);
            EdgeSketchFromMeans_AVX2(strip, means, meansBelow, stripCount);
            std::swap(means, meansBelow);
        }
    }
}

constexpr KernelsByLevel<ForwardRegion> kEdgeSketchForms = {
    VisitRows<EdgeSketchRow_C>, VisitRows<EdgeSketchRow_C>, VisitRows<EdgeSketchRow_SSSE3>,
    EdgeSketchRegion_AVX2};

// --- Reliefs -----------------------------------------------------------------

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

// The neighbours lie in another row, so the channels may go in any order.
void ReliefRow_C(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    for (int byte = 0; byte < count; ++byte)
        bytes[byte] = ReliefValue(bytes[byte], neighbours[byte]);
}

// In saturating bytes: with up = a - b and down = b - a, one of them 0,
// biased = up + 140 (at most 255) is a - b + 140 when a >= b and 140 when
// a < b, where |140 - down| is wanted; either way |biased - down|.
inline __m128i ReliefValues(__m128i channels, __m128i neighbourChannels)
{
    const __m128i down = _mm_subs_epu8(neighbourChannels, channels);
    const __m128i biased = _mm_adds_epu8(_mm_subs_epu8(channels, neighbourChannels),
                                         _mm_set1_epi8(static_cast<char>(140)));
    const __m128i distance =
        _mm_or_si128(_mm_subs_epu8(biased, down), _mm_subs_epu8(down, biased));
    return _mm_max_epu8(distance, _mm_set1_epi8(64));
}

FRAMEFX_TARGET_AVX2 inline __m256i ReliefValues(__m256i channels, __m256i neighbourChannels)
{
    const __m256i down = _mm256_subs_epu8(neighbourChannels, channels);
    const __m256i biased = _mm256_adds_epu8(_mm256_subs_epu8(channels, neighbourChannels),
                                            _mm256_set1_epi8(static_cast<char>(140)));
    const __m256i distance =
        _mm256_or_si256(_mm256_subs_epu8(biased, down), _mm256_subs_epu8(down, biased));
    return _mm256_max_epu8(distance, _mm256_set1_epi8(64));
}

void ReliefRow_SSE2(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    int byte = 0;
    for (; count - byte >= 16; byte += 16) {
        auto* at = reinterpret_cast<__m128i*>(bytes + byte);
        const __m128i neighbour =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(neighbours + byte));
        _mm_storeu_si128(at, ReliefValues(_mm_loadu_si128(at), neighbour));
    }
    ReliefRow_C(bytes + byte, neighbours + byte, count - byte);
}

FRAMEFX_TARGET_AVX2 void ReliefRow_AVX2(uint8_t* bytes, const uint8_t* neighbours, int count)
{
    int byte = 0;
    for (; count - byte >= 32; byte += 32) {
        auto* at = reinterpret_cast<__m256i*>(bytes + byte);
        const __m256i neighbour =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(neighbours + byte));
        _mm256_storeu_si256(at, ReliefValues(_mm256_loadu_si256(at), neighbour));
    }
    _mm256_zeroupper();  // before legacy SSE code: see FRAMEFX_TARGET_AVX2
    ReliefRow_SSE2(bytes + byte, neighbours + byte, count - byte);
}

constexpr KernelsByLevel<ReliefRow> kReliefRows = {ReliefRow_C, ReliefRow_SSE2, ReliefRow_SSE2,
                                                   ReliefRow_AVX2};

}  // namespace

int CVideoEffect::GrayEdges(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, ChooseKernels(kGrayEdgesForms));
    return 0;
}

int CVideoEffect::ReliefLowerRight(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                   int /*reserved*/)
{
    if (!workspace)
        return 0;
    const ReliefRow reliefRow = ChooseKernels(kReliefRows);
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int count = 3 * (workspace->regionWidth - 1);
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    for (int y = workspace->regionTop; y < lastRow; ++y) {
        uint8_t* bytes = PixelIn(RowAt(workspace, y), workspace->regionLeft);
        reliefRow(bytes, bytes + rowBytes + 3, count);
    }
    return 0;
}

// Rows from the bottom up, so that the upper-left neighbour is read before its
// own turn. A row reads only the row above, which it never overlaps, so its
// pixels may go in any order. The first two rows and columns keep their
// values.
int CVideoEffect::ReliefUpperLeft(EffectWorkspace* workspace, AVPicture* /*yuvView*/,
                                  int /*reserved*/)
{
    if (!workspace)
        return 0;
    const ReliefRow reliefRow = ChooseKernels(kReliefRows);
    const size_t rowBytes = static_cast<size_t>(workspace->width) * 3;
    const int count = 3 * (workspace->regionWidth - 2);
    if (count <= 0)
        return 0;
    const int lastRow = workspace->regionTop + workspace->regionHeight - 1;
    for (int y = lastRow; y >= workspace->regionTop + 2; --y) {
        uint8_t* bytes = PixelIn(RowAt(workspace, y), workspace->regionLeft + 2);
        reliefRow(bytes, bytes - rowBytes - 3, count);
    }
    return 0;
}

int CVideoEffect::EdgeSketch(EffectWorkspace* workspace, AVPicture* /*yuvView*/, int /*reserved*/)
{
    if (!workspace)
        return 0;
    VisitForward(workspace, ChooseKernels(kEdgeSketchForms));
    return 0;
}
