// SPDX-License-Identifier: LGPL-2.1-or-later
// The framefx element in a harness: its frames against the library's own
// Configure and Process on the same bytes, passthrough, controlled values,
// new caps mid-stream and refused property values.
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framefx.h"
#include "tests/resident_memory.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Every format the element takes, with the code the library knows its
// frames by (at limited and at full range), whether its U and V planes come
// the other way round, and where a pixel keeps its alpha byte.
struct FormatFacts {
    GstVideoFormat format;
    // The two codes differ only for the planar YUV formats, which libavutil also lists in a YUVJ
    // form. The other rows repeat one code, so their range makes no difference to the call.
    AVPixelFormat limitedRange;
    AVPixelFormat fullRange;
    // True for YV12 alone. It shares I420's code, so its chroma pointers have to change places
    // before the library sees them.
    bool swapsChroma;
    int alphaOffset;  // in a four-byte pixel; -1 without alpha
};

// This table stands apart from the one in gstreamer/video_formats.cpp. A wrong code there shows up
// as a difference in bytes instead of being repeated in the expected result.
const FormatFacts kFormats[] = {
    {GST_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, false, -1},
    {GST_VIDEO_FORMAT_YV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, true, -1},
    {GST_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, false, -1},
    {GST_VIDEO_FORMAT_NV21, AV_PIX_FMT_NV21, AV_PIX_FMT_NV21, false, -1},
    {GST_VIDEO_FORMAT_Y42B, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, false, -1},
    {GST_VIDEO_FORMAT_Y444, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P, false, -1},
    {GST_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, false, -1},
    {GST_VIDEO_FORMAT_UYVY, AV_PIX_FMT_UYVY422, AV_PIX_FMT_UYVY422, false, -1},
    {GST_VIDEO_FORMAT_YVYU, AV_PIX_FMT_YVYU422, AV_PIX_FMT_YVYU422, false, -1},
    {GST_VIDEO_FORMAT_GRAY8, AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, false, -1},
    {GST_VIDEO_FORMAT_RGB, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, false, -1},
    {GST_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, false, -1},
    {GST_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA, false, 3},
    {GST_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA, false, 3},
    {GST_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB, AV_PIX_FMT_ARGB, false, 0},
    {GST_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR, AV_PIX_FMT_ABGR, false, 0},
    {GST_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0, AV_PIX_FMT_RGB0, false, -1},
    {GST_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0, false, -1},
};

const FormatFacts& FactsOf(GstVideoFormat format)
{
    for (const FormatFacts& facts : kFormats)
        if (facts.format == format)
            return facts;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a valid row still
    // has to be returned. The first one stands in.
    ADD_FAILURE() << "no facts for " << gst_video_format_to_string(format);
    return kFormats[0];
}

// What the element is told, in its properties' terms.
struct Properties {
    // A borrowed pointer: copies of the struct share the text, which must outlive them all. The
    // tests pass string literals.
    const char* effects = "";
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    int rectLeft = 0;
    int rectTop = 0;
    // A width or height of zero means up to the picture's edge. With a left of 2 in a picture 20
    // wide, it stands for 18.
    int rectWidth = 0;
    int rectHeight = 0;
};

void SetProperties(GstElement* element, const Properties& properties)
{
    // The properties go in as name and value pairs, and the closing nullptr ends the list. Each
    // value must have the C type its property expects, since nothing checks variable arguments at
    // compile time.
    g_object_set(element, "effects", properties.effects, "brightness", properties.brightness,
                 "contrast", properties.contrast, "saturation", properties.saturation,
                 "rect-left", properties.rectLeft, "rect-top", properties.rectTop, "rect-width",
                 properties.rectWidth, "rect-height", properties.rectHeight, nullptr);
}

// A frame's layout and bytes; `padding` widens every row past the picture.
struct Frame {
    GstVideoInfo info;
    std::vector<uint8_t> bytes;
};

// Builds a frame that is the same on every run for the same arguments. The steps are in order: the
// range and the padding change the layout description, and the byte count is read from it
// afterwards.
Frame RandomFrame(GstVideoFormat format, int width, int height, bool fullRange, guint padding,
                  unsigned seed)
{
    Frame frame;
    gst_video_info_set_format(&frame.info, format, width, height);
    if (fullRange)
        frame.info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    if (padding) {
        GstVideoAlignment alignment;
        gst_video_alignment_reset(&alignment);
        // The padding is counted in pixels. Together with one extra row below, it makes the
        // strides and plane offsets differ from those that the caps alone would give.
        alignment.padding_right = padding;
        alignment.padding_bottom = 1;
        // This recomputes strides, offsets and total size in frame.info, so it has to come before
        // the vector is sized from them.
        EXPECT_TRUE(gst_video_info_align(&frame.info, &alignment));
    }
    std::mt19937 generator(seed);
    frame.bytes.resize(GST_VIDEO_INFO_SIZE(&frame.info));
    // Padding bytes are filled as well. The tests compare whole buffers, so a write past the end
    // of a row shows up too.
    for (uint8_t& byte : frame.bytes)
        byte = static_cast<uint8_t>(generator());
    return frame;
}

