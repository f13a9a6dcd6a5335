// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost's command line, what it refuses, how it ends on a signal and what it
// says: the real executable on clips made here.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class HostCliTest : public HostTest {};

// Every entry under `folder`, by its path there: a file's bytes, "-> target"
// for a symbolic link, "folder" for a folder (and its entries).
std::map<std::string, std::string> Snapshot(const std::string& folder,
                                            const std::string& prefix = "")
{
    std::map<std::string, std::string> entries;
    for (const std::string& name : FilesIn(folder)) {
        const std::string path = folder + "/" + name;
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        struct stat status;
        if (length >= 0) {
            entries[prefix + name] = "-> " + std::string(target, static_cast<size_t>(length));
        } else if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            entries[prefix + name] = "folder";
            const auto inside = Snapshot(path, prefix + name + "/");
            entries.insert(inside.begin(), inside.end());
        } else {
            entries[prefix + name] = ReadText(path);
        }
    }
    return entries;
}

bool HasPartialFile(const std::string& folder)
{
    for (const std::string& name : FilesIn(folder))
        if (name.find(".fxhost-") != std::string::npos)
            return true;
    return false;
}

std::string LastLine(const std::string& text)
{
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(HostCliTest, CommandLineFormsConvert)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    WriteClip(Path("-dash.mkv"), ClipRecipe());
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // run in the test's folder
        const char* output;
        size_t frames;
        bool silent;  // nothing on standard error
    } cases[] = {
        {"value after =", {"--frames=4", "in.mkv", "a.mkv"}, "a.mkv", 4, false},
        {"value as the next argument", {"--frames", "3", "in.mkv", "b.mkv"}, "b.mkv", 3, false},
        {"bundled -yq replaces quietly", {"-yq", "in.mkv", "existing.mkv"}, "existing.mkv", 10,
         true},
        {"-n with a new OUTPUT", {"-n", "in.mkv", "c.mkv"}, "c.mkv", 10, false},
        {"-- ends the options", {"-q", "--", "-dash.mkv", "d.mkv"}, "d.mkv", 10, true},
        {"--format over the extension", {"-f", "matroska", "in.mkv", "e.video"}, "e.video", 10,
         false},
        // Frames 88 to 99 of the sample's 100 at 25 per second.
        {"the sample from --start", {"--demo", "--start", "3.5", "f.mkv"}, "f.mkv", 12, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::ofstream(Path("existing.mkv")) << "replace me";
        const RunResult result = Run(test.arguments);
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(ReadMedia(Path(test.output)).frames.size(), test.frames);
        if (test.silent) {
            EXPECT_EQ(result.errors, "");
        }
    }
}

TEST_F(HostCliTest, StandardOutputCarriesTheWholeFile)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    const MediaInfo input = ReadMedia(Path("in.mkv"));
    for (const char* name : {"-", "pipe:1"}) {
        SCOPED_TRACE(name);
        const std::string piped = root_ + "/piped.mkv";
        const RunResult result = Run({"-q", "-f", "matroska", Path("in.mkv"), name,
                                      "-effectarray", "5", "-effectcount", "1"},
                                     piped);
        ASSERT_EQ(result.status, 0) << result.errors;
        const MediaInfo output = ReadMedia(piped);
        ASSERT_EQ(output.frames.size(), input.frames.size());
        for (size_t i = 0; i < input.frames.size(); ++i)
            EXPECT_NEAR(output.frames[i].meanLuma, 251 - input.frames[i].meanLuma, 12);
        EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"in.mkv"});
    }
}

