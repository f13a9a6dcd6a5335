// SPDX-License-Identifier: LGPL-2.1-or-later
// The typed API against Configure and Process with the same settings, its
// instances side by side, and its refusals.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_support.h"
#include "framefx.h"
#include "hook/argument_vector.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

struct Tone {
    int brightness, contrast, saturation;
};

struct Rect {
    int left, top, width, height;
};

FramefxSettings SettingsOf(int width, int height, const char* effects, Tone tone, Rect rect)
{
    FramefxSettings settings;
    FramefxDefaultSettings(&settings, width, height);
    FramefxError error = {};
    EXPECT_EQ(FramefxParseEffectList(effects, &settings, &error), FRAMEFX_OK) << error.message;
    settings.brightness = tone.brightness;
    settings.contrast = tone.contrast;
    settings.saturation = tone.saturation;
    settings.rectLeft = rect.left;
    settings.rectTop = rect.top;
    settings.rectWidth = rect.width;
    settings.rectHeight = rect.height;
    return settings;
}

// The frame through Configure and Process with the same settings: every
// option named, so that nothing is left from an earlier Configure, and the
// rectangle's 0 sides written out, since Configure's 0 is the frame's side.
void ConfigureAndProcess(const FramefxSettings& settings, TestFrame& frame)
{
    std::string list;
    for (int i = 0; i < settings.effectCount; ++i)
        list += (i ? "," : "") + std::to_string(settings.effects[i]);
    const int rectWidth = settings.rectWidth ? settings.rectWidth : settings.width - settings.rectLeft;
    const int rectHeight =
        settings.rectHeight ? settings.rectHeight : settings.height - settings.rectTop;
    ArgumentVector arguments({"framefx", "-width", std::to_string(settings.width), "-height",
                              std::to_string(settings.height), "-type", "0", "-effectarray",
                              list.empty() ? "0" : list, "-effectcount",
                              std::to_string(settings.effectCount), "-brightness",
                              std::to_string(settings.brightness), "-contrast",
                              std::to_string(settings.contrast), "-saturation",
                              std::to_string(settings.saturation), "-eleft",
                              std::to_string(settings.rectLeft), "-etop",
                              std::to_string(settings.rectTop), "-ewidth",
                              std::to_string(rectWidth), "-eheight", std::to_string(rectHeight)});
    void* context = nullptr;
    testing::internal::CaptureStderr();
    Configure(&context, arguments.argc(), arguments.argv());
    testing::internal::GetCapturedStderr();
    ASSERT_NE(context, nullptr);
    Process(context, frame.picture(), frame.format(), frame.width(), frame.height());
    Release(context);
}

// A typed instance for the whole test; a failed call fails the test.
class TypedInstance {
public:
    explicit TypedInstance(const FramefxSettings& settings)
    {
        FramefxError error = {};
        EXPECT_EQ(FramefxCreate(&settings, nullptr, nullptr, &instance_, &error), FRAMEFX_OK)
            << error.message;
    }
    ~TypedInstance() { FramefxDestroy(instance_); }
    TypedInstance(const TypedInstance&) = delete;
    TypedInstance& operator=(const TypedInstance&) = delete;

    FramefxInstance* get() { return instance_; }
    int Process(TestFrame& frame, FramefxError* error = nullptr)
    {
        return FramefxProcess(instance_, frame.picture(), frame.format(), frame.width(),
                              frame.height(), error);
    }

private:
    FramefxInstance* instance_ = nullptr;
};

// Where a format keeps its alpha, read from libavutil's description.
struct AlphaSamples {
    int plane, offset, step, bytes;
};

bool AlphaOf(AVPixelFormat format, AlphaSamples* alpha)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
        return false;
    const AVComponentDescriptor& component = descriptor->comp[descriptor->nb_components - 1];
    *alpha = {component.plane, component.offset, component.step, (component.depth + 7) / 8};
    return true;
}

