// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bgr_fixture.h"
#include "engine/picture.h"
#include "engine/random_draws.h"
#include "engine/video_effect.h"
#include "framefx.h"
#include "engine/clock.h"

namespace {

// Checks the effects that draw from std::rand() by running them on a small picture and replaying
// the same draws in the test. Diffuse reseeds the generator from the clock, which FixedClockScope
// pins, while Snow and Scatter go on from whatever state they find. The generator is shared by the
// whole process, so a test takes its next draw straight after an effect, before a helper reseeds
// it. Later tests run the same cases with fast and with plain draws and compare pictures and
// generator state. The last ones need a fresh process or module-wide options and run in child
// processes.
constexpr int kDiffuse = FRAMEFX_EFFECT_DIFFUSE;
constexpr int kSnow = FRAMEFX_EFFECT_SNOW;
constexpr int kScatter = FRAMEFX_EFFECT_SCATTER;

// Above 32 bits, so that only its low half can be the seed.
constexpr int64_t kFixedSecond = 0x1'6abc'de01;

// The clock hook is a plain function pointer, so the time it reports lives in a variable. A test
// can move it while a FixedClockScope is alive, as when it steps on to the next second.
int64_t fixedSecond = kFixedSecond;
int64_t FixedClock()
{
    return fixedSecond;
}

// Scopes do not nest: the destructor passes null whatever was installed before, so an inner scope
// would end the outer one's fixed time as well. The constructor sets fixedSecond anew, so a value
// changed by an earlier test does not carry over.
class FixedClockScope {
public:
    explicit FixedClockScope(int64_t second)
    {
        fixedSecond = second;
        SetClockForTesting(&FixedClock);
    }
    ~FixedClockScope() { SetClockForTesting(nullptr); }
    FixedClockScope(const FixedClockScope&) = delete;
    FixedClockScope& operator=(const FixedClockScope&) = delete;
};

// Keeps the low 32 bits through unsigned arithmetic: 0x16abcde01 gives the seed 0x6abcde01, and 1
// << 32 gives 0.
unsigned SeedOf(int64_t second)
{
    return static_cast<unsigned>(static_cast<uint64_t>(second) % (uint64_t{1} << 32));
}

// The draw that follows `skipped` draws after seeding; reseeds the generator.
int DrawAfter(unsigned seed, int skipped)
{
    // With `skipped` at 0 this returns the first draw after seeding, the value expected when an
    // effect reseeds but then has no pixel to work on.
    std::srand(seed);
    for (int i = 0; i < skipped; ++i)
        std::rand();
    return std::rand();
}

// Left and top belong to the rectangle, left + width and top + height do not. A width or height of
// zero or less therefore contains no pixel.
struct Rect {
    int left, top, width, height;
    bool Contains(int x, int y) const
    {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
    // Takes `border` off all four sides. {3, 2, 5, 5} inset by 2 is {5, 4, 1, 1}, the centre
    // pixel; {1, 1, 8, 4} becomes {3, 3, 4, 0}, which contains nothing, so the whole picture must
    // then stay unchanged.
    Rect Inset(int border) const
    {
        return {left + border, top + border, width - 2 * border, height - 2 * border};
    }
};

// A plain copy of the working picture, for building expected results.
struct Image {
    int width;
    int height;
    std::vector<uint8_t> bytes;

    // Takes the size and a snapshot of the bytes, so later runs on the fixture do not alter it.
    // Rows are packed: pixel (x, y) starts at byte (y * width + x) * 3.
    explicit Image(BgrFixture& fixture)
        : width(fixture.width()), height(fixture.height()), bytes(fixture.Snapshot())
    {
    }
    Bgr Get(int x, int y) const
    {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return {bytes[at], bytes[at + 1], bytes[at + 2]};
    }
    void Set(int x, int y, Bgr value)
    {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        std::copy(value.begin(), value.end(), bytes.begin() + at);
    }
};

// Pixels inside `changeable` are not looked at, as an effect may leave some of them with their old
// value. Both images must have the same size.
void ExpectUnchangedOutside(const Image& before, const Image& after, Rect changeable)
{
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            if (!changeable.Contains(x, y)) {
                EXPECT_EQ(after.Get(x, y), before.Get(x, y)) << x << "," << y;
            }
        }
    }
}

