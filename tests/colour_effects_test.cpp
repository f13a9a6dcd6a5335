// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "framefx.h"
#include "tests/bgr_fixture.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kGrayscale = FRAMEFX_EFFECT_GRAYSCALE;
constexpr int kBlackWhite = FRAMEFX_EFFECT_BLACK_WHITE;
constexpr int kNegative = FRAMEFX_EFFECT_NEGATIVE;
constexpr int kOldPhoto = FRAMEFX_EFFECT_OLD_PHOTO;
constexpr int kVerticalFade = FRAMEFX_EFFECT_VERTICAL_FADE;
// The rectangle test loops over this list, so a number added here also gets the region,
// empty-rectangle and null-argument checks.
constexpr int kColourEffects[] = {kGrayscale, kBlackWhite, kNegative, kOldPhoto, kVerticalFade};

// On a 1x1 picture the pixel is in row 0, so a routine that depends on the row sees its first row
// and nothing else.
Bgr RunOnPixel(int number, Bgr before)
{
    BgrFixture picture(1, 1);
    picture.Set(0, 0, before);
    picture.Run(number);
    return picture.Get(0, 0);
}

TEST(ColourEffects, SinglePixelValues)
{
    // Both pixels are in blue, green, red order, as they lie in BGR24 memory.
    struct Case {
        int number;
        Bgr before;
        Bgr after;
    };
    // The values sit on rounding and threshold edges. Blue 255 at weight 30 gives 76.5, truncated
    // to 76. Black and white switches between channel sums 332 and 333, so the mean is truncated
    // before it is compared. Old photo changes its rule between green 10, which is copied to the
    // three channels, and green 11, which becomes 9, 34, 34.
    const Case cases[] = {
        {kGrayscale, {255, 0, 0}, {76, 76, 76}},  // blue weighs 30
        {kGrayscale, {0, 255, 0}, {150, 150, 150}},
        {kGrayscale, {0, 0, 255}, {28, 28, 28}},  // red weighs 11
        {kGrayscale, {255, 255, 255}, {255, 255, 255}},
        {kGrayscale, {0, 0, 0}, {0, 0, 0}},
        {kBlackWhite, {110, 110, 110}, {0, 0, 0}},
        {kBlackWhite, {111, 111, 111}, {255, 255, 255}},
        {kBlackWhite, {111, 111, 110}, {0, 0, 0}},  // mean 110
        {kBlackWhite, {255, 78, 0}, {255, 255, 255}},  // sum 333
        {kBlackWhite, {0, 77, 255}, {0, 0, 0}},  // sum 332
        {kNegative, {0, 100, 255}, {255, 155, 0}},
        {kOldPhoto, {200, 10, 3}, {10, 10, 10}},
        {kOldPhoto, {0, 11, 255}, {9, 34, 34}},
        {kOldPhoto, {17, 255, 99}, {229, 254, 254}},
        {kVerticalFade, {255, 255, 255}, {0, 0, 0}},  // row 0 of the picture
    };
    for (const Case& c : cases) {
        // The int{} conversions make the trace show numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "effect " << c.number << " on (" << int{c.before[0]}
                                        << ", " << int{c.before[1]} << ", " << int{c.before[2]}
                                        << ")");
        EXPECT_EQ(RunOnPixel(c.number, c.before), c.after);
    }
}

TEST(ColourEffects, OldPhotoDependsOnGreenAlone)
{
    // The column number is the green value, so 256 columns cover its full range, while the two
    // rows pair each green with separately generated blue and red.
    BgrFixture picture(256, 2);
    picture.FillRandom(8);
    for (int green = 0; green < 256; ++green)
        for (int y = 0; y < 2; ++y)
            picture.pixel(green, y)[1] = static_cast<uint8_t>(green);
    picture.Run(kOldPhoto);
    for (int green = 0; green < 256; ++green) {
        SCOPED_TRACE(testing::Message() << "green " << green);
        // Integer arithmetic truncates: green 11 gives 99 / 10 = 9, and green 255 gives 2295 / 10
        // = 229. Adding 25 to the latter makes 254, so the sum still fits a byte.
        const uint8_t tinted = static_cast<uint8_t>(9 * green / 10);
        const Bgr expected = green <= 10 ? Bgr{uint8_t(green), uint8_t(green), uint8_t(green)}
                                         : Bgr{tinted, uint8_t(tinted + 25), uint8_t(tinted + 25)};
        EXPECT_EQ(picture.Get(green, 0), expected);
        EXPECT_EQ(picture.Get(green, 1), expected);
    }
}

