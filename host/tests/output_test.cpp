// SPDX-License-Identifier: LGPL-2.1-or-later
// What fxhost writes where OUTPUT points: still images and numbered
// sequences in the format their names give, devices, FIFOs and no file at
// all, long names, and what every ending signal and a closed standard error
// leave behind.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A text shorter than `start` compares unequal and gives false, so an empty or truncated file
// fails a check of its first bytes without an exception.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The temporary output of fxhost has a name that begins with a dot. RunAndSignal polls for one to
// learn that writing has begun.
bool HasHiddenEntry(const std::string& folder)
{
    for (const std::string& name : FilesIn(folder))
        if (name[0] == '.')
            return true;
    return false;
}

// Numbers start at 1: "o%03d.png" with 10 gives o001.png to o010.png. The zero padding keeps them
// in the sorted order in which FilesIn lists a folder, so the two can be compared directly.
std::vector<std::string> Numbered(const char* pattern, int count)
{
    std::vector<std::string> names;
    for (int number = 1; number <= count; ++number) {
        char name[64];
        snprintf(name, sizeof name, pattern, number);
        names.push_back(name);
    }
    return names;
}

// `status` is the exit code, or 128 plus the signal's number. When `finishedFirst` is set no
// signal was sent, and the status says nothing about how one is handled.
struct SignalledRun {
    int status;
    bool finishedFirst;
};

class OutputTest : public HostTest {
protected:
    // A 64 x 48 picture, made by the ffmpeg tool, as a single image.
    void MakeImage(const std::string& name)
    {
        // -update 1 tells ffmpeg that the name is one file to write and not the pattern of a
        // sequence.
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "1", "-update",
                   "1", Path(name)});
    }

    // Waits until fxhost has made its temporary output, then sends
    // `signalNumber`: the status, and whether the run was over first.
    SignalledRun RunAndSignal(const std::vector<std::string>& arguments, int signalNumber)
    {
        // Standard error goes to root_, outside folder_, so that the tests can compare the whole
        // content of folder_ with what the host should leave there.
        const pid_t child = StartHost(arguments, root_ + "/stderr", "/dev/null", folder_);
        const auto began = Clock::now();
        int status = 0;
        bool exited = false;
        // Ends when the temporary output appears, when the child exits, or after 60 seconds. There
        // is no pause between the polls, because the signal has to arrive while the run is still
        // busy.
        while (!HasHiddenEntry(folder_) && Clock::now() - began < std::chrono::seconds(60))
            if (waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
        // waitpid has already reaped the child, so its process number must be neither signalled
        // nor waited for again. The status is put together as a shell does: death by SIGTERM, 15,
        // becomes 143.
        if (exited)
            return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), true};
        kill(child, signalNumber);
        return {WaitForExit(child), false};
    }

    // fxhost with standard error (and, with `closedOutput`, standard output)
    // a pipe whose reading end is already closed.
    int RunWithClosedPipes(const std::vector<std::string>& arguments, bool closedOutput)
    {
        int errors[2];
        int output[2];
        // -1 cannot be mistaken for an exit status, so a test that expects 0 or 1 fails if the
        // pipes cannot be made.
        if (pipe(errors) != 0 || pipe(output) != 0)
            return -1;
        // Closed before the fork, so that the child inherits no reading end. A single one left
        // open would let its writes succeed until the pipe was full.
        close(errors[0]);
        close(output[0]);
        // Built before the fork, so that the child only makes plain system calls between fork and
        // exec and allocates nothing.
        ArgumentVector argv = HostArgumentVector(arguments);
        const pid_t child = fork();
        if (child == 0) {
            dup2(errors[1], 2);
            if (closedOutput)
                dup2(output[1], 1);
            // The arguments are relative names, which have to resolve inside folder_.
            if (chdir(folder_.c_str()) != 0)
                _exit(127);
            // Returns only on failure. _exit then ends the copy of the test process without
            // running its exit handlers or flushing its buffered output a second time.
            execv(argv.argv()[0], argv.argv());
            _exit(127);
        }
        close(errors[1]);
        close(output[1]);
        return WaitForExit(child);
    }
};

