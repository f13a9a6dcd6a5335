// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames laid out as hosts really hand them over: planes that end at their
// last byte, row padding with any content, U and V line sizes apart. Process
// must stay inside the planes and give the same picture whatever surrounds it.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_support.h"
#include "engine/effect_row.h"
#include "framefx.h"
#include "hook/argument_vector.h"
#include "tests/guarded_memory.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Tone {
    int brightness, contrast, saturation;
};

struct Configuration {
    const char* name;
    Tone tone;
    const char* effects;
    int effectCount;
    bool lastPixelRectangle;  // a 1 x 1 effect rectangle at the frame's last pixel
};

struct EffectSelection {
    std::string list;
    int count;
};

// The effects that draw no random numbers, so that a frame's result can be
// compared between calls.
EffectSelection SteadyEffects()
{
    EffectSelection steady = {"", 0};
    for (const EffectRow& row : kEffectRows) {
        if (row.drawsRandomNumbers)
            continue;
        steady.list += (steady.count++ ? "," : "") + std::to_string(row.number);
    }
    return steady;
}

const EffectSelection kSteady = SteadyEffects();
constexpr Tone kTone = {10, 20, -30};

const Configuration kConfigurations[] = {
    {"tone and every steady effect", kTone, kSteady.list.c_str(), kSteady.count, false},
    {"tone alone", kTone, "", 0, false},
    {"nothing", {0, 0, 0}, "", 0, false},
    {"steady effects in a 1x1 rectangle at the last pixel", kTone, kSteady.list.c_str(),
     kSteady.count, true},
};

