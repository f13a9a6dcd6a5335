// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framefx.h"
#include "tests/bgr_fixture.h"

namespace {

// Checks four effects that compute a pixel from its neighbours, on small hand-made and random
// pictures. A test fills a BgrFixture, may narrow it to a rectangle, runs an effect in place and
// reads the pixels back. Expected values are either worked out by hand in a case table or come
// from Reference, which recomputes the effect from a snapshot. That snapshot has to be taken after
// the fill and before the run; otherwise the expectation would be built from pixels that the
// effect has already changed.
constexpr int kGrayEdges = FRAMEFX_EFFECT_GRAY_EDGES;
constexpr int kReliefLowerRight = FRAMEFX_EFFECT_RELIEF_LOWER_RIGHT;
constexpr int kReliefUpperLeft = FRAMEFX_EFFECT_RELIEF_UPPER_LEFT;
constexpr int kEdgeSketch = FRAMEFX_EFFECT_EDGE_SKETCH;
constexpr int kNeighbourhoodEffects[] = {kGrayEdges, kReliefLowerRight, kReliefUpperLeft,
                                         kEdgeSketch};

// A pixel whose channels add up to `sum` (0..765).
Bgr PixelWithSum(int sum)
{
    // Blue fills up first, then green, then red: a sum of 300 gives {255, 45, 0}. Red has no upper
    // limit here, so a sum above 765 would wrap in the cast.
    return {static_cast<uint8_t>(std::min(sum, 255)),
            static_cast<uint8_t>(std::clamp(sum - 255, 0, 255)),
            static_cast<uint8_t>(std::max(sum - 510, 0))};
}

Bgr Gray(int value)
{
    const auto v = static_cast<uint8_t>(value);
    return {v, v, v};
}

// The effects as described, computed from an unchanged copy of the picture.
class Reference {
public:
    // Only a reference to the picture is kept, so the vector must outlive this object and stay
    // unchanged while it is used.
    Reference(const std::vector<uint8_t>& picture, int width) : picture_(picture), width_(width) {}

    Bgr At(int x, int y) const
    {
        // Rows are packed without padding: in a picture 4 pixels wide, (1,2) starts at byte (2 * 4
        // + 1) * 3 = 27.
        const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
        return {picture_[at], picture_[at + 1], picture_[at + 2]};
    }
    int Sum(int x, int y) const
    {
        const Bgr p = At(x, y);
        return p[0] + p[1] + p[2];
    }

    // Reads the right and lower neighbours, so (x,y) may lie neither in the last column nor in the
    // last row of the picture.
    Bgr GrayEdges(int x, int y) const
    {
        const int d = 2 * Sum(x, y) - Sum(x + 1, y) - Sum(x, y + 1);
        // Only the upper end saturates; everything below 255 keeps its low eight bits. The %
        // operator gives a negative remainder for a negative d, hence the added 256: d = -1530
        // leaves -250, which becomes 6.
        return Gray(d >= 255 ? 255 : ((d % 256) + 256) % 256);
    }
    // The bias of 140 is added before the absolute value is taken, so a strongly negative
    // difference turns bright again: 0 - 205 + 140 = -65 gives 65. Results below 64 are raised, as
    // 0 - 100 + 140 = 40 is to 64.
    Bgr Relief(int x, int y, int neighbourX, int neighbourY) const
    {
        const Bgr a = At(x, y);
        const Bgr b = At(neighbourX, neighbourY);
        Bgr result;
        for (int c = 0; c < 3; ++c)
            result[c] = static_cast<uint8_t>(std::clamp(std::abs(a[c] - b[c] + 140), 64, 255));
        return result;
    }
    Bgr EdgeSketch(int x, int y) const
    {
        // Each sum is divided by 3 as an integer before the comparison. Comparing undivided sums
        // with 45 would differ: 47 against 0 would be an edge, while the means 15 and 0 are not.
        const int m = Sum(x, y) / 3;
        const bool edge =
            std::abs(m - Sum(x + 1, y) / 3) > 15 || std::abs(m - Sum(x + 1, y + 1) / 3) > 15;
        return Gray(edge ? 0 : 255);
    }

