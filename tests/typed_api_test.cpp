// SPDX-License-Identifier: LGPL-2.1-or-later
// The typed API against Configure and Process with the same settings, its
// instances side by side, and its refusals.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Runs the same filter settings on the same pixels by two routes and compares the resulting frame
// bytes. SettingsOf builds a settings record; ConfigureAndProcess turns it into command-line text
// for the module-wide calls, while TypedInstance hands it over as it is. Alpha is the one
// difference the comparison of the two routes allows, and CopyAlpha evens it out from the input.
// The random effects share the C library's generator, so a run that uses them must be seeded just
// before it. Later tests hold refusals to exact messages and unchanged records, and check how
// effect lists and option strings are read.
struct Tone {
    int brightness, contrast, saturation;
};

// A width or height of 0 stands for the rest of the frame from left or top, so an empty Rect
// covers the whole frame.
struct Rect {
    int left, top, width, height;
};

// The defaults go in first because parsing a list replaces the effects alone; the remaining fields
// are then overwritten without a range check, which is left to the calls that take the settings. A
// list that cannot be read fails the test but still returns a record, since gtest's ASSERT macros
// cannot be used in a function that returns a value.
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
    // Effects are written as numbers: {5, 13} becomes "5,13", with no comma before the entry at
    // index 0.
    std::string list;
    for (int i = 0; i < settings.effectCount; ++i)
        list += (i ? "," : "") + std::to_string(settings.effects[i]);
    // A frame 31 wide with left 7 and width 0 gives 31 - 7 = 24; a width other than 0 passes
    // through.
    const int rectWidth =
        settings.rectWidth ? settings.rectWidth : settings.width - settings.rectLeft;
    // A frame 17 high with top 2 and height 0 gives 17 - 2 = 15.
    const int rectHeight =
        settings.rectHeight ? settings.rectHeight : settings.height - settings.rectTop;
    // An empty list goes out as "0" so that -effectarray still has a value; the count of 0 sent
    // along with it is what asks for no effects.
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
    // What Configure prints to standard error is captured and dropped to keep it out of the test
    // log. gtest allows one such capture at a time, so it has to be ended before another begins.
    testing::internal::CaptureStderr();
    Configure(&context, arguments.argc(), arguments.argv());
    testing::internal::GetCapturedStderr();
    // This returns from the helper alone: the calling test goes on with an unprocessed frame,
    // though it is already marked as failed.
    ASSERT_NE(context, nullptr);
    Process(context, frame.picture(), frame.format(), frame.width(), frame.height());
    Release(context);
}

// A typed instance for the whole test; a failed call fails the test.
class TypedInstance {
public:
    // gtest's ASSERT macros cannot be used in a constructor, so a failed creation is recorded with
    // EXPECT and the object still comes into being.
    explicit TypedInstance(const FramefxSettings& settings)
    {
        FramefxError error = {};
        EXPECT_EQ(FramefxCreate(&settings, nullptr, nullptr, &instance_, &error), FRAMEFX_OK)
            << error.message;
    }
    // The object is the sole owner of its instance. Copying is deleted because a copy would hold
    // the same pointer and destroy the instance a second time.
    ~TypedInstance() { FramefxDestroy(instance_); }
    TypedInstance(const TypedInstance&) = delete;
    TypedInstance& operator=(const TypedInstance&) = delete;

    // Lends the pointer for calls that have no wrapper here; the caller must not destroy it.
    FramefxInstance* get() { return instance_; }
    // Works on the frame in place and returns the result code unchecked, so the caller has to
    // compare it with FRAMEFX_OK. The error record may be left out.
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
    // Offset, step and bytes are counted in bytes and plane indexes the picture's data pointers.
    // RGBA gives plane 0, offset 3, step 4, 1 byte; YUVA420P gives plane 3, offset 0, step 1, 1
    // byte.
    int plane, offset, step, bytes;
};

