// SPDX-License-Identifier: LGPL-2.1-or-later
// The random effects against the same number of plain rand() calls: the
// effects draw the C library's sequence inline where it lets them.
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "tests/bgr_fixture.h"

namespace {

struct RandomJob {
    const char* name;
    int number;
    int border;  // rows and columns on each side that draw nothing
    int drawsPerPixel;
};

constexpr RandomJob kRandomJobs[] = {
    {"Diffuse", 2, 2, 4},
    {"Snow", 9, 0, 1},
    {"Scatter", 11, 0, 1},
};

void TargetRandom(benchmark::State& state, RandomJob job, FrameSize size)
{
    BgrFixture bench(size.width, size.height);
    if (!bench.workspace()) {
        state.SkipWithError("no workspace");
        return;
    }
    bench.FillRandom(kBgrSeed);
    const std::vector<uint8_t> original = bench.Snapshot();
    const int64_t draws = static_cast<int64_t>(job.drawsPerPixel) *
                          (size.width - 2 * job.border) * (size.height - 2 * job.border);
    int sink = 0;
    MeasureTarget(state, 0.5, {[&] { bench.Restore(original); }, [&] { bench.Run(job.number); }},
                  {nullptr, [&] {
                       for (int64_t i = 0; i < draws; ++i)
                           sink += std::rand();
                       benchmark::DoNotOptimize(sink);
                   }});
}

}  // namespace

void RegisterRandomTargets()
{
    for (const RandomJob& job : kRandomJobs)
        RegisterTarget(2, job.name, kFrameSizes[2], TargetRandom, job, kFrameSizes[2]);
}