TEST_F(OutputTest, StillImagesGetTheFormatTheirNameGives)
{
    MakeImage("one.png");
    // WebP begins with RIFF and a four-byte size, so its own mark stands at offset 8. The TIFF
    // mark contains a zero byte and needs its length given, or the string would end before it.
    const struct {
        const char* output;
        std::string magic;
        size_t magicOffset;
    } cases[] = {
        {"o.png", "\x89PNG\r\n", 0},
        {"o.bmp", "BM", 0},
        {"o.tiff", std::string("II*\0", 4), 0},
        {"o.jpg", "\xFF\xD8\xFF", 0},
        {"o.webp", "WEBP", 8},
        {"o.gif", "GIF8", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.output);
        const RunResult result =
            Run({"one.png", test.output, "-effectarray", "5", "-effectcount", "1"});
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(ReadText(Path(test.output)).substr(test.magicOffset, test.magic.size()),
                  test.magic);
        // Decoding the file shows that a whole picture follows the right first bytes.
        const MediaInfo image = ReadMedia(Path(test.output));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 64);
        // Nothing about a sequence pattern, and no name but OUTPUT's.
        EXPECT_EQ(result.errors.find("pattern"), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find(".fxhost"), std::string::npos) << result.errors;
        // FilesIn sorts, and "o.png" comes before "one.png", so the expected list is sorted too.
        // Comparing the complete list also catches a temporary file left behind.
        std::vector<std::string> expected{"one.png", test.output};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(folder_), expected);
        // The next case expects to find only its own output beside the source.
        std::remove(Path(test.output).c_str());
    }
}

TEST_F(OutputTest, SequencesAreReadAndWrittenWhole)
{
    mkdir(Path("in").c_str(), 0755);
    mkdir(Path("out").c_str(), 0755);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "10",
               Path("in/img%03d.png")});
    const RunResult result = Run({"in/img%03d.png", "out/o%03d.png", "-effectarray", "5",
                                  "-effectcount", "1"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors.find(".fxhost"), std::string::npos) << result.errors;
    EXPECT_EQ(FilesIn(Path("out")), Numbered("o%03d.png", 10));
    const MediaInfo input = ReadMedia(Path("in/img001.png"));
    const MediaInfo first = ReadMedia(Path("out/o001.png"));
    EXPECT_TRUE(StartsWith(ReadText(Path("out/o010.png")), "\x89PNG"));
    ASSERT_EQ(first.frames.size(), 1u);
    // The negative of a picture with mean m has a mean near 255 - m. For a mean of 120 the output
    // must exceed 95, which leaves 40 for rounding and colour conversion.
    EXPECT_GT(first.frames[0].meanLuma, 255 - input.frames[0].meanLuma - 40);

    // A sequence to a container and a container to a sequence.
    ASSERT_EQ(Run({"in/img%03d.png", "clip.mkv"}).status, 0);
    // Each picture of the sequence becomes one frame.
    EXPECT_EQ(ReadMedia(Path("clip.mkv")).frames.size(), 10u);
    const RunResult jpegs = Run({"-y", "clip.mkv", "out/j%02d.jpg"});
    ASSERT_EQ(jpegs.status, 0) << jpegs.errors;
    EXPECT_TRUE(StartsWith(ReadText(Path("out/j10.jpg")), "\xFF\xD8\xFF"));

    // Several frames to one image name: each replaces the last, with one warning.
    const RunResult single = Run({"in/img%03d.png", "last.png"});
    ASSERT_EQ(single.status, 0) << single.errors;
    // The run succeeds even so: ten frames go to one name, and a single picture remains.
    EXPECT_NE(single.errors.find("last.png is one image"), std::string::npos) << single.errors;
    EXPECT_EQ(ReadMedia(Path("last.png")).frames.size(), 1u);
}

