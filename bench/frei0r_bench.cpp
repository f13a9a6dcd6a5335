// SPDX-License-Identifier: LGPL-2.1-or-later
// The frei0r filter as a host loads it: f0r_update on RGBA frames against the
// plug-in's own Process on the same frames, and the cost of a value that
// changes on every frame (a keyframed parameter) in time and in heap.
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framefx.h"
#include "tests/resident_memory.h"

extern "C" {
#include <frei0r.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Library() loads the filter once and both benchmarks share its function pointers. Each benchmark
// constructs its own instance, sets parameters by index, and runs one untimed update so that
// first-call work stays out of the figures. One loop then times update and Process back to back;
// the other changes a parameter before each update and compares memory readings taken on either
// side of the loop. main registers both for each frame size and runs those the command line
// selects.
struct FilterLibrary {
    FilterLibrary()
    {
        // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of
        // surfacing in the middle of a measurement.
        handle = dlopen(FREI0R_FILTER_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        // dlsym gives null for a missing symbol, which loaded() catches later; decltype ties each
        // cast to the signature declared for the member.
        construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
        setParamValue =
            reinterpret_cast<decltype(setParamValue)>(dlsym(handle, "f0r_set_param_value"));
        update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
    }
    // Must hold before a call through any of the pointers, since a partly resolved library leaves
    // some of them null.
    bool loaded() const { return handle && construct && destruct && setParamValue && update; }

    void* handle = nullptr;
    f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParamValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
};

FilterLibrary& Library()
{
    // Built on the first call, so the filter is opened only once a benchmark runs; a failed load
    // is kept and not retried.
    static FilterLibrary library;
    return library;
}

constexpr int kEffectsParameter = 1;
constexpr int kBrightnessParameter = 2;


std::vector<uint32_t> RandomRgba(const FrameSize& size)
{
    // Four bytes a pixel from a fixed seed, so repeated calls give the same picture: 640x360 needs
    // 921600 bytes, which become 230400 pixels.
    const std::vector<uint8_t> bytes =
        RandomBytes(static_cast<size_t>(size.width) * size.height * 4, 3);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

// f0r_update with Negative and the same Configure options through Process on
// a packed RGBA frame, alternately in one loop; "ratio" is update/Process.
void BenchUpdateAgainstProcess(benchmark::State& state, FrameSize size, bool inPlace)
{
    FilterLibrary& library = Library();
    if (!library.loaded()) {
        state.SkipWithError("cannot load the frei0r filter");
        return;
    }
    f0r_instance_t instance = library.construct(size.width, size.height);
    // A frei0r string parameter is passed as the address of a char pointer, hence &effects below.
    const char* effects = "negative";
    library.setParamValue(instance, &effects, kEffectsParameter);

    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    // The width and height strings must outlive Configure, because this array holds pointers into
    // them.
    const char* arguments[] = {
        "framefx", "-width", width.c_str(), "-height", height.c_str(), "-type", "0",
        "-effectarray", "5", "-effectcount", "1", "-brightness", "0", "-contrast", "0",
        "-saturation", "0", "-eleft", "0", "-etop", "0", "-ewidth", width.c_str(),
        "-eheight", height.c_str(),
    };
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    // Ends the array with a null as main's argv does; the count passed to Configure leaves it out,
    // 25 of 26 entries.
    argv.push_back(nullptr);
    void* context = nullptr;
    {
        DiscardedStderr quiet;
        Configure(&context, static_cast<int>(argv.size()) - 1, argv.data());
        // The first update configures the filter's instance.
        std::vector<uint32_t> warmUp(static_cast<size_t>(size.width) * size.height);
        library.update(instance, 0, warmUp.data(), warmUp.data());
    }

    const std::vector<uint32_t> input = RandomRgba(size);
    std::vector<uint32_t> output(input.size());
    // Process gets this one buffer and it is not refilled in the loop, so each pass starts from
    // what the last one left.
    std::vector<uint32_t> processed = input;
    FramefxPicture picture = {};
    picture.data[0] = reinterpret_cast<uint8_t*>(processed.data());
    // Bytes per row, not pixels: 1920 pixels give 7680.
    picture.linesize[0] = size.width * 4;

    using Clock = std::chrono::steady_clock;
    double updateSeconds = 0;
    double processSeconds = 0;
    for (auto _ : state) {
        // Refilled before the clock starts, so the copy is not timed; without it update would read
        // its own previous output.
        if (inPlace)
            output = input;
        const auto updateStart = Clock::now();
        library.update(instance, 0, inPlace ? output.data() : input.data(), output.data());
        benchmark::ClobberMemory();
        // One reading ends update's span and begins Process's, so the two spans add up to the
        // iteration time set below.
        const auto processStart = Clock::now();
        Process(context, &picture, AV_PIX_FMT_RGBA, size.width, size.height);
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        updateSeconds += std::chrono::duration<double>(processStart - updateStart).count();
        processSeconds += std::chrono::duration<double>(end - processStart).count();
        state.SetIterationTime(std::chrono::duration<double>(end - updateStart).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    // A ratio of summed times, not a median of passes: 3 s of update against 2 s of Process gives
    // 1.5. A zero divisor reports 0.
    state.counters["ratio"] = processSeconds > 0 ? updateSeconds / processSeconds : 0;
    state.counters["update_ms"] = updateSeconds * 1e3 / iterations;
    state.counters["process_ms"] = processSeconds * 1e3 / iterations;
    Release(context);
    library.destruct(instance);
}

// Brightness set to a new value before every frame: one Configure per frame.
// "heap_bytes_per_frame" is how much the heap in use grows per frame,
// "resident_bytes_per_frame" how much the resident set does.
void BenchKeyframedUpdate(benchmark::State& state, FrameSize size)
{
    FilterLibrary& library = Library();
    if (!library.loaded()) {
        state.SkipWithError("cannot load the frei0r filter");
        return;
    }
    f0r_instance_t instance = library.construct(size.width, size.height);
    const char* effects = "negative,mirrorleftright";
    library.setParamValue(instance, &effects, kEffectsParameter);
    const std::vector<uint32_t> input = RandomRgba(size);
    std::vector<uint32_t> output(input.size());

    // Lives to the end of the function, because configuring happens again inside the loop.
    DiscardedStderr quiet;
    library.update(instance, 0, input.data(), output.data());
    // Read after the buffers exist and the first update has run, so one-time allocations do not
    // count as growth per frame.
    const size_t heapBefore = mallinfo2().uordblks;
    const size_t residentBefore = ResidentBytes();
    int64_t frame = 0;
    for (auto _ : state) {
        // Runs from 0.25 at frame 0 through 0.5 at frame 500 to 0.7495 at frame 999, then starts
        // over, so neighbouring frames always differ.
        double brightness = 0.25 + 0.5 * static_cast<double>(frame++ % 1000) / 1000;
        library.setParamValue(instance, &brightness, kBrightnessParameter);
        library.update(instance, 0, input.data(), output.data());
        benchmark::ClobberMemory();
    }
    const size_t heapAfter = mallinfo2().uordblks;
    const size_t residentAfter = ResidentBytes();
    const double iterations = static_cast<double>(state.iterations());
    // Converted to double before subtracting, because an unsigned difference would wrap if the
    // heap had shrunk; a negative result is possible.
    state.counters["heap_bytes_per_frame"] =
        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / iterations;
    state.counters["resident_bytes_per_frame"] =
        (static_cast<double>(residentAfter) - static_cast<double>(residentBefore)) / iterations;
    SetFrameCounters(state, size, input.size() * 4);
    library.destruct(instance);
}

void RegisterFrei0rBenchmarks()
{
    for (const FrameSize& size : kFrameSizes) {
        // Manual time goes with the SetIterationTime call in the benchmark and keeps the in-place
        // refill out of the reported time.
        for (const bool inPlace : {false, true})
            benchmark::RegisterBenchmark(
                BenchName("Frei0rUpdateAgainstProcess", inPlace ? "in_place" : "negative", size)
                    .c_str(),
                BenchUpdateAgainstProcess, size, inPlace)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            BenchName("Frei0rKeyframedUpdate", "brightness", size).c_str(), BenchKeyframedUpdate,
            size)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Removes the library's own flags from argv, so whatever is left counts as unrecognized and
    // ends the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    RegisterFrei0rBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
