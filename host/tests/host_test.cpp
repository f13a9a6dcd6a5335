// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost end to end: clips made here, converted by the real executable with
// the real plug-in, decoded again.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

namespace {

// Luma after Negative is about 16 + 235 - luma before.
void ExpectNegative(const MediaInfo& input, const MediaInfo& output)
{
    // Stops at the shorter of the two lists, so a missing frame does not fail here; callers
    // compare the frame counts first. The tolerance absorbs the loss of lossy codecs: a mean of 70
    // before must come out between 169 and 193.
    for (size_t i = 0; i < input.frames.size() && i < output.frames.size(); ++i)
        EXPECT_NEAR(output.frames[i].meanLuma, 251 - input.frames[i].meanLuma, 12) << "frame " << i;
}

// One row of the table below. hostOptions go before the two file names on the command line, and
// the effect options follow the names.
struct ConversionCase {
    const char* name;
    const char* inputName;
    ClipRecipe clip;
    const char* outputName;
    std::vector<std::string> hostOptions;
};

TEST_F(HostTest, ConversionKeepsFramesTimestampsAndAudioAndAppliesNegative)
{
    ClipRecipe mp4Clip;
    ClipRecipe yuv422WithAudio;
    yuv422WithAudio.codec = AV_CODEC_ID_FFV1;
    yuv422WithAudio.pixelFormat = AV_PIX_FMT_YUV422P;
    yuv422WithAudio.audio = true;
    ClipRecipe rgbClip;
    rgbClip.codec = AV_CODEC_ID_PNG;
    rgbClip.pixelFormat = AV_PIX_FMT_RGB24;
    // The cases share one folder and none passes -y, so each needs an output name of its own:
    // fxhost refuses a file that exists.
    const ConversionCase cases[] = {
        {"yuv420p MPEG-4 in MP4", "in.mp4", mp4Clip, "out.mp4", {}},
        {"yuv422p FFV1 and PCM in Matroska", "in.mkv", yuv422WithAudio, "out.mkv", {}},
        {"rgb24 PNG in Matroska to the MP4 default", "rgb.mkv", rgbClip, "rgb.mp4", {}},
        {"yuv420p to MPEG-4 by name", "named.mp4", mp4Clip, "named.mkv",
         {"--codec", "mpeg4", "--bitrate", "400k"}},
    };
    for (const ConversionCase& test : cases) {
        SCOPED_TRACE(test.name);
        WriteClip(Path(test.inputName), test.clip);
        std::vector<std::string> arguments = test.hostOptions;
        arguments.insert(arguments.end(), {Path(test.inputName), Path(test.outputName),
                                           "-effectarray", "5", "-effectcount", "1"});
        const RunResult result = Run(arguments);
        ASSERT_EQ(result.status, 0) << result.errors;

        const MediaInfo input = ReadMedia(Path(test.inputName));
        const MediaInfo output = ReadMedia(Path(test.outputName));
        // Checks the clip itself first, so that a short input cannot pass as a faithful
        // conversion. Both size checks are fatal because the loop below indexes the two lists
        // together.
        ASSERT_EQ(input.frames.size(), static_cast<size_t>(test.clip.frames));
        ASSERT_EQ(output.frames.size(), input.frames.size());
        for (size_t i = 0; i < input.frames.size(); ++i) {
            EXPECT_EQ(output.frames[i].milliseconds, input.frames[i].milliseconds);
            EXPECT_EQ(output.frames[i].width, test.clip.width);
            EXPECT_EQ(output.frames[i].height, test.clip.height);
        }
        // The 251 rule is for luma of 16 to 235. Plane 0 of an rgb24 input holds packed red, green
        // and blue instead, so this case is left to the next test.
        if (test.clip.pixelFormat != AV_PIX_FMT_RGB24)
            ExpectNegative(input, output);
        // Only the FFV1 case asks for audio. Bytes are compared rather than packets, so a muxer
        // may group the samples differently.
        EXPECT_EQ(output.audioStreams, input.audioStreams);
        EXPECT_EQ(output.audioBytes, input.audioBytes);
    }
}

TEST_F(HostTest, NegativeReachesRgbFramesThroughTheConversion)
{
    ClipRecipe rgbClip;
    rgbClip.codec = AV_CODEC_ID_PNG;
    rgbClip.pixelFormat = AV_PIX_FMT_RGB24;
    WriteClip(Path("in.mkv"), rgbClip);
    ClipRecipe reference;
    reference.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("yuv.mkv"), reference);
    const RunResult result = Run({"--codec", "ffv1", Path("in.mkv"), Path("out.mkv"),
                                  "-effectarray", "5", "-effectcount", "1"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const MediaInfo output = ReadMedia(Path("out.mkv"));
    // Ten is ClipRecipe's default; the check is fatal because frames[0] is read next.
    ASSERT_EQ(output.frames.size(), 10u);
    // FFV1 takes rgb24 only as a planar RGB format: the host converts after the plug-in.
    EXPECT_NE(output.frames[0].pixelFormat, AV_PIX_FMT_YUV420P);
    // Plane 0 is packed RGB in the input and green alone in the output. Their means compare
    // because the clip has the same value in every channel. At the brightest, 103 turns into 255 -
    // 103 = 152, a rise of 49, so 40 holds for every frame.
    const MediaInfo input = ReadMedia(Path("in.mkv"));
    // The mean of the green channel: an RGB picture of dark grey turned light.
    for (size_t i = 0; i < output.frames.size(); ++i)
        EXPECT_GT(output.frames[i].meanLuma, input.frames[i].meanLuma + 40) << "frame " << i;
}

// FFV1 is lossless on both sides, so any sample that differs was changed by the host's own
// decoding, conversion or encoding path.
TEST_F(HostTest, WithoutEffectsFfv1OutputDecodesToTheInputFrames)
{
    ClipRecipe clip;
    clip.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("in.mkv"), clip);
    const RunResult result = Run({"--codec", "ffv1", Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(result.status, 0) << result.errors;
    const MediaInfo input = ReadMedia(Path("in.mkv"));
    const MediaInfo output = ReadMedia(Path("out.mkv"));
    ASSERT_EQ(output.frames.size(), input.frames.size());
    for (size_t i = 0; i < input.frames.size(); ++i) {
        EXPECT_EQ(output.frames[i].pixelFormat, AV_PIX_FMT_YUV420P);
        // The samples are stored without row padding, so different strides cannot make equal
        // pictures differ.
        EXPECT_EQ(output.frames[i].samples, input.frames[i].samples) << "frame " << i;
    }
}

TEST_F(HostTest, FramesAndStartSelectAPart)
{
    ClipRecipe clip;
    clip.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("in.mkv"), clip);
    // Only the count matters here, so the output codec is left to the default.
    ASSERT_EQ(Run({"--frames", "4", Path("in.mkv"), Path("first.mkv")}).status, 0);
    EXPECT_EQ(ReadMedia(Path("first.mkv")).frames.size(), 4u);

    // FFV1 is named so that the first frame can be compared sample for sample below.
    ASSERT_EQ(Run({"--start", "0.2", "--codec", "ffv1", Path("in.mkv"), Path("late.mkv")}).status,
              0);
    const MediaInfo late = ReadMedia(Path("late.mkv"));
    // At 25 frames per second a frame lasts 40 ms, so 0.2 s is frame 5, and frames 5 to 9 remain.
    // Their timestamps are shifted to begin at 0.
    ASSERT_EQ(late.frames.size(), 5u);
    EXPECT_EQ(late.frames[0].milliseconds, 0);
    EXPECT_EQ(late.frames[0].samples, ReadMedia(Path("in.mkv")).frames[5].samples);
}

TEST_F(HostTest, ExistingOutputIsReplacedOnlyWithOverwrite)
{
    WriteClip(Path("in.mp4"), ClipRecipe());
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before fxhost starts.
        std::ofstream(Path("out.mp4")) << "keep me";
    }
    const RunResult refused = Run({Path("in.mp4"), Path("out.mp4")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(LineCount(refused.errors), 1) << refused.errors;
    EXPECT_NE(refused.errors.find("out.mp4"), std::string::npos) << refused.errors;
    EXPECT_EQ(ReadText(Path("out.mp4")), "keep me");

    const RunResult replaced = Run({"-y", "--quiet", Path("in.mp4"), Path("out.mp4")});
    EXPECT_EQ(replaced.status, 0) << replaced.errors;
    EXPECT_EQ(ReadMedia(Path("out.mp4")).frames.size(), 10u);
    // FilesIn also lists hidden names, so a leftover temporary file or folder would show up here.
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"in.mp4", "out.mp4"}));
}