TEST_F(OutputTest, AFailedOrRefusedSequenceLeavesNothing)
{
    mkdir(Path("in").c_str(), 0755);
    mkdir(Path("out").c_str(), 0755);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "10",
               Path("in/img%03d.png")});

    // A file of the pattern without -y: refused after the run, nothing moved.
    std::ofstream(Path("out/o004.png")) << "keep me";
    // The empty string stands for no option at all: refusing is the default, and -n must behave
    // the same.
    for (const char* option : {"", "-n"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> arguments{"-q", "in/img%03d.png", "out/o%03d.png"};
        // An empty string in the list would reach fxhost as an argument of its own, so it is not
        // inserted.
        if (*option)
            arguments.insert(arguments.begin(), option);
        const RunResult refused = Run(arguments);
        EXPECT_EQ(refused.status, 1);
        // Even under -q the reason for the refusal is printed, as the only line.
        EXPECT_EQ(LineCount(refused.errors), 1) << refused.errors;
        EXPECT_NE(refused.errors.find("out/o004.png already exists"), std::string::npos)
            << refused.errors;
        // o001 to o003 had no conflict and are still absent, so the whole set has to be checked
        // before the first file is moved into place.
        EXPECT_EQ(FilesIn(Path("out")), std::vector<std::string>{"o004.png"});
        EXPECT_EQ(ReadText(Path("out/o004.png")), "keep me");
    }
    // Besides testing -y, this leaves the ten files that the failed run below must not disturb.
    ASSERT_EQ(Run({"-y", "in/img%03d.png", "out/o%03d.png"}).status, 0);
    EXPECT_EQ(FilesIn(Path("out")), Numbered("o%03d.png", 10));
    EXPECT_TRUE(StartsWith(ReadText(Path("out/o004.png")), "\x89PNG"));

    // A picture that does not decode, part way through.
    const std::string whole = ReadText(Path("in/img006.png"));
    // The picture was read beforehand because opening the stream empties the file. The first third
    // keeps the PNG signature but lacks most of the image data.
    std::ofstream(Path("in/img006.png"), std::ios::binary) << whole.substr(0, whole.size() / 3);
    const RunResult failed = Run({"in/img%03d.png", "out/f%03d.png"});
    EXPECT_EQ(failed.status, 1);
    // Frames are counted from 1, so the damaged img006.png is frame 6.
    EXPECT_NE(failed.errors.find("frame 6"), std::string::npos) << failed.errors;
    // Five pictures decoded before the failure, yet no f file may appear, and the earlier output
    // stays complete.
    EXPECT_EQ(FilesIn(Path("out")), Numbered("o%03d.png", 10));
}

// What a replaced file must keep: its bytes, its inode (so its owner, mode
// and times) and its modification time.
struct KeptFile {
    std::string bytes;
    ino_t inode;
    time_t modified;
};

KeptFile Keep(const std::string& path)
{
    struct stat status {};
    lstat(path.c_str(), &status);
    return {ReadText(path), status.st_ino, status.st_mtime};
}

bool operator==(const KeptFile& a, const KeptFile& b)
{
    return a.bytes == b.bytes && a.inode == b.inode && a.modified == b.modified;
}

std::ostream& operator<<(std::ostream& stream, const KeptFile& file)
{
    return stream << file.bytes.size() << " bytes, inode " << file.inode << ", modified "
                  << file.modified;
}

// An old file of `bytes`, last modified a day ago.
void WriteOldFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    const timeval dayAgo[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    utimes(path.c_str(), dayAgo);
}

// Becomes `user` for good; false where the process may not.
bool BecomeUser(const passwd* user)
{
    return user && setgroups(0, nullptr) == 0 && setgid(user->pw_gid) == 0 &&
           setuid(user->pw_uid) == 0;
}

bool CanBecomeUser(const passwd* user)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(BecomeUser(user) ? 0 : 1);
    return WaitForExit(child) == 0;
}