GstCaps* CapsOf(const Frame& frame)
{
    // The caps carry size, format and colorimetry but no strides. The layout of a padded frame
    // travels only in the buffer's video meta.
    GstCaps* caps = gst_video_info_to_caps(&frame.info);
    // 25 frames a second agrees with the 40 ms duration that BufferOf gives each buffer.
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 25, 1, nullptr);
    return caps;
}

// The frame as a buffer whose video meta carries its plane offsets and
// strides, as a decoder with padded rows hands it on.
GstBuffer* BufferOf(const Frame& frame, GstClockTime pts = 0)
{
    // The buffer gets its own copy of the bytes, so the frame keeps the original for later
    // comparison whatever the element writes.
    GstBuffer* buffer = gst_buffer_new_memdup(frame.bytes.data(), frame.bytes.size());
    GstVideoInfo info = frame.info;  // the meta's call takes its arrays as writable
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                   GST_VIDEO_INFO_FORMAT(&frame.info),
                                   GST_VIDEO_INFO_WIDTH(&frame.info),
                                   GST_VIDEO_INFO_HEIGHT(&frame.info),
                                   GST_VIDEO_INFO_N_PLANES(&frame.info), info.offset, info.stride);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
    return buffer;
}

// Copies out the whole buffer, padding included. The caller keeps its reference and still has to
// drop it.
std::vector<uint8_t> BytesOf(GstBuffer* buffer)
{
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    std::vector<uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}


// The library's own Configure and Process on the frame's bytes, given the
// settings that reach the instance (the rectangle already inside the
// picture); alpha bytes as they came in, which Process does not keep.
std::vector<uint8_t> ProcessedByTheLibrary(const Frame& frame, const FramefxSettings& settings)
{
    const int width = GST_VIDEO_INFO_WIDTH(&frame.info);
    const int height = GST_VIDEO_INFO_HEIGHT(&frame.info);
    std::string effectArray;
    // Joins the effect numbers with commas: the two effects 5 and 13 become "5,13".
    for (int index = 0; index < settings.effectCount; ++index)
        effectArray += (index ? "," : "") + std::to_string(settings.effects[index]);
    // Configure takes its settings as command-line words. A zero width or height is written out as
    // the distance to the edge: left 2 and width 0 in a picture 20 wide give "-ewidth 18". Without
    // effects the list is "0" and the count of 0 goes with it.
    const std::vector<std::string> options = {
        "framefx", "-width", std::to_string(width), "-height", std::to_string(height),
        "-brightness", std::to_string(settings.brightness), "-contrast",
        std::to_string(settings.contrast), "-saturation", std::to_string(settings.saturation),
        "-effectarray", effectArray.empty() ? "0" : effectArray, "-effectcount",
        std::to_string(settings.effectCount), "-eleft", std::to_string(settings.rectLeft),
        "-etop", std::to_string(settings.rectTop), "-ewidth",
        std::to_string(settings.rectWidth ? settings.rectWidth : width - settings.rectLeft),
        "-eheight",
        std::to_string(settings.rectHeight ? settings.rectHeight : height - settings.rectTop)};
    std::vector<char*> argv;
    // These pointers lead into the strings of options, which therefore has to stay alive and
    // unchanged until Configure returns.
    for (const std::string& option : options)
        argv.push_back(const_cast<char*>(option.c_str()));
    // The list ends in a null pointer as a C argv does, and the count passed to Configure leaves
    // it out.
    argv.push_back(nullptr);
    void* context = nullptr;
    {
        DiscardedStderr quiet;
        EXPECT_EQ(Configure(&context, static_cast<int>(options.size()), argv.data()), 0);
    }

    const FormatFacts& facts = FactsOf(GST_VIDEO_INFO_FORMAT(&frame.info));
    // GStreamer gives RGB frames the 0-255 range by default, so the range alone does not say that
    // a frame is full-range YUV.
    const bool fullRange = frame.info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 &&
                           GST_VIDEO_INFO_IS_YUV(&frame.info);
    // Process works on this copy. The untouched frame.bytes is still needed below for the alpha
    // values.
    std::vector<uint8_t> bytes = frame.bytes;
    FramefxPicture picture = {};
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&frame.info); ++plane) {
        picture.data[plane] = bytes.data() + frame.info.offset[plane];
        picture.linesize[plane] = frame.info.stride[plane];
    }
    // Plane 1 of a YV12 frame holds V and plane 2 holds U. After the swap, data[1] is U, as the
    // YUV420P code expects.
    if (facts.swapsChroma) {
        std::swap(picture.data[1], picture.data[2]);
        std::swap(picture.linesize[1], picture.linesize[2]);
    }
    Process(context, &picture, fullRange ? facts.fullRange : facts.limitedRange, width, height);
    // Every call makes and releases its own instance, so nothing carries over from one expected
    // frame to the next.
    Release(context);

    if (facts.alphaOffset >= 0) {
        for (int y = 0; y < height; ++y) {
            // The cast makes the product a size_t before it can overflow an int. In an RGBA
            // picture 33 wide with a stride of 132, the alpha of pixel x 5, y 2 lies at 2 * 132 +
            // 5 * 4 + 3 = 287.
            const size_t row = frame.info.offset[0] + static_cast<size_t>(y) * frame.info.stride[0];
            for (int x = 0; x < width; ++x) {
                const size_t alpha = row + x * 4 + facts.alphaOffset;
                bytes[alpha] = frame.bytes[alpha];
            }
        }
    }
    return bytes;
}

