// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "effects/mirror_row.h"
#include "engine/picture.h"
#include "framefx.h"
#include "tests/bgr_fixture.h"

namespace {

// Checks the mosaic, mirror, flip and line effects pixel by pixel on BGR pictures. The fixture
// tests fill a picture, set a rectangle where the case needs one, run the effect by number and
// compare the result with positions worked out here or with the plain reference MirrorRow_C. Run
// changes the picture in place, so the original has to be copied with Snapshot beforehand. The
// last test instead sends a YUV 4:2:0 frame through Configure, Process and Release in a child
// process, since Configure sets option values that other tests would otherwise see.
constexpr int kMosaic = FRAMEFX_EFFECT_MOSAIC;
constexpr int kMirrorLeftRight = FRAMEFX_EFFECT_MIRROR_LEFT_RIGHT;
constexpr int kFlipUpDown = FRAMEFX_EFFECT_FLIP_UP_DOWN;
constexpr int kVerticalLines = FRAMEFX_EFFECT_VERTICAL_LINES;
constexpr int kHorizontalLines = FRAMEFX_EFFECT_HORIZONTAL_LINES;
constexpr Bgr kWhite = {255, 255, 255};
// Three different channel values, so a pixel with exchanged channels does not compare equal to it.
constexpr Bgr kBackground = {10, 20, 30};

// Reads a pixel out of a Snapshot, which holds the rows packed at width * 3 bytes without padding.
// The width must be that of the picture the snapshot came from, and x and y must lie inside it, as
// nothing is checked here.
Bgr PixelOf(const std::vector<uint8_t>& picture, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return {picture[at], picture[at + 1], picture[at + 2]};
}

// Every pixel takes the colour of its block's sample pixel, blocks of side
// `block` cut at the right and bottom edges.
void ExpectMosaic(BgrFixture& fixture, const std::vector<uint8_t>& original, int block)
{
    const int width = fixture.width();
    const int height = fixture.height();
    for (int y = 0; y < height; ++y) {
        // The sample row is the middle of the block after cutting, not of the full block. With
        // block 9 and height 480, row 479 has top 477, the block ends at 480 and the sample is
        // (477 + 480) / 2 = 478; uncut it would be 481, outside the picture.
        const int top = y / block * block;
        const int sampleY = (top + std::min(top + block, height)) / 2;
        for (int x = 0; x < width; ++x) {
            const int left = x / block * block;
            const int sampleX = (left + std::min(left + block, width)) / 2;
            // ASSERT_EQ returns from this helper at the first wrong pixel, which keeps a bad
            // picture from printing thousands of failures. The calling test goes on with its next
            // size.
            ASSERT_EQ(fixture.Get(x, y), PixelOf(original, width, sampleX, sampleY))
                << width << "x" << height << " at " << x << "," << y;
        }
    }
}

TEST(GeometricEffects, MosaicBlockSideFollowsThePictureSize)
{
    struct Case {
        int width, height, block;
    };
    // The expected sides are written out rather than computed. 240x720 expects 10 like 720x576,
    // although 320x240 expects 5, so the width alone cannot decide the side.
    const Case cases[] = {{320, 240, 5}, {352, 288, 5},  {640, 480, 9},
                          {720, 576, 10}, {240, 720, 10}, {13, 7, 5}};
    for (const Case& c : cases) {
        BgrFixture fixture(c.width, c.height);
        fixture.FillRandom(c.width);
        const std::vector<uint8_t> original = fixture.Snapshot();
        fixture.Run(kMosaic);
        ExpectMosaic(fixture, original, c.block);
    }
}

TEST(GeometricEffects, MosaicCutsTheLastBlocksAtThePictureEdge)
{
    BgrFixture fixture(640, 480);
    fixture.FillRandom(3);
    const std::vector<uint8_t> original = fixture.Snapshot();
    fixture.Run(kMosaic);
    // Column 639 is a block of its own; rows 477..479 take row 478.
    for (int y : {477, 478, 479}) {
        EXPECT_EQ(fixture.Get(639, y), PixelOf(original, 640, 639, 478)) << y;
        // Columns 630 to 638 form the last full block, whose sample column is (630 + 639) / 2 =
        // 634. Both its ends are probed, so a block boundary that is off by one shows.
        EXPECT_EQ(fixture.Get(630, y), PixelOf(original, 640, 634, 478)) << y;
        EXPECT_EQ(fixture.Get(638, y), PixelOf(original, 640, 634, 478)) << y;
    }
    // Row 0 belongs to rows 0 to 8 with sample row 4. Row 476 ends the last full block, rows 468
    // to 476, with sample row 472.
    EXPECT_EQ(fixture.Get(639, 0), PixelOf(original, 640, 639, 4));
    EXPECT_EQ(fixture.Get(639, 476), PixelOf(original, 640, 639, 472));
}

TEST(GeometricEffects, MosaicIgnoresTheRectangleAndIsIdempotent)
{
    BgrFixture whole(100, 60);
    whole.FillRandom(9);
    const std::vector<uint8_t> original = whole.Snapshot();
    whole.Run(kMosaic);
    const std::vector<uint8_t> once = whole.Snapshot();
    // After the first run each block has one colour, its sample pixel's included, so a second run
    // must change nothing.
    whole.Run(kMosaic);
    EXPECT_EQ(whole.Snapshot(), once);

    // The same original with a small rectangle set must still give the mosaic of the whole
    // picture.
    BgrFixture part(100, 60);
    part.Restore(original);
    part.SetRect(33, 17, 20, 9);
    part.Run(kMosaic);
    EXPECT_EQ(part.Snapshot(), once);
}

TEST(GeometricEffects, MosaicOfATinyPictureIsItsMiddlePixel)
{
    // No side exceeds 5, the smallest block side expected above, so one cut block covers the whole
    // picture. Its sample is at width / 2, height / 2: for 4x1 that is pixel 2,0.
    const std::pair<int, int> sizes[] = {{1, 1}, {5, 5}, {4, 4}, {3, 5}, {5, 2}, {4, 1}};
    for (const auto& [width, height] : sizes) {
        BgrFixture fixture(width, height);
        fixture.FillRandom(width * 10 + height);
        // Read before Run, which overwrites the picture.
        const Bgr middle = fixture.Get(width / 2, height / 2);
        fixture.Run(kMosaic);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(fixture.Get(x, y), middle) << width << "x" << height;
    }
}

// Which original position ends up at each position along the exchanged axis.
struct ExchangeCase {
    // Start and length describe the rectangle along the exchanged axis. The source list has one
    // entry for each position of the whole picture, not just of the rectangle, because partners
    // outside it change too.
    int size, start, length;
    std::vector<int> source;
};

// The lists follow one rule: the first length / 2 positions i from start are exchanged with size -
// 1 - i. For size 8, start 1, length 2 that is the single exchange 1 <-> 6, so 2 and 5 stay. For
// start 5, length 3 it is 5 <-> 2. A length of 1 exchanges nothing.
const ExchangeCase kExchangeCases[] = {
    {5, 0, 5, {4, 3, 2, 1, 0}},
    {7, 0, 7, {6, 5, 4, 3, 2, 1, 0}},
    {8, 1, 2, {0, 6, 2, 3, 4, 5, 1, 7}},  // the partner lies outside the rectangle
    {8, 2, 4, {0, 1, 5, 4, 3, 2, 6, 7}},  // centred: mirrored within itself
    {8, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7}},  // 3 <-> 4 exchanged twice
    {8, 5, 3, {0, 1, 5, 3, 4, 2, 6, 7}},
    {8, 2, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
};

TEST(GeometricEffects, MirrorExchangesAcrossThePictureCentre)
{
    for (const ExchangeCase& c : kExchangeCases) {
        // Rows 1 and 2 of four are the rectangle's.
        BgrFixture fixture(c.size, 4);
        fixture.FillRandom(c.size + c.start);
        const std::vector<uint8_t> original = fixture.Snapshot();
        fixture.SetRect(c.start, 1, c.length, 2);
        fixture.Run(kMirrorLeftRight);
        for (int y = 0; y < 4; ++y) {
            // Rows 0 and 3 must stay as they were, while in rows 1 and 2 columns outside the
            // rectangle may change as partners.
            const bool inRows = y == 1 || y == 2;
            for (int x = 0; x < c.size; ++x)
                EXPECT_EQ(fixture.Get(x, y), PixelOf(original, c.size, inRows ? c.source[x] : x, y))
                    << "L=" << c.start << " W=" << c.length << " at " << x << "," << y;
        }
    }
}

TEST(GeometricEffects, FlipExchangesAcrossThePictureCentre)
{
    // The same table serves as rows here, so the flip has to obey the mirror's rule with the axes
    // exchanged.
    for (const ExchangeCase& c : kExchangeCases) {
        // Columns 1 and 2 of four are the rectangle's.
        BgrFixture fixture(4, c.size);
        fixture.FillRandom(c.size + c.start);
        const std::vector<uint8_t> original = fixture.Snapshot();
        fixture.SetRect(1, c.start, 2, c.length);
        fixture.Run(kFlipUpDown);
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < 4; ++x) {
                const bool inColumns = x == 1 || x == 2;
                EXPECT_EQ(fixture.Get(x, y), PixelOf(original, 4, x, inColumns ? c.source[y] : y))
                    << "T=" << c.start << " H=" << c.length << " at " << x << "," << y;
            }
        }
    }
}