// Returns false and leaves *alpha unwritten for a format without alpha, so the result must be
// checked before the record is read.
bool AlphaOf(AVPixelFormat format, AlphaSamples* alpha)
{
    // The format has to be a real one, because libavutil returns a null description for anything
    // else and the next line reads through it.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
        return false;
    // libavutil lists alpha as the last component: RGBA has four, so this takes comp[3]. The depth
    // in bits is rounded up to whole bytes below, 8 giving 1 and 10 giving 2.
    const AVComponentDescriptor& component = descriptor->comp[descriptor->nb_components - 1];
    *alpha = {component.plane, component.offset, component.step, (component.depth + 7) / 8};
    return true;
}

// Copies every alpha sample of `from` into `to`; false for formats without alpha.
bool CopyAlpha(TestFrame& from, TestFrame& to)
{
    // Both frames must have the same format, size and line sizes, because one offset computed from
    // `from` is used in both.
    AlphaSamples alpha;
    if (!AlphaOf(from.format(), &alpha))
        return false;
    for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < from.width(); ++x) {
            // For an RGBA pixel at x 2, y 1 this is one line size + 3 + 2 * 4 = line size + 11.
            // The loops visit each pixel of the full frame size, which needs an alpha plane that
            // is not subsampled.
            const ptrdiff_t at =
                static_cast<ptrdiff_t>(y) * from.picture()->linesize[alpha.plane] +
                alpha.offset + static_cast<ptrdiff_t>(x) * alpha.step;
            // Copies just the alpha bytes, so in a packed format the colour bytes beside them in
            // `to` stay as they were.
            std::memcpy(to.picture()->data[alpha.plane] + at,
                        from.picture()->data[alpha.plane] + at, alpha.bytes);
        }
    return true;
}