// Turns property values into the library's settings. The rectangle is copied as it is, without
// cutting it to the picture, so a case whose rectangle reaches outside needs WithRectangle
// instead.
FramefxSettings SettingsOf(const Properties& properties, int width, int height)
{
    FramefxSettings settings;
    // The defaults come first because the parser and the assignments below fill in only part of
    // the struct.
    FramefxDefaultSettings(&settings, width, height);
    EXPECT_EQ(FramefxParseEffectList(properties.effects, &settings, nullptr), FRAMEFX_OK);
    settings.brightness = properties.brightness;
    settings.contrast = properties.contrast;
    settings.saturation = properties.saturation;
    settings.rectLeft = properties.rectLeft;
    settings.rectTop = properties.rectTop;
    settings.rectWidth = properties.rectWidth;
    settings.rectHeight = properties.rectHeight;
    return settings;
}

// Owns one GstHarness with a framefx element in it. Copying is ruled out because two owners would
// tear down the same harness twice.
class Harness {
public:
    // The element is made by its factory name, so this works only after main has pointed GStreamer
    // at the plug-in and called gst_init.
    Harness() : harness_(gst_harness_new("framefx")) {}
    ~Harness() { gst_harness_teardown(harness_); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The pointer is borrowed and lasts as long as this object.
    GstElement* element() const { return harness_->element; }
    // The harness takes over the reference to the caps that CapsOf returns, so nothing is released
    // here.
    void SetCaps(const Frame& frame) { gst_harness_set_src_caps(harness_, CapsOf(frame)); }
    // The frame through the element; the buffer that came out.
    GstBuffer* PushAndPull(GstBuffer* buffer)
    {
        // The call uses up the caller's reference to the input and hands back a reference to the
        // output, which the caller must drop.
        return gst_harness_push_and_pull(harness_, buffer);
    }
    // Sends one frame through and returns its bytes. If nothing comes out, the test is marked as
    // failed and the result is empty, which then matches no frame.
    std::vector<uint8_t> Run(const Frame& frame, GstClockTime pts = 0)
    {
        GstBuffer* out = PushAndPull(BufferOf(frame, pts));
        EXPECT_NE(out, nullptr);
        if (!out)
            return {};
        std::vector<uint8_t> bytes = BytesOf(out);
        gst_buffer_unref(out);
        return bytes;
    }

private:
    GstHarness* harness_;
};

struct FrameCase {
    GstVideoFormat format;
    int width;
    int height;
    bool fullRange;
    // In pixels, handed on to RandomFrame; zero keeps GStreamer's default strides.
    guint padding;
    Properties properties;
    FramefxSettings expected;  // what reaches the instance; zero: as the properties say
};

// The rectangle cut to the picture, or no effects where it lies outside.
FramefxSettings WithRectangle(const Properties& properties, int width, int height, int left,
                              int top, int rectWidth, int rectHeight, int effectCount)
{
    // Only the rectangle and the count are replaced. The parsed effect numbers stay in the array,
    // and a count of 0 is enough to leave them unused while the tone values still apply.
    FramefxSettings settings = SettingsOf(properties, width, height);
    settings.rectLeft = left;
    settings.rectTop = top;
    settings.rectWidth = rectWidth;
    settings.rectHeight = rectHeight;
    settings.effectCount = effectCount;
    return settings;
}

class FrameBytes : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameBytes, EqualTheLibrarysOwnProcess)
{
    const FrameCase& c = GetParam();
    const Frame frame = RandomFrame(c.format, c.width, c.height, c.fullRange, c.padding, 11);
    FramefxSettings expected = c.expected;
    // A case written with {} has a width of zero, which no real picture has, so it marks settings
    // to be derived from the properties.
    if (expected.width == 0)
        expected = SettingsOf(c.properties, c.width, c.height);

