// The tone adjustment on YUV 4:2:0 frames, in both of its forms: the lookup
// tables of AdjustTone and the per-sample reference AdjustToneDirect.
#include "bench/bench_support.h"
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

int TableForm(CVideoEffect& effect, EffectWorkspace* workspace, AVPicture* yuvView)
{
    return effect.AdjustTone(workspace, yuvView);
}

int DirectForm(CVideoEffect&, EffectWorkspace* workspace, AVPicture* yuvView)
{
    return AdjustToneDirect(workspace, yuvView);
}

void BenchTone(benchmark::State& state, ToneForm form, ToneSetting setting, FrameSize size)
{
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
}

}  // namespace

void RegisterToneBenchmarks()
{
    for (const ToneSetting& setting : kToneSettings)
        for (const FrameSize& size : kFrameSizes) {
            const std::string job(setting.name);
            benchmark::RegisterBenchmark(BenchName("Tone", job + "/AdjustTone", size).c_str(),
                                         BenchTone, TableForm, setting, size)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                BenchName("Tone", job + "/AdjustToneDirect", size).c_str(), BenchTone,
                DirectForm, setting, size)
                ->Unit(benchmark::kMicrosecond);
        }
}