// Takes one input through Configure and Process, then twice through a single typed instance, and
// expects the same bytes from both routes once the input's alpha is put back into the first
// result.
TEST(TypedApi, GivesTheBytesOfConfigureAndProcessWithTheAlphaKept)
{
    struct Case {
        AVPixelFormat format;
        int width, height;
        const char* effects;
        Tone tone;
        Rect rect;
    };
    // The table mixes planar, semi-planar and packed layouts, odd and 1x1 sizes, rectangles with
    // an open side, tone without effects and effects without tone, since these can lead through
    // different code. An empty Tone or Rect is all zeros.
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
        // The argument follows the size, so cases of different shape get different pixels: 64x48
        // gives 64 * 131 + 48 = 8432 and 33x17 gives 4340.
        input.FillRandom(c.width * 131 + c.height);

        // Processing overwrites the frame, so each run works on a copy; the untouched input is
        // needed again for its alpha and for the later runs.
        TestFrame configured = input;
        // The random effects draw from the C library's generator: each run
        // starts it from the same seed.
        srand(7);
        ConfigureAndProcess(settings, configured);

        TypedInstance instance(settings);
        TestFrame typed = input;
        // The first run has moved the generator on. Without a new start diffuse, snow and scatter
        // would draw other numbers here and the bytes would differ.
        srand(7);
        ASSERT_EQ(instance.Process(typed), FRAMEFX_OK);

        // The typed call keeps the input's alpha while Configure and Process do not, so the
        // expected frame is their colours with the input's alpha.
        TestFrame expected = configured;
        if (CopyAlpha(input, expected)) {
            // Putting the alpha back must change something. If it did not, the older route had
            // left the alpha alone and the case would show nothing about the typed call keeping
            // it.
            EXPECT_NE(configured.Bytes(), expected.Bytes()) << "the case keeps no alpha";
        }
        EXPECT_EQ(typed.Bytes(), expected.Bytes());
        // A second frame through the same instance, on what it made for the first.
        TestFrame again = input;
        // Reseeded so that the second frame can be held to the same expected bytes; a difference
        // then comes from state the instance carried over from the first.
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
        // A rectangle limits effects, and there are none here, so moving its left side must still
        // count as changing nothing.
        settings.rectLeft = 3;
        EXPECT_FALSE(FramefxSettingsChangeFrames(&settings));
        TypedInstance instance(settings);
        TestFrame frame(format, 21, 11);
        frame.FillRandom(3);
        // Includes whatever Bytes returns for the frame, so the comparison after the call covers
        // the frame without a conversion in between.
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
    // The two setups differ in size, format, effects, tone and rectangle, so that state leaking
    // from one instance to the other would show in the bytes.
    const Setup setups[2] = {
        {SettingsOf(40, 30, "negative,mosaic", {30, 0, 0}, {0, 0, 20, 0}), AV_PIX_FMT_RGBA},
        {SettingsOf(33, 18, "mirrorleftright,edgesketch", {0, -40, 20}, {5, 3, 0, 0}),
         AV_PIX_FMT_YUV420P},
    };
    constexpr int kFrames = 6;
    // Builds the same input again whenever it is called with the same pair, which lets separate
    // runs be compared. The arguments 0..5 and 100..105 keep the twelve frames apart.
    const auto inputOf = [&](int which, int frame) {
        TestFrame input(setups[which].format, setups[which].settings.width,
                        setups[which].settings.height);
        input.FillRandom(100 * which + frame);
        return input;
    };
    // Makes its own frame and shares nothing writable between calls, so two threads can use it at
    // once as long as each passes its own instance.
    const auto run = [&](int which, TypedInstance& instance, int frame) {
        TestFrame output = inputOf(which, frame);
        EXPECT_EQ(instance.Process(output), FRAMEFX_OK);
        return output.Bytes();
    };

    // The reference: what each setup gives when its instance handles the frames in order with no
    // other instance alive in this test.
    std::vector<std::vector<uint8_t>> alone[2];
    for (int which = 0; which < 2; ++which) {
        TypedInstance instance(setups[which].settings);
        for (int frame = 0; frame < kFrames; ++frame)
            alone[which].push_back(run(which, instance, frame));
    }
    // Guards against an empty success: if the first setup left its frame unchanged, equal bytes
    // further down would prove little.
    ASSERT_NE(alone[0][0], inputOf(0, 0).Bytes());

    // Both instances live at once and take turns frame by frame, so that each call follows one
    // made on the other.
    TypedInstance first(setups[0].settings);
    TypedInstance second(setups[1].settings);
    for (int frame = 0; frame < kFrames; ++frame) {
        EXPECT_EQ(run(1, second, frame), alone[1][frame]) << frame;
        EXPECT_EQ(run(0, first, frame), alone[0][frame]) << frame;
    }

    // Interference between threads depends on timing, so the threaded run is repeated to give it
    // more chances to show.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<uint8_t>> threaded[2];
        // Each thread makes its own instance and appends to its own element of `threaded`, so no
        // lock is needed. `which` is captured by value because the loop goes on changing it while
        // the thread runs.
        std::thread threads[2];
        for (int which = 0; which < 2; ++which)
            threads[which] = std::thread([&, which] {
                TypedInstance instance(setups[which].settings);
                for (int frame = 0; frame < kFrames; ++frame)
                    threaded[which].push_back(run(which, instance, frame));
            });
        // Both threads must be joined before the results are read, and before the std::thread
        // objects go out of scope, as destroying a joinable one ends the program.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(threaded[0], alone[0]) << "round " << round;
        EXPECT_EQ(threaded[1], alone[1]) << "round " << round;
    }
}