// Whatever is refused or fails before the output is in place: one line,
// status 1, and not a byte changed anywhere in the folder.
TEST_F(HostCliTest, RefusalsAndFailuresGiveOneLineAndChangeNothing)
{
    WriteClip(Path("in.mp4"), ClipRecipe());
    const std::string whole = ReadText(Path("in.mp4"));
    std::ofstream(Path("truncated.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(Path("corrupt.mp4"), std::ios::binary)
        << whole.substr(0, 8) << std::string(whole.size() - 8, '\x5a');
    ClipRecipe audioOnly;
    audioOnly.codec = AV_CODEC_ID_NONE;
    audioOnly.audio = true;
    WriteClip(Path("audio.mkv"), audioOnly);
    std::ofstream(Path("existing.mp4")) << "keep me";
    ASSERT_EQ(symlink("nowhere.mp4", Path("dangling.mp4").c_str()), 0);
    ASSERT_EQ(symlink("in.mp4", Path("link.mp4").c_str()), 0);
    ASSERT_EQ(link(Path("in.mp4").c_str(), Path("hard.mp4").c_str()), 0);
    // A sequence, one of its files under another name, and its folder by a link.
    ASSERT_EQ(mkdir(Path("sq").c_str(), 0755), 0);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "3",
               Path("sq/o%03d.png")});
    ASSERT_EQ(mkdir(Path("other").c_str(), 0755), 0);
    ASSERT_EQ(link(Path("sq/o002.png").c_str(), Path("other/o002.png").c_str()), 0);
    ASSERT_EQ(symlink("sq", Path("sqlink").c_str()), 0);
    const std::map<std::string, std::string> before = Snapshot(folder_);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* mentioned;                    // in the error line
        const char* standardOutput = "/dev/null";  // "": closed
    } cases[] = {
        {"missing input", {Path("absent.mp4"), Path("out.mp4")}, "absent.mp4"},
        {"truncated input", {Path("truncated.mp4"), Path("out.mp4")}, "truncated.mp4"},
        {"corrupt input", {Path("corrupt.mp4"), Path("out.mp4")}, "corrupt.mp4"},
        {"no video stream", {Path("audio.mkv"), Path("out.mkv")}, "audio.mkv"},
        {"unknown container", {Path("in.mp4"), Path("out.nosuchformat")}, "out.nosuchformat"},
        {"unknown codec", {"--codec", "nosuchcodec", Path("in.mp4"), Path("out.mp4")},
         "nosuchcodec"},
        {"missing plug-in", {"--plugin", root_ + "/absent.so", Path("in.mp4"), Path("out.mp4")},
         "absent.so"},
        {"bad plug-in option", {Path("in.mp4"), Path("out.mp4"), "-nosuchoption", "1"},
         "-nosuchoption"},
        {"bad host option", {"--frames", "many", Path("in.mp4"), Path("out.mp4")}, "many"},
        {"-n and an existing OUTPUT", {"-n", "in.mp4", "existing.mp4"}, "existing.mp4"},
        {"a dangling link as OUTPUT", {"in.mp4", "dangling.mp4"}, "dangling.mp4"},
        {"OUTPUT is INPUT", {"-y", "in.mp4", "in.mp4"}, "is the input"},
        {"OUTPUT is INPUT by another path", {"-y", "in.mp4", "./in.mp4"}, "is the input"},
        {"OUTPUT links to INPUT", {"-y", "in.mp4", "link.mp4"}, "is the input"},
        {"OUTPUT is a hard link of INPUT", {"-y", "in.mp4", "hard.mp4"}, "is the input"},
        {"a sequence is its input by another path", {"-y", "sq/o%03d.png", "sq/./o%03d.png"},
         "sq/./o001.png is the input"},
        {"a sequence is its input through a folder link", {"-y", "sq/o%03d.png",
         "sqlink/o%03d.png"}, "is the input"},
        {"a file of the sequence is a file of the input", {"-y", "sq/o%03d.png",
         "other/o%03d.png"}, "other/o002.png is the input"},
        {"INPUT is a file of the sequence", {"-y", "sq/o001.png", "sq/o%03d.png"},
         "sq/o001.png is the input"},
        {"-y with -n", {"-yn", "in.mp4", "out.mp4"}, "-n"},
        {"--start past the end", {"--start", "5", "in.mp4", "out.mp4"}, "--start"},
        {"--start far past the end", {"--start", "1e300", "in.mp4", "out.mp4"}, "--start"},
        // Quiet: the plug-in, configured by then, says that it was called.
        {"--start after the last frame", {"-q", "--start", "0.39", "in.mp4", "out.mp4"},
         "no frame"},
        {"--start that is not a number", {"--start=nan", "in.mp4", "out.mp4"}, "nan"},
        {"standard output without --format", {"in.mp4", "-"}, "--format"},
        {"a closed standard output", {"-f", "matroska", "in.mp4", "-"}, "Bad file descriptor",
         ""},
        {"a closed pipe:1", {"-f", "matroska", "in.mp4", "pipe:1"}, "Bad file descriptor", ""},
        {"unknown --format", {"--format=nosuch", "in.mp4", "out.mp4"}, "nosuch"},
        {"unknown option in a bundle", {"-yx", "in.mp4", "out.mp4"}, "-x"},
        {"plug-in option before INPUT", {"-effectarray", "5", "in.mp4", "out.mp4"},
         "-effectarray"},
        {"value for an option that takes none", {"--overwrite=1", "in.mp4", "out.mp4"},
         "--overwrite"},
        {"missing value", {"--frames"}, "--frames"},
        {"gallery to another picture type", {"--gallery", "gallery.jpg", "in.mp4"}, ".png"},
        {"gallery past the end", {"--gallery", "gallery.png", "--start", "9", "in.mp4"},
         "--start"},
        {"sample past its end", {"--demo", "--start", "4", "demo.mp4"}, "--start"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const RunResult result = Run(test.arguments, test.standardOutput);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(LineCount(result.errors), 1) << result.errors;
        EXPECT_NE(result.errors.find(test.mentioned), std::string::npos) << result.errors;
        EXPECT_EQ(Snapshot(folder_), before);
    }
}