TEST_F(HostTest, InterruptionRemovesThePartialFile)
{
    // StartHost rather than Run, because the process number is needed while the child still runs.
    // Its errors go to root_, outside folder_, so that the first entry to appear in folder_ is
    // fxhost's own.
    const pid_t child = StartHost({"--demo", Path("demo.mkv"), "-effectarray", "2,11",
                                   "-effectcount", "2"},
                                  root_ + "/stderr");
    // Wait until the partial file exists, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a child that never creates its file into a failed test instead of an
    // endless wait.
    while (FilesIn(folder_).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(FilesIn(folder_).empty());
    kill(child, SIGTERM);
    // WaitForExit gives 143 both for a process killed by SIGTERM and for one that exits with that
    // status, so either way of ending passes.
    EXPECT_EQ(WaitForExit(child), 128 + SIGTERM);
    EXPECT_TRUE(FilesIn(folder_).empty());
}

TEST_F(HostTest, GalleryIsAPngOfNineteenTiles)
{
    WriteClip(Path("in.mp4"), ClipRecipe());
    const RunResult result = Run({"--gallery", Path("gallery.png"), Path("in.mp4")});
    ASSERT_EQ(result.status, 0) << result.errors;
    const MediaInfo gallery = ReadMedia(Path("gallery.png"));
    ASSERT_EQ(gallery.frames.size(), 1u);
    // Five columns of 320-pixel tiles with 10-pixel margins; four rows of
    // 240-pixel tiles (the clip's 4:3) under 22-pixel labels.
    EXPECT_EQ(gallery.frames[0].width, 10 + 5 * 330);
    // Nineteen tiles in rows of five need four rows, the last with one place empty. The picture is
    // 1660 pixels wide and 10 + 4 * 272 = 1098 high; a tile's 240 comes from 320 * 48 / 64.
    EXPECT_EQ(gallery.frames[0].height, 10 + 4 * (22 + 240 + 10));
}

}  // namespace
