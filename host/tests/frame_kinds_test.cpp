// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost on frames with more than colour in them, made with the ffmpeg tool:
// alpha, interlaced fields, full-range MJPEG; and how little the libraries
// then have to say.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Runs fxhost on clips made by the ffmpeg tool and checks what becomes of alpha, field order and
// the log. Alpha is extracted by ffmpeg from input and output and compared byte for byte; field
// order is read through libavformat and held against a file that ffmpeg itself encodes from the
// same clip. Messages on standard error are counted as well as searched for, which tells a warning
// given once from one repeated for each frame.
int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The video stream's field order as the container states it.
AVFieldOrder FieldOrderOf(const std::string& path)
{
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so there is nothing to close. The unknown order
    // returned here is not expected by any case, so the caller's comparison fails.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return AV_FIELD_UNKNOWN;
    AVFieldOrder order = AV_FIELD_UNKNOWN;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0)
            order = format->streams[video]->codecpar->field_order;
    }
    // Reached on every path after a successful open, also when no stream was found.
    avformat_close_input(&format);
    return order;
}

class FrameKindsTest : public HostTest {
protected:
    // The alpha plane of every frame, as ffmpeg's alphaextract gives it.
    std::string AlphaOf(const std::string& path)
    {
        // Raw gray video has no headers: one byte for each pixel, frame after frame, so the file's
        // size tells the number of frames.
        const std::string planes = path + ".alpha";
        RunFfmpeg({"-i", path, "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt", "gray",
                   planes});
        return ReadText(planes);
    }
    // The colour of every frame, alpha left out.
    std::string ColourOf(const std::string& path)
    {
        const std::string pixels = path + ".rgb";
        RunFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", pixels});
        return ReadText(pixels);
    }
};

// An alpha that differs from pixel to pixel and from frame to frame.
const char* const kAlphaSource =
    "testsrc2=size=64x48:rate=25:duration=0.4,format=rgba,"
    "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(7*X+3*Y+11*N,256)'";