    Harness harness;
    SetProperties(harness.element(), c.properties);
    harness.SetCaps(frame);
    // The random effects draw from the C library's generator: both runs start
    // it at the same seed.
    srand(5);
    const std::vector<uint8_t> element = harness.Run(frame);
    srand(5);
    const std::vector<uint8_t> library = ProcessedByTheLibrary(frame, expected);
    // Without this check, the comparison below would also pass if both sides had done nothing at
    // all.
    EXPECT_NE(element, frame.bytes) << "the frame was not changed";
    // Comparing inside EXPECT_TRUE makes a failure print this message instead of the contents of
    // two whole frames.
    EXPECT_TRUE(element == library) << "the element's bytes differ from Process's";
}

// The rectangle stays at zero, which means the whole picture; InRectangle adds one.
Properties Effects(const char* effects, int brightness = 0, int contrast = 0, int saturation = 0)
{
    Properties properties;
    properties.effects = effects;
    properties.brightness = brightness;
    properties.contrast = contrast;
    properties.saturation = saturation;
    return properties;
}

// The argument is taken by value, so the caller's properties stay as they are and the changed copy
// is returned.
Properties InRectangle(Properties properties, int left, int top, int width, int height)
{
    properties.rectLeft = left;
    properties.rectTop = top;
    properties.rectWidth = width;
    properties.rectHeight = height;
    return properties;
}

// The table is filled before main runs, so its helpers must not need gst_init. Many sizes are odd,
// where subsampled chroma has to be rounded. In the last I420 case the rectangle starts at 20,10
// in a 32x24 picture, which leaves 32 - 20 = 12 by 24 - 10 = 14. In the last case, left 40 lies
// beyond the width of 32, so the effect count is 0.
const FrameCase kFrameCases[] = {
    {GST_VIDEO_FORMAT_I420, 64, 48, false, 0, Effects("negative", 10), {}},
    {GST_VIDEO_FORMAT_I420, 33, 17, false, 0,
     InRectangle(Effects("grayscale, MirrorLeftRight", -20, 15, 30), 3, 2, 20, 9), {}},
    {GST_VIDEO_FORMAT_I420, 40, 30, false, 5, Effects("", 12, -7, 25), {}},
    {GST_VIDEO_FORMAT_I420, 32, 24, true, 0, Effects("oldphoto"), {}},
    {GST_VIDEO_FORMAT_I420, 31, 23, false, 0, Effects("snow, scatter, diffuse"), {}},
    {GST_VIDEO_FORMAT_YV12, 33, 17, false, 6, Effects("negative", 0, 0, 40), {}},
    {GST_VIDEO_FORMAT_YV12, 30, 20, true, 0, Effects("ReliefUpperLeft", 0, 20), {}},
    {GST_VIDEO_FORMAT_NV12, 30, 20, false, 0, Effects("relieflowerright", 5), {}},
    {GST_VIDEO_FORMAT_NV21, 31, 21, false, 3, Effects("negative", 0, 20), {}},
    {GST_VIDEO_FORMAT_Y42B, 35, 19, false, 0, Effects("mosaic", 3), {}},
    {GST_VIDEO_FORMAT_Y42B, 20, 12, true, 0, Effects("", 30), {}},
    {GST_VIDEO_FORMAT_Y444, 17, 13, true, 0, Effects("flipupdown", 0, 0, -50), {}},
    {GST_VIDEO_FORMAT_YUY2, 34, 18, false, 0, Effects("edgesketch"), {}},
    {GST_VIDEO_FORMAT_UYVY, 33, 16, false, 4, Effects("negative", 0, -30), {}},
    {GST_VIDEO_FORMAT_YVYU, 32, 16, false, 0, Effects("verticallines", 8), {}},
    {GST_VIDEO_FORMAT_GRAY8, 31, 17, false, 0, Effects("blackwhite", 20), {}},
    {GST_VIDEO_FORMAT_RGB, 33, 17, false, 0,
     InRectangle(Effects("negative, horizontallines"), 5, 5, 10, 0), {}},
    {GST_VIDEO_FORMAT_BGR, 32, 20, false, 2, Effects("grayedges"), {}},
    {GST_VIDEO_FORMAT_RGBA, 33, 17, false, 0, Effects("negative", 10), {}},
    {GST_VIDEO_FORMAT_BGRA, 20, 10, false, 0, InRectangle(Effects("oldphoto"), 2, 1, 0, 5), {}},
    {GST_VIDEO_FORMAT_ARGB, 21, 11, false, 8, Effects("mirrorleftright", 0, 0, 20), {}},
    {GST_VIDEO_FORMAT_ABGR, 16, 16, false, 0, Effects("verticalfade", -5), {}},
    {GST_VIDEO_FORMAT_RGBx, 19, 9, false, 0, Effects("negative", 0, 10), {}},
    {GST_VIDEO_FORMAT_BGRx, 18, 10, false, 4, Effects("grayscale", -10), {}},
    // A rectangle reaching past the picture is cut at its edges; one wholly
    // outside it leaves the effects out and the tone in.
    {GST_VIDEO_FORMAT_I420, 32, 24, false, 0, InRectangle(Effects("negative"), 20, 10, 100, 50),
     WithRectangle(Effects("negative"), 32, 24, 20, 10, 12, 14, 1)},
    {GST_VIDEO_FORMAT_RGBA, 32, 24, false, 0,
     InRectangle(Effects("negative", 10), 40, 0, 0, 0),
     WithRectangle(Effects("negative", 10), 32, 24, 0, 0, 0, 0, 0)},
};

