// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost with several plug-in instances, each on a thread of its own: the
// frames it writes are those of one instance, in their order; a random effect
// keeps one instance; a run that fails or is ended half-way leaves nothing.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class PluginThreadsTest : public HostTest {
protected:
    // Moving content, from an intra-only and from a reference-keeping encoder
    // (B-frames: the decoder hands out frames it still refers to).
    void WriteClips()
    {
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2", "-c:v",
                   "ffv1", Path("intra.mkv")});
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2", "-c:v",
                   "libx264", "-bf", "3", "-pix_fmt", "yuv420p", Path("references.mkv")});
    }

    // The decoded frames of `input` converted with `threads` plug-in
    // threads; the verbose messages in `messages`.
    std::vector<DecodedFrame> Convert(const std::string& input, const std::string& threads,
                                      const std::vector<std::string>& pluginArguments,
                                      std::string& messages)
    {
        const std::string output = Path("out-" + threads + ".mkv");
        std::vector<std::string> arguments{"-y", "-v", "--codec", "ffv1", "--plugin-threads",
                                           threads, input, output};
        arguments.insert(arguments.end(), pluginArguments.begin(), pluginArguments.end());
        const RunResult result = Run(arguments);
        EXPECT_EQ(result.status, 0) << result.errors;
        messages = result.errors;
        return ReadMedia(output).frames;
    }
};

TEST_F(PluginThreadsTest, FramesAreOneInstancesInTheirOrder)
{
    WriteClips();
    const std::vector<std::string> effects{"-effectarray", "3,6,8,12,13,17", "-effectcount", "6",
                                           "-brightness", "10", "-eleft", "17", "-ewidth", "250"};
    for (const char* clip : {"intra.mkv", "references.mkv"}) {
        SCOPED_TRACE(clip);
        std::string messages;
        const std::vector<DecodedFrame> alone = Convert(Path(clip), "1", effects, messages);
        ASSERT_EQ(alone.size(), 30u);
        // Frames that differ from one another, so that one out of place shows.
        for (size_t i = 1; i < alone.size(); ++i)
            ASSERT_FALSE(alone[i].samples == alone[i - 1].samples) << "frame " << i;
        for (const char* threads : {"2", "4", "8"}) {
            SCOPED_TRACE(threads);
            const std::vector<DecodedFrame> together =
                Convert(Path(clip), threads, effects, messages);
            ASSERT_EQ(together.size(), alone.size());
            for (size_t i = 0; i < alone.size(); ++i) {
                EXPECT_EQ(together[i].milliseconds, alone[i].milliseconds) << "frame " << i;
                EXPECT_TRUE(together[i].samples == alone[i].samples) << "frame " << i;
            }
            EXPECT_EQ(Occurrences(messages, "Called with argc"), 1) << messages;
            EXPECT_EQ(Occurrences(messages, std::string("fxhost: ") + threads +
                                                " plug-in instances\n"),
                      1)
                << messages;
        }
    }
}

// Snow and Scatter draw from the C library's generator, which a new process
// starts at the same seed: one instance draws the same sequence every run.
TEST_F(PluginThreadsTest, RandomEffectKeepsOneInstance)
{
    WriteClips();
    const std::vector<std::string> effects{"-effectarray", "5,9,11", "-effectcount", "3"};
    std::string messages;
    const std::vector<DecodedFrame> alone = Convert(Path("references.mkv"), "1", effects, messages);
    const std::vector<DecodedFrame> asked = Convert(Path("references.mkv"), "8", effects, messages);
    ASSERT_EQ(asked.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_TRUE(asked[i].samples == alone[i].samples) << "frame " << i;
    EXPECT_EQ(Occurrences(messages, "one plug-in instance: effect 9 (Snow)"), 1) << messages;
    EXPECT_EQ(Occurrences(messages, "Called with argc"), 1) << messages;
    EXPECT_EQ(Occurrences(messages, "warning"), 0) << messages;

    // Not a word of it without -v.
    const RunResult plain = Run({"-y", "--plugin-threads", "8", Path("references.mkv"),
                                 Path("plain.mkv"), "-effectarray", "9", "-effectcount", "1"});
    ASSERT_EQ(plain.status, 0) << plain.errors;
    EXPECT_EQ(Occurrences(plain.errors, "instance"), 0) << plain.errors;
}

// A plug-in that cannot say which effects draw random numbers may have any
// effect draw them: one instance, whatever the list.
TEST_F(PluginThreadsTest, APluginThatCannotTellKeepsOneInstance)
{
    WriteClips();
    const RunResult result =
        Run({"-y", "-v", "--plugin", CRASHING_PLUGIN_PATH, "--plugin-threads", "4",
             Path("intra.mkv"), Path("out.mkv"), "-effectarray", "5", "-effectcount", "1"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(Occurrences(result.errors, "one plug-in instance: effect 5 (Negative) may draw"), 1)
        << result.errors;
}

TEST_F(PluginThreadsTest, ExtraInstancesSayNothingInQuietRuns)
{
    WriteClips();
    const RunResult result = Run({"-y", "-q", "--plugin-threads", "4", Path("intra.mkv"),
                                  Path("out.mkv"), "-effectarray", "5", "-effectcount", "1"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
}

// A failure or a signal while every instance has a frame in hand.
TEST_F(PluginThreadsTest, RunEndedHalfWayLeavesNothing)
{
    ClipRecipe recipe;
    recipe.width = 1280;
    recipe.height = 720;
    recipe.frames = 60;
    const std::string input = root_ + "/in.mkv";
    WriteClip(input, recipe);
    const std::vector<std::string> arguments{
        "-y", "-q", "--plugin-threads", "4", "--codec", "ffv1", input, Path("out.mkv"),
        "-effectarray", "3,6,8", "-effectcount", "3"};

    // The output may not grow past 1 MB: a write fails after a few frames.
    {
        SCOPED_TRACE("output write fails");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = 1 << 20;
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
        const RunResult result = Run(arguments);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(LineCount(result.errors), 1) << result.errors;
        EXPECT_NE(result.errors.find("cannot write the output"), std::string::npos)
            << result.errors;
        EXPECT_TRUE(FilesIn(folder_).empty());
    }
    {
        SCOPED_TRACE("SIGTERM");
        const auto began = Clock::now();
        const pid_t child = StartHost(arguments, root_ + "/stderr");
        while (FilesIn(folder_).empty() && Clock::now() - began < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(child, SIGTERM);
        EXPECT_EQ(WaitForExit(child), 128 + SIGTERM) << ReadText(root_ + "/stderr");
        EXPECT_TRUE(FilesIn(folder_).empty());
    }
}

}  // namespace
