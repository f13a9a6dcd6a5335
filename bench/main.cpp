// SPDX-License-Identifier: LGPL-2.1-or-later
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

int main(int argc, char** argv)
{
    // Initialize takes the flags it knows out of argv, so whatever is left over ends the run with
    // status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterEffectBenchmarks();
    RegisterEffectListBenchmarks();
    RegisterToneBenchmarks();
    RegisterProcessBenchmarks();
    RegisterRandomTargets();
    RegisterHostFormatBenchmarks();
#ifdef FRAMEFX_BENCH_LIBAVFILTER
    RegisterFilterLibraryBenchmarks();
#endif
#ifdef FRAMEFX_BENCH_HOST
    RegisterHostBenchmarks();
#endif
    // Registering runs nothing, so every Register call must come before this one.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
