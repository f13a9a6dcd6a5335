// Each effect routine on the whole BGR24 working picture, chosen through EffectTable.
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "engine/effect_names.h"
#include "tests/bgr_fixture.h"

namespace {

void BenchEffect(benchmark::State& state, int number, FrameSize size)
{
    // Slots are looked up when the benchmark runs: an empty one is reported, not run.
    if (!EffectTable[number]) {
        state.SkipWithError("the effect slot is empty");
        return;
    }
    BgrFixture bench(size.width, size.height);
    if (!bench.workspace()) {
        state.SkipWithError("no workspace");
        return;
    }
    bench.FillRandom(kBgrSeed);
    const std::vector<uint8_t> original = bench.Snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore(original);
        state.ResumeTiming();
        bench.Run(number);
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