TEST(ColourEffects, NegativeTwiceRestores)
{
    BgrFixture picture(31, 17);
    picture.FillRandom(5);
    const std::vector<uint8_t> original = picture.Snapshot();
    picture.Run(kNegative);
    // Without this check a routine that did nothing would also pass the final comparison.
    EXPECT_NE(picture.Snapshot(), original);
    picture.Run(kNegative);
    EXPECT_EQ(picture.Snapshot(), original);
}

TEST(ColourEffects, VerticalFadeRoundsInSinglePrecision)
{
    // With 108 in 12 rows the exact result is 9 times the row number, a whole number, so a lower
    // value can come from rounding of the factor alone.
    BgrFixture picture(1, 12);
    picture.Fill({108, 108, 108});
    picture.Run(kVerticalFade);
    EXPECT_EQ(picture.Get(0, 0), (Bgr{0, 0, 0}));
    // 108 x 7 / 12 is 63 exactly; the single-precision factor lies just below.
    EXPECT_EQ(picture.Get(0, 7), (Bgr{62, 62, 62}));
    EXPECT_EQ(picture.Get(0, 11), (Bgr{99, 99, 99}));
}

TEST(ColourEffects, VerticalFadeCountsFromThePictureTop)
{
    BgrFixture picture(3, 200);
    picture.Fill({255, 255, 255});
    // The rectangle starts halfway down. Were the fade counted from its top, row 100 would turn
    // black instead of 127.
    picture.SetRect(0, 100, 3, 100);
    picture.Run(kVerticalFade);
    EXPECT_EQ(picture.Get(1, 99), (Bgr{255, 255, 255}));
    EXPECT_EQ(picture.Get(1, 100), (Bgr{127, 127, 127}));  // factor 100 / 200
    EXPECT_EQ(picture.Get(1, 199), (Bgr{253, 253, 253}));
}

// A routine restricted to a rectangle equals the same routine over the
// picture's full rows down to the rectangle's bottom, inside the rectangle,
// and leaves everything else alone.
TEST(ColourEffects, OnlyTheRectangleChanges)
{
    constexpr int kWidth = 37;
    constexpr int kHeight = 23;
    constexpr int kLeft = 5, kTop = 3, kRegionWidth = 20, kRegionHeight = 11;
    for (int number : kColourEffects) {
        SCOPED_TRACE(testing::Message() << "effect " << number);
        BgrFixture picture(kWidth, kHeight);
        picture.FillRandom(static_cast<uint32_t>(number));
        const std::vector<uint8_t> original = picture.Snapshot();

        BgrFixture reference(kWidth, kHeight);
        reference.Restore(original);
        reference.SetRect(0, 0, kWidth, kTop + kRegionHeight);
        reference.Run(number);

        picture.SetRect(kLeft, kTop, kRegionWidth, kRegionHeight);
        EXPECT_EQ(picture.Run(number), 0);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= kLeft && x < kLeft + kRegionWidth && y >= kTop &&
                                    y < kTop + kRegionHeight;
                const uint8_t* before = &original[(static_cast<size_t>(y) * kWidth + x) * 3];
                const Bgr expected =
                    inside ? reference.Get(x, y) : Bgr{before[0], before[1], before[2]};
                ASSERT_EQ(picture.Get(x, y), expected) << "at (" << x << ", " << y << ")";
            }
        }

        // Rectangles without columns or rows change nothing.
        picture.Restore(original);
        picture.SetRect(kLeft, kTop, 0, kRegionHeight);
        picture.Run(number);
        picture.SetRect(kLeft, kTop, kRegionWidth, 0);
        picture.Run(number);
        EXPECT_EQ(picture.Snapshot(), original);
    }
}

// The plug-in's whole path over one YUV 4:2:0 frame, against the same steps
// taken here: tone, YUV -> BGR24, the listed routines, BGR24 -> YUV.
struct YuvFrame {
    // Padded rows, and slack after each plane for the scaler's whole-vector
    // stores.
    YuvFrame(int width, int height, uint32_t seed)
        : lumaStride(width + 16), chromaStride(width / 2 + 8),
          luma(static_cast<size_t>(lumaStride) * height + kPictureSlack),
          u(static_cast<size_t>(chromaStride) * (height / 2) + kPictureSlack), v(u.size())
    {
        // Padding and slack are filled too, so they hold known bytes when whole planes are
        // compared.
        std::mt19937 generator(seed);
        for (auto* plane : {&luma, &u, &v})
            for (uint8_t& sample : *plane)
                sample = static_cast<uint8_t>(generator());
    }
    // The view points into this frame's vectors and owns nothing. A copied frame has its own
    // storage and needs its own view.
    AVPicture View()
    {
        return {{luma.data(), u.data(), v.data(), nullptr},
                {lumaStride, chromaStride, chromaStride, 0}};
    }
    // The comparison includes padding and slack, so a stray write there that the reference lacks
    // counts as a difference.
    bool operator==(const YuvFrame& other) const
    {
        return luma == other.luma && u == other.u && v == other.v;
    }

