// SPDX-License-Identifier: LGPL-2.1-or-later
// Every dispatch level gives the bytes of the reference forms (_C), for every
// effect whose row has a table of forms; a level this machine lacks is
// reported as skipped, with the forms it leaves untested.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/effect_row.h"
#include "framefx.h"
#include "tests/bgr_fixture.h"
#include "tests/cpu_levels.h"
#include "tests/guarded_memory.h"

namespace {

constexpr int kVerticalFade = FRAMEFX_EFFECT_VERTICAL_FADE;
constexpr int kPerPixelEffects[] = {FRAMEFX_EFFECT_GRAYSCALE, FRAMEFX_EFFECT_BLACK_WHITE,
                                    FRAMEFX_EFFECT_NEGATIVE, FRAMEFX_EFFECT_OLD_PHOTO,
                                    kVerticalFade};

// The effects whose rows point at a table of forms.
std::vector<int> EffectsWithForms()
{
    std::vector<int> numbers;
    for (const EffectRow& row : kEffectRows)
        if (row.fastForms)
            numbers.push_back(row.number);
    return numbers;
}

struct Rect {
    int left, top, width, height;
};

// The whole picture, single pixels, one-pixel rows and columns, and random
// rectangles, all inside a picture of the given size.
std::vector<Rect> RectanglesFor(int width, int height, std::mt19937& generator)
{
    auto below = [&generator](int limit) { return static_cast<int>(generator() % limit); };
    std::vector<Rect> rects = {{0, 0, width, height},
                               {below(width), below(height), 1, 1},
                               {width - 1, height - 1, 1, 1},
                               {below(width), 0, 1, height},
                               {0, below(height), width, 1}};
    for (int round = 0; round < 3; ++round) {
        const int left = below(width);
        const int top = below(height);
        rects.push_back({left, top, 1 + below(width - left), 1 + below(height - top)});
    }
    return rects;
}

// The fixture's picture moved into a buffer against an inaccessible page for
// the length of a scope.
class GuardedPicture {
public:
    GuardedPicture(BgrFixture& fixture, GuardSide side)
        : fixture_(fixture), bytes_(fixture.Bytes(), side), own_(fixture.workspace()->bgr.data[0])
    {
        fixture_.workspace()->bgr.data[0] = bytes_.data();
    }
    ~GuardedPicture() { fixture_.workspace()->bgr.data[0] = own_; }
    GuardedPicture(const GuardedPicture&) = delete;
    GuardedPicture& operator=(const GuardedPicture&) = delete;

private:
    BgrFixture& fixture_;
    GuardedBlock bytes_;
    uint8_t* own_;
};

// Empty when the fixture's picture holds `expected`.
std::string FirstDifference(BgrFixture& fixture, const std::vector<uint8_t>& expected)
{
    const uint8_t* actual = fixture.workspace()->bgr.data[0];
    if (std::memcmp(actual, expected.data(), expected.size()) == 0)
        return "";
    const size_t at = static_cast<size_t>(
        std::mismatch(expected.begin(), expected.end(), actual).first - expected.begin());
    const size_t pixel = at / 3;
    std::ostringstream text;
    text << "pixel (" << pixel % fixture.width() << ", " << pixel / fixture.width() << ") byte "
         << at % 3 << ": " << int{actual[at]} << " instead of " << int{expected[at]};
    return text.str();
}

// Runs the effect on `original` with the reference forms and at `level`;
// true when the two agree.
bool LevelMatchesReference(BgrFixture& fixture, int number, CpuLevel level,
                           const std::vector<uint8_t>& original)
{
    std::vector<uint8_t> expected;
    {
        ScopedReferenceForms reference;
        fixture.Restore(original);
        fixture.Run(number);
        expected = fixture.Snapshot();
    }
    ScopedCpuLevel cap(level);
    fixture.Restore(original);
    fixture.Run(number);
    const std::string difference = FirstDifference(fixture, expected);
    if (difference.empty())
        return true;
    ADD_FAILURE() << FindEffectRow(number)->name << " at " << CpuLevelName(level) << ": "
                  << difference;
    return false;
}

// One test per level of the processor family, the plain level included.
class FastForms : public AtEveryCpuLevel {
protected:
    std::string Untested(CpuLevel level) const override
    {
        std::string effects;
        for (const EffectRow& row : kEffectRows)
            if (row.fastForms && row.fastForms->OwnFormAt(level))
                effects += std::string(effects.empty() ? "" : ", ") + row.name;
        return effects.empty() ? "" : "its forms of " + effects + " are";
    }
};

std::string Describe(int width, int height, const Rect& rect)
{
    std::ostringstream text;
    text << width << "x" << height << " picture, rectangle " << rect.width << "x" << rect.height
         << " at (" << rect.left << ", " << rect.top << ")";
    return text.str();
}

// Every width up to 70 crosses the 16- and 32-pixel steps of the fast forms
// and their tails; the pictures end (or start) at an inaccessible page.
TEST_P(FastForms, MatchTheReferenceOnSmallPictures)
{
    const std::vector<int> effects = EffectsWithForms();
    std::mt19937 generator(1);
    const int heights[] = {1, 2, 3, 4, 7};
    for (int width = 1; width <= 70; ++width) {
        for (int height : heights) {
            BgrFixture fixture(width, height);
            const GuardSide side = (width + height) % 2 ? GuardSide::kAfter : GuardSide::kBefore;
            GuardedPicture guarded(fixture, side);
            fixture.FillRandom(generator());
            const std::vector<uint8_t> original = fixture.Snapshot();
            for (const Rect& rect : RectanglesFor(width, height, generator)) {
                fixture.SetRect(rect.left, rect.top, rect.width, rect.height);
                for (int number : effects)
                    ASSERT_TRUE(LevelMatchesReference(fixture, number, GetParam(), original))
                        << Describe(width, height, rect);
            }
        }
    }
}

TEST_P(FastForms, MatchTheReferenceOnWidePictures)
{
    const std::vector<int> effects = EffectsWithForms();
    std::mt19937 generator(2);
    // Past 4096 pixels the neighbourhood forms go down the rows in strips: a
    // last strip of 1 pixel, of one block and a bit, and a third strip.
    for (int width : {127, 128, 1920, 1921, 4097, 4129, 8223}) {
        constexpr int kHeight = 5;
        BgrFixture fixture(width, kHeight);
        GuardedPicture guarded(fixture, GuardSide::kAfter);
        fixture.FillRandom(generator());
        const std::vector<uint8_t> original = fixture.Snapshot();
        std::vector<Rect> rects = RectanglesFor(width, kHeight, generator);
        rects.push_back({width / 4, 1, width - width / 2, 3});  // centred across
        rects.push_back({width / 2 - 40, 0, 100, kHeight});     // across the centre line
        for (const Rect& rect : rects) {
            fixture.SetRect(rect.left, rect.top, rect.width, rect.height);
            for (int number : effects)
                ASSERT_TRUE(LevelMatchesReference(fixture, number, GetParam(), original))
                    << Describe(width, kHeight, rect);
        }
    }
}

// All 2^24 pixel values, one per pixel of a 4096 x 4096 picture; the fade
// scales them by thousands of different factors on the way.
TEST_P(FastForms, RecolourEveryPixelValueAsTheReference)
{
    constexpr int kSide = 4096;
    BgrFixture fixture(kSide, kSide);
    std::vector<uint8_t> original(fixture.Bytes());
    for (size_t value = 0; value < original.size() / 3; ++value) {
        original[3 * value] = static_cast<uint8_t>(value);
        original[3 * value + 1] = static_cast<uint8_t>(value >> 8);
        original[3 * value + 2] = static_cast<uint8_t>(value >> 16);
    }
    for (int number : kPerPixelEffects)
        EXPECT_TRUE(LevelMatchesReference(fixture, number, GetParam(), original));
    // Over 4096 rows every factor is a short binary fraction; 4095 rows give
    // factors whose products round.
    fixture.SetRect(0, 0, kSide, kSide - 1);
    EXPECT_TRUE(LevelMatchesReference(fixture, kVerticalFade, GetParam(), original));
}

// Wide rows may take a fixed-point multiply where it gives the float steps'
// bytes; with 12 rows, row 7 is where it would not (108 x 7 / 12 is 63
// exactly, the single-precision steps give 62).
TEST_P(FastForms, FadeKeepsTheSinglePrecisionBytesOnWideRows)
{
    BgrFixture fixture(1000, 12);
    ScopedCpuLevel cap(GetParam());
    fixture.Fill({108, 108, 108});
    fixture.Run(kVerticalFade);
    for (int x : {0, 500, 999}) {
        EXPECT_EQ(fixture.Get(x, 7), (Bgr{62, 62, 62}));
        EXPECT_EQ(fixture.Get(x, 6), (Bgr{54, 54, 54}));
        EXPECT_EQ(fixture.Get(x, 11), (Bgr{99, 99, 99}));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastForms, testing::ValuesIn(EveryCpuLevel()),
                         CpuLevelTestName);

}  // namespace
