// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "engine/tone.h"
#include "tests/cpu_levels.h"
#include "engine/video_effect.h"
#include "framefx.h"

namespace {

// Tone values as the workspace holds them: twice the option values.
struct Tone {
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
};

// Three planes of the given line sizes and rows plus a spare row, filled with
// random samples; a plane with no positive line size gets 8-byte rows.
struct Planes {
    Planes(int lumaStride, int lumaRows, int chromaStride, int chromaRows, uint32_t seed = 1)
        : lumaStride(lumaStride), chromaStride(chromaStride), luma(Bytes(lumaStride, lumaRows)),
          u(Bytes(chromaStride, chromaRows)), v(u.size())
    {
        std::mt19937 generator(seed);
        for (auto* plane : {&luma, &u, &v})
            for (uint8_t& sample : *plane)
                sample = static_cast<uint8_t>(generator());
    }
    static size_t Bytes(int stride, int rows)
    {
        return static_cast<size_t>(std::abs(stride) > 0 ? std::abs(stride) : 8) * (rows + 1);
    }
    AVPicture View()
    {
        return {{luma.data(), u.data(), v.data(), nullptr},
                {lumaStride, chromaStride, chromaStride, 0}};
    }
    bool operator==(const Planes& other) const
    {
        return luma == other.luma && u == other.u && v == other.v;
    }