// GoogleTest accepts only letters, digits and underscores here and wants each name once. The index
// keeps similar cases apart: the fourth case becomes I420_32x24_full_3.
std::string FrameCaseName(const testing::TestParamInfo<FrameCase>& info)
{
    const FrameCase& c = info.param;
    return std::string(gst_video_format_to_string(c.format)) + "_" + std::to_string(c.width) +
           "x" + std::to_string(c.height) + (c.fullRange ? "_full" : "") +
           (c.padding ? "_padded" : "") + "_" + std::to_string(info.index);
}

// GoogleTest finds this overload through the namespace of FrameCase, so the two have to stay
// together. Without it, a failing case would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << gst_video_format_to_string(c.format) << " " << c.width << "x" << c.height
         << " effects \"" << c.properties.effects << "\" tone " << c.properties.brightness << ","
         << c.properties.contrast << "," << c.properties.saturation;
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameBytes, testing::ValuesIn(kFrameCases), FrameCaseName);

// A neutral element passes the very buffer it got, without copying it even
// when it is not writable; one that changes frames must copy such a buffer.
TEST(Passthrough, GivesTheInputBufferWhenTheSettingsChangeNothing)
{
    struct Step {
        const char* property;
        const char* effects;  // for "effects"
        int value;            // for the others
        bool passesThrough;
    };
    // The steps build on one another, as they all act on the same element. Contrast -4 is still in
    // force in the step after it, so passthrough returns only once contrast is back at 0. A
    // rectangle by itself changes nothing, so setting rect-left keeps passthrough on.
    const Step steps[] = {
        {nullptr, nullptr, 0, true},        {"rect-left", nullptr, 8, true},
        {"brightness", nullptr, 10, false}, {"brightness", nullptr, 0, true},
        {"effects", "negative", 0, false},  {"contrast", nullptr, -4, false},
        {"effects", "", 0, false},          {"contrast", nullptr, 0, true},
        {"saturation", nullptr, 3, false},  {"saturation", nullptr, 0, true},
    };
    const Frame frame = RandomFrame(GST_VIDEO_FORMAT_NV12, 32, 24, false, 0, 3);
    Harness harness;
    // The caps are set once, before any property changes, so each step also checks that a running
    // element takes up new settings with the next buffer.
    harness.SetCaps(frame);
    for (const Step& step : steps) {
        // A row with text sets a string property and one without sets an integer. The first row
        // names no property and tests the element as it was created.
        if (step.property && step.effects)
            g_object_set(harness.element(), step.property, step.effects, nullptr);
        else if (step.property)
            g_object_set(harness.element(), step.property, step.value, nullptr);
        GstBuffer* in = BufferOf(frame);
        // A second reference makes the buffer not writable. The push uses up one of the two, and
        // the other keeps the input readable for the checks below.
        gst_buffer_ref(in);  // kept here, so the element may not write into it
        GstBuffer* out = harness.PushAndPull(in);
        ASSERT_NE(out, nullptr);
        const std::string where = std::string("after ") + (step.property ? step.property : "start");
        // This compares the pointers: passthrough means the same buffer, not merely equal bytes.
        EXPECT_EQ(out == in, step.passesThrough) << where;
        EXPECT_EQ(BytesOf(in), frame.bytes) << where;
        EXPECT_EQ(BytesOf(out) == frame.bytes, step.passesThrough) << where;
        // Both calls are right in either case. In passthrough, out and in are one buffer with two
        // references; otherwise they are two buffers with one each.
        gst_buffer_unref(out);
        gst_buffer_unref(in);
    }
}