    // The pixel's expected value after `effect` on the rectangle, or its old one.
    Bgr Expected(int effect, int x, int y, int left, int top, int w, int h) const
    {
        // The last column and row of the rectangle have no right or lower neighbour inside it, so
        // they keep their old values.
        const bool forward = x >= left && x < left + w - 1 && y >= top && y < top + h - 1;
        // The backward effect leaves out the first two columns and rows, not just one, although it
        // reads only one pixel up and to the left. A rectangle two pixels wide or high therefore
        // stays as it was.
        const bool backward = x >= left + 2 && x < left + w && y >= top + 2 && y < top + h;
        switch (effect) {
        case kGrayEdges:
            return forward ? GrayEdges(x, y) : At(x, y);
        case kReliefLowerRight:
            return forward ? Relief(x, y, x + 1, y + 1) : At(x, y);
        case kEdgeSketch:
            return forward ? EdgeSketch(x, y) : At(x, y);
        // This is kReliefUpperLeft, the one effect here that uses the backward range.
        default:
            return backward ? Relief(x, y, x - 1, y - 1) : At(x, y);
        }
    }

private:
    const std::vector<uint8_t>& picture_;
    int width_;
};

TEST(NeighbourhoodEffects, OneColourPictureTurnsFlatAndKeepsUnvisitedPixels)
{
    struct Case {
        int effect;
        Bgr flat;
    };
    // With equal neighbours the differences vanish: d = 0 gives black, the relief is left with its
    // bias of 140, and the sketch finds no edge and gives white.
    const Case cases[] = {{kGrayEdges, Gray(0)},
                          {kReliefLowerRight, Gray(140)},
                          {kReliefUpperLeft, Gray(140)},
                          {kEdgeSketch, Gray(255)}};
    const Bgr colour = {30, 90, 200};
    for (const Case& c : cases) {
        BgrFixture fixture(6, 5);
        fixture.Fill(colour);
        fixture.Run(c.effect);
        const bool backward = c.effect == kReliefUpperLeft;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                // No rectangle is set, so the limits are those of the whole 6 x 5 picture: columns
                // 0 to 4 and rows 0 to 3 forward, columns 2 to 5 and rows 2 to 4 backward.
                const bool visited = backward ? (x >= 2 && y >= 2) : (x < 5 && y < 4);
                EXPECT_EQ(fixture.Get(x, y), visited ? c.flat : colour)
                    << "effect " << c.effect << " at " << x << "," << y;
            }
        }
    }
}

TEST(NeighbourhoodEffects, GrayEdgesKeepsLowEightBitsOfNegativeSteps)
{
    struct Case {
        int sum, rightSum, belowSum;
        int expected;
    };
    const Case cases[] = {
        {100, 100, 101, 255},  // d = -1 wraps to white, not black
        {0, 256, 0, 0},        // d = -256
        {0, 2, 0, 254},    {0, 200, 0, 56},  {0, 255, 0, 1},   {0, 257, 0, 255},
        {0, 765, 765, 6},  {0, 0, 0, 0},     {127, 0, 0, 254}, {255, 255, 0, 255},
        {765, 0, 0, 255},
    };
    for (const Case& c : cases) {
        // In a 2 x 2 picture the forward effects change (0,0) alone, so each case depends on one
        // formula and not on the order of the visits.
        BgrFixture fixture(2, 2);
        fixture.Set(0, 0, PixelWithSum(c.sum));
        fixture.Set(1, 0, PixelWithSum(c.rightSum));
        fixture.Set(0, 1, PixelWithSum(c.belowSum));
        fixture.Set(1, 1, Gray(77));  // not a neighbour: must not matter
        fixture.Run(kGrayEdges);
        EXPECT_EQ(fixture.Get(0, 0), Gray(c.expected))
            << "d = " << 2 * c.sum - c.rightSum - c.belowSum;
    }
}