TEST(GeometricEffects, MirrorAndFlipTwiceRestoreThePicture)
{
    std::mt19937 generator(11);
    for (int round = 0; round < 40; ++round) {
        const int width = 1 + static_cast<int>(generator() % 12);
        const int height = 1 + static_cast<int>(generator() % 12);
        // The start is drawn below the side and the length from what remains, so the rectangle is
        // never empty and never leaves the picture. With width 12 and left 11, w can only be 1.
        const int left = static_cast<int>(generator() % width);
        const int top = static_cast<int>(generator() % height);
        const int w = 1 + static_cast<int>(generator() % (width - left));
        const int h = 1 + static_cast<int>(generator() % (height - top));
        for (int effect : {kMirrorLeftRight, kFlipUpDown}) {
            BgrFixture fixture(width, height);
            fixture.FillRandom(round);
            const std::vector<uint8_t> original = fixture.Snapshot();
            fixture.SetRect(left, top, w, h);
            fixture.Run(effect);
            // An exchange undoes itself, and two exchanges here concern either the same pair or
            // separate pairs, so a second run restores the picture even where one run exchanges a
            // pair twice.
            fixture.Run(effect);
            EXPECT_EQ(fixture.Snapshot(), original) << "effect " << effect << " " << width << "x"
                                                    << height << " rect " << left << "," << top
                                                    << " " << w << "x" << h;
        }
    }
}