TEST(Controller, BrightnessFollowsItsControlSourceAcrossTimestamps)
{
    const Frame frame = RandomFrame(GST_VIDEO_FORMAT_I420, 32, 24, false, 0, 9);
    Harness harness;
    GstControlSource* source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    GstTimedValueControlSource* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
    gst_timed_value_control_source_set(timed, 0, 0.0);
    gst_timed_value_control_source_set(timed, GST_SECOND, 100.0);
    // An absolute binding uses the curve's numbers directly as property values, without mapping 0
    // to 1 onto the property's range. Halfway between 0 and 100 thus gives a brightness of 50.
    gst_object_add_control_binding(
        GST_OBJECT(harness.element()),
        gst_direct_control_binding_new_absolute(GST_OBJECT(harness.element()), "brightness",
                                                source));
    // The binding holds its own reference to the source, so the test can let go of the one it
    // created.
    gst_object_unref(source);
    harness.SetCaps(frame);

    // On a straight line from 0 to 100 over one second, a quarter second gives 25. The last sample
    // goes back in time, so the value has to come from the buffer's timestamp and not from the
    // previous one.
    const struct {
        GstClockTime pts;
        int brightness;
    } samples[] = {{0, 0}, {GST_SECOND / 4, 25}, {GST_SECOND / 2, 50}, {GST_SECOND, 100},
                   {GST_SECOND / 2, 50}};
    for (const auto& sample : samples) {
        const std::vector<uint8_t> bytes = harness.Run(frame, sample.pts);
        int brightness = -1;
        g_object_get(harness.element(), "brightness", &brightness, nullptr);
        EXPECT_EQ(brightness, sample.brightness) << "at " << sample.pts;
        Properties properties;
        properties.brightness = sample.brightness;
        // At brightness 0 the element is neutral, so the input bytes themselves are expected. The
        // next sample needs passthrough switched off for that very frame.
        const std::vector<uint8_t> expected =
            sample.brightness ? ProcessedByTheLibrary(frame, SettingsOf(properties, 32, 24))
                              : frame.bytes;
        EXPECT_TRUE(bytes == expected) << "at " << sample.pts;
    }
}

TEST(Renegotiation, NewSizesAndFormatsMidStream)
{
    const Properties properties = Effects("negative, mirrorleftright", 10);
    // The sizes include 1x1 and other odd ones, and the first format and size come back at the
    // end, after the element has been set up for others.
    const struct {
        GstVideoFormat format;
        int width;
        int height;
    } streams[] = {{GST_VIDEO_FORMAT_I420, 32, 24}, {GST_VIDEO_FORMAT_RGBA, 33, 17},
                   {GST_VIDEO_FORMAT_I420, 1, 1},   {GST_VIDEO_FORMAT_Y444, 2, 3},
                   {GST_VIDEO_FORMAT_YUY2, 45, 7},  {GST_VIDEO_FORMAT_I420, 32, 24}};
    Harness harness;
    SetProperties(harness.element(), properties);
    unsigned seed = 1;
    for (const auto& stream : streams) {
        // The seed goes up with each stream, so the last frame differs from the first although
        // both have the same format and size.
        const Frame frame =
            RandomFrame(stream.format, stream.width, stream.height, false, 0, ++seed);
        // The same element gets new caps here, while the expected bytes below come from a new
        // instance each time. Anything left over from the earlier size would make them differ.
        harness.SetCaps(frame);
        const std::vector<uint8_t> bytes = harness.Run(frame);
        EXPECT_TRUE(bytes == ProcessedByTheLibrary(
                                 frame, SettingsOf(properties, stream.width, stream.height)))
            << gst_video_format_to_string(stream.format) << " " << stream.width << "x"
            << stream.height;
    }
}