TEST(NeighbourhoodEffects, ReliefIsAbsoluteBiasedDifferenceWithinLimits)
{
    // Both directions on the example: blue 0 - 255, green 255 - 0, red 100 - 176.
    const Bgr pixel = {0, 255, 100};
    const Bgr neighbour = {255, 0, 176};
    // With the bias: blue -255 + 140 = -115 gives 115, green 255 + 140 = 395 is cut to 255, and
    // red -76 + 140 = 64 just meets the lower limit.
    const Bgr expected = {115, 255, 64};
    {
        BgrFixture fixture(2, 2);
        fixture.Set(0, 0, pixel);
        fixture.Set(1, 1, neighbour);
        fixture.Run(kReliefLowerRight);
        EXPECT_EQ(fixture.Get(0, 0), expected);
    }
    {
        // Upper left needs 3 x 3: with two columns and rows left out, (2,2) is the only pixel it
        // changes.
        BgrFixture fixture(3, 3);
        fixture.Set(2, 2, pixel);
        fixture.Set(1, 1, neighbour);
        fixture.Run(kReliefUpperLeft);
        EXPECT_EQ(fixture.Get(2, 2), expected);
    }
    struct Case {
        int a, b, expected;
    };
    // The pairs sit on both sides of each limit: 115 - 0 reaches 255 and 114 - 0 stays at 254,
    // while 0 - 204 gives 64 and 0 - 205 gives 65 after the sign is dropped. 50 - 127 + 140 = 63
    // is raised to 64.
    const Case cases[] = {{7, 7, 140},   {115, 0, 255}, {114, 0, 254}, {0, 76, 64},
                          {0, 204, 64},  {0, 205, 65},  {0, 255, 115}, {50, 127, 64}};
    for (const Case& c : cases) {
        BgrFixture fixture(2, 2);
        fixture.Fill({0, 0, 0});
        fixture.Set(0, 0, {static_cast<uint8_t>(c.a), 0, 0});
        fixture.Set(1, 1, {static_cast<uint8_t>(c.b), 0, 0});
        fixture.Run(kReliefLowerRight);
        EXPECT_EQ(fixture.Get(0, 0)[0], c.expected) << c.a << " - " << c.b;
    }
}

TEST(NeighbourhoodEffects, EdgeSketchComparesRightAndDiagonalNeighbours)
{
    struct Case {
        int sum, rightSum, diagonalSum, belowSum;
        int expected;
    };
    const Case cases[] = {
        {0, 47, 0, 0, 255},     // means 0 and 15: no edge
        {0, 48, 0, 0, 0},       // means 0 and 16
        {0, 0, 48, 0, 0},       // the diagonal neighbour counts
        {0, 0, 0, 765, 255},    // the pixel straight below does not
        {48, 0, 0, 0, 0},
        {700, 700, 654, 0, 255},  // means 233 and 218: the fraction is dropped
        {700, 700, 653, 0, 0},    // means 233 and 217
    };
    for (const Case& c : cases) {
        BgrFixture fixture(2, 2);
        fixture.Set(0, 0, PixelWithSum(c.sum));
        fixture.Set(1, 0, PixelWithSum(c.rightSum));
        fixture.Set(1, 1, PixelWithSum(c.diagonalSum));
        fixture.Set(0, 1, PixelWithSum(c.belowSum));
        fixture.Run(kEdgeSketch);
        EXPECT_EQ(fixture.Get(0, 0), Gray(c.expected))
            << c.sum << " " << c.rightSum << " " << c.diagonalSum << " " << c.belowSum;
    }
}

TEST(NeighbourhoodEffects, ReliefUpperLeftVisitsBackwardsFromTheBottomRight)
{
    // On 4 x 4 only (3,3), (2,3), (3,2), (2,2) change, each from the picture as
    // it was: a forward pass would read (2,2) after changing it.
    BgrFixture fixture(4, 4);
    fixture.FillRandom(7);
    const std::vector<uint8_t> original = fixture.Snapshot();
    const Reference reference(original, 4);
    fixture.Run(kReliefUpperLeft);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Bgr expected =
                x >= 2 && y >= 2 ? reference.Relief(x, y, x - 1, y - 1) : reference.At(x, y);
            EXPECT_EQ(fixture.Get(x, y), expected) << x << "," << y;
        }
    }
}