// Every pixel names its own position, so a result shows where it came from.
constexpr uint8_t kCoordinateTag = 7;
// Coordinates are cut to one byte each, so positions are unique only in pictures of at most 256 by
// 256 pixels.
void FillWithCoordinates(BgrFixture& fixture)
{
    for (int y = 0; y < fixture.height(); ++y)
        for (int x = 0; x < fixture.width(); ++x)
            fixture.Set(x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), kCoordinateTag});
}

Bgr CoordinatesOf(int x, int y)
{
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), kCoordinateTag};
}

// Diffusion replayed from a seed, either in place or reading an untouched copy.
Image Diffused(const Image& before, Rect rect, unsigned seed, bool inPlace)
{
    Image after = before;
    // In place, this refers to the very image being written, so a pixel that reads up or to the
    // left gets a value already replaced.
    const Image& sources = inPlace ? after : before;
    std::srand(seed);
    // The two-pixel margin matches the largest offset: x - 2 is at least rect.left and x + 2 at
    // most rect.left + rect.width - 1, so sources never leave the rectangle. Under five rows or
    // columns the loops do not run and nothing is drawn.
    for (int y = rect.top + 2; y <= rect.top + rect.height - 3; ++y) {
        for (int x = rect.left + 2; x <= rect.left + rect.width - 3; ++x) {
            // Four draws are used for each pixel, even where an offset comes out as 0, and their
            // order is part of the expected result. Offsets run from -2 to 2: r1 % 3 == 2 gives dx
            // = 2 if r2 % 3 is 2, otherwise -2.
            const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand(), r4 = std::rand();
            int dx = r1 % 3;
            if (r2 % 3 != 2)
                dx = -dx;
            int dy = r3 % 3;
            if (r4 % 3 != 1)
                dy = -dy;
            after.Set(x, y, sources.Get(x + dx, y + dy));
        }
    }
    return after;
}

TEST(Diffuse, ReplaysFourDrawsPerInnerPixelFromTheClockSeed)
{
    // `draws` is how many std::rand() calls the effect must make: four per pixel at least two away
    // from the rectangle's edges. The 12x10 picture has 8 * 6 such pixels, so 192 draws.
    struct Case {
        const char* name;
        Rect rect;
        int draws;
    };
    const Case cases[] = {
        {"whole picture", {0, 0, 12, 10}, 4 * 8 * 6},
        {"5x5: the centre only", {3, 2, 5, 5}, 4},
        {"four rows", {1, 1, 8, 4}, 0},
        {"four columns", {1, 1, 4, 8}, 0},
        {"bottom-right corner", {6, 3, 6, 7}, 4 * 2 * 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BgrFixture fixture(12, 10);
        fixture.FillRandom(11);
        fixture.SetRect(test.rect.left, test.rect.top, test.rect.width, test.rect.height);
        const Image before(fixture);
        const FixedClockScope clock(kFixedSecond);
        // Elsewhere in another sequence, so that only a reseed can match below.
        std::srand(99);
        std::rand();

        EXPECT_EQ(fixture.Run(kDiffuse), 0);
        // Must come before DrawAfter and Diffused, which both reseed. It also covers the cases
        // with no draws: the result must then be the first number after the clock's seed, so the
        // reseed happens even when no pixel changes.
        const int nextDraw = std::rand();

        EXPECT_EQ(nextDraw, DrawAfter(SeedOf(kFixedSecond), test.draws));
        const Image after(fixture);
        EXPECT_EQ(after.bytes, Diffused(before, test.rect, SeedOf(kFixedSecond), true).bytes);
        ExpectUnchangedOutside(before, after, test.rect.Inset(2));
    }
}

TEST(Diffuse, RepeatsWithinOneSecondWhateverWasDrawnBetween)
{
    BgrFixture fixture(20, 16);
    fixture.FillRandom(5);
    const std::vector<uint8_t> original = fixture.Snapshot();
    FixedClockScope clock(kFixedSecond);
    fixture.Run(kDiffuse);
    const std::vector<uint8_t> first = fixture.Snapshot();

    fixture.Restore(original);
    // Moves the generator on, which must not matter since Diffuse seeds it again from the
    // unchanged second.
    for (int i = 0; i < 5; ++i)
        std::rand();
    fixture.Run(kDiffuse);
    EXPECT_EQ(fixture.Snapshot(), first);

    fixedSecond = kFixedSecond + 1;
    fixture.Restore(original);
    fixture.Run(kDiffuse);
    EXPECT_NE(fixture.Snapshot(), first);
}

TEST(Diffuse, EarlierSourcesAlreadyHoldTheirNewValues)
{
    BgrFixture fixture(24, 24);
    FillWithCoordinates(fixture);
    const Image before(fixture);
    const Rect whole = {0, 0, 24, 24};
    const FixedClockScope clock(kFixedSecond);

    fixture.Run(kDiffuse);

    const Image after(fixture);
    const Image fromCopy = Diffused(before, whole, SeedOf(kFixedSecond), false);
    EXPECT_EQ(after.bytes, Diffused(before, whole, SeedOf(kFixedSecond), true).bytes);
    // Guards the check above: if replaying in place and from a copy gave the same picture, the
    // test could not tell the two apart.
    EXPECT_NE(after.bytes, fromCopy.bytes);
}

TEST(Snow, WhitensExactlyThePixelsWhoseDrawIsNineModTwenty)
{
    BgrFixture fixture(30, 20);
    fixture.FillRandom(3);
    const Rect rect = {4, 3, 20, 12};
    fixture.SetRect(rect.left, rect.top, rect.width, rect.height);
    const Image before(fixture);
    constexpr unsigned kSeed = 1234;
    // Snow does not reseed, so its draws are expected to carry on from this seed.
    std::srand(kSeed);

    EXPECT_EQ(fixture.Run(kSnow), 0);
    const int nextDraw = std::rand();

    Image expected = before;
    int whitened = 0;
    std::srand(kSeed);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        for (int x = rect.left; x < rect.left + rect.width; ++x) {
            // One draw is spent on every pixel in row order, whether or not it turns white: 20 *
            // 12 = 240 for this rectangle.
            if (std::rand() % 20 == 9) {
                expected.Set(x, y, {255, 255, 255});
                ++whitened;
            }
        }
    }
    // Without a whitened pixel, an effect that did nothing would pass the comparison.
    ASSERT_GT(whitened, 0);
    EXPECT_EQ(nextDraw, DrawAfter(kSeed, rect.width * rect.height));
    const Image after(fixture);
    EXPECT_EQ(after.bytes, expected.bytes);
    for (size_t i = 0; i < after.bytes.size(); ++i)
        EXPECT_GE(after.bytes[i], before.bytes[i]) << "byte " << i;
}