// Properties set on another thread while frames flow: every frame follows
// some whole set of values, each property as it was at some moment.
TEST(Threads, PropertiesSetWhileFramesFlow)
{
    const Frame frame = RandomFrame(GST_VIDEO_FORMAT_I420, 32, 24, false, 0, 6);
    // Holds the results of all four pairings of the two effect lists and the two brightness
    // values. They are worked out before the second thread starts.
    std::vector<std::vector<uint8_t>> expected;
    for (const char* effects : {"negative", "MirrorLeftRight, grayscale"})
        for (const int brightness : {10, -20})
            expected.push_back(
                ProcessedByTheLibrary(frame, SettingsOf(Effects(effects, brightness), 32, 24)));

    Harness harness;
    // The starting values are one of the four pairings, so frames that pass before the setter's
    // first change match as well.
    g_object_set(harness.element(), "effects", "negative", "brightness", 10, nullptr);
    harness.SetCaps(frame);
    std::atomic<bool> running{true};
    // The low bit of step picks the effects and the next bit the brightness, so steps 0 to 3 go
    // through all four pairings. The two properties are set by separate calls, and a frame that
    // falls between them still sees one of the four.
    std::thread setter([&harness, &running] {
        for (unsigned step = 0; running; ++step) {
            g_object_set(harness.element(), "effects",
                         step & 1 ? "MirrorLeftRight, grayscale" : "negative", nullptr);
            g_object_set(harness.element(), "brightness", step & 2 ? -20 : 10, nullptr);
        }
    });
    // Each frame adds one for every candidate it equals. The total is 60 when each frame matches
    // one candidate, given that the four differ from one another.
    int matched = 0;
    for (int index = 0; index < 60; ++index) {
        const std::vector<uint8_t> bytes = harness.Run(frame);
        for (const std::vector<uint8_t>& candidate : expected)
            matched += bytes == candidate;
    }
    // The flag has to be cleared before the join, or the setter would never end. Nothing may
    // return from the test before this point either, because destroying a thread that is still
    // joinable ends the program.
    running = false;
    setter.join();
    EXPECT_EQ(matched, 60);
}

// The element's warnings, as its debug category logs them.
std::vector<std::string>* gWarnings = nullptr;

void CollectWarning(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*,
                    gint, GObject*, GstDebugMessage* message, gpointer)
{
    // GStreamer hands log functions messages from other categories and levels too. The null check
    // drops those that arrive while no test is collecting.
    if (gWarnings && level == GST_LEVEL_WARNING &&
        std::strcmp(gst_debug_category_get_name(category), "framefx") == 0)
        gWarnings->push_back(gst_debug_message_get(message));
}

class RefusedValues : public testing::Test {
protected:
    void SetUp() override
    {
        gWarnings = &warnings_;
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(CollectWarning, nullptr, nullptr);
        // GStreamer keeps the name and applies it to categories created later, so this works even
        // if the plug-in has not been loaded yet.
        gst_debug_set_threshold_for_name("framefx", GST_LEVEL_WARNING);
    }
    void TearDown() override
    {
        // The function is removed before the pointer is cleared. The list belongs to the fixture
        // and goes away with it, so gWarnings must not outlive the test.
        gst_debug_remove_log_function(CollectWarning);
        gWarnings = nullptr;
    }
    std::vector<std::string> warnings_;
};