// An fxhost option after OUTPUT reaches the plug-in, which refuses it: a hint
// comes first, then the plug-in's own line.
TEST_F(HostCliTest, FxhostOptionsAmongThePluginArgumentsGetAHint)
{
    WriteClip(Path("in.mp4"), ClipRecipe());
    const struct {
        std::vector<std::string> pluginArguments;
        bool hint;
    } cases[] = {
        {{"--frames", "10"}, true},
        {{"-effectarray", "5", "--frames=10"}, true},
        {{"--fram", "10"}, true},
        {{"-y"}, true},
        {{"-yq"}, true},
        {{"-bogus", "1"}, false},
        {{"--bogus"}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pluginArguments.back());
        std::vector<std::string> arguments{"in.mp4", "out.mp4"};
        arguments.insert(arguments.end(), test.pluginArguments.begin(),
                         test.pluginArguments.end());
        for (const bool quiet : {false, true}) {
            if (quiet)
                arguments.insert(arguments.begin(), "-q");
            const RunResult result = Run(arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(LineCount(result.errors), test.hint ? 2 : 1) << result.errors;
            EXPECT_NE(result.errors.find("unrecognized option"), std::string::npos)
                << result.errors;
            EXPECT_EQ(result.errors.find("fxhost options go before INPUT") != std::string::npos,
                      test.hint)
                << result.errors;
            EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"in.mp4"});
        }
    }
}

// The plug-in ends the process on a bad option; quiet runs hold its message
// back while it configures, which must not block on a message of any length.
TEST_F(HostCliTest, QuietRunEndsOnAVeryLongBadPluginOption)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    const std::string option = "-" + std::string(100000, 'x');
    const pid_t child =
        StartHost({"-q", Path("in.mkv"), Path("out.mkv"), option, "1"}, root_ + "/stderr");
    // A generous limit that only a hang exceeds.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() >= deadline) {
        kill(child, SIGKILL);
        WaitForExit(child);
        FAIL() << "fxhost -q hangs on a long plug-in message";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadText(root_ + "/stderr").find(option), std::string::npos);
    EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"in.mkv"});
}

// A 1080p clip to webm: the encoder holds every frame back and spends most of
// the run in its final flush, which starts well within a second of the output
// opening. A signal that comes before OUTPUT is in place ends the run with
// 128 + signal and leaves nothing; one that comes later finds the run done.
TEST_F(HostCliTest, SignalsAtEveryStageLeaveNothing)
{
    ClipRecipe clip;
    clip.width = 1920;
    clip.height = 1080;
    const std::string input = root_ + "/in.mkv";
    WriteClip(input, clip);
    const std::string output = Path("out.webm");
    const struct {
        const char* name;
        int signalNumber;
        bool afterOpening;  // wait for the partial file first
        int milliseconds;   // then wait this long
    } moments[] = {
        {"at once", SIGTERM, false, 0},
        {"as the output opens", SIGINT, true, 0},
        {"while the encoder flushes", SIGTERM, true, 800},
        {"later in the flush", SIGINT, true, 2000},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        const auto began = Clock::now();
        const pid_t child = StartHost({"-q", input, output}, root_ + "/stderr");
        if (moment.afterOpening)
            while (!HasPartialFile(folder_) && Clock::now() - began < std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.milliseconds));
        const bool finishedFirst = access(output.c_str(), F_OK) == 0;
        kill(child, moment.signalNumber);
        const int status = WaitForExit(child);
        if (finishedFirst) {
            EXPECT_EQ(status, 0) << ReadText(root_ + "/stderr");
            EXPECT_EQ(ReadMedia(output).frames.size(), 10u);
            std::remove(output.c_str());
        } else {
            EXPECT_EQ(status, 128 + moment.signalNumber) << ReadText(root_ + "/stderr");
        }
        EXPECT_TRUE(FilesIn(folder_).empty());
    }
}