// The third file of a -y sequence cannot be replaced: the two moved before it
// are undone and every old file is as it was. As root, in a sticky folder as
// the user nobody, with the third file root's own; otherwise with the third
// a link into a read-only folder.
TEST_F(OutputTest, AFailedReplacementPutsEveryOldFileBack)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    const passwd* nobody = getpwnam("nobody");
    const bool asNobody = geteuid() == 0;
    // Root may replace any file: only another user meets a file it may not.
    if (asNobody && !CanBecomeUser(nobody))
        GTEST_SKIP() << "root here cannot act as the user nobody";
    const std::string out = Path("out");
    if (asNobody) {
        ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        ASSERT_EQ(chmod(out.c_str(), 01777), 0);
        WriteOldFile(out + "/o003.png", "root's own");
        for (const char* name : {"o001.png", "o002.png"}) {
            WriteOldFile(out + "/" + name, std::string("old ") + name);
            ASSERT_EQ(lchown((out + "/" + name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    } else {
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Path("read-only").c_str(), 0755), 0);
        WriteOldFile(Path("read-only/o003.png"), "read-only");
        ASSERT_EQ(chmod(Path("read-only").c_str(), 0555), 0);
        ASSERT_EQ(symlink("../read-only/o003.png", (out + "/o003.png").c_str()), 0);
        for (const char* name : {"o001.png", "o002.png"})
            WriteOldFile(out + "/" + name, std::string("old ") + name);
    }
    std::vector<KeptFile> before;
    for (const std::string& name : Numbered("o%03d.png", 3))
        before.push_back(Keep(out + "/" + name));

    ArgumentVector argv =
        HostArgumentVector({"-q", "-y", "--frames", "5", "in.mkv", "out/o%03d.png"});
    const pid_t child = fork();
    if (child == 0) {
        const int errors = open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, 2);
        if (asNobody && !BecomeUser(nobody))
            _exit(126);
        if (chdir(folder_.c_str()) != 0)
            _exit(127);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    const int status = WaitForExit(child);
    if (!asNobody)
        chmod(Path("read-only").c_str(), 0755);
    ASSERT_NE(status, 126) << "cannot become nobody here";
    const std::string errors = ReadText(root_ + "/stderr");
    EXPECT_EQ(status, 1) << errors;
    EXPECT_EQ(LineCount(errors), 1) << errors;
    EXPECT_NE(errors.find("cannot move out/o003.png into place"), std::string::npos) << errors;
    EXPECT_EQ(FilesIn(out), Numbered("o%03d.png", 3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Keep(out + "/" + Numbered("o%03d.png", 3)[i]), before[i]) << i + 1;
}

// ffmpeg's names for what its image muxer numbers, and for what it does not.
TEST_F(OutputTest, NumberedNamesAreTheImageMuxersOwn)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    const struct {
        const char* pattern;
        const char* frames;
    } cases[] = {
        {"%d%d.png", "3"},        // two numbers
        {"b%%%02d.png", "2"},     // a percent sign, then a number
        {"a%%d.png", "1"},        // no number: one image of that very name
        {"c%1$d.png", "1"},       // not a number libavformat expands: that name
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        for (const char* folder : {"ffmpeg", "fxhost"})
            ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
        RunFfmpeg({"-i", Path("in.mkv"), "-frames:v", test.frames,
                   Path(std::string("ffmpeg/") + test.pattern)});
        const RunResult result = Run({"-q", "--frames", test.frames, "in.mkv",
                                      std::string("fxhost/") + test.pattern});
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(FilesIn(Path("fxhost")), FilesIn(Path("ffmpeg")));
        const std::string command = "rm -rf '" + Path("ffmpeg") + "' '" + Path("fxhost") + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

// -y onto a symbolic link, or a sequence with links among its files, writes
// the file the link points to, as ffmpeg does; the link stays a link.
TEST_F(OutputTest, LinksAreWrittenThrough)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    // Another file system, for links that lead off this one.
    char pattern[] = "/dev/shm/fxhost-test-XXXXXX";
    const std::string elsewhere = mkdtemp(pattern) ? pattern : "";
    struct stat here;
    struct stat there;
    const bool hasElsewhere = !elsewhere.empty() && stat(folder_.c_str(), &here) == 0 &&
                              stat(elsewhere.c_str(), &there) == 0 &&
                              here.st_dev != there.st_dev;
    const std::string away = elsewhere + "/target.png";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
        const char* output;
        const char* frames;
        std::vector<std::string> written;  // PNG files afterwards
    } cases[] = {
        {"a link", {{"link.png", "target.png"}}, "link.png", "1", {"target.png"}},
        {"a dangling link", {{"link.png", "new.png"}}, "link.png", "1", {"new.png"}},
        {"a link into another folder", {{"link.png", "sub/target.png"}}, "link.png", "1",
         {"sub/target.png"}},
        {"a chain of links", {{"link.png", "next.png"}, {"next.png", "sub/target.png"}},
         "link.png", "1", {"sub/target.png"}},
        {"links among a sequence", {{"s001.png", "target.png"}, {"s003.png", "sub/target.png"}},
         "s%03d.png", "3", {"target.png", "s002.png", "sub/target.png"}},
        {"a link onto another file system", {{"link.png", away}}, "link.png", "1", {away}},
        {"a file of a sequence linked onto another file system", {{"s002.png", away}},
         "s%03d.png", "3", {"s001.png", away, "s003.png"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.links[0].second == away && !hasElsewhere) {
            std::cout << "skipped: " << test.name << ": /dev/shm is no other file system\n";
            continue;
        }
        ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
        std::ofstream(Path("target.png")) << "old";
        std::ofstream(Path("sub/target.png")) << "old";
        std::ofstream(away) << "old";
        for (const auto& link : test.links)
            ASSERT_EQ(symlink(link.second.c_str(), Path(link.first).c_str()), 0);
        const RunResult result = Run({"-y", "--frames", test.frames, "in.mkv", test.output});
        EXPECT_EQ(result.status, 0) << result.errors;
        for (const auto& link : test.links) {
            char target[256];
            const ssize_t length = readlink(Path(link.first).c_str(), target, sizeof target);
            EXPECT_EQ(std::string(target, static_cast<size_t>(std::max<ssize_t>(length, 0))),
                      link.second);
        }
        for (const std::string& name : test.written)
            EXPECT_TRUE(StartsWith(ReadText(name[0] == '/' ? name : Path(name)), "\x89PNG"))
                << name;
        EXPECT_FALSE(HasHiddenEntry(folder_));
        EXPECT_FALSE(HasHiddenEntry(Path("sub")));
        EXPECT_FALSE(HasHiddenEntry(elsewhere));
        const std::string command = "cd '" + folder_ +
                                    "' && find . -mindepth 1 -maxdepth 1 ! -name in.mkv"
                                    " -exec rm -rf {} +";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    if (!elsewhere.empty()) {
        const std::string command = "rm -rf '" + elsewhere + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
}

// A SIGTERM while the new files of a long sequence are moved over the old
// ones: the moves are undone, the run ends with 128 + 15 and every old file
// is back. The signal goes as soon as the first file has been replaced.
TEST_F(OutputTest, ASignalDuringTheMovesPutsTheOldFilesBack)
{
    constexpr int kFiles = 3000;
    RunFfmpeg({"-f", "lavfi", "-i", "color=black:size=16x16:rate=25", "-frames:v",
               std::to_string(kFiles), "-c:v", "ffv1", Path("in.mkv")});
    mkdir(Path("out").c_str(), 0755);
    const std::vector<std::string> names = Numbered("out/o%04d.png", kFiles);
    std::vector<KeptFile> before;
    for (const std::string& name : names) {
        WriteOldFile(Path(name), "old " + name);
        before.push_back(Keep(Path(name)));
    }
    // The moves take some milliseconds: a few tries for the signal to land
    // among them rather than after the last.
    constexpr int kTries = 5;
    int caughtInTheMoves = 0;
    for (int attempt = 0; attempt < kTries && caughtInTheMoves == 0; ++attempt) {
        const pid_t child = StartHost({"-q", "-y", "in.mkv", "out/o%04d.png"},
                                      root_ + "/stderr", "/dev/null", folder_);
        int status = 0;
        bool exited = false;
        const auto began = Clock::now();
        while (Keep(Path(names[0])).inode == before[0].inode &&
               Clock::now() - began < std::chrono::seconds(60))
            if (waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
        kill(child, SIGTERM);
        if (!exited)
            status = WaitForExit(child);
        else
            status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (status == 0) {
            // Too late: the run was done. The old files again, for the next try.
            for (size_t i = 0; i < names.size(); ++i) {
                WriteOldFile(Path(names[i]), "old " + names[i]);
                before[i] = Keep(Path(names[i]));
            }
            continue;
        }
        ++caughtInTheMoves;
        EXPECT_EQ(status, 128 + SIGTERM) << ReadText(root_ + "/stderr");
        EXPECT_EQ(FilesIn(Path("out")), Numbered("o%04d.png", kFiles));
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(Keep(Path(names[i])), before[i]) << names[i];
        EXPECT_FALSE(HasHiddenEntry(folder_));
        EXPECT_FALSE(HasHiddenEntry(Path("out")));
    }
    EXPECT_EQ(caughtInTheMoves, 1) << "the signal never came during the moves";
}

// The folder a SIGKILL leaves (named with the killed process's number) is
// removed by the next run beside it, with one line; folders of a live
// process, of one that holds the folder's lock, and of other names stay.
TEST_F(OutputTest, AKilledRunsFolderIsRemovedByTheNextRun)
{
    const RunResult help = Run({"--help"}, root_ + "/help");
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(ReadText(root_ + "/help").find(".fxhost-"), std::string::npos);

    const SignalledRun killed = RunAndSignal(
        {"-q", "--demo", "demo.mkv", "-effectarray", "2,11", "-effectcount", "2"}, SIGKILL);
    ASSERT_FALSE(killed.finishedFirst);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    const std::vector<std::string> left = FilesIn(folder_);
    ASSERT_EQ(left.size(), 1u);

    // A process number that is surely gone: a child's that has been waited for.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    WaitForExit(gone);
    const std::string goneName = ".fxhost-" + std::to_string(gone);
    const std::vector<std::string> kept{".fxhost-" + std::to_string(getpid()) + "-abcdef",
                                        goneName + "-locked", ".fxhost-notours"};
    for (const std::string& name : kept)
        ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0);
    std::ofstream(Path(goneName + "-afile")) << "a file, not a folder";
    const int lock = open(Path(goneName + "-locked").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    const RunResult next = Run({"--demo", "--frames", "2", "next.mkv"});
    close(lock);
    EXPECT_EQ(next.status, 0) << next.errors;
    const std::string removed = "removed " + left[0] + "/";
    EXPECT_NE(next.errors.find(removed), std::string::npos) << next.errors;
    EXPECT_EQ(next.errors.find("removed"), next.errors.rfind("removed")) << next.errors;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {goneName + "-afile", "next.mkv"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(folder_), expected);
}

// Sets a signal's disposition for the processes started while it lives
// (fxhost inherits it), and puts the old one back.
class SignalDisposition {
public:
    // std::signal installs the new disposition and returns the old one, which is kept for the
    // destructor. Only SIG_DFL and SIG_IGN carry over to a started program, since exec resets
    // caught signals to their default.
    SignalDisposition(int signalNumber, void (*handler)(int))
        : signalNumber_(signalNumber), saved_(std::signal(signalNumber, handler))
    {
    }
    ~SignalDisposition() { std::signal(signalNumber_, saved_); }
    // A copy would put the old disposition back while the first object still relies on the new
    // one.
    SignalDisposition(const SignalDisposition&) = delete;
    SignalDisposition& operator=(const SignalDisposition&) = delete;

private:
    int signalNumber_;
    void (*saved_)(int);
};

// Each signal while the temporary output exists, to a file and to a
// sequence: status 128 + its number and nothing left.
TEST_F(OutputTest, EverySignalThatEndsTheRunLeavesNothing)
{
    // By default these signals end a process but can be caught, which is what makes cleaning up
    // possible. SIGKILL is absent because nothing can be done after it.
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,
                           SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
    for (const int signalNumber : signals) {
        // Whatever the test runner's parent ignores.
        const SignalDisposition byDefault(signalNumber, SIG_DFL);
        for (const char* output : {"demo.mkv", "demo%03d.png"}) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) + " to " + output);
            const SignalledRun run = RunAndSignal(
                {"-q", "--demo", output, "-effectarray", "2,11", "-effectcount", "2"},
                signalNumber);
            // Such a round tested nothing, so it counts as a failure. Its output is deleted, or
            // the next round would not start from an empty folder.
            if (run.finishedFirst) {
                ADD_FAILURE() << "finished before the signal: " << run.status;
                // The star stands outside the quotes, so that the shell expands it while the
                // folder name stays one word.
                const std::string command = "rm -f '" + folder_ + "'/demo*";
                ASSERT_EQ(system(command.c_str()), 0);
                continue;
            }
            EXPECT_EQ(run.status, 128 + signalNumber) << ReadText(root_ + "/stderr");
            // Neither a partial output nor a temporary one may remain. A hidden leftover would
            // also make the next RunAndSignal send its signal too early.
            EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{});
        }
    }
}

// As under nohup: an ignored SIGHUP stays ignored and the run completes.
TEST_F(OutputTest, ASignalIgnoredByTheParentStaysIgnored)
{
    // Has to be set before the host starts, which inherits it, and must last until the run is
    // over.
    const SignalDisposition ignored(SIGHUP, SIG_IGN);
    const SignalledRun run = RunAndSignal(
        {"-q", "--demo", "demo.mkv", "-effectarray", "2,11", "-effectcount", "2"}, SIGHUP);
    EXPECT_EQ(run.status, 0) << ReadText(root_ + "/stderr");
    EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"demo.mkv"});
    // The whole demo is 100 frames long; fewer would mean that the signal cut it short.
    EXPECT_EQ(ReadMedia(Path("demo.mkv")).frames.size(), 100u);
}

