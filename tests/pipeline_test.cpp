// SPDX-License-Identifier: LGPL-2.1-or-later
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_effect.h"
#include "frame_support.h"
#include "framefx.h"
#include "hook/hook_context.h"
#include "hook/argument_vector.h"
#include "tests/guarded_memory.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Tone {
    int brightness, contrast, saturation;
};

// An instance configured in this process. Every option is named, so that no
// value is left over from an earlier Configure.
class Instance {
public:
    Instance(int width, int height, const std::string& effects, int count, Tone tone = {})
    {
        std::vector<std::string> options = {
            "fx.so",       "-width",        std::to_string(width),
            "-height",     std::to_string(height),
            "-type",       "0",
            "-effectarray", effects,
            "-effectcount", std::to_string(count),
            "-brightness", std::to_string(tone.brightness),
            "-contrast",   std::to_string(tone.contrast),
            "-saturation", std::to_string(tone.saturation),
            "-eleft",      "0",
            "-etop",       "0",
            "-ewidth",     "0",
            "-eheight",    "0"};
        ArgumentVector arguments(std::move(options));
        testing::internal::CaptureStderr();
        Configure(&context_, arguments.argc(), arguments.argv());
        testing::internal::GetCapturedStderr();
    }
    ~Instance() { Release(context_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Process(TestFrame& frame)
    {
        ::Process(context_, frame.picture(), frame.format(), frame.width(), frame.height());
    }
    HookContext* context() { return static_cast<HookContext*>(context_); }
    EffectWorkspace* workspace() { return context()->workspace; }

private:
    void* context_ = nullptr;
};

// Collects what the plug-in logs itself (with no context object).
class LogCapture {
public:
    LogCapture()
    {
        messages().clear();
        av_log_set_callback(Collect);
    }
    ~LogCapture() { av_log_set_callback(av_log_default_callback); }
    static std::vector<std::pair<int, std::string>>& messages()
    {
        static std::vector<std::pair<int, std::string>> collected;
        return collected;
    }

private:
    static void Collect(void* object, int level, const char* format, va_list arguments)
    {
        if (object || level > AV_LOG_WARNING)
            return;
        char text[512];
        vsnprintf(text, sizeof text, format, arguments);
        messages().emplace_back(level, text);
    }
};

// Process's steps done by hand on a copy of the frame: to YUV 4:2:0 unless it
// is that already; when `engine`, the tone adjustment and, when `effects` is
// not null, to BGR24 (into rows with room, then packed), the listed routines,
// and back; then back to the frame's format.
struct Reference {
    std::vector<uint8_t> frameBytes;
    std::vector<uint8_t> bgr;
};

Reference ProcessByHand(const TestFrame& original, bool engine, Tone tone = {},
                        const std::vector<int>* effects = nullptr)
{
    const int width = original.width();
    const int height = original.height();
    TestFrame frame(original);
    const bool direct = frame.format() == AV_PIX_FMT_YUV420P;
    // Aligned rows: libswscale cannot write some formats (NV12) otherwise.
    TestFrame scratch(AV_PIX_FMT_YUV420P, width, height, 64, 64);
    TestFrame& yuv = direct ? frame : scratch;
    if (!direct)
        ConvertStaged(frame, scratch);

    Reference reference;
    CVideoEffect effect;
    EffectWorkspace* workspace = engine ? effect.CreateWorkspace(width, height) : nullptr;
    if (workspace) {
        workspace->brightness = tone.brightness * 2;
        workspace->contrast = tone.contrast * 2;
        workspace->saturation = tone.saturation * 2;
        effect.AdjustTone(workspace, yuv.picture());
        if (effects) {
            TestFrame roomy(AV_PIX_FMT_YUV420P, width, height, 3 * 64, 64);
            roomy.SetSamples(yuv.Samples());
            roomy.ExtendRowEdges();
            reference.bgr = ReferenceBgr(*roomy.picture(), width, height);
            std::memcpy(workspace->bgr.data[0], reference.bgr.data(), reference.bgr.size());
            for (int number : *effects)
                if (number >= 1 && number <= kMaxEffects)
                    (effect.*EffectTable[number])(workspace, &workspace->yuv, 0);
            // From the packed working picture, as the plug-in converts it.
            TestFrame packed(AV_PIX_FMT_BGR24, width, height);
            std::memcpy(packed.picture()->data[0], workspace->bgr.data[0], reference.bgr.size());
            Convert(AV_PIX_FMT_BGR24, *packed.picture(), AV_PIX_FMT_YUV420P, *roomy.picture(),
                    width, height);
            yuv.SetSamples(roomy.Samples());
        }
        effect.ReleaseWorkspace(workspace);
    }
    if (!direct)
        ConvertStaged(scratch, frame);
    reference.frameBytes = frame.Bytes();
    return reference;
}

std::string Describe(AVPixelFormat format, int width, int height)
{
    return std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(width) + "x" +
           std::to_string(height);
}

TEST(Process, LeavesYuv420FramesAloneWhenNothingIsConfigured)
{
    Instance instance(0, 0, "", 0);
    EXPECT_EQ(instance.workspace(), nullptr);
    for (const auto& size : {std::pair<int, int>{1, 1}, {17, 9}, {64, 48}}) {
        for (int padding : {0, 3, 64}) {
            TestFrame frame(AV_PIX_FMT_YUV420P, size.first, size.second, padding);
            frame.FillRandom(padding);
            const std::vector<uint8_t> before = frame.Bytes();
            instance.Process(frame);
            EXPECT_EQ(frame.Bytes(), before) << Describe(frame.format(), size.first, size.second);
        }
    }
}

const AVPixelFormat kHostFormats[] = {
    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24, AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P,
    AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,  AV_PIX_FMT_NV21,    AV_PIX_FMT_YUYV422,
    AV_PIX_FMT_GRAY8,
};

TEST(Process, ConvertsOtherFormatsToYuv420AndBack)
{
    Instance instance(0, 0, "", 0);
    for (AVPixelFormat format : kHostFormats) {
        for (const auto& size :
             {std::pair<int, int>{1, 1}, {2, 2}, {5, 3}, {6, 4}, {17, 9}, {33, 18}, {64, 48}}) {
            SCOPED_TRACE(Describe(format, size.first, size.second));
            TestFrame frame(format, size.first, size.second, 7);
            frame.FillRandom(size.first);
            const Reference reference = ProcessByHand(frame, false);
            instance.Process(frame);
            EXPECT_EQ(frame.Bytes(), reference.frameBytes);
        }
    }
}

// The whole pipeline with the engine running and effect numbers that select
// nothing: the frame and the BGR24 working picture against the steps by hand.
void ExpectEngineMatchesSteps(AVPixelFormat format, int width, int height, int padding)
{
    SCOPED_TRACE(Describe(format, width, height));
    const Tone tone = {3, 5, -4};
    Instance instance(width, height, "0," + std::to_string(FRAMEFX_EFFECT_COUNT + 1) + ",-3", 3,
                      tone);
    ASSERT_NE(instance.workspace(), nullptr);
    TestFrame frame(format, width, height, padding);
    frame.FillRandom(width * 1000 + height);
    const std::vector<int> none;
    const Reference reference = ProcessByHand(frame, true, tone, &none);
    instance.Process(frame);
    const EffectWorkspace& workspace = *instance.workspace();
    EXPECT_EQ(std::vector<uint8_t>(workspace.bgr.data[0],
                                   workspace.bgr.data[0] + reference.bgr.size()),
              reference.bgr);
    EXPECT_EQ(frame.Bytes(), reference.frameBytes);
}

// libswscale leaves pixels of packed BGR24 rows unwritten at some widths and
// even heights; every pixel of the working picture must still be converted.
TEST(Process, ConvertsEveryPixelToBgrAtEveryWidth)
{
    for (int width = 1; width <= 40; ++width)
        for (int height : {1, 2, 7, 8})
            ExpectEngineMatchesSteps(AV_PIX_FMT_YUV420P, width, height, width % 3);
    for (int height : {480, 481})
        ExpectEngineMatchesSteps(AV_PIX_FMT_YUV420P, 854, height, 10);
}

TEST(Process, RunsTheEngineOnFramesOfOtherFormats)
{
    for (AVPixelFormat format : kHostFormats)
        for (const auto& size : {std::pair<int, int>{1, 1}, {6, 4}, {17, 9}, {21, 10}, {64, 36}})
            ExpectEngineMatchesSteps(format, size.first, size.second, 5);
}

TEST(Process, RunsTheListedEffectsInOrder)
{
    const int width = 23;
    const int height = 10;
    TestFrame frame(AV_PIX_FMT_RGB24, width, height, 0);
    frame.FillRandom(7);
    // Count 4 of the list: 13, 0, 5 and 99 run (0 and 99 select nothing).
    Instance instance(width, height, "13,0,5,99,1,5", 4);
    const std::vector<int> ran = {13, 5};
    const Reference reference = ProcessByHand(frame, true, {}, &ran);
    instance.Process(frame);
    EXPECT_EQ(frame.Bytes(), reference.frameBytes);

    // A number given twice runs twice: two negatives restore the picture.
    TestFrame twice(AV_PIX_FMT_YUV420P, width, height, 0);
    twice.FillRandom(8);
    TestFrame once(twice);
    Instance negativeTwice(width, height, "5,5", 2);
    Instance nothing(width, height, "0", 1);
    negativeTwice.Process(twice);
    nothing.Process(once);
    EXPECT_EQ(twice.Bytes(), once.Bytes());
}

// The conversion back from BGR24 reads a few bytes past the working picture,
// and what it finds there can change the result: it must always find zeros,
// whatever lay around the frame or was left from an earlier frame.
TEST(Process, OutputDoesNotDependOnGarbageAroundTheFrame)
{
    for (int width = 1; width <= 24; ++width) {
        for (int height : {1, 2, 5, 6, 11}) {
            SCOPED_TRACE(Describe(AV_PIX_FMT_YUV420P, width, height));
            Instance instance(width, height, "0", 1);
            ASSERT_NE(instance.workspace(), nullptr);
            TestFrame first(AV_PIX_FMT_YUV420P, width, height, 5);
            first.FillRandom(1);
            TestFrame second(first);
            second.FillPaddingRandom(2);
            ASSERT_EQ(first.Samples(), second.Samples());

            uint8_t* const end = instance.workspace()->bgr.data[0] +
                                 static_cast<size_t>(width) * height * 3;
            const std::vector<uint8_t> zeros(kPictureSlack, 0);
            instance.Process(first);
            EXPECT_EQ(std::vector<uint8_t>(end, end + kPictureSlack), zeros);
            std::memset(end, 0xFF, kPictureSlack);
            instance.Process(second);
            EXPECT_EQ(std::vector<uint8_t>(end, end + kPictureSlack), zeros);
            EXPECT_EQ(first.Samples(), second.Samples());
        }
    }
}

TEST(Process, SkipsTheEngineForFramesOfAnotherSizeAndWarnsOnce)
{
    LogCapture log;
    Instance instance(16, 8, "5", 1, {20, 10, 10});
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (const auto& size : {std::pair<int, int>{20, 8}, {16, 6}}) {
            TestFrame frame(AV_PIX_FMT_YUV420P, size.first, size.second, 3);
            frame.FillRandom(repeat);
            const std::vector<uint8_t> before = frame.Bytes();
            instance.Process(frame);
            EXPECT_EQ(frame.Bytes(), before);
        }
    }
    ASSERT_EQ(LogCapture::messages().size(), 1u);
    EXPECT_EQ(LogCapture::messages()[0].first, AV_LOG_WARNING);

    TestFrame matching(AV_PIX_FMT_YUV420P, 16, 8, 3);
    matching.FillRandom(3);
    const std::vector<uint8_t> before = matching.Bytes();
    instance.Process(matching);
    EXPECT_NE(matching.Bytes(), before);
}

TEST(Process, EffectsListedWithoutAFrameSizeDoNothing)
{
    for (const auto& size : {std::pair<int, int>{0, 0}, {-5, 8}, {8, 0}}) {
        Instance instance(size.first, size.second, "", 17, {5, 5, 5});
        EXPECT_EQ(instance.workspace(), nullptr);
        TestFrame frame(AV_PIX_FMT_YUV420P, 8, 8, 0);
        frame.FillRandom(4);
        const std::vector<uint8_t> before = frame.Bytes();
        instance.Process(frame);
        EXPECT_EQ(frame.Bytes(), before);

        TestFrame rgb(AV_PIX_FMT_RGB24, 8, 8, 0);
        rgb.FillRandom(5);
        const Reference reference = ProcessByHand(rgb, false);
        instance.Process(rgb);
        EXPECT_EQ(rgb.Bytes(), reference.frameBytes);
    }
}

TEST(Process, NullContextOrPictureDoesNothing)
{
    TestFrame frame(AV_PIX_FMT_RGB24, 8, 8, 0);
    frame.FillRandom(6);
    const std::vector<uint8_t> before = frame.Bytes();
    Process(nullptr, frame.picture(), AV_PIX_FMT_RGB24, 8, 8);
    EXPECT_EQ(frame.Bytes(), before);
    Instance instance(8, 8, "5", 1);
    ::Process(instance.context(), nullptr, AV_PIX_FMT_RGB24, 8, 8);
    Release(nullptr);
}

TEST(Configure, WarnsOnceWhenTheInstanceCannotGetItsWorkspace)
{
    const struct {
        int width;
        int height;
        size_t warnings;
    } cases[] = {
        {0, 0, 0},  // no size: nothing to allocate
        {-4, 8, 0},
        {1 << 20, 1 << 20, 1},  // past what libavutil allocates for a picture
    };
    for (const auto& c : cases) {
        LogCapture log;
        Instance instance(c.width, c.height, "5", 1);
        EXPECT_EQ(instance.workspace(), nullptr);
        TestFrame frame(AV_PIX_FMT_YUV420P, 16, 8, 0);
        instance.Process(frame);
        ASSERT_EQ(LogCapture::messages().size(), c.warnings) << c.width << "x" << c.height;
        if (c.warnings > 0) {
            EXPECT_EQ(LogCapture::messages()[0].first, AV_LOG_WARNING);
        }
    }
}

TEST(Process, LogsAndLeavesTheFrameWhenTheHostFormatCannotBeConverted)
{
    const struct {
        int format;
        const char* message;
    } cases[] = {
        {AV_PIX_FMT_NB + 5, "Cannot initialize the toRGB conversion context\n"},
        // Codes that no AVPixelFormat can hold, whose conversion to the
        // enumeration would be undefined (the sanitizer build runs this).
        {AV_PIX_FMT_NB, "Cannot initialize the toRGB conversion context\n"},
        {AV_PIX_FMT_NONE, "Cannot initialize the toRGB conversion context\n"},
        {256, "Cannot initialize the toRGB conversion context\n"},
        {-300, "Cannot initialize the toRGB conversion context\n"},
        {INT_MAX, "Cannot initialize the toRGB conversion context\n"},
        {INT_MIN, "Cannot initialize the toRGB conversion context\n"},
        // An input format of libswscale that it cannot write.
        {AV_PIX_FMT_PAL8, "Cannot initialize the fromRGB conversion context\n"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Instance instance(8, 8, "5", 1);
        TestFrame frame(AV_PIX_FMT_PAL8, 8, 8, 0);
        frame.FillRandom(9);
        const std::vector<uint8_t> before = frame.Bytes();
        ::Process(instance.context(), frame.picture(), c.format, 8, 8);
        EXPECT_EQ(frame.Bytes(), before);
        ASSERT_EQ(LogCapture::messages().size(), 1u) << c.message;
        EXPECT_EQ(LogCapture::messages()[0], (std::pair<int, std::string>{AV_LOG_PANIC, c.message}));
    }
}

#ifndef _WIN32
// A picture laid out as the plug-in allocates its own (rows aligned to
// `alignment`, kPictureSlack bytes after them) and placed so that the slack
// ends where an inaccessible page begins: a conversion that reaches further
// faults.
class GuardedPicture {
public:
    GuardedPicture(AVPixelFormat format, int width, int height, int alignment)
        // Whole 64-byte steps, so that the start stays aligned as libavutil's
        // allocator aligns it.
        : block_(RoundedUp(static_cast<size_t>(av_image_get_buffer_size(format, width, height,
                                                                        alignment)) +
                               kPictureSlack,
                           64),
                 GuardSide::kAfter)
    {
        EXPECT_NE(block_.data(), nullptr);
        av_image_fill_arrays(picture_.data, picture_.linesize, block_.data(), format, width,
                             height, alignment);
    }
    AVPicture& picture() { return picture_; }

private:
    static size_t RoundedUp(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

    GuardedBlock block_;
    AVPicture picture_ = {};
};

// Every conversion into or out of a picture that the plug-in allocates stays
// within the picture and its slack (libswscale's vector code reaches past the
// last row; the sanitizer cannot see that, as libswscale is not instrumented).
TEST(Process, PictureSlackCoversTheScalersReach)
{
    const int kPaddedGroup = 16;
    for (int width = 1; width <= 40; ++width) {
        for (int height : {1, 2, 3, 8, 9}) {
            SCOPED_TRACE(Describe(AV_PIX_FMT_YUV420P, width, height));
            TestFrame frameYuv(AV_PIX_FMT_YUV420P, width, height, 64, 64);
            TestFrame frameBgr(AV_PIX_FMT_BGR24, width, height, 64, 64);
            frameYuv.FillRandom(1);
            frameBgr.FillRandom(2);
            {
                // The working picture: packed rows.
                GuardedPicture bgr(AV_PIX_FMT_BGR24, width, height, 1);
                Convert(AV_PIX_FMT_YUV420P, *frameYuv.picture(), AV_PIX_FMT_BGR24, bgr.picture(),
                        width, height);
                Convert(AV_PIX_FMT_BGR24, bgr.picture(), AV_PIX_FMT_YUV420P, *frameYuv.picture(),
                        width, height);
            }
            {
                const int paddedWidth = (width + kPaddedGroup - 1) / kPaddedGroup * kPaddedGroup;
                GuardedPicture padded(AV_PIX_FMT_BGR24, paddedWidth, height, 64);
                Convert(AV_PIX_FMT_YUV420P, *frameYuv.picture(), AV_PIX_FMT_BGR24,
                        padded.picture(), width, height);
            }
            for (AVPixelFormat format : kHostFormats) {
                SCOPED_TRACE(av_get_pix_fmt_name(format));
                TestFrame host(format, width, height, 64, 64);
                host.FillRandom(3);
                GuardedPicture scratch(AV_PIX_FMT_YUV420P, width, height, 64);
                Convert(format, *host.picture(), AV_PIX_FMT_YUV420P, scratch.picture(), width,
                        height);
                Convert(AV_PIX_FMT_YUV420P, scratch.picture(), AV_PIX_FMT_BGR24,
                        *frameBgr.picture(), width, height);
                Convert(AV_PIX_FMT_BGR24, *frameBgr.picture(), AV_PIX_FMT_YUV420P,
                        scratch.picture(), width, height);
                Convert(AV_PIX_FMT_YUV420P, scratch.picture(), format, *host.picture(), width,
                        height);
            }
        }
    }
}
#endif

}  // namespace
