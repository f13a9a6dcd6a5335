// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures, workspaces and counters shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/video_effect.h"

struct FrameSize {
    int width;
    int height;
    const char* name;
};

constexpr FrameSize kFrameSizes[] = {
    {640, 360, "640x360"},
    {1280, 720, "1280x720"},
    {1920, 1080, "1920x1080"},
};

// Noise is the hardest content for the data-dependent branches of some
// routines; the same seed gives every benchmark the same bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

// Seed of the random BGR24 pictures (tests/bgr_fixture.h) that every effect
// benchmark and its library counterpart start from.
constexpr uint32_t kBgrSeed = 1;

// A packed YUV 4:2:0 frame with random samples and a copy to restore them
// from. Its planes start on 64-byte boundaries, as libavcodec's frames do.
class YuvFrame {
public:
    YuvFrame(int width, int height);
    YuvFrame(const YuvFrame&) = delete;
    YuvFrame& operator=(const YuvFrame&) = delete;

    AVPicture* picture() { return &picture_; }
    std::vector<uint8_t> samples() const;
    void Restore();

private:
    std::vector<uint8_t> storage_;
    uint8_t* samples_;
    std::vector<uint8_t> original_;
    AVPicture picture_;
};

inline size_t BgrFrameBytes(const FrameSize& size)
{
    return static_cast<size_t>(size.width) * size.height * 3;
}

inline size_t YuvFrameBytes(const FrameSize& size)
{
    return static_cast<size_t>(size.width) * size.height * 3 / 2;
}

// Reports pixels/s as items and frame bytes/s.
void SetFrameCounters(benchmark::State& state, const FrameSize& size, size_t frameBytes);

std::string BenchName(const std::string& group, const std::string& job, const FrameSize& size);

// One side of a target: prepare restores its input outside the timing, run is
// what the clock measures.
struct TargetSide {
    std::function<void()> prepare;
    std::function<void()> run;
};

// A target benchmark times its subject and its baseline alternately in the
// same loop, so that both see the same machine state, and reports the median
// of the passes' subject/baseline as the counter "ratio" beside the target's
// bound "limit" (and each side's mean milliseconds): a pass that other work on
// the machine slowed down does not decide it. One run with --benchmark_filter=Target
// then prints every target as a measured ratio. The benchmark's own time is
// the two sides together.
void MeasureTarget(benchmark::State& state, double limit, const TargetSide& subject,
                   const TargetSide& baseline);

// "Target<number>_<what>/<size>".
std::string TargetName(int number, const std::string& what, const FrameSize& size);

// Registers a benchmark function that calls MeasureTarget.
template <class Function, class... Arguments>
benchmark::internal::Benchmark* RegisterTarget(int number, const std::string& what,
                                               const FrameSize& size, Function&& function,
                                               Arguments&&... arguments)
{
    return benchmark::RegisterBenchmark(TargetName(number, what, size).c_str(),
                                        std::forward<Function>(function),
                                        std::forward<Arguments>(arguments)...)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// Each benchmark source registers its group; main runs them in this order.
void RegisterEffectBenchmarks();
void RegisterEffectListBenchmarks();
void RegisterToneBenchmarks();
void RegisterProcessBenchmarks();
void RegisterRandomTargets();
void RegisterHostFormatBenchmarks();
// Defined only when the build found libavfilter.
void RegisterFilterLibraryBenchmarks();
// Defined only when fxhost is built.
void RegisterHostBenchmarks();