// Standard error a closed pipe: the messages are lost, the run is not.
TEST_F(OutputTest, AClosedStandardErrorChangesNoOutcome)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    EXPECT_EQ(RunWithClosedPipes({"in.mkv", "out.mkv", "-effectarray", "5", "-effectcount", "1"},
                                 false),
              0);
    EXPECT_EQ(ReadMedia(Path("out.mkv")).frames.size(), 10u);
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"in.mkv", "out.mkv"}));

    // The message about the unknown option cannot be delivered, but the failure must still show in
    // the status.
    EXPECT_EQ(RunWithClosedPipes({"in.mkv", "bad.mkv", "-nosuchoption", "1"}, false), 1);
    // A pipe OUTPUT that closes is a failure.
    EXPECT_EQ(RunWithClosedPipes({"-f", "matroska", "in.mkv", "-"}, true), 1);
    // Neither failed run may leave a new file, and out.mkv from the first run stays.
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"in.mkv", "out.mkv"}));
}

TEST_F(OutputTest, OutputKindsAreWrittenAsTheyAre)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    // 246 letters and the four of ".mkv" make 250 bytes. The usual limit for a name on Linux is
    // 255, so a temporary name that adds more than five bytes to this one would not fit.
    const std::string longName = std::string(246, 'n') + ".mkv";
    ASSERT_EQ(longName.size(), 250u);

    // `prepare` sets the scene, `arguments` are run, and `check` looks at the folder afterwards.
    // The lambdas refer to the test object and to longName, so the cases must not outlive this
    // test.
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // a reason to skip, or ""
        std::vector<std::string> arguments;
        int status;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a character device, written in place",
         [this] {
             if (geteuid() != 0)
                 return std::string("making a device needs root");
             // On Linux device 1, 3 is the null device, so what the host writes to it is
             // discarded.
             if (mknod(Path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string("mknod failed");
             const int opened = open(Path("device").c_str(), O_WRONLY);
             if (opened < 0)
                 return std::string("devices cannot be opened here (nodev)");
             close(opened);
             return std::string();
         },
         {"-y", "-f", "nut", "in.mkv", "device"}, 0,
         [this] {
             // Still a character device: the output was written into it, not renamed over it as an
             // ordinary file would be.
             struct stat status;
             ASSERT_EQ(stat(Path("device").c_str(), &status), 0);
             EXPECT_TRUE(S_ISCHR(status.st_mode));
             EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"device", "in.mkv"}));
         }},
        {"a device is not replaced without -y",
         [this] {
             // No trial opening here, since the host is expected to refuse before it writes
             // anything.
             if (geteuid() != 0)
                 return std::string("making a device needs root");
             return std::string(
                 mknod(Path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                     ? ""
                     : "mknod failed");
         },
         {"-f", "nut", "in.mkv", "device"}, 1,
         [this] {
             struct stat status;
             ASSERT_EQ(stat(Path("device").c_str(), &status), 0);
             EXPECT_TRUE(S_ISCHR(status.st_mode));
         }},
        {"-f null writes no file", [] { return std::string(); },
         {"-f", "null", "in.mkv", "nothing.mkv"}, 0,
         [this] { EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"in.mkv"}); }},
        {"a name of 250 bytes", [] { return std::string(); }, {"in.mkv", longName}, 0,
         [this, &longName] {
             EXPECT_EQ(ReadMedia(Path(longName)).frames.size(), 10u);
             EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"in.mkv", longName}));
         }},
        {"a folder is refused, even with -y",
         [this] { return std::string(mkdir(Path("folder").c_str(), 0755) == 0 ? "" : "mkdir"); },
         {"-y", "-f", "matroska", "in.mkv", "folder"}, 1,
         [this] {
             // The folder is still there and still empty, so nothing was put in its place or
             // inside it.
             EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"folder", "in.mkv"}));
             EXPECT_EQ(FilesIn(Path("folder")), std::vector<std::string>{});
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string reason = test.prepare();
        if (!reason.empty()) {
            // Only this case is passed over. GTEST_SKIP would end the whole test and lose the
            // cases that follow.
            std::cout << "skipped: " << test.name << ": " << reason << "\n";
        } else {
            const RunResult result = Run(test.arguments);
            EXPECT_EQ(result.status, test.status) << result.errors;
            // A refusal has to be one line that states the reason, with no further messages from
            // the libraries.
            if (test.status != 0) {
                EXPECT_EQ(LineCount(result.errors), 1) << result.errors;
            }
            test.check();
        }
        // Clears everything but the source, so that the exact folder lists hold for the next case.
        // -mindepth 1 spares the folder itself, and rm -rf also takes the devices and folders made
        // by `prepare`.
        const std::string command = "cd '" + folder_ +
                                    "' && find . -mindepth 1 -maxdepth 1 ! -name in.mkv"
                                    " -exec rm -rf {} +";
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