// Every option named: option values persist from one Configure to the next.
class Instance {
public:
    Instance(int width, int height, const Configuration& configuration)
    {
        const bool corner = configuration.lastPixelRectangle;
        ArgumentVector arguments({"fx",
                                  "-width", std::to_string(width),
                                  "-height", std::to_string(height),
                                  "-type", "0",
                                  "-effectarray", configuration.effects,
                                  "-effectcount", std::to_string(configuration.effectCount),
                                  "-brightness", std::to_string(configuration.tone.brightness),
                                  "-contrast", std::to_string(configuration.tone.contrast),
                                  "-saturation", std::to_string(configuration.tone.saturation),
                                  "-eleft", std::to_string(corner ? width - 1 : 0),
                                  "-etop", std::to_string(corner ? height - 1 : 0),
                                  "-ewidth", corner ? "1" : "0",
                                  "-eheight", corner ? "1" : "0"});
        testing::internal::CaptureStderr();
        Configure(&context_, arguments.argc(), arguments.argv());
        testing::internal::GetCapturedStderr();
        EXPECT_NE(context_, nullptr);
    }
    ~Instance() { Release(context_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Process(AVPicture* picture, AVPixelFormat format, int width, int height)
    {
        ::Process(context_, picture, format, width, height);
    }
    void Process(TestFrame& frame)
    {
        Process(frame.picture(), frame.format(), frame.width(), frame.height());
    }

private:
    void* context_ = nullptr;
};

void CopyPicture(const AVPicture& from, AVPicture* to, AVPixelFormat format, int width,
                 int height)
{
    av_image_copy(to->data, to->linesize, const_cast<const uint8_t**>(from.data), from.linesize,
                  format, width, height);
}

// A frame whose every plane is exactly (rows - 1) x its line size plus one
// row of samples, each in memory of its own against an inaccessible page.
class GuardedFrame {
public:
    // Line sizes of 0 mean the least for the width.
    GuardedFrame(AVPixelFormat format, int width, int height, GuardSide side,
                 const int (&lineSizes)[4] = {0, 0, 0, 0})
        : format_(format), width_(width), height_(height)
    {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
            const int rowBytes = av_image_get_linesize(format, width, plane);
            const bool chroma = plane == 1 || plane == 2;
            const int rows = chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
            const int lineSize = lineSizes[plane] ? lineSizes[plane] : rowBytes;
            const size_t bytes = static_cast<size_t>(rows - 1) * lineSize + rowBytes;
            blocks_[plane] = std::make_unique<GuardedBlock>(bytes, side);
            picture_.data[plane] = blocks_[plane]->data();
            picture_.linesize[plane] = lineSize;
            ready_ = ready_ && picture_.data[plane];
        }
    }

    bool ready() const { return ready_; }
    AVPicture* picture() { return &picture_; }
    void CopyFrom(TestFrame& frame)
    {
        CopyPicture(*frame.picture(), &picture_, format_, width_, height_);
    }
    void CopyTo(TestFrame& frame)
    {
        CopyPicture(picture_, frame.picture(), format_, width_, height_);
    }

private:
    AVPixelFormat format_;
    int width_;
    int height_;
    std::unique_ptr<GuardedBlock> blocks_[4];
    AVPicture picture_ = {};
    bool ready_ = true;
};

// The instance run on `input` copied into guarded frames, against each guard
// side in `sides`, gives the samples of `expected`.
testing::AssertionResult GuardedFramesGive(Instance& instance, TestFrame& input,
                                           TestFrame& expected,
                                           std::initializer_list<GuardSide> sides,
                                           const int (&lineSizes)[4] = {0, 0, 0, 0})
{
    for (GuardSide side : sides) {
        GuardedFrame guarded(input.format(), input.width(), input.height(), side, lineSizes);
        if (!guarded.ready())
            return testing::AssertionFailure() << "no guarded frame";
        guarded.CopyFrom(input);
        instance.Process(guarded.picture(), input.format(), input.width(), input.height());
        TestFrame result(input);
        guarded.CopyTo(result);
        if (result.Samples() != expected.Samples())
            return testing::AssertionFailure()
                   << "other samples "
                   << (side == GuardSide::kAfter ? "ending at" : "starting after") << " a guard";
    }
    return testing::AssertionSuccess();
}

std::string Describe(AVPixelFormat format, int width, int height, const char* what)
{
    return std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(width) + "x" +
           std::to_string(height) + ", " + what;
}

struct FrameSize {
    int width, height;
};

std::vector<FrameSize> GuardedSizes()
{
    std::vector<FrameSize> sizes;
    for (int width = 1; width <= 40; ++width)
        for (int height = 1; height <= 5; ++height)
            sizes.push_back({width, height});
    for (FrameSize size : {FrameSize{854, 3}, {1366, 2}, {1921, 3}, {33, 17}})
        sizes.push_back(size);
    return sizes;
}

class FrameBoundary : public testing::TestWithParam<AVPixelFormat> {
protected:
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
    void TearDown() override { av_log_set_level(AV_LOG_INFO); }
};

// Planes that end right before an inaccessible page, or start right after
// one: any access outside them faults. The samples come out as they do from
// the same picture in rows with ample room.
TEST_P(FrameBoundary, ProcessStaysInsidePlanesThatEndAtTheirLastByte)
{
    const AVPixelFormat format = GetParam();
    for (const FrameSize size : GuardedSizes()) {
        for (const Configuration& configuration : kConfigurations) {
            SCOPED_TRACE(Describe(format, size.width, size.height, configuration.name));
            Instance instance(size.width, size.height, configuration);
            TestFrame roomy(format, size.width, size.height, 64);
            roomy.FillRandom(static_cast<uint32_t>(size.width * 131 + size.height));
            TestFrame expected(roomy);
            instance.Process(expected);
            ASSERT_TRUE(GuardedFramesGive(instance, roomy, expected,
                                          {GuardSide::kAfter, GuardSide::kBefore}));
        }
    }
}

// Row padding of zeroes, of 0xFF and of noise: the same samples come out, and
// the padding is left as it was.
TEST_P(FrameBoundary, OutputDependsOnThePictureAlone)
{
    const AVPixelFormat format = GetParam();
    for (int width : {1, 2, 3, 5, 7, 9, 15, 17, 31, 33, 63}) {
        for (int height : {1, 2, 3, 5}) {
            for (const Configuration& configuration : kConfigurations) {
                SCOPED_TRACE(Describe(format, width, height, configuration.name));
                Instance instance(width, height, configuration);
                TestFrame picture(format, width, height, 24);
                picture.FillSamplesRandom(static_cast<uint32_t>(width * 7 + height));
                std::vector<uint8_t> firstSamples;
                for (int fill : {0x00, 0xFF, -1}) {
                    TestFrame frame(picture);
                    if (fill < 0) {
                        frame.FillPaddingRandom(static_cast<uint32_t>(width));
                    } else {
                        frame.FillPadding(static_cast<uint8_t>(fill));
                    }
                    const std::vector<uint8_t> before = frame.Bytes();
                    instance.Process(frame);
                    TestFrame unchanged(frame);
                    unchanged.SetSamples(picture.Samples());
                    EXPECT_EQ(unchanged.Bytes(), before) << "padding changed, fill " << fill;
                    if (firstSamples.empty())
                        firstSamples = frame.Samples();
                    EXPECT_EQ(frame.Samples(), firstSamples) << "fill " << fill;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostFormats, FrameBoundary,
    testing::Values(AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
                    AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                    AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P10LE),
    [](const testing::TestParamInfo<AVPixelFormat>& info) {
        return std::string(av_get_pix_fmt_name(info.param));
    });

// A uniform frame in packed rows without padding comes out uniform: the
// conversion back into the host's format writes every pixel of every row,
// also where the width leaves a part of a vector group. Through the effects
// the last column of an odd width is the exception: the working picture's own
// conversion back pairs its last pixel with the next one in memory. So is
// ARGB at odd widths, whose last pixel libswscale leaves unwritten, and
// yuyv422, whose last pair then holds a luma sample beyond the width.
TEST(FrameBoundaryUniform, PackedFramesComeBackUniformAtEveryWidth)
{
    const Configuration conversionsAlone = {"conversions alone", {0, 0, 0}, "", 0, false};
    const Configuration negative = {"negative", {0, 0, 0}, "5", 1, false};
    for (AVPixelFormat format : {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_ARGB,
                                 AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUYV422}) {
        // yuyv422 repeats every two pixels, the others every pixel.
        int pixelBytes[4] = {};
        av_image_fill_max_pixsteps(pixelBytes, nullptr, av_pix_fmt_desc_get(format));
        const size_t period = static_cast<size_t>(pixelBytes[0]);
        for (int width : {17, 18, 21, 23, 38, 854, 1366}) {
            for (const Configuration* configuration : {&conversionsAlone, &negative}) {
                SCOPED_TRACE(Describe(format, width, 2, configuration->name));
                Instance instance(width, 2, *configuration);
                TestFrame frame(format, width, 2);
                std::vector<uint8_t> samples = frame.Samples();
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<uint8_t>(60 + 40 * (i % period));
                frame.SetSamples(samples);
                instance.Process(frame);
                const std::vector<uint8_t> after = frame.Samples();
                const std::vector<uint8_t> first(after.begin(), after.begin() + period);
                const size_t rowBytes = after.size() / 2;
                const bool lastColumnApart =
                    width % 2 != 0 && (configuration == &negative || format == AV_PIX_FMT_ARGB ||
                                       format == AV_PIX_FMT_YUYV422);
                size_t differing = 0;
                size_t unchanged = 0;
                for (size_t i = 0; i < after.size(); ++i) {
                    const bool lastColumn = i % rowBytes >= rowBytes - period;
                    differing += after[i] != first[i % period] && !(lastColumnApart && lastColumn);
                    unchanged += configuration == &negative && after[i] == samples[i] &&
                                 !(format == AV_PIX_FMT_ARGB && lastColumnApart && lastColumn);
                }
                EXPECT_EQ(differing, 0u);
                EXPECT_EQ(unchanged, 0u);
            }
        }
    }
}

// At widths of whole vector groups, with planes and line sizes on 64-byte
// steps, Process converts a YUV 4:2:0 frame's own planes without staging
// them. Planes against a guard page, and row padding of zeroes, 0xFF or noise
// (left as it was), give the samples of the same picture in rows that are
// staged; a conversion that reached past the samples would fail here.
TEST(FrameBoundaryWholeGroups, UnstagedFramesMatchStagedOnes)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVPixelFormat format = AV_PIX_FMT_YUV420P;
    for (const FrameSize size : {FrameSize{1280, 2}, {1280, 6}, {1920, 2}, {1920, 6},
                                 {1920, 1080}, {3840, 2}, {3840, 6}}) {
        for (const Configuration& configuration : kConfigurations) {
            SCOPED_TRACE(Describe(format, size.width, size.height, configuration.name));
            Instance instance(size.width, size.height, configuration);
            // Line sizes off the 64-byte steps: staged.
            TestFrame staged(format, size.width, size.height, 24);
            staged.FillRandom(static_cast<uint32_t>(size.width + size.height));
            instance.Process(staged);
            TestFrame original(format, size.width, size.height, 24);
            original.FillRandom(static_cast<uint32_t>(size.width + size.height));
            ASSERT_TRUE(GuardedFramesGive(instance, original, staged,
                                          {GuardSide::kAfter, GuardSide::kBefore}));
            for (int padding : {64, 128}) {
                for (int fill : {0x00, 0xFF, -1}) {
                    TestFrame frame(format, size.width, size.height, padding);
                    if (fill < 0) {
                        frame.FillPaddingRandom(static_cast<uint32_t>(padding));
                    } else {
                        frame.FillPadding(static_cast<uint8_t>(fill));
                    }
                    frame.SetSamples(original.Samples());
                    const std::vector<uint8_t> before = frame.Bytes();
                    instance.Process(frame);
                    EXPECT_EQ(frame.Samples(), staged.Samples())
                        << "padding " << padding << ", fill " << fill;
                    TestFrame unchanged(frame);
                    unchanged.SetSamples(original.Samples());
                    EXPECT_EQ(unchanged.Bytes(), before)
                        << "padding changed: padding " << padding << ", fill " << fill;
                }
            }
        }
    }
    av_log_set_level(AV_LOG_INFO);
}

// Any host may give U and V line sizes of their own. Each plane ends at a
// guard page; the result matches the same picture with equal line sizes.
TEST(FrameBoundaryChroma, UAndVLineSizesApart)
{
    const Configuration toneAndEffects = kConfigurations[0];
    for (int width = 1; width <= 9; ++width) {
        for (int height = 1; height <= 5; ++height) {
            const int chroma = (width + 1) / 2;
            for (const auto& lineSizes : {std::vector<int>{128, 128, chroma},
                                          std::vector<int>{width, chroma, 128}}) {
                SCOPED_TRACE(Describe(AV_PIX_FMT_YUV420P, width, height, "line sizes") + " " +
                             std::to_string(lineSizes[1]) + "," + std::to_string(lineSizes[2]));
                Instance instance(width, height, toneAndEffects);
                TestFrame roomy(AV_PIX_FMT_YUV420P, width, height, 16);
                roomy.FillRandom(static_cast<uint32_t>(width + 10 * height));
                TestFrame expected(roomy);
                instance.Process(expected);
                EXPECT_TRUE(GuardedFramesGive(instance, roomy, expected, {GuardSide::kAfter},
                                              {lineSizes[0], lineSizes[1], lineSizes[2], 0}));
            }
        }
    }
}

}  // namespace

namespace {

// Many whole instance lives over every effect and several formats and
// widths, the frames in rows without padding: valgrind's memcheck stage runs
// this one to find reads of uninitialised memory, invalid accesses and leaks.
// Each steady effect gives the same frame twice over.
TEST(InstanceLifecycle, EveryEffectOnSeveralFormats)
{
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_NV12,
                                 AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGBA}) {
        for (FrameSize size : {FrameSize{33, 17}, FrameSize{16, 9}}) {
            for (const EffectRow& row : kEffectRows) {
                const int effect = row.number;
                SCOPED_TRACE(Describe(format, size.width, size.height, "effect") + " " +
                             std::to_string(effect));
                const std::string list = std::to_string(effect);
                const Configuration configuration = {"", kTone, list.c_str(), 1, false};
                Instance instance(size.width, size.height, configuration);
                TestFrame original(format, size.width, size.height);
                original.FillRandom(static_cast<uint32_t>(effect));
                TestFrame first(original);
                TestFrame second(original);
                instance.Process(first);
                instance.Process(second);
                if (!row.drawsRandomNumbers) {
                    EXPECT_EQ(first.Samples(), second.Samples());
                }
            }
        }
    }
}

}  // namespace

namespace {

// A YUV 4:2:0 frame stored bottom up (negative line sizes): the effects run
// on it, the tone adjustment skips it. Other formats get both.
TEST(FrameBoundaryFlipped, BottomUpFramesGetEffectsButNoTone)
{
    const Configuration toneAndNegative = {"tone and negative", kTone, "5", 1, false};
    const Configuration negativeAlone = {"negative", {0, 0, 0}, "5", 1, false};
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24}) {
        for (FrameSize size : {FrameSize{7, 5}, FrameSize{32, 6}}) {
            SCOPED_TRACE(Describe(format, size.width, size.height, "bottom up"));
            TestFrame frame(format, size.width, size.height, 8);
            frame.FillRandom(static_cast<uint32_t>(size.width));
            TestFrame topDown(frame);
            // The same picture, its rows addressed from the last one in memory upwards.
            AVPicture bottomUp = *frame.picture();
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
            for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
                const int chromaShift = descriptor->log2_chroma_h;
                const int rows = plane == 0 ? size.height : AV_CEIL_RSHIFT(size.height, chromaShift);
                bottomUp.data[plane] += static_cast<ptrdiff_t>(rows - 1) * bottomUp.linesize[plane];
                bottomUp.linesize[plane] = -bottomUp.linesize[plane];
            }
            CopyPicture(*topDown.picture(), &bottomUp, format, size.width, size.height);

            Instance withTone(size.width, size.height, toneAndNegative);
            withTone.Process(&bottomUp, format, size.width, size.height);
            TestFrame result(topDown);
            CopyPicture(bottomUp, result.picture(), format, size.width, size.height);

            Instance expectedInstance(size.width, size.height,
                                      format == AV_PIX_FMT_YUV420P ? negativeAlone
                                                                   : toneAndNegative);
            expectedInstance.Process(topDown);
            EXPECT_EQ(result.Samples(), topDown.Samples());
        }
    }
}

}  // namespace