    int lumaStride, chromaStride;
    std::vector<uint8_t> luma, u, v;
};

EffectWorkspace ToneWorkspace(int width, int height, Tone tone)
{
    EffectWorkspace workspace{};
    workspace.width = width;
    workspace.height = height;
    workspace.brightness = tone.brightness;
    workspace.contrast = tone.contrast;
    workspace.saturation = tone.saturation;
    return workspace;
}

int Adjust(AVPicture view, int width, int height, Tone tone)
{
    EffectWorkspace workspace = ToneWorkspace(width, height, tone);
    CVideoEffect effect;
    return effect.AdjustTone(&workspace, &view);
}

int Adjust(Planes& planes, int width, int height, Tone tone)
{
    return Adjust(planes.View(), width, height, tone);
}

// One 2 x 2 frame: four luma samples, one U and one V.
struct FrameCase {
    Tone tone;
    std::array<uint8_t, 4> lumaBefore, lumaAfter;
    uint8_t uBefore, uAfter, vBefore, vAfter;
};

TEST(AdjustTone, TwoByTwoFrames)
{
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const FrameCase cases[] = {
        {{0, 0, 0}, {0, 16, 100, 250}, {0, 16, 100, 250}, 200, 200, 50, 50},
        {{20, 0, 0}, {0, 16, 100, 250}, {20, 36, 120, 255}, 200, 200, 50, 50},
        {{0, 0, 20}, {0, 16, 100, 235}, {0, 16, 100, 235}, 200, 214, 50, 35},
        {{20, 20, 0}, {0, 16, 100, 235}, {16, 36, 136, 255}, 200, 214, 50, 35},
        {{0, 20, 20}, {0, 16, 100, 235}, {0, 16, 116, 255}, 200, 232, 50, 17},
        {{0, -100, 0}, {0, 16, 100, 235}, {16, 16, 16, 16}, 200, 128, 50, 128},
        {{0, -140, 0}, {0, 16, 100, 235}, {22, 16, 0, 0}, 200, 100, 50, 159},
        {{0, 0, 40}, {0, 16, 100, 235}, {0, 16, 100, 235}, 129, 129, 127, 128},
        // Percentages stop at 200; contrast alone changes chroma too.
        {{0, 300, 0}, {100, 16, 0, 255}, {184, 16, 0, 255}, 150, 172, 100, 73},
        {{0, 0, 300}, {100, 16, 0, 255}, {100, 16, 0, 255}, 150, 172, 100, 73},
        {{0, 0, 80}, {100, 16, 0, 255}, {100, 16, 0, 255}, 129, 130, 127, 127},
        // Cp = 0: luma collapses onto 16 + brightness, clamped.
        {{50, -100, 0}, {0, 16, 100, 235}, {66, 66, 66, 66}, 200, 128, 50, 128},
        {{300, -100, 0}, {0, 16, 100, 235}, {255, 255, 255, 255}, 200, 128, 50, 128},
        {{-30, -100, 0}, {0, 16, 100, 235}, {0, 0, 0, 0}, 200, 128, 50, 128},
        // Tone values far out of range saturate every sample off its centre
        // instead of wrapping.
        {{0, kMax, 0}, {0, 16, 17, 255}, {0, 16, 18, 255}, 200, 255, 50, 0},
        {{0, kMin, 0}, {0, 16, 17, 255}, {255, 16, 0, 0}, 200, 0, 50, 255},
        {{0, -1000000, 0}, {0, 16, 17, 255}, {255, 16, 0, 0}, 200, 0, 50, 255},
        {{0, 0, kMax}, {0, 16, 17, 255}, {0, 16, 17, 255}, 200, 255, 50, 0},
        {{0, 0, kMin}, {0, 16, 17, 255}, {0, 16, 17, 255}, 200, 0, 50, 255},
        {{0, kMin, kMin}, {0, 16, 17, 255}, {255, 16, 0, 0}, 200, 255, 50, 0},
        {{kMax, 0, 0}, {0, 16, 17, 255}, {255, 255, 255, 255}, 200, 200, 50, 50},
        {{kMin, 0, 0}, {0, 16, 17, 255}, {0, 0, 0, 0}, 200, 200, 50, 50},
        {{kMin, kMin, kMin}, {0, 16, 17, 255}, {0, 0, 0, 0}, 128, 128, 127, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "brightness " << c.tone.brightness << ", contrast "
                                        << c.tone.contrast << ", saturation "
                                        << c.tone.saturation);
        Planes planes(2, 2, 1, 1);
        for (int i = 0; i < 4; ++i)
            planes.luma[i] = c.lumaBefore[i];
        planes.u[0] = c.uBefore;
        planes.v[0] = c.vBefore;
        ASSERT_EQ(Adjust(planes, 2, 2, c.tone), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(planes.luma[i], c.lumaAfter[i]) << "luma sample " << i;
        EXPECT_EQ(planes.u[0], c.uAfter);
        EXPECT_EQ(planes.v[0], c.vAfter);
    }
}

// Each float operation must round to single precision: excess precision (x87)
// or a fused multiply-add gives other bytes.
TEST(AdjustTone, LumaRoundsEveryStepToSinglePrecision)
{
    EXPECT_EQ(FLT_EVAL_METHOD, 0) << "float expressions are evaluated with excess precision";
    struct Case {
        int32_t contrast;
        uint8_t before, after;
    };
    const Case cases[] = {
        {30, 186, 236},  // the factor 1.3f lies below 1.3: 237 in double precision
        {30, 196, 249},  // 250 in double precision
        {-180, 31, 4},   // 15 x -0.8f rounds to -12 before 16 is added: 3 when fused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "contrast " << c.contrast << ", Y " << int{c.before});
        Planes planes(1, 1, 1, 0);
        planes.luma[0] = c.before;
        Adjust(planes, 1, 1, {0, c.contrast, 0});
        EXPECT_EQ(planes.luma[0], c.after);
    }
}

// Which samples the two passes visit, given the frame size and line sizes.
TEST(AdjustTone, VisitsOnlyTheFrameSamples)
{
    const Tone kChangesEverySample = {0, 60, 0};  // Cp 160: no sample is a fixed point
    struct Case {
        const char* what;
        int width, height, lumaStride, chromaStride;
        int lumaColumns, lumaRows, chromaColumns, chromaRows;  // expected to change
    };
    const Case cases[] = {
        {"odd width and height", 5, 5, 5, 3, 5, 5, 2, 2},
        {"padded rows", 6, 4, 14, 7, 6, 4, 3, 2},
        {"height 1", 4, 1, 4, 2, 4, 1, 0, 0},
        {"width 0", 0, 4, 4, 2, 0, 0, 0, 0},
        {"height 0", 4, 0, 4, 2, 0, 0, 0, 0},
        {"line sizes below the width", 8, 4, 3, 1, 3, 4, 1, 2},
        {"zero luma line size", 4, 4, 0, 2, 0, 0, 2, 2},
        {"zero chroma line size", 4, 4, 4, 0, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Samples 16 and 128 are fixed points; keep every sample away from them.
        Planes planes(c.lumaStride, c.height, c.chromaStride, c.height / 2);
        for (auto* plane : {&planes.luma, &planes.u, &planes.v})
            for (uint8_t& sample : *plane)
                sample = static_cast<uint8_t>(40 + sample % 60);
        AVPicture view = planes.View();
        const Planes before = planes;
        ASSERT_EQ(Adjust(view, c.width, c.height, kChangesEverySample), 0);

        auto check = [](const std::vector<uint8_t>& after, const std::vector<uint8_t>& original,
                        int stride, int columns, int rows, const char* plane) {
            for (size_t i = 0; i < after.size(); ++i) {
                const int row = stride > 0 ? static_cast<int>(i) / stride : -1;
                const int column = stride > 0 ? static_cast<int>(i) % stride : -1;
                const bool visited = row >= 0 && row < rows && column < columns;
                EXPECT_EQ(after[i] != original[i], visited) << plane << " byte " << i;
            }
        };
        check(planes.luma, before.luma, c.lumaStride, c.lumaColumns, c.lumaRows, "Y");
        check(planes.u, before.u, c.chromaStride, c.chromaColumns, c.chromaRows, "U");
        check(planes.v, before.v, c.chromaStride, c.chromaColumns, c.chromaRows, "V");
    }
}

TEST(AdjustTone, WalksEachChromaPlaneWithItsOwnLineSize)
{
    // U's rows have room to spare, V's are exactly its samples: walking V with
    // U's line size would miss its second row and leave its plane.
    constexpr int kWidth = 6;
    constexpr int kHeight = 4;
    constexpr int kUStride = 16;
    constexpr int kVStride = 3;
    std::vector<uint8_t> luma(kWidth * kHeight, 60);
    std::vector<uint8_t> u(kUStride * 2, 60);
    std::vector<uint8_t> v(kVStride * 2, 60);
    AVPicture view = {{luma.data(), u.data(), v.data(), nullptr}, {kWidth, kUStride, kVStride, 0}};
    ASSERT_EQ(Adjust(view, kWidth, kHeight, {0, 60, 0}), 0);  // no sample is a fixed point
    for (size_t i = 0; i < u.size(); ++i)
        EXPECT_EQ(u[i] != 60, static_cast<int>(i) % kUStride < kWidth / 2) << "U byte " << i;
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NE(v[i], 60) << "V byte " << i;
}

TEST(AdjustTone, NegativeLineSizeSkipsItsPass)
{
    // A bottom-up picture: each line size points at its plane's last row.
    Planes planes(4, 4, 2, 2);
    const Planes before = planes;
    AVPicture view = planes.View();
    view.linesize[0] = -4;
    view.data[0] += 12;
    EXPECT_EQ(Adjust(view, 4, 4, {10, 40, 40}), 0);
    EXPECT_EQ(planes.luma, before.luma);
    EXPECT_NE(planes.u, before.u);

    planes = before;
    view = planes.View();
    view.linesize[1] = view.linesize[2] = -2;
    view.data[1] += 2;
    view.data[2] += 2;
    EXPECT_EQ(Adjust(view, 4, 4, {10, 40, 40}), 0);
    EXPECT_NE(planes.luma, before.luma);
    EXPECT_EQ(planes.u, before.u);
    EXPECT_EQ(planes.v, before.v);
}

TEST(AdjustTone, RefusesIncompleteInput)
{
    const Tone tone = {10, 40, 40};
    CVideoEffect effect;
    Planes planes(4, 4, 2, 2);
    const Planes before = planes;
    EffectWorkspace workspace = ToneWorkspace(4, 4, tone);
    AVPicture complete = planes.View();

    EXPECT_EQ(effect.AdjustTone(nullptr, &complete), -1);
    EXPECT_EQ(effect.AdjustTone(&workspace, nullptr), -1);
    for (int plane = 0; plane < 3; ++plane) {
        AVPicture view = complete;
        view.data[plane] = nullptr;
        EXPECT_EQ(effect.AdjustTone(&workspace, &view), -1) << "plane " << plane;
    }
    EXPECT_EQ(Adjust(planes, -1, 4, tone), -1);
    EXPECT_EQ(Adjust(planes, 4, -1, tone), -1);
    EXPECT_EQ(Adjust(planes, INT_MIN, INT_MIN, tone), -1);
    EXPECT_EQ(planes, before);
}

// The forms of each dispatch level against the reference, byte for byte,
// over random frame shapes, line sizes and tone values, in range and far
// outside it.
class AdjustToneForms : public AtEveryCpuLevel {
protected:
    std::string Untested(CpuLevel) const override { return "its tone forms are"; }
};

TEST_P(AdjustToneForms, GiveTheDirectBytes)
{
    std::mt19937 generator(22);
    auto toneValue = [&generator]() -> int32_t {
        switch (generator() % 4) {
        case 0:
            return 0;
        case 1:
            return static_cast<int32_t>(generator() % 801) - 400;
        default:
            return static_cast<int32_t>(generator());
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const int width = static_cast<int>(generator() % 40);
        const int height = static_cast<int>(generator() % 12);
        const int lumaStride = width + static_cast<int>(generator() % 5) - 1;
        const int chromaStride = width / 2 + static_cast<int>(generator() % 4) - 1;
        const Tone tone = {toneValue(), toneValue(), toneValue()};
        SCOPED_TRACE(testing::Message()
                     << width << "x" << height << ", line sizes " << lumaStride << " and "
                     << chromaStride << ", tone " << tone.brightness << ", " << tone.contrast
                     << ", " << tone.saturation);
        const Planes original(lumaStride, height, chromaStride, height / 2, generator());
        Planes direct = original;
        EffectWorkspace workspace = ToneWorkspace(width, height, tone);
        AVPicture view = direct.View();
        const int directResult = AdjustTone_C(&workspace, &view);
        const ScopedCpuLevel cap(GetParam());
        Planes fast = original;
        ASSERT_EQ(Adjust(fast, width, height, tone), directResult);
        ASSERT_EQ(fast, direct);
    }
}

// The vector and word-at-a-time row loops of each dispatch level against the
// reference at every width from 1 to 100 and a few large ones, so that each
// row tail length occurs. The planes end at their last sample, so that the
// sanitizer build catches any access past a row.
TEST_P(AdjustToneForms, GiveTheDirectBytesAtEveryWidth)
{
    std::mt19937 generator(5);
    auto spread = [&generator](int range) {
        return static_cast<int>(generator() % (2 * range + 1)) - range;
    };
    std::vector<int> widths;
    for (int width = 1; width <= 100; ++width)
        widths.push_back(width);
    for (int width : {1279, 1920, 1923, 4096})
        widths.push_back(width);
    for (int width : widths) {
        for (int round = 0; round < 3; ++round) {
            const int height = 2 + static_cast<int>(generator() % 3);
            // Line sizes a little below, at or above the width.
            const int lumaStride = std::max(1, width + spread(2));
            const int chromaStride = std::max(1, width / 2 + spread(2));
            const Tone tone = round == 2 ? Tone{static_cast<int32_t>(generator()),
                                                static_cast<int32_t>(generator()),
                                                static_cast<int32_t>(generator())}
                                         : Tone{spread(300), spread(300), spread(300)};
            SCOPED_TRACE(testing::Message()
                         << width << "x" << height << ", line sizes " << lumaStride << " and "
                         << chromaStride << ", tone " << tone.brightness << ", "
                         << tone.contrast << ", " << tone.saturation);
            std::vector<uint8_t> luma(static_cast<size_t>(lumaStride) * height);
            std::vector<uint8_t> u(static_cast<size_t>(chromaStride) * (height / 2));
            std::vector<uint8_t> v(u.size());
            for (auto* plane : {&luma, &u, &v})
                for (uint8_t& sample : *plane)
                    sample = static_cast<uint8_t>(generator());
            std::vector<uint8_t> directLuma = luma, directU = u, directV = v;
            EffectWorkspace workspace = ToneWorkspace(width, height, tone);
            AVPicture direct = {{directLuma.data(), directU.data(), directV.data(), nullptr},
                                {lumaStride, chromaStride, chromaStride, 0}};
            ASSERT_EQ(AdjustTone_C(&workspace, &direct), 0);

            const ScopedCpuLevel cap(GetParam());
            std::vector<uint8_t> fastLuma = luma, fastU = u, fastV = v;
            ASSERT_EQ(Adjust({{fastLuma.data(), fastU.data(), fastV.data(), nullptr},
                              {lumaStride, chromaStride, chromaStride, 0}},
                             width, height, tone),
                      0);
            ASSERT_EQ(fastLuma, directLuma);
            ASSERT_EQ(fastU, directU);
            ASSERT_EQ(fastV, directV);
        }
    }
}

// Every sample value through every form, for every pair of brightness and
// contrast option values from -128 to 128 and from -120 to 50 (Cp from -140 to
// the cap of 200), with saturation cycling through a range so that the chroma
// tables differ from pair to pair.
TEST_P(AdjustToneForms, GiveTheDirectBytesForEverySampleAndTonePair)
{
    // 288 luma columns: every sample in the vector part and a tail; U and V
    // rows of 144 share the 256 samples between them.
    constexpr int kWidth = 288;
    constexpr int kHeight = 2;
    Planes original(kWidth, kHeight, kWidth / 2, kHeight / 2);
    for (int x = 0; x < kWidth; ++x) {
        original.luma[x] = static_cast<uint8_t>(x);
        original.luma[kWidth + x] = static_cast<uint8_t>(255 - x);
    }
    for (int x = 0; x < kWidth / 2; ++x) {
        original.u[x] = static_cast<uint8_t>(x);
        original.v[x] = static_cast<uint8_t>(255 - x);
    }
    const ScopedCpuLevel cap(GetParam());
    int mismatches = 0;
    for (int brightness = -256; brightness <= 256; brightness += 2) {
        for (int contrast = -240; contrast <= 100; contrast += 2) {
            const int saturation = 2 * ((brightness + 3 * contrast) % 150);
            const Tone tone = {brightness, contrast, saturation};
            Planes direct = original;
            EffectWorkspace workspace = ToneWorkspace(kWidth, kHeight, tone);
            AVPicture view = direct.View();
            AdjustTone_C(&workspace, &view);
            Planes fast = original;
            Adjust(fast, kWidth, kHeight, tone);
            if (!(fast == direct) && ++mismatches <= 5)
                ADD_FAILURE() << "tone " << brightness << ", " << contrast << ", "
                              << saturation;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The reference slot of the tone's tables is the per-sample reference itself.
TEST(AdjustTone, ReferenceFormsGiveTheDirectBytes)
{
    std::mt19937 generator(9);
    for (int round = 0; round < 50; ++round) {
        const Tone tone = {static_cast<int32_t>(generator() % 601) - 300,
                           static_cast<int32_t>(generator() % 601) - 300,
                           static_cast<int32_t>(generator() % 601) - 300};
        const Planes original(37, 6, 19, 3, generator());
        Planes direct = original;
        EffectWorkspace workspace = ToneWorkspace(37, 6, tone);
        AVPicture view = direct.View();
        AdjustTone_C(&workspace, &view);
        const ScopedReferenceForms reference;
        Planes fast = original;
        Adjust(fast, 37, 6, tone);
        ASSERT_EQ(fast, direct) << "tone " << tone.brightness << ", " << tone.contrast << ", "
                                << tone.saturation;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, AdjustToneForms, testing::ValuesIn(EveryCpuLevel()),
                         CpuLevelTestName);

// Configure doubles the option values before they reach the planes. In a
// child process: the options are module-wide and persist.
TEST(AdjustToneThroughProcess, UsesTheDoubledOptionValues)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        const char* argv[] = {"framefx",     "-width",    "2", "-height",     "2",
                              "-brightness", "10",        "-contrast", "0", "-saturation",
                              "10",          "-effectcount", "0"};
        void* context = nullptr;
        Configure(&context, static_cast<int>(std::size(argv)), const_cast<char**>(argv));
        uint8_t luma[4] = {0, 16, 100, 250};
        uint8_t u = 200, v = 50;
        AVPicture frame = {{luma, &u, &v, nullptr}, {2, 1, 1, 0}};
        Process(context, &frame, AV_PIX_FMT_YUV420P, 2, 2);
        Release(context);
        const bool ok = luma[0] == 20 && luma[1] == 36 && luma[2] == 120 && luma[3] == 255 &&
                        u == 214 && v == 35;
        if (!ok)
            fprintf(stderr, "Y %d %d %d %d, U %d, V %d\n", luma[0], luma[1], luma[2], luma[3], u,
                    v);
        return ok;
    };
    EXPECT_EXIT(exit(run() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