// The generator is taken by reference so that successive calls continue one sequence and give
// different bytes.
std::vector<uint8_t> RandomBytes(size_t count, std::mt19937& generator)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Rows of exactly their own size, so that the sanitizer build catches a
// block reaching past either end.
TEST(GeometricEffects, MirrorRowMatchesTheReferenceForEveryRectangle)
{
    std::mt19937 generator(13);
    // Covers each start and length for widths 1 to 80, 88560 rectangles in all, so that short rows
    // and odd lengths are met as well as long ones.
    for (int width = 1; width <= 80; ++width) {
        for (int left = 0; left < width; ++left) {
            for (int regionWidth = 1; left + regionWidth <= width; ++regionWidth) {
                std::vector<uint8_t> fast = RandomBytes(static_cast<size_t>(width) * 3, generator);
                // Copied before MirrorRow changes the row, so both versions start from the same
                // bytes.
                std::vector<uint8_t> reference = fast;
                MirrorRow(fast.data(), width, left, regionWidth);
                MirrorRow_C(reference.data(), width, left, regionWidth);
                ASSERT_EQ(fast, reference)
                    << "width " << width << " L=" << left << " W=" << regionWidth;
            }
        }
    }
}

// Whole pictures through the effect: the rows outside the rectangle stay.
TEST(GeometricEffects, MirrorMatchesTheReferenceOnWidePictures)
{
    constexpr int kHeight = 4;
    std::mt19937 generator(17);
    for (int width : {1279, 1280, 1920, 1921}) {
        struct Rect {
            int left, top, regionWidth, regionHeight;
        };
        // For width 1280 the centred entry covers columns 320 to 959, which are each other's
        // partners. The last entry starts at 620 with length 100, so 50 exchanges run from 620 to
        // 669: those in 620 to 659 happen twice and cancel, and 660 to 669 change places with 619
        // to 610.
        std::vector<Rect> rects = {
            {0, 0, width, kHeight},                              // the whole picture
            {width / 4, 1, width - width / 2, 2},                // centred
            {0, 0, width / 2, kHeight},                          // partners all outside
            {width / 2, 0, width - width / 2, kHeight},          // right half
            {width / 2 - 20, 1, 100, 3},                         // across the centre line
        };
        for (int round = 0; round < 40; ++round) {
            const int left = static_cast<int>(generator() % width);
            const int top = static_cast<int>(generator() % kHeight);
            // Braced initialisers are evaluated from left to right, so the two draws have a fixed
            // order and the rectangles are the same with every compiler.
            rects.push_back({left, top, 1 + static_cast<int>(generator() % (width - left)),
                             1 + static_cast<int>(generator() % (kHeight - top))});
        }
        for (const Rect& rect : rects) {
            BgrFixture fixture(width, kHeight);
            fixture.FillRandom(generator());
            std::vector<uint8_t> expected = fixture.Snapshot();
            // The reference runs on the rectangle's rows alone. It gets the start of the whole
            // row, as left counts from the picture's edge and partners may lie outside the
            // rectangle.
            for (int y = rect.top; y < rect.top + rect.regionHeight; ++y)
                MirrorRow_C(expected.data() + static_cast<size_t>(y) * width * 3, width,
                                   rect.left, rect.regionWidth);
            fixture.SetRect(rect.left, rect.top, rect.regionWidth, rect.regionHeight);
            fixture.Run(kMirrorLeftRight);
            ASSERT_EQ(fixture.Snapshot(), expected)
                << "width " << width << " rect " << rect.left << "," << rect.top << " "
                << rect.regionWidth << "x" << rect.regionHeight;
        }
    }
}

