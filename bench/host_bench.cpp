// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost converting a clip against ffmpeg's plain transcode of the same clip
// with the same encoder: the plug-in's cost should hide behind the codecs'.
// At 1080p with Negative, and at 3840x2160 with six effects on all cores and
// on fewer (the run kept to the first cores of the machine).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr const char* kClipSeconds = "4";

// `cores` > 0 keeps the command to the first that many of the cores this
// process may use.
int RunCommand(const std::vector<std::string>& arguments, int cores = 0)
{
    std::vector<char*> argv;
    std::vector<std::string> texts = arguments;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t allowed;
        if (cores > 0 && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            cpu_set_t kept;
            CPU_ZERO(&kept);
            for (int cpu = 0, left = cores; cpu < CPU_SETSIZE && left > 0; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &kept);
                    --left;
                }
            sched_setaffinity(0, sizeof kept, &kept);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RunOrThrow(const std::vector<std::string>& arguments, int cores = 0)
{
    if (RunCommand(arguments, cores) != 0)
        throw std::runtime_error("command failed: " + arguments[0]);
}

// The benchmark clips' folder, made on first use and removed at exit.
class ClipFolder {
public:
    ClipFolder()
    {
        char pattern[] = "/tmp/framefx-host-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a folder for the benchmark clips");
        path_ = pattern;
    }
    ~ClipFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ClipFolder(const ClipFolder&) = delete;
    ClipFolder& operator=(const ClipFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& Folder()
{
    static const ClipFolder folder;
    return folder.path();
}

// An H.264 clip of `size`, made on first use.
std::string Clip(const FrameSize& size)
{
    const std::string path = Folder() + "/clip-" + size.name + ".mp4";
    if (access(path.c_str(), F_OK) == 0)
        return path;
    if (RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    std::string("testsrc2=size=") + size.name + ":rate=25:duration=" +
                        kClipSeconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                    path}) != 0)
        throw std::runtime_error("ffmpeg could not make the benchmark clip");
    return path;
}

constexpr FrameSize kUltraHd{3840, 2160, "3840x2160"};

constexpr double kTargetLimit = 1.05;

std::vector<std::string> FfmpegTranscode(const std::string& input, const std::string& encoder)
{
    return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-an", "-c:v", encoder,
            Folder() + "/ffmpeg.mp4"};
}

void FxhostNegativeAgainstFfmpeg(benchmark::State& state, const std::string& encoder)
{
    const std::string clip = Clip(kFrameSizes[2]);
    const std::vector<std::string> ffmpeg = FfmpegTranscode(clip, encoder);
    const std::vector<std::string> fxhost = {FXHOST_PATH,   "-q",  "-y",           "--codec",
                                             encoder,       clip,  Folder() + "/fxhost.mp4",
                                             "-effectarray", "5",   "-effectcount", "1"};
    MeasureTarget(state, kTargetLimit, {nullptr, [&] { RunOrThrow(fxhost); }},
                  {nullptr, [&] { RunOrThrow(ffmpeg); }});
}

// `pluginThreads` "0" leaves the count to fxhost.
std::vector<std::string> FxhostSixEffects(const std::string& pluginThreads,
                                          const std::string& encoder, const std::string& output)
{
    return {FXHOST_PATH,    "-q",      "-y",           "--plugin-threads", pluginThreads,
            "--codec",      encoder,   Clip(kUltraHd), output,             "-effectarray",
            "3,6,8,12,13,17", "-effectcount", "6",     "-brightness",      "10"};
}

constexpr double kUltraHdLimit = 1.05;

// On the first `cores` cores (0: all), fxhost with `pluginThreads` instances
// against ffmpeg on the same cores.
void FxhostSixEffectsAgainstFfmpeg(benchmark::State& state, int cores, int pluginThreads)
{
    const std::vector<std::string> fxhost =
        FxhostSixEffects(std::to_string(pluginThreads), "libx264", Folder() + "/fxhost.mp4");
    const std::vector<std::string> ffmpeg = FfmpegTranscode(Clip(kUltraHd), "libx264");
    MeasureTarget(state, kUltraHdLimit, {nullptr, [&] { RunOrThrow(fxhost, cores); }},
                  {nullptr, [&] { RunOrThrow(ffmpeg, cores); }});
}

// The encoder's own share: ffmpeg encoding the pictures fxhost makes against
// ffmpeg encoding the clip's own pictures, both from uncompressed copies so
// that no decoder's cost is in either. Above 1, the encoder alone takes longer
// on the effects' pictures than on the clip's.
void EncoderOnTheEffectsPictures(benchmark::State& state)
{
    const std::string pictures = Folder() + "/six-effects.nut";
    const std::string clipPictures = Folder() + "/clip.nut";
    if (access(pictures.c_str(), F_OK) != 0)
        RunOrThrow(FxhostSixEffects("0", "rawvideo", pictures));
    if (access(clipPictures.c_str(), F_OK) != 0)
        RunOrThrow({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", Clip(kUltraHd), "-c:v",
                    "rawvideo", clipPictures});
    const std::vector<std::string> encodeThem = FfmpegTranscode(pictures, "libx264");
    const std::vector<std::string> encodeTheClips = FfmpegTranscode(clipPictures, "libx264");
    MeasureTarget(state, kUltraHdLimit, {nullptr, [&] { RunOrThrow(encodeThem); }},
                  {nullptr, [&] { RunOrThrow(encodeTheClips); }});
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

    RegisterTarget(6, "FxhostSixEffectsVsFfmpeg_libx264", kUltraHd,
                   [](benchmark::State& state) { FxhostSixEffectsAgainstFfmpeg(state, 0, 0); })
        ->Iterations(7);
    benchmark::RegisterBenchmark("EncoderOnTheSixEffectsPictures_libx264/3840x2160",
                                 EncoderOnTheEffectsPictures)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    // The plug-in's share as the cores grow: one instance, and as many as
    // fxhost chooses.
    cpu_set_t allowed;
    const int available =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (int cores : {2, 4, 8, 15}) {
        if (cores > available)
            break;
        for (int pluginThreads : {1, 0})
            benchmark::RegisterBenchmark(
                ("FxhostSixEffectsVsFfmpeg_libx264/3840x2160/cores:" + std::to_string(cores) +
                 "/plugin_threads:" + (pluginThreads == 0 ? "auto" : "1"))
                    .c_str(),
                [cores, pluginThreads](benchmark::State& state) {
                    FxhostSixEffectsAgainstFfmpeg(state, cores, pluginThreads);
                })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
    }
}