TEST(Scatter, CopiesAlongTheDiagonalClampedToThePicture)
{
    // `readsOutside` tells whether some source must lie beyond the rectangle. Sources are clamped
    // to the picture, not to the rectangle, so only a rectangle that ends short of the picture's
    // right or bottom edge can have them.
    struct Case {
        const char* name;
        Rect rect;
        bool readsOutside;
    };
    const Case cases[] = {
        {"whole picture", {0, 0, 30, 24}, false},
        {"inner: ends above the last row, left of the last column", {3, 2, 12, 10}, true},
        {"bottom-right corner", {20, 16, 10, 8}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BgrFixture fixture(30, 24);
        FillWithCoordinates(fixture);
        const Rect& rect = test.rect;
        fixture.SetRect(rect.left, rect.top, rect.width, rect.height);
        const Image before(fixture);
        constexpr unsigned kSeed = 77;
        std::srand(kSeed);

        EXPECT_EQ(fixture.Run(kScatter), 0);
        const int nextDraw = std::rand();

        EXPECT_EQ(nextDraw, DrawAfter(kSeed, rect.width * rect.height));
        const Image after(fixture);
        const int lastColumn = fixture.width() - 1;
        const int lastRow = fixture.height() - 1;
        bool readOutside = false;
        std::srand(kSeed);
        for (int y = rect.top; y < rect.top + rect.height; ++y) {
            for (int x = rect.left; x < rect.left + rect.width; ++x) {
                // A single draw gives both offsets, 0 to 14. In the inner case, pixel (14, 11)
                // with step 14 would read (28, 25), and the row is clamped to 23.
                const int step = std::rand() % 15;
                const int sourceX = std::min(x + step, lastColumn);
                const int sourceY = std::min(y + step, lastRow);
                readOutside = readOutside || !rect.Contains(sourceX, sourceY);
                // The original coordinates are expected even if the effect works in place: a
                // source is the pixel itself or one later in row order, which has not been written
                // yet.
                EXPECT_EQ(after.Get(x, y), CoordinatesOf(sourceX, sourceY)) << x << "," << y;
            }
        }
        EXPECT_EQ(readOutside, test.readsOutside);
        // The last pixel can only copy itself, since any step from it is clamped back to it.
        EXPECT_EQ(after.Get(lastColumn, lastRow), before.Get(lastColumn, lastRow));
        ExpectUnchangedOutside(before, after, rect);
    }
}

// The fast draws against the plain calls: the same pictures, and the same
// generator state afterwards, seen through the numbers rand() gives next.
class PlainRandDrawsScope {
public:
    PlainRandDrawsScope() { UsePlainRandDrawsForTesting(true); }
    ~PlainRandDrawsScope() { UsePlainRandDrawsForTesting(false); }
    PlainRandDrawsScope(const PlainRandDrawsScope&) = delete;
    PlainRandDrawsScope& operator=(const PlainRandDrawsScope&) = delete;
};

// Compares generator states through their output, as the state itself is not portable to read. It
// advances the generator by 10000 draws, so it belongs after the last effect of a run.
std::vector<int> NextDraws()
{
    std::vector<int> draws(10000);
    for (int& draw : draws)
        draw = std::rand();
    return draws;
}

struct RandomRun {
    std::vector<uint8_t> picture;
    std::vector<int> nextDraws;
};

struct RandomCase {
    const char* name;
    int width, height;
    Rect rect;
    unsigned seed;
    int skipped;  // draws before the effects, so that the state is mid-sequence
    int64_t second;  // Diffuse's seed
    std::vector<int> effects;
};

// Both draw modes start from the same picture, rectangle, clock and state, so any difference comes
// from how the draws are made. Seeding follows the set-up, so nothing done there can shift the
// sequence.
RandomRun RunRandomCase(const RandomCase& test)
{
    BgrFixture fixture(test.width, test.height);
    fixture.FillRandom(test.seed + 1);
    fixture.SetRect(test.rect.left, test.rect.top, test.rect.width, test.rect.height);
    const FixedClockScope clock(test.second);
    std::srand(test.seed);
    for (int i = 0; i < test.skipped; ++i)
        std::rand();
    // The effects share one picture and one generator, so each takes over what the one before left
    // in both.
    for (int number : test.effects)
        fixture.Run(number);
    return {fixture.Snapshot(), NextDraws()};
}

TEST(RandomDraws, FastDrawsLeavePicturesAndGeneratorAsThePlainCalls)
{
#ifdef __GLIBC__
    ASSERT_TRUE(GlibcModelHolds()) << "glibc's generator is not the one modelled";
#endif
#ifdef _WIN32
    // The seed set here and the one passed to the check have to agree.
    std::srand(5);
    ASSERT_TRUE(MsvcrtModelHolds(5)) << "msvcrt's generator is not the one modelled";
#endif
    // Sizes are chosen for edges. A 300-pixel Diffuse row needs 296 * 4 = 1184 draws; in the
    // 10-pixel-wide Scatter picture, steps of up to 14 are clamped even from column 0; and the
    // four-column Diffuse reseeds without drawing. For cases with Diffuse alone, `seed` affects
    // only the initial picture.
    const RandomCase cases[] = {
        {"Diffuse, whole picture", 40, 30, {0, 0, 40, 30}, 1, 0, kFixedSecond, {kDiffuse}},
        {"Diffuse, seed with the top bit set", 40, 30, {3, 2, 30, 20}, 1, 0, 0x9abc'def0,
         {kDiffuse}},
        {"Diffuse, seed 0", 24, 20, {0, 0, 24, 20}, 1, 0, int64_t{1} << 32, {kDiffuse}},
        {"Diffuse, rows longer than a run of draws", 300, 8, {0, 0, 300, 8}, 1, 0,
         kFixedSecond + 7, {kDiffuse}},
        {"Diffuse, 5x5 in the bottom-right corner", 20, 16, {15, 11, 5, 5}, 1, 0, kFixedSecond,
         {kDiffuse}},
        {"Diffuse, four columns: nothing drawn", 20, 16, {2, 2, 4, 12}, 1, 0, kFixedSecond,
         {kDiffuse}},
        {"Snow, one pixel", 8, 8, {5, 6, 1, 1}, 5, 13, kFixedSecond, {kSnow}},
        {"Snow, rows longer than a run of draws", 1100, 5, {0, 0, 1100, 5}, 0, 1, kFixedSecond,
         {kSnow}},
        {"Snow, inner rectangle", 50, 40, {7, 5, 33, 29}, 0x8000'0001u, 40, kFixedSecond,
         {kSnow}},
        {"Scatter, whole picture", 40, 30, {0, 0, 40, 30}, 77, 3, kFixedSecond, {kScatter}},
        {"Scatter, inner rectangle", 60, 50, {9, 4, 31, 27}, 78, 0, kFixedSecond, {kScatter}},
        {"Scatter, bottom-right corner", 60, 50, {41, 33, 19, 17}, 79, 62, kFixedSecond,
         {kScatter}},
        {"Scatter, narrower than one step", 10, 40, {0, 0, 10, 40}, 80, 1, kFixedSecond,
         {kScatter}},
        {"Scatter, the last pixel", 10, 10, {9, 9, 1, 1}, 81, 2, kFixedSecond, {kScatter}},
        {"Scatter, rows longer than a run of draws", 1300, 20, {100, 0, 1200, 20}, 82, 30,
         kFixedSecond, {kScatter}},
        {"Diffuse, Snow, Scatter in one list", 64, 48, {1, 2, 60, 44}, 3, 0, kFixedSecond,
         {kDiffuse, kSnow, kScatter}},
        {"Snow, Scatter, then Diffuse", 64, 48, {0, 0, 64, 48}, 4, 17, kFixedSecond + 3,
         {kSnow, kScatter, kDiffuse, kSnow}},
    };
    for (const RandomCase& test : cases) {
        SCOPED_TRACE(test.name);
        const RandomRun fast = RunRandomCase(test);
        RandomRun plain;
        {
            // The inner block ends the plain mode before the next case, whose first run must use
            // the fast draws again.
            const PlainRandDrawsScope plainCalls;
            plain = RunRandomCase(test);
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing the picture bytes and draws.
        EXPECT_TRUE(fast.picture == plain.picture);
        EXPECT_TRUE(fast.nextDraws == plain.nextDraws);
    }
}

// Two instances with workspaces of their own draw from the one generator.
RandomRun RunTwoInstancesInterleaved()
{
    BgrFixture first(48, 36);
    BgrFixture second(70, 20);
    first.FillRandom(21);
    second.FillRandom(22);
    second.SetRect(5, 3, 60, 15);
    const FixedClockScope clock(kFixedSecond);
    std::srand(2024);
    first.Run(kSnow);
    second.Run(kScatter);
    first.Run(kDiffuse);
    // The other instance's Diffuse has just reseeded the common generator, so this Snow continues
    // from the clock's seed and no longer from 2024.
    second.Run(kSnow);
    first.Run(kScatter);
    second.Run(kDiffuse);
    second.Run(kScatter);
    RandomRun run{first.Snapshot(), NextDraws()};
    const std::vector<uint8_t> secondPicture = second.Snapshot();
    // Joins both pictures so that one comparison covers the two instances.
    run.picture.insert(run.picture.end(), secondPicture.begin(), secondPicture.end());
    return run;
}

TEST(RandomDraws, TwoInstancesInterleavedAsWithThePlainCalls)
{
    const RandomRun fast = RunTwoInstancesInterleaved();
    const PlainRandDrawsScope plainCalls;
    const RandomRun plain = RunTwoInstancesInterleaved();
    EXPECT_TRUE(fast.picture == plain.picture);
    EXPECT_TRUE(fast.nextDraws == plain.nextDraws);
}

#ifdef __GLIBC__
// A host may give the generator a state of its own, of any size: the effects
// keep drawing from it, inline where it is the type modelled.
TEST(RandomDraws, HostStatesOfEveryTypeStayLiveAndAdvanceAsWithThePlainCalls)
{
    struct StateCase {
        const char* name;
        size_t bytes;
    };
    const StateCase cases[] = {
        {"8 bytes: the linear generator", 8},
        {"32 bytes: degree 7", 32},
        {"64 bytes: degree 15", 64},
        {"128 bytes: degree 31, drawn inline", 128},
        {"256 bytes: degree 63", 256},
    };
    // Holds the largest case and is aligned for the 32-bit words glibc keeps in it. The cases
    // reuse it, each one initialising it afresh.
    alignas(int32_t) char hostState[256];
    const auto run = [&hostState](size_t bytes) {
        // Makes hostState the live state, seeded with 99, and returns the one it replaces. The
        // size selects the kind of generator.
        char* previous = initstate(99, hostState, bytes);
        BgrFixture fixture(50, 40);
        fixture.FillRandom(6);
        const FixedClockScope clock(kFixedSecond);
        for (int i = 0; i < 11; ++i)
            std::rand();
        fixture.Run(kSnow);
        fixture.Run(kScatter);
        fixture.Run(kDiffuse);
        fixture.Run(kSnow);
        // The draws must be taken before setstate below, while hostState is still the live state.
        RandomRun result{fixture.Snapshot(), NextDraws()};
        // setstate returns the state that was live until now, which must still be the host's
        // buffer after all the effects. The call also puts the former state back, so the generator
        // does not keep pointing into this test's stack.
        EXPECT_EQ(setstate(previous), hostState) << "the host's state is no longer the live one";
        return result;
    };
    for (const StateCase& test : cases) {
        SCOPED_TRACE(test.name);
        const RandomRun fast = run(test.bytes);
        RandomRun plain;
        {
            const PlainRandDrawsScope plainCalls;
            plain = run(test.bytes);
        }
        EXPECT_TRUE(fast.picture == plain.picture);
        EXPECT_TRUE(fast.nextDraws == plain.nextDraws);
    }
}

// Exit status 0 when the start-up check, on its first use in this process,
// passes and leaves the generator where it was.
int StartUpCheckKeepsTheGenerator()
{
    constexpr unsigned kSeed = 31337;
    std::srand(kSeed);
    for (int i = 0; i < 5; ++i)
        std::rand();
    // Records what follows the fifth draw. The same start is then repeated with the check in
    // between, which must not use up or change a single number.
    const std::vector<int> expected = NextDraws();
    std::srand(kSeed);
    for (int i = 0; i < 5; ++i)
        std::rand();
    // Status 1 means the model does not fit this C library, 2 that the check moved the generator.
    if (!GlibcModelHolds())
        return 1;
    return NextDraws() == expected ? 0 : 2;
}

TEST(RandomDraws, StartUpCheckLeavesTheGeneratorWhereItWas)
{
    // A child that runs the program afresh, so that the check has not run yet.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(StartUpCheckKeepsTheGenerator()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
#endif

// Must agree with the -width and -height given in DiffuseThenSnowAcrossFrames, as the engine is
// skipped for frames of another size.
constexpr int kFrameWidth = 32;
constexpr int kFrameHeight = 16;

std::vector<uint8_t> ProcessedFrame(void* context)
{
    AVPicture frame;
    // The caller sees a failed allocation as an empty result and reports it as a failure.
    if (avpicture_alloc(&frame, AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight) < 0)
        return {};
    const int size = avpicture_get_size(AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight);
    std::mt19937 generator(8);
    // avpicture_alloc lays the three planes out in one block, so data[0] reaches all of them: 512
    // + 128 + 128 = 768 bytes. The fixed seed makes every call start from the same frame without
    // touching std::rand().
    for (int i = 0; i < size; ++i)
        frame.data[0][i] = static_cast<uint8_t>(generator());
    Process(context, &frame, AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight);
    std::vector<uint8_t> bytes(frame.data[0], frame.data[0] + size);
    avpicture_free(&frame);
    return bytes;
}

// Exit status 0 when identical frames of one second come out alike and a
// frame of the next second differs; runs in a child, as Configure sets
// module-wide options.
int DiffuseThenSnowAcrossFrames()
{
    const FixedClockScope clock(kFixedSecond);
    std::vector<std::string> arguments = {
        "framefx",
        "-width", "32", "-height", "16", "-type", "0",
        "-effectarray", "2,9", "-effectcount", "2",
        "-brightness", "0", "-contrast", "0", "-saturation", "0",
        "-eleft", "0", "-etop", "0", "-ewidth", "0", "-eheight", "0",
    };
    std::vector<char*> argv;
    // argv points into the strings, so `arguments` must stay alive and unchanged until Configure
    // has returned.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    void* context = nullptr;
    Configure(&context, static_cast<int>(argv.size()), argv.data());

    const std::vector<uint8_t> first = ProcessedFrame(context);
    // Comes out the same only because Diffuse runs first and reseeds; Snow then continues from
    // that seed instead of from where the previous frame ended.
    const std::vector<uint8_t> second = ProcessedFrame(context);
    fixedSecond = kFixedSecond + 1;
    const std::vector<uint8_t> nextSecond = ProcessedFrame(context);
    // Released before the comparisons, so the failing returns below do not skip it.
    Release(context);

    if (first.empty() || first != second) {
        fprintf(stderr, "two frames of one second differ\n");
        return 1;
    }
    if (nextSecond == first) {
        fprintf(stderr, "a frame of the next second came out the same\n");
        return 1;
    }
    return 0;
}

TEST(RandomEffectsPipeline, DiffuseThenSnowRepeatsWithinOneSecond)
{
    EXPECT_EXIT(std::exit(DiffuseThenSnowAcrossFrames()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