struct LineCase {
    // The painted set holds positions in the picture along the tested axis, not offsets from the
    // rectangle's start.
    int size, start, length;
    std::set<int> painted;
};

TEST(GeometricEffects, VerticalLinesPaintTwoColumnsEveryTwelve)
{
    // A line starts at the rectangle's first column and every 12 columns after it while the start
    // is inside the rectangle. Its second column may pass the rectangle's edge but not the
    // picture's. With start 0 and length 13, the line at 12 also paints 13; with start 3 and
    // length 10, the next start would be 15, past the last column 12, so one line remains.
    const LineCase cases[] = {
        {25, 0, 25, {0, 1, 12, 13, 24}},  // no column 25 to paint
        {20, 0, 13, {0, 1, 12, 13}},      // column 13 lies right of the rectangle
        {20, 3, 10, {3, 4}},
        {20, 5, 1, {5, 6}},
        {20, 19, 1, {19}},
    };
    for (const LineCase& c : cases) {
        BgrFixture fixture(c.size, 5);
        fixture.Fill(kBackground);
        fixture.SetRect(c.start, 1, c.length, 3);
        fixture.Run(kVerticalLines);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < c.size; ++x) {
                const bool painted = y >= 1 && y <= 3 && c.painted.count(x);
                EXPECT_EQ(fixture.Get(x, y), painted ? kWhite : kBackground)
                    << "L=" << c.start << " W=" << c.length << " at " << x << "," << y;
            }
        }
    }
}

