// SPDX-License-Identifier: LGPL-2.1-or-later
// Each effect routine on the whole BGR24 working picture, chosen through
// EffectTable, beside an in-place pass over the same picture (each byte XOR
// 255) that shows what the memory alone costs; and the effects with fast
// forms at each dispatch level of the machine.
#include <emmintrin.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cpu_dispatch.h"
#include "engine/effect_row.h"
#include "tests/bgr_fixture.h"

namespace {

// The pass as an optimising compiler makes it, 16 bytes at a time.
void InPlacePass(uint8_t* bytes, size_t count)
{
    const __m128i ones = _mm_set1_epi8(-1);
    size_t at = 0;
    for (; count - at >= 16; at += 16) {
        auto* block = reinterpret_cast<__m128i*>(bytes + at);
        _mm_storeu_si128(block, _mm_xor_si128(_mm_loadu_si128(block), ones));
    }
    for (; at < count; ++at)
        bytes[at] = static_cast<uint8_t>(~bytes[at]);
}

// Runs job(bench) per iteration on a fresh copy of the same random picture.
template <typename Job>
void BenchOnPicture(benchmark::State& state, FrameSize size, Job job)
{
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
        job(bench);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, BgrFrameBytes(size));
}

void BenchEffect(benchmark::State& state, int number, FrameSize size)
{
    // Slots are looked up when the benchmark runs: an empty one is reported, not run.
    if (!EffectTable[number]) {
        state.SkipWithError("the effect slot is empty");
        return;
    }
    BenchOnPicture(state, size, [number](BgrFixture& bench) { bench.Run(number); });
}

void BenchEffectAtLevel(benchmark::State& state, int number, CpuLevel level, FrameSize size)
{
    CapCpuLevelForTesting(level);
    BenchEffect(state, number, size);
    CapCpuLevelForTesting(kHighestCpuLevel);
}

void BenchInPlacePass(benchmark::State& state, FrameSize size)
{
    BenchOnPicture(state, size, [](BgrFixture& bench) {
        InPlacePass(bench.workspace()->bgr.data[0], bench.Bytes());
    });
}

// Target 1: each effect that draws no random numbers within twice the
// in-place pass, both timed on the same freshly restored picture.
void TargetEffect(benchmark::State& state, int number, FrameSize size)
{
    BgrFixture bench(size.width, size.height);
    if (!bench.workspace()) {
        state.SkipWithError("no workspace");
        return;
    }
    bench.FillRandom(kBgrSeed);
    const std::vector<uint8_t> original = bench.Snapshot();
    auto restore = [&] { bench.Restore(original); };
    MeasureTarget(state, 2.0, {restore, [&] { bench.Run(number); }},
                  {restore, [&] { InPlacePass(bench.workspace()->bgr.data[0], bench.Bytes()); }});
}

std::string EffectJob(int number)
{
    char job[40];
    std::snprintf(job, sizeof job, "%02d_%s", number, FindEffectRow(number)->name);
    return job;
}

}  // namespace

void RegisterEffectBenchmarks()
{
    for (const FrameSize& size : kFrameSizes)
        benchmark::RegisterBenchmark(BenchName("Effect", "00_InPlacePass", size).c_str(),
                                     BenchInPlacePass, size)
            ->Unit(benchmark::kMicrosecond);
    for (const EffectRow& row : kEffectRows) {
        const int number = row.number;
        for (const FrameSize& size : kFrameSizes)
            benchmark::RegisterBenchmark(BenchName("Effect", EffectJob(number), size).c_str(),
                                         BenchEffect, number, size)
                ->Unit(benchmark::kMicrosecond);
    }
    const FrameSize& fullHd = kFrameSizes[2];
    for (const EffectRow& row : kEffectRows)
        if (!row.drawsRandomNumbers)
            RegisterTarget(1, row.name, fullHd, TargetEffect, row.number, fullHd);
    for (const EffectRow& row : kEffectRows) {
        if (!row.fastForms)
            continue;
        const int number = row.number;
        for (int level = 0; level <= static_cast<int>(DetectedCpuLevel()); ++level) {
            const auto cpuLevel = static_cast<CpuLevel>(level);
            benchmark::RegisterBenchmark(
                BenchName("EffectLevel", EffectJob(number) + "/" + CpuLevelName(cpuLevel), fullHd)
                    .c_str(),
                BenchEffectAtLevel, number, cpuLevel, fullHd)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}