// A FIFO with a reader: written in place, the reader gets the whole file.
TEST_F(OutputTest, AFifoIsWrittenInPlace)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    // Open before fxhost, without waiting for it, so that a failure cannot hang the test.
    const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t child = StartHost({"-y", "-f", "matroska", "in.mkv", "fifo"}, root_ + "/stderr",
                                  "/dev/null", folder_);
    std::string received;
    int status = 0;
    bool exited = false;
    const auto began = Clock::now();
    // A read that returns nothing does not mean the end: it gives 0 while no writer has the FIFO
    // open, and -1 while the FIFO is merely empty. Only the child's exit followed by another
    // fruitless read ends the loop, or else the limit of 60 seconds.
    while (Clock::now() - began < std::chrono::seconds(60)) {
        char buffer[65536];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
            continue;
        }
        // Tested after the read, because the host may have written its last bytes just before it
        // exited. It also keeps waitpid from being called again for a child already reaped, which
        // would turn `exited` back to false.
        if (exited)
            break;
        exited = waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(reader);
    // Out of time: the child is killed and reaped, so that it does not live on after the test.
    if (!exited) {
        kill(child, SIGKILL);
        WaitForExit(child);
        FAIL() << "fxhost did not finish writing the FIFO";
    }
    // WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(root_ + "/stderr");
    EXPECT_TRUE(StartsWith(received, "\x1A\x45\xDF\xA3"));  // Matroska's EBML header
    std::ofstream(Path("received.mkv"), std::ios::binary) << received;
    EXPECT_EQ(ReadMedia(Path("received.mkv")).frames.size(), 10u);
    struct stat fifoStatus;
    ASSERT_EQ(stat(Path("fifo").c_str(), &fifoStatus), 0);
    // The path must still be a FIFO; a host that renamed a finished file over it would have
    // replaced it.
    EXPECT_TRUE(S_ISFIFO(fifoStatus.st_mode));
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"fifo", "in.mkv", "received.mkv"}));
}

TEST_F(OutputTest, MuxersThatWriteElsewhereAreRefused)
{
    WriteClip(Path("in.mkv"), ClipRecipe());
    const RunResult result = Run({"in.mkv", "list.m3u8"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(LineCount(result.errors), 1) << result.errors;
    // The message has to name the muxer that the extension selected.
    EXPECT_NE(result.errors.find("hls"), std::string::npos) << result.errors;
    // Neither the playlist nor any of the segments that HLS puts beside it may appear.
    EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"in.mkv"});

    // Segments, on the other hand, are one more set of numbered files.
    const RunResult segments = Run({"-f", "segment", "in.mkv", "part%02d.ts"});
    ASSERT_EQ(segments.status, 0) << segments.errors;
    // The segment muxer counts from 0, unlike the image sequences above. Ten frames at 25 per
    // second last 0.4 s, well within its default of two seconds, so there is one segment.
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"in.mkv", "part00.ts"}));
    EXPECT_EQ(ReadMedia(Path("part00.ts")).frames.size(), 10u);
}

}  // namespace
