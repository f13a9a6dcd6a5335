// SPDX-License-Identifier: LGPL-2.1-or-later
// A whole effect list on the BGR24 working picture, one effect after the
// other over the whole picture and in bands of rows, on one core: what the
// bands save is memory traffic, which grows with the picture.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/effect_list.h"
#include "tests/bgr_fixture.h"

namespace {

struct EffectListSetting {
    const char* name;
    std::vector<int> effects;
};

const EffectListSetting kEffectLists[] = {
    {"3_6_8_12_13_17", {3, 6, 8, 12, 13, 17}},
    {"1_3_12_13", {1, 3, 12, 13}},
};

using EffectListRunner = void (*)(CVideoEffect*, EffectWorkspace*, AVPicture*, EffectListInput*);

// The list alone: its input is already in the picture.
struct PictureInPlace final : EffectListInput {
    void MakeRowsReady(int) override {}
};

void BenchEffectList(benchmark::State& state, const EffectListSetting* setting,
                     EffectListRunner run, FrameSize size)
{
    BgrFixture bench(size.width, size.height);
    EffectWorkspace* workspace = bench.workspace();
    if (!workspace) {
        state.SkipWithError("no workspace");
        return;
    }
    workspace->effectCount = static_cast<int32_t>(setting->effects.size());
    std::memcpy(workspace->effectList, setting->effects.data(),
                setting->effects.size() * sizeof(int32_t));
    bench.FillRandom(kBgrSeed);
    const std::vector<uint8_t> original = bench.Snapshot();
    PictureInPlace input;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore(original);
        state.ResumeTiming();
        run(&bench.effect(), workspace, &workspace->yuv, &input);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, BgrFrameBytes(size));
}

}  // namespace

void RegisterEffectListBenchmarks()
{
    const FrameSize sizes[] = {kFrameSizes[2], {3840, 2160, "3840x2160"}};
    for (const EffectListSetting& setting : kEffectLists)
        for (const FrameSize& size : sizes) {
            benchmark::RegisterBenchmark(
                BenchName("EffectList", std::string(setting.name) + "/Sequential", size).c_str(),
                BenchEffectList, &setting, RunEffectList_Sequential, size)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                BenchName("EffectList", std::string(setting.name) + "/Banded", size).c_str(),
                BenchEffectList, &setting, RunEffectList_Banded, size)
                ->Unit(benchmark::kMicrosecond);
        }
}
