// fxhost converting a 1080p clip with Negative against ffmpeg's plain
// transcode of the same clip with the same encoder: the plug-in's cost
// should hide behind the codecs'.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr const char* kClipSeconds = "4";

int RunCommand(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::vector<std::string> texts = arguments;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RunOrThrow(const std::vector<std::string>& arguments)
{
    if (RunCommand(arguments) != 0)
        throw std::runtime_error("command failed: " + arguments[0]);
}

// A 1080p H.264 clip made once per run, in a folder of its own.
const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/framefx-host-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("cannot make a folder for the benchmark clip");
        const std::string path = made;
        if (RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        std::string("testsrc2=size=1920x1080:rate=25:duration=") + kClipSeconds,
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                        path + "/clip.mp4"}) != 0)
            throw std::runtime_error("ffmpeg could not make the benchmark clip");
        std::atexit([] { RunCommand({"rm", "-rf", Folder()}); });
        return path;
    }();
    return folder;
}

constexpr double kTargetLimit = 1.15;

void FxhostNegativeAgainstFfmpeg(benchmark::State& state, const std::string& encoder)
{
    const std::string clip = Folder() + "/clip.mp4";
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v",  "error", "-y",
                                             "-i",     clip,       "-an", "-c:v",  encoder,
                                             Folder() + "/ffmpeg.mp4"};
    const std::vector<std::string> fxhost = {FXHOST_PATH,   "-q",  "-y",           "--codec",
                                             encoder,       clip,  Folder() + "/fxhost.mp4",
                                             "-effectarray", "5",   "-effectcount", "1"};
    MeasureTarget(state, kTargetLimit, {nullptr, [&] { RunOrThrow(fxhost); }},
                  {nullptr, [&] { RunOrThrow(ffmpeg); }});
}

}  // namespace

void RegisterHostBenchmarks()
{
    const FrameSize& fullHd = kFrameSizes[2];
    for (const char* encoder : {"mpeg4", "libx264"})
        RegisterTarget(5, std::string("FxhostNegativeVsFfmpeg_") + encoder, fullHd,
                       [encoder](benchmark::State& state) {
                           FxhostNegativeAgainstFfmpeg(state, encoder);
                       })
            ->Iterations(5);
}
