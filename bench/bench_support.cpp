// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

// Gives the benchmarks repeatable input, counters, names and a paired timing loop. A fixed seed
// produces the same bytes on every run, and YuvFrame keeps one such set untouched so that its
// working copy can be put back before a pass. MeasureTarget times the subject and then the
// baseline in each iteration, with their prepare steps outside the clock, and reduces the pairs to
// a median ratio.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

namespace {

constexpr size_t kFrameAlignment = 64;

}  // namespace

YuvFrame::YuvFrame(int width, int height)
    : original_(RandomBytes(
          static_cast<size_t>(avpicture_get_size(AV_PIX_FMT_YUV420P, width, height)), 2)),
      picture_()
{
    // The spare 64 bytes leave room to move the start up to a boundary: an address 16 past one
    // advances by 48, and the outer remainder turns a full 64 into 0 when the address is already
    // aligned.
    storage_.resize(original_.size() + kFrameAlignment);
    const size_t misalignment = reinterpret_cast<uintptr_t>(storage_.data()) % kFrameAlignment;
    samples_ = storage_.data() + (kFrameAlignment - misalignment) % kFrameAlignment;
    // Needs samples_ in place, since it copies the original bytes there.
    Restore();
    avpicture_fill(&picture_, samples_, AV_PIX_FMT_YUV420P, width, height);
}

std::vector<uint8_t> YuvFrame::samples() const
{
    return std::vector<uint8_t>(samples_, samples_ + original_.size());
}

void YuvFrame::Restore() { std::memcpy(samples_, original_.data(), original_.size()); }

void SetFrameCounters(benchmark::State& state, const FrameSize& size, size_t frameBytes)
{
    // Widened to 64 bits first, so the products below do not overflow int over many frames.
    const auto frames = static_cast<int64_t>(state.iterations());
    state.SetItemsProcessed(frames * size.width * size.height);
    state.SetBytesProcessed(frames * static_cast<int64_t>(frameBytes));
}

std::string BenchName(const std::string& group, const std::string& job, const FrameSize& size)
{
    return group + "/" + job + "/" + size.name;
}

namespace {

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    // Only the middle position is sorted into place, with nothing larger before it. For {4, 1, 3,
    // 2} that is 3; the largest of the lower half is 2, so the result is 2.5.
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2 != 0)
        return values[middle];
    const double upper = values[middle];
    return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

double TimedSeconds(const TargetSide& side)
{
    const auto start = std::chrono::steady_clock::now();
    side.run();
    // Makes the compiler treat the pass's writes as observed before the clock is read again.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void MeasureTarget(benchmark::State& state, double limit, const TargetSide& subject,
                   const TargetSide& baseline)
{
    double subjectSeconds = 0;
    double baselineSeconds = 0;
    std::vector<double> passRatios;
    passRatios.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        if (subject.prepare)
            subject.prepare();
        const double subjectPass = TimedSeconds(subject);
        if (baseline.prepare)
            baseline.prepare();
        const double baselinePass = TimedSeconds(baseline);
        // Takes effect only for benchmarks registered with UseManualTime, as RegisterTarget does.
        state.SetIterationTime(subjectPass + baselinePass);
        subjectSeconds += subjectPass;
        baselineSeconds += baselinePass;
        // A baseline too short for the clock gives no ratio, though its pass still counts in the
        // means.
        if (baselinePass > 0)
            passRatios.push_back(subjectPass / baselinePass);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = Median(passRatios);
    state.counters["limit"] = limit;
    state.counters["subject_ms"] = subjectSeconds * 1e3 / iterations;
    state.counters["baseline_ms"] = baselineSeconds * 1e3 / iterations;
}

std::string TargetName(int number, const std::string& what, const FrameSize& size)
{
    return "Target" + std::to_string(number) + "_" + what + "/" + size.name;
}
