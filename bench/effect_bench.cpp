// Each effect routine on the whole BGR24 working picture, chosen through EffectTable.
#include <cstdio>

#include "bench/bench_support.h"
#include "engine/effect_names.h"

namespace {

void BenchEffect(benchmark::State& state, int number, FrameSize size)
{
    // Slots are looked up when the benchmark runs: an empty one is reported, not run.
    const EffectRoutine routine = EffectTable[number];
    if (!routine) {
        state.SkipWithError("the effect slot is empty");
        return;
    }
    BenchWorkspace bench(size.width, size.height);
    if (!bench) {
        state.SkipWithError("no workspace");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore();
        state.ResumeTiming();
        bench.Run(routine);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, BgrFrameBytes(size));
}

}  // namespace

void RegisterEffectBenchmarks()
{
    for (int number = 1; number <= kMaxEffects; ++number) {
        char job[40];
        std::snprintf(job, sizeof job, "%02d_%s", number, kEffectNames[number]);
        for (const FrameSize& size : kFrameSizes)
            benchmark::RegisterBenchmark(BenchName("Effect", job, size).c_str(), BenchEffect,
                                         number, size)
                ->Unit(benchmark::kMicrosecond);
    }
}