TEST(GeometricEffects, HorizontalLinesPaintTwoRowsEveryTwelve)
{
    // The same rule along rows: start 7 with length 13 puts lines at 7 and 19, and the second has
    // one row because the picture ends there.
    const LineCase cases[] = {
        {25, 0, 25, {0, 1, 12, 13, 24}},
        {20, 0, 13, {0, 1, 12, 13}},  // row 13 lies below the rectangle
        {20, 7, 13, {7, 8, 19}},      // nothing below row 19
        {20, 4, 1, {4, 5}},
        {20, 19, 1, {19}},
    };
    for (const LineCase& c : cases) {
        BgrFixture fixture(5, c.size);
        fixture.Fill(kBackground);
        fixture.SetRect(1, c.start, 3, c.length);
        fixture.Run(kHorizontalLines);
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool painted = x >= 1 && x <= 3 && c.painted.count(y);
                EXPECT_EQ(fixture.Get(x, y), painted ? kWhite : kBackground)
                    << "T=" << c.start << " H=" << c.length << " at " << x << "," << y;
            }
        }
    }
}

// Mirror then flip turns a frame half way round: the bright top-left quadrant
// ends up at the bottom right. Every option is given, and the caller runs
// this in a child process, so no other test's options leak in or out.
int MirrorAndFlipThroughProcess()
{
    constexpr int kSize = 32;
    const char* arguments[] = {
        "framefx",
        "-width", "32", "-height", "32",
        "-effectarray", "13,14", "-effectcount", "2",
        "-brightness", "0", "-contrast", "0", "-saturation", "0", "-type", "0",
        "-eleft", "0", "-etop", "0", "-ewidth", "0", "-eheight", "0",
    };
    const int count = static_cast<int>(sizeof arguments / sizeof arguments[0]);
    void* context = nullptr;
    // The count includes the program name in the first place, as in a main function's arguments.
    Configure(&context, count, const_cast<char**>(arguments));
    AVPicture frame;
    // The context is tested first, so no frame is allocated without one. Status 2 tells a failed
    // set-up apart from a wrong picture, which gives 1.
    if (!context || avpicture_alloc(&frame, AV_PIX_FMT_YUV420P, kSize, kSize) < 0)
        return 2;
    // Rows are addressed through linesize, which may be larger than the width.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            frame.data[0][y * frame.linesize[0] + x] = x < 16 && y < 16 ? 200 : 50;
    // Chroma of 128 is neutral, so the frame is grey and luma alone shows where the quadrant went.
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < kSize / 2; ++y)
            for (int x = 0; x < kSize / 2; ++x)
                frame.data[plane][y * frame.linesize[plane] + x] = 128;

    Process(context, &frame, AV_PIX_FMT_YUV420P, kSize, kSize);
    // The frame is converted to BGR and back around the effects, which rounds the samples, hence a
    // tolerance of 4 instead of equality.
    auto lumaNear = [&](int x, int y, int expected) {
        return std::abs(frame.data[0][y * frame.linesize[0] + x] - expected) <= 4;
    };
    // The probes are the quadrants' middles, away from the edges where values could blend.
    // Together they tell the cases apart: without effects the bright quadrant stays at 8,8, with
    // the mirror alone it is at 24,8 and with the flip alone at 8,24.
    const bool rotated = lumaNear(24, 24, 200) && lumaNear(8, 8, 50) && lumaNear(24, 8, 50) &&
                         lumaNear(8, 24, 50);
    avpicture_free(&frame);
    Release(context);
    return rotated ? 0 : 1;
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child process is
// started early.
TEST(GeometricEffectsDeathTest, MirrorAndFlipListedTogetherThroughProcess)
{
    // The exit call turns the function's result into the child's status; 1, 2 or a crash fails the
    // test.
    EXPECT_EXIT(std::exit(MirrorAndFlipThroughProcess()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