TEST_F(FrameKindsTest, AlphaComesThroughEffectsAndToneAsItWent)
{
    // These codecs are lossless, which is what allows an exact comparison of alpha. The formats
    // cover alpha packed last, packed first, and in a plane of its own with subsampled or
    // full-size chroma.
    const struct {
        const char* input;
        const char* pixelFormat;
        const char* codec;
    } cases[] = {
        {"png.mov", "rgba", "png"},
        {"ffv1.mkv", "yuva420p", "ffv1"},
        {"qtrle.mov", "argb", "qtrle"},
        {"ffv1-444.mkv", "yuva444p", "ffv1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        const std::string input = Path(test.input);
        RunFfmpeg({"-f", "lavfi", "-i", kAlphaSource, "-pix_fmt", test.pixelFormat, "-c:v",
                   test.codec, input});
        const std::string output = Path(std::string("out-") + test.input);
        const RunResult result =
            Run({"--codec", test.codec, input, output, "-effectarray", "5,13", "-effectcount",
                 "2", "-brightness", "10", "-contrast", "20", "-saturation", "-30"});
        ASSERT_EQ(result.status, 0) << result.errors;
        // Alpha that is kept must not be mentioned, as a message about it would suggest a loss.
        EXPECT_EQ(result.errors.find("alpha"), std::string::npos) << result.errors;
        const MediaInfo media = ReadMedia(output);
        // 0.4 seconds at 25 frames per second.
        ASSERT_EQ(media.frames.size(), 10u);
        EXPECT_STREQ(av_get_pix_fmt_name(media.frames[0].pixelFormat), test.pixelFormat);
        const std::string alpha = AlphaOf(input);
        // Without the size check, two empty extractions would compare equal. The source's alpha
        // changes with place and time, so a shifted plane or a swapped frame shows: pixel (10, 5)
        // of frame 2 has 70 + 15 + 22 = 107.
        ASSERT_EQ(alpha.size(), 64u * 48 * 10);
        EXPECT_TRUE(AlphaOf(output) == alpha);
        EXPECT_FALSE(ColourOf(output) == ColourOf(input));  // the plug-in did its work
    }
}

TEST_F(FrameKindsTest, AlphaGoesToAFormatWithAlphaOrIsReportedLost)
{
    RunFfmpeg({"-f", "lavfi", "-i", kAlphaSource, "-pix_fmt", "yuva420p", "-c:v", "ffv1",
               Path("in.mkv")});
    // PNG takes no yuva420p: the nearest format it takes that has alpha.
    const RunResult kept =
        Run({"--codec", "png", Path("in.mkv"), Path("png.mov"), "-effectarray", "5",
             "-effectcount", "1"});
    ASSERT_EQ(kept.status, 0) << kept.errors;
    EXPECT_EQ(kept.errors.find("alpha"), std::string::npos) << kept.errors;
    EXPECT_EQ(ReadMedia(Path("png.mov")).frames[0].pixelFormat, AV_PIX_FMT_RGBA);

    // The loss has to be reported whether or not the plug-in is asked to change the frames.
    for (const bool changesFrames : {false, true}) {
        SCOPED_TRACE(changesFrames ? "negative" : "no effect");
        // The second pass writes to the same file, hence -y.
        std::vector<std::string> arguments{"-y", Path("in.mkv"), Path("out.mp4")};
        if (changesFrames)
            arguments.insert(arguments.end(), {"-effectarray", "5", "-effectcount", "1"});
        const RunResult dropped = Run(arguments);
        ASSERT_EQ(dropped.status, 0) << dropped.errors;
        // Once for the run, although the clip has ten frames.
        EXPECT_EQ(Occurrences(dropped.errors, "with alpha"), 1) << dropped.errors;
        EXPECT_EQ(Occurrences(dropped.errors, "dropped"), 1) << dropped.errors;
    }
}

TEST_F(FrameKindsTest, InterlacedInputKeepsItsFieldOrderAsFfmpegWritesIt)
{
    // Encodes a clip with libx264's interlaced tools; the last argument, "tff" or "bff", is the
    // field order that the stream declares.
    const auto makeInterlaced = [this](const std::string& name, const std::string& source,
                                       const std::string& filters, const std::string& order) {
        std::vector<std::string> arguments{"-f", "lavfi", "-i", source};
        // No filters here means that the source string already holds them, as for mixed.ts.
        if (!filters.empty())
            arguments.insert(arguments.end(), {"-vf", filters});
        arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-flags",
                                           "+ildct+ilme", "-x264opts", order + "=1", Path(name)});
        RunFfmpeg(arguments);
    };
    // tinterlace weaves two frames into one of the same height at half the rate: 20 frames at 50
    // per second become 10 at 25, whose two fields show different moments.
    const std::string source = "testsrc2=size=160x120:rate=50:duration=0.4";
    makeInterlaced("top.ts", source, "tinterlace=interleave_top,fieldorder=tff", "tff");
    makeInterlaced("bottom.ts", source, "tinterlace=interleave_bottom,fieldorder=bff", "bff");
    // The stream says top field first, its first frame bottom field first:
    // ffmpeg goes by the frame.
    makeInterlaced("mixed.ts", source + ",tinterlace=interleave_top,fieldorder=tff", "", "tff");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4", "-pix_fmt",
               "yuv420p", "-c:v", "libx264", Path("progressive.ts")});
    // The expected value depends on the encoder as well as on the input: top.ts gives AV_FIELD_TB
    // with libx264 but AV_FIELD_TT with mjpeg.
    const struct {
        const char* input;
        const char* codec;
        AVFieldOrder expected;  // what ffmpeg writes, checked below too
        const char* warning;    // null: none
    } cases[] = {
        {"top.ts", "libx264", AV_FIELD_TB, "interlaced (top field first)"},
        {"bottom.ts", "libx264", AV_FIELD_BT, "interlaced (bottom field first)"},
        {"top.ts", "mjpeg", AV_FIELD_TT, "interlaced (top field first)"},
        {"mixed.ts", "libx264", AV_FIELD_BT, "interlaced (bottom field first)"},
        {"progressive.ts", "libx264", AV_FIELD_PROGRESSIVE, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.input) + " to " + test.codec);
        // The negate filter stands in for effect 5, so that both programs decode, invert and
        // encode the same clip.
        RunFfmpeg({"-i", Path(test.input), "-vf", "negate", "-c:v", test.codec,
                   Path("ffmpeg.mkv")});
        // Checks the table against the installed ffmpeg first. A failure here points to a
        // difference in ffmpeg, not in fxhost.
        ASSERT_EQ(FieldOrderOf(Path("ffmpeg.mkv")), test.expected);
        const RunResult result = Run({"-y", "--codec", test.codec, Path(test.input),
                                      Path("out.mkv"), "-effectarray", "5", "-effectcount", "1"});
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(FieldOrderOf(Path("out.mkv")), test.expected);
        // The bare word must come up once in the whole log, and the full phrase once below;
        // together they rule out a second warning that names the other order.
        EXPECT_EQ(Occurrences(result.errors, "interlaced"), test.warning ? 1 : 0)
            << result.errors;
        if (test.warning) {
            EXPECT_EQ(Occurrences(result.errors, test.warning), 1) << result.errors;
        }
        // Tone alone works sample by sample: the fields stay apart.
        const RunResult toned =
            Run({"-y", "--codec", test.codec, Path(test.input), Path("out.mkv"), "-contrast", "9"});
        // The toned run replaces out.mkv, so the last check reads its own result and not that of
        // the run before. The field order must be kept even though nothing is said about it.
        ASSERT_EQ(toned.status, 0) << toned.errors;
        EXPECT_EQ(toned.errors.find("interlaced"), std::string::npos) << toned.errors;
        EXPECT_EQ(FieldOrderOf(Path("out.mkv")), test.expected);
    }
}

