#include "bench/bench_support.h"

#include <chrono>
#include <cstring>
#include <random>

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

YuvFrame::YuvFrame(int width, int height)
    : samples_(RandomBytes(static_cast<size_t>(avpicture_get_size(AV_PIX_FMT_YUV420P, width,
                                                                  height)),
                           2)),
      original_(samples_),
      picture_()
{
    avpicture_fill(&picture_, samples_.data(), AV_PIX_FMT_YUV420P, width, height);
}

void YuvFrame::Restore() { std::memcpy(samples_.data(), original_.data(), original_.size()); }

void SetFrameCounters(benchmark::State& state, const FrameSize& size, size_t frameBytes)
{
    const auto frames = static_cast<int64_t>(state.iterations());
    state.SetItemsProcessed(frames * size.width * size.height);
    state.SetBytesProcessed(frames * static_cast<int64_t>(frameBytes));
}

std::string BenchName(const std::string& group, const std::string& job, const FrameSize& size)
{
    return group + "/" + job + "/" + size.name;
}

namespace {

double TimedSeconds(const TargetSide& side)
{
    const auto start = std::chrono::steady_clock::now();
    side.run();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void MeasureTarget(benchmark::State& state, double limit, const TargetSide& subject,
                   const TargetSide& baseline)
{
    double subjectSeconds = 0;
    double baselineSeconds = 0;
    for (auto _ : state) {
        if (subject.prepare)
            subject.prepare();
        const double subjectPass = TimedSeconds(subject);
        if (baseline.prepare)
            baseline.prepare();
        const double baselinePass = TimedSeconds(baseline);
        state.SetIterationTime(subjectPass + baselinePass);
        subjectSeconds += subjectPass;
        baselineSeconds += baselinePass;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["limit"] = limit;
    state.counters["subject_ms"] = subjectSeconds * 1e3 / iterations;
    state.counters["baseline_ms"] = baselineSeconds * 1e3 / iterations;
}

std::string TargetName(int number, const std::string& what, const FrameSize& size)
{
    return "Target" + std::to_string(number) + "_" + what + "/" + size.name;
}
