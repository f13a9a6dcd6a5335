// SPDX-License-Identifier: LGPL-2.1-or-later
// The tone adjustment on YUV 4:2:0 frames: AdjustTone with the machine's
// kernels and capped at each lower dispatch level, and the per-sample
// reference AdjustTone_C, reported as AdjustToneDirect.
#include "bench/bench_support.h"
#include "engine/cpu_dispatch.h"
#include "engine/tone.h"

namespace {

// Workspace values, that is the option values doubled.
struct ToneSetting {
    const char* name;
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
};

constexpr ToneSetting kToneSettings[] = {
    {"brightness", 20, 0, 0},
    {"contrast", 0, 20, 0},
    {"saturation", 0, 0, 20},
};

using ToneForm = int (*)(CVideoEffect& effect, EffectWorkspace* workspace, AVPicture* yuvView);

int FastForm(CVideoEffect& effect, EffectWorkspace* workspace, AVPicture* yuvView)
{
    return effect.AdjustTone(workspace, yuvView);
}

int DirectForm(CVideoEffect&, EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustTone_C(workspace, yuvView);
}

void BenchTone(benchmark::State& state, ToneForm form, ToneSetting setting, FrameSize size,
               CpuLevel level)
{
    CapCpuLevelForTesting(level);
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    if (!workspace) {
        state.SkipWithError("no workspace");
        return;
    }
    workspace->brightness = setting.brightness;
    workspace->contrast = setting.contrast;
    workspace->saturation = setting.saturation;
    // The direct form branches on the clamps: every pass starts from the same samples.
    YuvFrame frame(size.width, size.height);
    for (auto _ : state) {
        state.PauseTiming();
        frame.Restore();
        state.ResumeTiming();
        form(effect, workspace, frame.picture());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, YuvFrameBytes(size));
    effect.ReleaseWorkspace(workspace);
    CapCpuLevelForTesting(kHighestCpuLevel);
}

}  // namespace

void RegisterToneBenchmarks()
{
    for (const ToneSetting& setting : kToneSettings)
        for (const FrameSize& size : kFrameSizes) {
            const std::string job(setting.name);
            benchmark::RegisterBenchmark(BenchName("Tone", job + "/AdjustTone", size).c_str(),
                                         BenchTone, FastForm, setting, size, DetectedCpuLevel())
                ->Unit(benchmark::kMicrosecond);
            // Each dispatch level's kernels, the plain level's being the tables.
            for (int level = 0; level < static_cast<int>(DetectedCpuLevel()); ++level) {
                const auto cap = static_cast<CpuLevel>(level);
                benchmark::RegisterBenchmark(
                    BenchName("Tone", job + "/AdjustTone_" + CpuLevelName(cap), size).c_str(),
                    BenchTone, FastForm, setting, size, cap)
                    ->Unit(benchmark::kMicrosecond);
            }
            benchmark::RegisterBenchmark(
                BenchName("Tone", job + "/AdjustToneDirect", size).c_str(), BenchTone,
                DirectForm, setting, size, DetectedCpuLevel())
                ->Unit(benchmark::kMicrosecond);
        }
}