// Copies every alpha sample of `from` into `to`; false for formats without alpha.
bool CopyAlpha(TestFrame& from, TestFrame& to)
{
    AlphaSamples alpha;
    if (!AlphaOf(from.format(), &alpha))
        return false;
    for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < from.width(); ++x) {
            const ptrdiff_t at =
                static_cast<ptrdiff_t>(y) * from.picture()->linesize[alpha.plane] +
                alpha.offset + static_cast<ptrdiff_t>(x) * alpha.step;
            std::memcpy(to.picture()->data[alpha.plane] + at,
                        from.picture()->data[alpha.plane] + at, alpha.bytes);
        }
    return true;
}

TEST(TypedApi, GivesTheBytesOfConfigureAndProcessWithTheAlphaKept)
{
    struct Case {
        AVPixelFormat format;
        int width, height;
        const char* effects;
        Tone tone;
        Rect rect;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 64, 48, "negative", {}, {}},
        {AV_PIX_FMT_YUV420P, 33, 17, "mosaic,edgesketch", {10, -20, 30}, {3, 2, 20, 0}},
        {AV_PIX_FMT_YUV420P, 40, 30, "", {255, -255, 100}, {}},
        {AV_PIX_FMT_YUV420P, 1, 1, "grayscale,reliefupperleft", {-3, 0, 0}, {}},
        {AV_PIX_FMT_YUV420P, 48, 20, "diffuse,snow,scatter", {}, {8, 4, 16, 0}},
        {AV_PIX_FMT_YUV420P, 35, 21, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", {5, 5, 5}, {}},
        {AV_PIX_FMT_NV12, 50, 26, "oldphoto,mirrorleftright", {}, {0, 5, 0, 10}},
        {AV_PIX_FMT_NV12, 15, 7, "", {0, 40, 0}, {}},
        {AV_PIX_FMT_RGB24, 31, 9, "grayedges,flipupdown", {-40, 0, 0}, {7, 0, 0, 0}},
        {AV_PIX_FMT_RGB24, 64, 32, "verticalfade", {0, 0, -60}, {}},
        {AV_PIX_FMT_BGRA, 40, 30, "negative,verticallines", {20, 0, 0}, {10, 5, 20, 10}},
        {AV_PIX_FMT_RGBA, 17, 3, "reliefupperleft,horizontallines", {}, {}},
        {AV_PIX_FMT_RGBA, 1, 1, "blackwhite", {}, {}},
        {AV_PIX_FMT_RGBA, 36, 20, "", {0, 0, 50}, {}},
        {AV_PIX_FMT_YUVA420P, 34, 20, "negative,reliefLowerRight", {}, {0, 0, 17, 0}},
        {AV_PIX_FMT_YUVJ420P, 32, 16, "negative", {30, 0, 0}, {}},
        {AV_PIX_FMT_YUV422P, 30, 20, "mirrorleftright", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << " " << c.width << "x"
                                        << c.height << " '" << c.effects << "' tone "
                                        << c.tone.brightness << "," << c.tone.contrast << ","
                                        << c.tone.saturation << " rect " << c.rect.left << ","
                                        << c.rect.top << "," << c.rect.width << ","
                                        << c.rect.height);
        const FramefxSettings settings = SettingsOf(c.width, c.height, c.effects, c.tone, c.rect);
        TestFrame input(c.format, c.width, c.height, 5);
        input.FillRandom(c.width * 131 + c.height);

        TestFrame configured = input;
        // The random effects draw from the C library's generator: each run
        // starts it from the same seed.
        srand(7);
        ConfigureAndProcess(settings, configured);

        TypedInstance instance(settings);
        TestFrame typed = input;
        srand(7);
        ASSERT_EQ(instance.Process(typed), FRAMEFX_OK);

        TestFrame expected = configured;
        if (CopyAlpha(input, expected)) {
            EXPECT_NE(configured.Bytes(), expected.Bytes()) << "the case keeps no alpha";
        }
        EXPECT_EQ(typed.Bytes(), expected.Bytes());
        // A second frame through the same instance, on what it made for the first.
        TestFrame again = input;
        srand(7);
        ASSERT_EQ(instance.Process(again), FRAMEFX_OK);
        EXPECT_EQ(again.Bytes(), expected.Bytes());
    }
}