TEST_F(RefusedValues, AreLoggedAsWarningsAndLeaveTheOldValue)
{
    // Each row pairs a value the element accepts with one it refuses. Some lie just past the
    // limit, such as 256 and 16385, and others at the ends of the int range.
    const struct {
        const char* property;
        int good;
        int bad;
    } integers[] = {
        {"brightness", 10, 256},   {"brightness", -10, -256}, {"contrast", -5, G_MININT},
        {"saturation", 7, 1000},   {"rect-left", 3, -1},      {"rect-top", 2, 16385},
        {"rect-width", 4, -7},     {"rect-height", 5, G_MAXINT},
    };
    const Frame frame = RandomFrame(GST_VIDEO_FORMAT_I420, 32, 24, false, 0, 4);
    Harness harness;
    g_object_set(harness.element(), "effects", "negative", nullptr);
    harness.SetCaps(frame);
    Properties properties = Effects("negative");
    for (const auto& value : integers) {
        warnings_.clear();
        // One call sets the good value and then the bad one, so what is read back shows that the
        // refusal kept the value set just before.
        g_object_set(harness.element(), value.property, value.good, value.property, value.bad,
                     nullptr);
        int read = 0;
        g_object_get(harness.element(), value.property, &read, nullptr);
        EXPECT_EQ(read, value.good) << value.property;
        // Exactly one warning also means that the good value caused none. This is an ASSERT
        // because the lines below read the first entry.
        ASSERT_EQ(warnings_.size(), 1u) << value.property << " " << value.bad;
        EXPECT_NE(warnings_[0].find(value.property), std::string::npos) << warnings_[0];
        EXPECT_NE(warnings_[0].find(std::to_string(value.bad)), std::string::npos) << warnings_[0];

        // The frames follow the old value.
        const std::string name = value.property;
        // The expected properties gather the good values just as the element does. By the end the
        // rectangle is 4 by 5 at 3,2, which lies inside the 32x24 picture, so SettingsOf needs no
        // cutting.
        int* field = name == "brightness"   ? &properties.brightness
                     : name == "contrast"   ? &properties.contrast
                     : name == "saturation" ? &properties.saturation
                     : name == "rect-left"  ? &properties.rectLeft
                     : name == "rect-top"   ? &properties.rectTop
                     : name == "rect-width" ? &properties.rectWidth
                                            : &properties.rectHeight;
        *field = value.good;
        EXPECT_TRUE(harness.Run(frame) ==
                    ProcessedByTheLibrary(frame, SettingsOf(properties, 32, 24)))
            << value.property;
    }

    // Each list is refused as a whole: a valid first entry such as "negative" does not take effect
    // when a later one fails. The last list has eighteen entries.
    const char* const effectLists[] = {
        "negative, sepia", "5,,13", "0", "18", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,1"};
    for (const char* effects : effectLists) {
        warnings_.clear();
        g_object_set(harness.element(), "effects", "oldphoto, 13", "effects", effects, nullptr);
        // g_object_get hands back a newly allocated copy of the string, which the test has to
        // free.
        gchar* read = nullptr;
        g_object_get(harness.element(), "effects", &read, nullptr);
        EXPECT_STREQ(read, "oldphoto, 13");
        g_free(read);
        ASSERT_EQ(warnings_.size(), 1u) << effects;
        EXPECT_NE(warnings_[0].find("effects"), std::string::npos) << warnings_[0];
        properties.effects = "oldphoto, 13";
        // The tone and rectangle from the loop above are still set on the element and still held
        // in properties, so both sides go on using them.
        EXPECT_TRUE(harness.Run(frame) ==
                    ProcessedByTheLibrary(frame, SettingsOf(properties, 32, 24)))
            << effects;
    }
}

TEST(PropertyValues, ReadBackAsSet)
{
    Harness harness;
    // The mixed case and uneven spaces are deliberate test input: the text has to come back
    // exactly as written, not tidied up. No caps are set, so the values are accepted before any
    // picture size is known.
    Properties properties = InRectangle(Effects("Negative, 13 ,grayedges", -255, 255, 17), 1, 2,
                                        3, 16384);
    SetProperties(harness.element(), properties);
    gchar* effects = nullptr;
    // The slots are filled in the order of the call below, and the expected array has to list its
    // values in that same order.
    int values[7] = {};
    g_object_get(harness.element(), "effects", &effects, "brightness", &values[0], "contrast",
                 &values[1], "saturation", &values[2], "rect-left", &values[3], "rect-top",
                 &values[4], "rect-width", &values[5], "rect-height", &values[6], nullptr);
    EXPECT_STREQ(effects, properties.effects);
    g_free(effects);
    const int expected[7] = {-255, 255, 17, 1, 2, 3, 16384};
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ(values[index], expected[index]) << index;
}

}  // namespace

int main(int argc, char** argv)
{
    // GStreamer finds the build's element alone, through a registry of this
    // process's own, and loads it without a scanner process (which a
    // sanitizer build's element could not be loaded into).
    setenv("GST_PLUGIN_PATH", GSTREAMER_ELEMENT_DIR, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    // The process number in the name keeps test programs that run at the same time from sharing a
    // registry file.
    const std::string registry = std::string(g_get_tmp_dir()) + "/gstframefx-tests-" +
                                 std::to_string(getpid()) + ".bin";
    setenv("GST_REGISTRY", registry.c_str(), 1);
    // GStreamer reads the environment during this call, so the variables have to be set before it.
    // It also removes its own options from argv before GoogleTest looks at the rest.
    gst_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    // The registry file is deleted only after GStreamer has shut down, and the test result is kept
    // aside so that it still becomes the exit code.
    std::remove(registry.c_str());
    return result;
}