    // The strides must stay declared before the planes: members are initialised in declaration
    // order, and the plane sizes are computed from them.
    int lumaStride;
    int chromaStride;
    std::vector<uint8_t> luma, u, v;
};

using Routine = int (CVideoEffect::*)(EffectWorkspace*, AVPicture*, int);

// Source and target have the same size, so this changes the pixel format without scaling. A null
// cached context makes libswscale allocate a new one, which is freed here after each call.
void ConvertWithFlag4(AVPicture* from, AVPixelFormat fromFormat, AVPicture* to,
                      AVPixelFormat toFormat, int width, int height)
{
    SwsContext* scaler = sws_getCachedContext(nullptr, width, height, fromFormat, width, height,
                                              toFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(scaler, from->data, from->linesize, 0, height, to->data, to->linesize);
    sws_freeContext(scaler);
}

// The text and the routines must name the same effects in the same order; the routine count is
// also what is passed as -effectcount.
struct PipelineCase {
    const char* effectArray;
    std::vector<Routine> routines;
};

// Runs in a child process: Configure's options are module-wide and persist.
bool ProcessMatchesReference(const PipelineCase& c)
{
    // These numbers are repeated as text in argv below and must be changed together with it.
    constexpr int kWidth = 64, kHeight = 48;
    constexpr int kLeft = 6, kTop = 4, kRegionWidth = 40, kRegionHeight = 30;
    const std::string count = std::to_string(c.routines.size());
    const char* argv[] = {"framefx",      "-width",      "64",     "-height",    "48",
                          "-effectarray", c.effectArray, "-effectcount", count.c_str(),
                          "-brightness",  "6",           "-contrast",    "-12",
                          "-saturation",  "9",           "-eleft",       "6",
                          "-etop",        "4",           "-ewidth",      "40",
                          "-eheight",     "30",          "-type",        "0"};
    void* context = nullptr;
    Configure(&context, static_cast<int>(std::size(argv)), const_cast<char**>(argv));

    YuvFrame frame(kWidth, kHeight, 77);
    YuvFrame expected = frame;
    AVPicture view = frame.View();
    Process(context, &view, AV_PIX_FMT_YUV420P, kWidth, kHeight);
    Release(context);

    BgrFixture reference(kWidth, kHeight);
    EffectWorkspace* workspace = reference.workspace();
    // The workspace holds tone values doubled, so options 6, -12 and 9 become 12, -24 and 18.
    workspace->brightness = 12;
    workspace->contrast = -24;
    workspace->saturation = 18;
    AVPicture expectedView = expected.View();
    reference.effect().AdjustTone(workspace, &expectedView);
    // A separate copy of the samples, taken before the conversion back overwrites expected through
    // its view.
    const YuvFrame toneOnly = expected;
    ConvertWithFlag4(&expectedView, AV_PIX_FMT_YUV420P, &workspace->bgr, AV_PIX_FMT_BGR24, kWidth,
                     kHeight);
    // The rectangle limits the routines alone; tone and both conversions cover the whole frame.
    reference.SetRect(kLeft, kTop, kRegionWidth, kRegionHeight);
    for (Routine routine : c.routines)
        (reference.effect().*routine)(workspace, &workspace->yuv, 0);
    ConvertWithFlag4(&workspace->bgr, AV_PIX_FMT_BGR24, &expectedView, AV_PIX_FMT_YUV420P, kWidth,
                     kHeight);

    // Tested first to give a clearer message when just the tone step took effect.
    if (frame == toneOnly) {
        fprintf(stderr, "the effects did not run\n");
        return false;
    }
    if (!(frame == expected)) {
        fprintf(stderr, "the frame differs from the reference\n");
        return false;
    }
    return true;
}

TEST(ColourEffectsPipeline, ProcessAppliesTheListedEffects)
{
    // This style starts the test program afresh for each child instead of continuing from a fork
    // of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PipelineCase cases[] = {
        {"1", {&CVideoEffect::Grayscale}},
        {"4", {&CVideoEffect::BlackWhite}},
        {"5", {&CVideoEffect::Negative}},
        {"8", {&CVideoEffect::OldPhoto}},
        {"10", {&CVideoEffect::VerticalFade}},
        {"10,5,8,1",
         {&CVideoEffect::VerticalFade, &CVideoEffect::Negative, &CVideoEffect::OldPhoto,
          &CVideoEffect::Grayscale}},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.effectArray);
        // The child reports through its exit code, 0 for a match, since its variables are not
        // visible to the parent.
        EXPECT_EXIT(exit(ProcessMatchesReference(c) ? 0 : 1), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