// One instance is led through larger, smaller and effect-free settings, and after each change must
// match an instance made new with those settings, so that nothing from the earlier size or effects
// remains.
TEST(TypedApi, ChangedSettingsGiveTheBytesOfANewInstance)
{
    const FramefxSettings settings[] = {
        SettingsOf(40, 30, "negative", {}, {}),
        SettingsOf(40, 30, "mirrorleftright,grayscale", {10, 0, 0}, {4, 4, 0, 20}),
        SettingsOf(23, 9, "edgesketch", {0, 20, 0}, {}),
        SettingsOf(23, 9, "", {}, {}),
        // Wider rows that need more room in the padded conversion than 40 did.
        SettingsOf(70, 20, "negative", {}, {}),
        SettingsOf(64, 32, "mosaic", {}, {}),
    };
    TypedInstance changing(settings[0]);
    // The first round hands the instance the settings it already has, which must work like any
    // other change.
    for (const FramefxSettings& next : settings) {
        SCOPED_TRACE(testing::Message() << next.width << "x" << next.height);
        FramefxError error = {};
        ASSERT_EQ(FramefxChangeSettings(changing.get(), &next, &error), FRAMEFX_OK)
            << error.message;
        FramefxSettings kept;
        FramefxGetSettings(changing.get(), &kept);
        // Compares the records byte for byte, so a field that was dropped or adjusted on the way
        // in would show.
        EXPECT_EQ(std::memcmp(&kept, &next, sizeof kept), 0);
        // One format is already YUV 4:2:0 and the other has to be converted to it and back, so
        // both routes are tried after each change.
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

// Every setting out of its range: named in the message, refused by every
// call that takes settings, and nothing changed: no instance made, the
// instance keeps its settings and gives the same bytes as before.
TEST(TypedApi, ABadSettingIsNamedAndChangesNothing)
{
    // `spoil` takes a good record and breaks it. It is a plain function pointer, so the lambdas in
    // the table cannot capture anything.
    struct Case {
        const char* message;
        void (*spoil)(FramefxSettings* settings);
    };
    // The limits of the rectangle follow from the 40x30 frame: left may reach 39, and with left 10
    // the width may reach 40 - 10 = 30. With top 10 the height may reach 30 - 10 = 20.
    const Case cases[] = {
        {"width 0 is outside 1..16384", [](FramefxSettings* s) { s->width = 0; }},
        {"width 16385 is outside 1..16384", [](FramefxSettings* s) { s->width = 16385; }},
        {"height -1 is outside 1..16384", [](FramefxSettings* s) { s->height = -1; }},
        {"brightness 300 is outside -255..255", [](FramefxSettings* s) { s->brightness = 300; }},
        {"contrast -256 is outside -255..255", [](FramefxSettings* s) { s->contrast = -256; }},
        {"saturation 256 is outside -255..255", [](FramefxSettings* s) { s->saturation = 256; }},
        {"effectCount 18 is outside 0..17", [](FramefxSettings* s) { s->effectCount = 18; }},
        {"effectCount -1 is outside 0..17", [](FramefxSettings* s) { s->effectCount = -1; }},
        {"effects[1] 18 is outside 1..17", [](FramefxSettings* s) { s->effects[1] = 18; }},
        {"effects[0] 0 is outside 1..17", [](FramefxSettings* s) { s->effects[0] = 0; }},
        {"rectLeft 40 is outside 0..39", [](FramefxSettings* s) { s->rectLeft = 40; }},
        {"rectTop -1 is outside 0..29", [](FramefxSettings* s) { s->rectTop = -1; }},
        {"rectWidth 31 is outside 0..30",
         [](FramefxSettings* s) { s->rectLeft = 10, s->rectWidth = 31; }},
        {"rectHeight -2 is outside 0..30", [](FramefxSettings* s) { s->rectHeight = -2; }},
        {"rectHeight 21 is outside 0..20",
         [](FramefxSettings* s) { s->rectTop = 10, s->rectHeight = 21; }},
        // The first bad setting is the one named.
        {"height 0 is outside 1..16384",
         [](FramefxSettings* s) { s->height = 0, s->brightness = 999, s->rectLeft = -5; }},
    };
    // Two effects are set so that effects[1] lies inside the count and a bad value there has to be
    // noticed.
    const FramefxSettings good = SettingsOf(40, 30, "negative,mirrorleftright", {10, 0, 0}, {});
    TypedInstance instance(good);
    TestFrame input(AV_PIX_FMT_RGBA, 40, 30);
    input.FillRandom(11);
    TestFrame before = input;
    ASSERT_EQ(instance.Process(before), FRAMEFX_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FramefxSettings bad = good;
        c.spoil(&bad);
        FramefxError error = {};
        EXPECT_EQ(FramefxCheckSettings(&bad, &error), FRAMEFX_ERROR_SETTING);
        EXPECT_STREQ(error.message, c.message);

        // Starts as a non-null pointer, used for nothing else, so that the null check below shows
        // that FramefxCreate itself cleared it.
        FramefxInstance* made = reinterpret_cast<FramefxInstance*>(&error);
        error = {};
        EXPECT_EQ(FramefxCreate(&bad, nullptr, nullptr, &made, &error), FRAMEFX_ERROR_SETTING);
        EXPECT_EQ(made, nullptr);
        EXPECT_STREQ(error.message, c.message);

        // Cleared between calls so that a message left by the previous call cannot satisfy the
        // next comparison.
        error = {};
        EXPECT_EQ(FramefxChangeSettings(instance.get(), &bad, &error), FRAMEFX_ERROR_SETTING);
        EXPECT_STREQ(error.message, c.message);
        FramefxSettings kept;
        FramefxGetSettings(instance.get(), &kept);
        EXPECT_EQ(std::memcmp(&kept, &good, sizeof kept), 0);
        // Beyond the settings read back, the refused change must not have disturbed what the
        // instance works with, so it has to give the earlier bytes again.
        TestFrame after = input;
        ASSERT_EQ(instance.Process(after), FRAMEFX_OK);
        EXPECT_EQ(after.Bytes(), before.Bytes());
    }
    // The calls also take a null error record.
    FramefxSettings bad = good;
    bad.width = 0;
    EXPECT_EQ(FramefxCheckSettings(&bad, nullptr), FRAMEFX_ERROR_SETTING);
    EXPECT_EQ(FramefxChangeSettings(instance.get(), &bad, nullptr), FRAMEFX_ERROR_SETTING);
    EXPECT_EQ(FramefxCheckSettings(nullptr, nullptr), FRAMEFX_ERROR_SETTING);
}

TEST(TypedApi, FramesItCannotTakeAreRefusedAndLeftAsTheyWere)
{
    // The frame is built from a real layout even where the code passed is no pixel format, since
    // such a code describes no planes to build. A null message means that only part of the text is
    // checked.
    struct Case {
        const char* name;
        AVPixelFormat frameFormat;  // the frame's layout
        int format;                 // the code passed
        int width, height;
        const char* message;
    };
    const Case cases[] = {
        {"wider", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 41, 30,
         "a frame of 41x30, the settings' size is 40x30"},
        {"lower, in another format", AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA, 40, 29,
         "a frame of 40x29, the settings' size is 40x30"},
        {"a code past the formats", AV_PIX_FMT_RGBA, AV_PIX_FMT_NB, 40, 30,
         nullptr},
        {"no format", AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE, 40, 30, nullptr},
        {"a palette, which libswscale does not write", AV_PIX_FMT_PAL8, AV_PIX_FMT_PAL8, 40, 30,
         "pixel format 11 (pal8) cannot be converted to and from YUV 4:2:0"},
    };
    TypedInstance instance(SettingsOf(40, 30, "negative", {}, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame(c.frameFormat, c.width, c.height);
        frame.FillRandom(5);
        const std::vector<uint8_t> before = frame.Bytes();
        FramefxError error = {};
        EXPECT_EQ(FramefxProcess(instance.get(), frame.picture(), c.format, c.width, c.height,
                                 &error),
                  FRAMEFX_ERROR_FRAME);
        // AV_PIX_FMT_NB is a count that differs between libavutil versions, so for such codes the
        // test looks for the fixed part of the message.
        if (c.message)
            EXPECT_STREQ(error.message, c.message);
        else
            EXPECT_NE(std::strstr(error.message, "is no pixel format"), nullptr) << error.message;
        EXPECT_EQ(frame.Bytes(), before);
    }
    TestFrame frame(AV_PIX_FMT_NV12, 40, 30);
    // NV12 keeps its luma in plane 0 and its interleaved chroma in plane 1, so a frame without
    // plane 1 is incomplete.
    frame.picture()->data[1] = nullptr;
    FramefxError error = {};
    EXPECT_EQ(FramefxProcess(instance.get(), frame.picture(), AV_PIX_FMT_NV12, 40, 30, &error),
              FRAMEFX_ERROR_FRAME);
    EXPECT_STREQ(error.message, "plane 1 of the nv12 frame is null");
    EXPECT_EQ(FramefxProcess(instance.get(), nullptr, AV_PIX_FMT_YUV420P, 40, 30, nullptr),
              FRAMEFX_ERROR_FRAME);
    EXPECT_EQ(FramefxProcess(nullptr, frame.picture(), AV_PIX_FMT_YUV420P, 40, 30, nullptr),
              FRAMEFX_ERROR_FRAME);
}

TEST(FramefxParseEffectList, ReadsNumbersAndNamesOrNamesTheBadEntry)
{
    struct Case {
        const char* text;
        std::vector<int> effects;  // when read
        const char* message;       // when refused
    };
    // Case and surrounding whitespace do not matter, "005" reads as 5, order and repeats are kept,
    // and blank text is an empty list. An empty entry beside a comma is refused by its place
    // counted from 1: "negative," names entry 2, ",5" entry 1.
    const Case cases[] = {
        {"5,13", {5, 13}, nullptr},
        {" Negative ,\tmirrorLEFTright,GRAYSCALE\n", {5, 13, 1}, nullptr},
        {"14,negative,14", {14, 5, 14}, nullptr},
        {"005,17", {5, 17}, nullptr},
        {"", {}, nullptr},
        {" \t ", {}, nullptr},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                     14, 15, 16, 17},
         nullptr},
        {"negative,foo", {}, "unknown effect 'foo'"},
        {"  sepia  ", {}, "unknown effect 'sepia'"},
        {"0", {}, "unknown effect '0'"},
        {"18", {}, "unknown effect '18'"},
        {"99999999999999999999", {}, "unknown effect '99999999999999999999'"},
        {"-5", {}, "unknown effect '-5'"},
        {"nega tive", {}, "unknown effect 'nega tive'"},
        {"negative,", {}, "effect list entry 2 is empty"},
        {",5", {}, "effect list entry 1 is empty"},
        {"5, ,6", {}, "effect list entry 2 is empty"},
        {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", {}, "more than 17 effects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with two effects so that an empty list has something to clear and a refused one
        // something to leave alone.
        FramefxSettings settings = SettingsOf(8, 8, "mosaic,snow", {}, {});
        const FramefxSettings before = settings;
        FramefxError error = {};
        const int result = FramefxParseEffectList(c.text, &settings, &error);
        if (c.message) {
            EXPECT_EQ(result, FRAMEFX_ERROR_SETTING);
            EXPECT_STREQ(error.message, c.message);
            // A refusal writes nothing, not even the good entries ahead of the bad one:
            // "negative,foo" leaves mosaic and snow in place.
            EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
            continue;
        }
        ASSERT_EQ(result, FRAMEFX_OK) << error.message;
        EXPECT_EQ(std::vector<int>(settings.effects, settings.effects + settings.effectCount),
                  c.effects);
        // Nothing else in the settings changes.
        std::memcpy(settings.effects, before.effects, sizeof settings.effects);
        // With the old effects and count put back, the comparison of whole records can fail only
        // on some other field.
        settings.effectCount = before.effectCount;
        EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
    }
}

TEST(FramefxEffectFacts, NameEveryEffectAndTheOnesThatDrawRandomNumbers)
{
    // Effect numbers start at 1 and this array at 0, hence names[number - 1] below.
    const char* const names[] = {FRAMEFX_EFFECT_NAMES};
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number) {
        EXPECT_STREQ(FramefxEffectName(number), names[number - 1]);
        // Each name reads back as its own number.
        FramefxSettings settings = SettingsOf(4, 4, "", {}, {});
        ASSERT_EQ(FramefxParseEffectList(names[number - 1], &settings, nullptr), FRAMEFX_OK);
        EXPECT_EQ(settings.effects[0], number);
    }
    for (const int none : {0, -1, FRAMEFX_EFFECT_COUNT + 1}) {
        EXPECT_EQ(FramefxEffectName(none), nullptr);
        EXPECT_FALSE(FramefxEffectDrawsRandomNumbers(none));
    }
    // Gathered in ascending number order, which the expected list has to follow.
    std::vector<int> random;
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
        if (FramefxEffectDrawsRandomNumbers(number))
            random.push_back(number);
    EXPECT_EQ(random, (std::vector<int>{FRAMEFX_EFFECT_DIFFUSE, FRAMEFX_EFFECT_SNOW,
                                        FRAMEFX_EFFECT_SCATTER}));
}

TEST(FramefxApplyOptions, ReadsTheOptionGrammarIntoTheSettings)
{
    // The effects are listed apart from the other changes because they are compared apart from
    // them below.
    struct Case {
        const char* text;
        std::vector<int> effects;
        void (*expect)(FramefxSettings* settings);  // the other changes, on the starting settings
    };
    const auto none = [](FramefxSettings*) {};
    // Every case starts from 40x30 with effects 5,14 and brightness 10.
    const Case cases[] = {
        {"", {5, 14}, none},
        {"  \t\n", {5, 14}, none},
        {"-brightness -20 -contrast 30 -saturation 255", {5, 14},
         [](FramefxSettings* s) { s->brightness = -20, s->contrast = 30, s->saturation = 255; }},
        {"-brightness 1 -brightness 2", {5, 14}, [](FramefxSettings* s) { s->brightness = 2; }},
        {"-effectarray 12,3 -effectcount 2", {12, 3}, none},
        {"-effectcount 1", {5}, none},
        {"-effectcount 0", {}, none},
        {"-effectcount 3", {5, 14}, none},
        {"-effectcount 18", {}, none},
        {"-effectarray 13", {13}, none},
        {"-effectarray 18,0,5 -effectcount 3", {5}, none},
        {"-effectarray '' -effectcount 2", {}, none},
        {"-effectarray , -effectcount 2", {}, none},
        {"-width 64 -height 48 -type 7", {5, 14},
         [](FramefxSettings* s) { s->width = 64, s->height = 48; }},
        {"-eleft 4 -etop 2 -ewidth 16 -eheight 12", {5, 14},
         [](FramefxSettings* s) { s->rectLeft = 4, s->rectTop = 2, s->rectWidth = 16,
                                  s->rectHeight = 12; }},
        {"foo - -- -bogus", {5, 14}, none},
    };
    // This list reads as 5,14. From it a count of 1 leaves 5, a count of 3 leaves both and a count
    // of 18 leaves none. In "18,0,5" with a count of 3, the two numbers outside 1..17 are dropped
    // and 5 remains.
    FramefxSettings start = SettingsOf(40, 30, "negative,flipupdown", {10, 0, 0}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FramefxSettings settings = start;
        FramefxError error = {};
        // Plain words are passed over and "--" ends the options, so "foo - -- -bogus" succeeds
        // although "-bogus" by itself is refused. -type is accepted and changes no setting.
        ASSERT_EQ(FramefxApplyOptions(c.text, &settings, &error), FRAMEFX_OK) << error.message;
        FramefxSettings expected = start;
        c.expect(&expected);
        // Takes the effects out of the record comparison by copying them across. They are checked
        // on their own up to the count, so entries past it are not held to a value.
        std::memcpy(expected.effects, settings.effects, sizeof expected.effects);
        expected.effectCount = settings.effectCount;
        EXPECT_EQ(std::memcmp(&settings, &expected, sizeof settings), 0);
        EXPECT_EQ(std::vector<int>(settings.effects, settings.effects + settings.effectCount),
                  c.effects);
    }
    // With no effects yet, a count alone counts into the list of every effect,
    // as it does in Configure.
    FramefxSettings empty = SettingsOf(40, 30, "", {}, {});
    ASSERT_EQ(FramefxApplyOptions("-effectcount 3", &empty, nullptr), FRAMEFX_OK);
    EXPECT_EQ(std::vector<int>(empty.effects, empty.effects + empty.effectCount),
              (std::vector<int>{1, 2, 3}));
}

TEST(FramefxApplyOptions, RefusesWhatConfigureRefusesAndWhatTheSettingsCannotHold)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Options take a single dash and exact case. Grammar errors carry the "framefx:" prefix, while
    // values that parse but do not fit get the range message: on a width of 40, left 30 leaves 10,
    // so a width of 20 is refused.
    const Case cases[] = {
        {"-bogus", "framefx: unrecognized option '-bogus'"},
        {"-effectcount 2 --effectcount 2", "framefx: unrecognized option '--effectcount'"},
        {"-Width 5", "framefx: unrecognized option '-Width'"},
        {"-brightness 5 -contrast", "framefx: missing argument for option '-contrast'"},
        {"-brightness 300", "brightness 300 is outside -255..255"},
        {"-width 0", "width 0 is outside 1..16384"},
        {"-eleft 30 -ewidth 20", "rectWidth 20 is outside 0..10"},
        {"-effectcount 1 -etop 30", "rectTop 30 is outside 0..29"},
    };
    const FramefxSettings start = SettingsOf(40, 30, "negative", {10, 0, 0}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FramefxSettings settings = start;
        FramefxError error = {};
        EXPECT_EQ(FramefxApplyOptions(c.text, &settings, &error), FRAMEFX_ERROR_SETTING);
        EXPECT_STREQ(error.message, c.message);
        // Options ahead of the bad one must not stick: "-brightness 5 -contrast" leaves brightness
        // at 10.
        EXPECT_EQ(std::memcmp(&settings, &start, sizeof settings), 0);
    }
}