// A plug-in that crashes on its first frame: fxhost ends by the crash's own
// signal and leaves no temporary output behind.
TEST_F(HostCliTest, ACrashEndsByItsSignalAndLeavesNothing)
{
    const std::string input = root_ + "/in.mkv";
    WriteClip(input, ClipRecipe());
    // No core file from the child in the test's folder.
    rlimit savedLimit{};
    getrlimit(RLIMIT_CORE, &savedLimit);
    rlimit noCore = savedLimit;
    noCore.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &noCore);
    const struct {
        const char* crash;
        int signalNumber;
    } crashes[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}};
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.crash);
        setenv("FRAMEFX_TEST_CRASH", crash.crash, 1);
        for (const char* output : {"out.mkv", "o%03d.png"}) {
            const pid_t child = StartHost({"-q", "--plugin", CRASHING_PLUGIN_PATH, input,
                                           Path(output), "-brightness", "10"},
                                          root_ + "/stderr");
            EXPECT_EQ(WaitForExit(child), 128 + crash.signalNumber)
                << output << ": " << ReadText(root_ + "/stderr");
            EXPECT_EQ(FilesIn(folder_), std::vector<std::string>()) << output;
        }
    }
    unsetenv("FRAMEFX_TEST_CRASH");
    setrlimit(RLIMIT_CORE, &savedLimit);
}

TEST_F(HostCliTest, GalleryTakesItsFrameAtStart)
{
    ClipRecipe clip;
    clip.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("in.mkv"), clip);
    // Frames 5 to 9 of the clip, losslessly: frame 5 comes first.
    ASSERT_EQ(Run({"--start", "0.2", "--codec", "ffv1", "in.mkv", "late.mkv"}).status, 0);
    ASSERT_EQ(Run({"--gallery", "first.png", "in.mkv"}).status, 0);
    ASSERT_EQ(Run({"--gallery", "at-start.png", "--start", "0.2", "in.mkv"}).status, 0);
    ASSERT_EQ(Run({"--gallery=late.png", "late.mkv"}).status, 0);

    // The unchanged tile: the first, 320 x 240 under a 22-pixel label.
    const auto originalTile = [this](const char* name) {
        const DecodedFrame picture = ReadMedia(Path(name)).frames.at(0);
        std::vector<uint8_t> tile;
        for (int y = 10 + 22; y < 10 + 22 + 240; ++y) {
            const auto row = picture.samples.begin() + (y * picture.width + 10) * 3;
            tile.insert(tile.end(), row, row + 320 * 3);
        }
        return tile;
    };
    EXPECT_EQ(originalTile("at-start.png"), originalTile("late.png"));
    EXPECT_NE(originalTile("at-start.png"), originalTile("first.png"));
}

// Library messages name what logged them; one that did not stop the run is
// shown on its own and not blamed for a later, unrelated failure.
TEST_F(HostCliTest, LibraryMessagesShowTheirSourceAndNoStaleCause)
{
#ifndef FFMPEG_PATH
    GTEST_SKIP() << "no ffmpeg command to make a damaged clip";
#else
    // The decoder reports the damage and conceals it, frame after frame.
    const std::string make = std::string(FFMPEG_PATH) +
                             " -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=1"
                             " -c:v libx264 -g 100 -bsf:v noise=amount=5000 '" +
                             Path("damaged.mkv") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::vector<std::string> arguments{
        "-f", "matroska", "damaged.mkv", "-", "-effectarray", "5", "-effectcount", "1"};

    // A full disk as standard output: the write fails after the frames.
    const RunResult shown = Run(arguments, "/dev/full");
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.errors.find("[h264 @ "), std::string::npos) << shown.errors;
    const std::string failure = LastLine(shown.errors);
    EXPECT_EQ(failure.rfind("fxhost: cannot", 0), 0u) << shown.errors;
    EXPECT_EQ(failure.find("decoding"), std::string::npos) << failure;

    std::vector<std::string> quietArguments{"-q"};
    quietArguments.insert(quietArguments.end(), arguments.begin(), arguments.end());
    const RunResult quiet = Run(quietArguments, "/dev/full");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.errors.find("[h264 @ "), std::string::npos) << quiet.errors;
#endif
}

}  // namespace