// ffmpeg prints nothing for these; fxhost used to print a line or two per frame.
TEST_F(FrameKindsTest, MjpegInputAndMpegProgramStreamsLeaveTheLogQuiet)
{
    // This clip has 50 frames and broadcast.ts, after tinterlace, 25, so a single line for each
    // frame would far exceed the limit of 7 lines checked below.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=2", "-pix_fmt",
               "yuvj420p", "-c:v", "mjpeg", Path("webcam.avi")});
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50:duration=1", "-vf",
               "tinterlace=interleave_top,fieldorder=tff", "-pix_fmt", "yuv420p", "-c:v",
               "libx264", "-flags", "+ildct+ilme", "-x264opts", "tff=1", Path("broadcast.ts")});
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"webcam.avi", "webcam.mp4"},   // the encoder takes yuvj420p
        {"webcam.avi", "webcam.avi"},   // converted to yuv420p for MPEG-4 part 2
        {"webcam.avi", "webcam.mpg"},
        {"broadcast.ts", "broadcast.mpg"},
        {"broadcast.ts", "broadcast.ts"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.input) + " to " + test.output);
        // The prefix keeps input and output apart in the two cases where both have the same name.
        const RunResult result = Run({"-y", Path(test.input), Path(std::string("out-") +
                                      test.output), "-brightness", "10"});
        ASSERT_EQ(result.status, 0) << result.errors;
        // libswscale gives this warning when it is handed one of the yuvj formats, such as the
        // yuvj420p of the MJPEG clip.
        EXPECT_EQ(result.errors.find("deprecated pixel format"), std::string::npos)
            << result.errors;
        // The MPEG program stream muxer speaks of a buffer underflow when packets reach it too
        // late for their timestamps.
        EXPECT_EQ(result.errors.find("underflow"), std::string::npos) << result.errors;
        // The plug-in's greeting, the summary, and what the encoder and the
        // muxer say once (ffmpeg shows the same).
        EXPECT_LE(LineCount(result.errors), 7) << result.errors;
    }
}

}  // namespace