TEST(TypedApi, SettingsThatChangeNothingLeaveEveryFormatUntouched)
{
    for (const AVPixelFormat format :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        FramefxSettings settings;
        FramefxDefaultSettings(&settings, 21, 11);
        settings.rectLeft = 3;
        EXPECT_FALSE(FramefxSettingsChangeFrames(&settings));
        TypedInstance instance(settings);
        TestFrame frame(format, 21, 11);
        frame.FillRandom(3);
        const std::vector<uint8_t> before = frame.Bytes();
        EXPECT_EQ(instance.Process(frame), FRAMEFX_OK);
        EXPECT_EQ(frame.Bytes(), before);
    }
}

// Non-random effects, so that each instance's bytes are its own alone.
TEST(TypedApi, InstancesGiveTheirOwnBytesInterleavedAndOnThreads)
{
    struct Setup {
        FramefxSettings settings;
        AVPixelFormat format;
    };
    const Setup setups[2] = {
        {SettingsOf(40, 30, "negative,mosaic", {30, 0, 0}, {0, 0, 20, 0}), AV_PIX_FMT_RGBA},
        {SettingsOf(33, 18, "mirrorleftright,edgesketch", {0, -40, 20}, {5, 3, 0, 0}),
         AV_PIX_FMT_YUV420P},
    };
    constexpr int kFrames = 6;
    const auto inputOf = [&](int which, int frame) {
        TestFrame input(setups[which].format, setups[which].settings.width,
                        setups[which].settings.height);
        input.FillRandom(100 * which + frame);
        return input;
    };
    const auto run = [&](int which, TypedInstance& instance, int frame) {
        TestFrame output = inputOf(which, frame);
        EXPECT_EQ(instance.Process(output), FRAMEFX_OK);
        return output.Bytes();
    };

    std::vector<std::vector<uint8_t>> alone[2];
    for (int which = 0; which < 2; ++which) {
        TypedInstance instance(setups[which].settings);
        for (int frame = 0; frame < kFrames; ++frame)
            alone[which].push_back(run(which, instance, frame));
    }
    ASSERT_NE(alone[0][0], inputOf(0, 0).Bytes());

    TypedInstance first(setups[0].settings);
    TypedInstance second(setups[1].settings);
    for (int frame = 0; frame < kFrames; ++frame) {
        EXPECT_EQ(run(1, second, frame), alone[1][frame]) << frame;
        EXPECT_EQ(run(0, first, frame), alone[0][frame]) << frame;
    }

    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<uint8_t>> threaded[2];
        std::thread threads[2];
        for (int which = 0; which < 2; ++which)
            threads[which] = std::thread([&, which] {
                TypedInstance instance(setups[which].settings);
                for (int frame = 0; frame < kFrames; ++frame)
                    threaded[which].push_back(run(which, instance, frame));
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(threaded[0], alone[0]) << "round " << round;
        EXPECT_EQ(threaded[1], alone[1]) << "round " << round;
    }
}

TEST(TypedApi, ChangedSettingsGiveTheBytesOfANewInstance)
{
    const FramefxSettings settings[] = {
        SettingsOf(40, 30, "negative", {}, {}),
        SettingsOf(40, 30, "mirrorleftright,grayscale", {10, 0, 0}, {4, 4, 0, 20}),
        SettingsOf(23, 9, "edgesketch", {0, 20, 0}, {}),
        SettingsOf(23, 9, "", {}, {}),
        SettingsOf(64, 32, "mosaic", {}, {}),
    };
    TypedInstance changing(settings[0]);
    for (const FramefxSettings& next : settings) {
        SCOPED_TRACE(testing::Message() << next.width << "x" << next.height);
        FramefxError error = {};
        ASSERT_EQ(FramefxChangeSettings(changing.get(), &next, &error), FRAMEFX_OK)
            << error.message;
        FramefxSettings kept;
        FramefxGetSettings(changing.get(), &kept);
        EXPECT_EQ(std::memcmp(&kept, &next, sizeof kept), 0);
        for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA}) {
            TestFrame input(format, next.width, next.height);
            input.FillRandom(next.width);
            TestFrame changed = input;
            TestFrame fresh = input;
            ASSERT_EQ(changing.Process(changed), FRAMEFX_OK);
            TypedInstance made(next);
            ASSERT_EQ(made.Process(fresh), FRAMEFX_OK);
            EXPECT_EQ(changed.Bytes(), fresh.Bytes());
        }
    }
}

}  // namespace