TEST(NeighbourhoodEffects, InPlaceEqualsWorkingFromACopyInsideTheRectangleOnly)
{
    struct Rect {
        int left, top, width, height;
    };
    // The whole picture, one rectangle clear of the borders, one touching the right and bottom
    // borders, and two that are only two pixels high or wide. In those two the forward effects
    // change a single row or column and the backward one changes nothing.
    const Rect rects[] = {{0, 0, 13, 11}, {3, 2, 7, 6}, {4, 5, 9, 6}, {0, 9, 13, 2}, {11, 0, 2, 11}};
    uint32_t seed = 1;
    for (int effect : kNeighbourhoodEffects) {
        for (const Rect& r : rects) {
            BgrFixture fixture(13, 11);
            // A new seed for each combination of effect and rectangle gives each its own picture.
            fixture.FillRandom(seed++);
            const std::vector<uint8_t> original = fixture.Snapshot();
            const Reference reference(original, 13);
            fixture.SetRect(r.left, r.top, r.width, r.height);
            fixture.Run(effect);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 13; ++x)
                    ASSERT_EQ(fixture.Get(x, y),
                              reference.Expected(effect, x, y, r.left, r.top, r.width, r.height))
                        << "effect " << effect << " rect " << r.left << "," << r.top << " "
                        << r.width << "x" << r.height << " at " << x << "," << y;
        }
    }
}

TEST(NeighbourhoodEffects, PixelsOutsideTheRectangleHaveNoInfluence)
{
    for (int effect : kNeighbourhoodEffects) {
        BgrFixture fixture(12, 10);
        fixture.FillRandom(21);
        fixture.SetRect(2, 3, 6, 5);
        // Serves as the source of the rectangle's contents for the second run, so it must be taken
        // before the first run overwrites them.
        const std::vector<uint8_t> first = fixture.Snapshot();
        fixture.Run(effect);
        const std::vector<uint8_t> firstResult = fixture.Snapshot();

        // The same rectangle contents in a different surrounding.
        fixture.FillRandom(22);
        // Columns 2 to 7 and rows 3 to 7 are exactly the rectangle 2, 3, 6, 5; these loops have to
        // follow any change to it.
        for (int y = 3; y < 8; ++y)
            for (int x = 2; x < 8; ++x)
                std::memcpy(fixture.pixel(x, y), &first[(static_cast<size_t>(y) * 12 + x) * 3], 3);
        // The rectangle is not set again: the second run relies on the one given before the first.
        fixture.Run(effect);
        for (int y = 3; y < 8; ++y)
            for (int x = 2; x < 8; ++x)
                ASSERT_EQ(0, std::memcmp(fixture.pixel(x, y),
                                         &firstResult[(static_cast<size_t>(y) * 12 + x) * 3], 3))
                    << "effect " << effect << " at " << x << "," << y;
    }
}

TEST(NeighbourhoodEffects, TooThinRectanglesChangeNothing)
{
    struct Case {
        int effect, left, top, width, height;
    };
    std::vector<Case> cases;
    // One row, one column and a single pixel in the corner: no pixel has both neighbours inside
    // the rectangle.
    for (int effect : kNeighbourhoodEffects) {
        cases.push_back({effect, 0, 2, 8, 1});
        cases.push_back({effect, 3, 0, 1, 6});
        cases.push_back({effect, 7, 5, 1, 1});
    }
    // Two rows or two columns are still enough for the forward effects, so these cases are for the
    // backward one alone.
    cases.push_back({kReliefUpperLeft, 0, 1, 8, 2});
    cases.push_back({kReliefUpperLeft, 5, 0, 2, 6});
    for (const Case& c : cases) {
        BgrFixture fixture(8, 6);
        fixture.FillRandom(5);
        const std::vector<uint8_t> original = fixture.Snapshot();
        fixture.SetRect(c.left, c.top, c.width, c.height);
        fixture.Run(c.effect);
        EXPECT_EQ(fixture.Snapshot(), original)
            << "effect " << c.effect << " " << c.width << "x" << c.height;
    }
}

}  // namespace