// The grammar's refusals in Configure's own words, which it prints before
// it ends the process.
TEST(FramefxApplyOptionsDeathTest, GivesTheMessageConfigureEndsWith)
{
    // An unknown name, a known name with two dashes, and an option whose value is absent: three
    // ways for the grammar to refuse.
    for (const char* option : {"-nosuch", "--width", "-effectarray"}) {
        SCOPED_TRACE(option);
        FramefxSettings settings = SettingsOf(8, 8, "", {}, {});
        FramefxError error = {};
        // The joined string is a temporary that lives until the call has returned; the text in
        // `error` is what the test uses afterwards.
        ASSERT_EQ(FramefxApplyOptions((std::string("-width 8 ") + option).c_str(), &settings,
                                      &error),
                  FRAMEFX_ERROR_SETTING);
        ArgumentVector arguments({"framefx", "-width", "8", option});
        void* context = nullptr;
        // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
        // program and the module-wide options here stay as they were. The string matcher wants
        // standard error to equal the message and a newline exactly, where a plain pattern would
        // accept a partial match.
        EXPECT_EXIT(Configure(&context, arguments.argc(), arguments.argv()),
                    testing::ExitedWithCode(1),
                    testing::Matcher<const std::string&>(std::string(error.message) + "\n"));
    }
}

}  // namespace
