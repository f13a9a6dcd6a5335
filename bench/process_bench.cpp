// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole frame pipeline: Configure once with an argument vector, then
// Process on YUV 4:2:0 frames as the host would call it.
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framefx.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct PipelineSetting {
    const char* name;
    const char* brightness;
    const char* contrast;
    const char* saturation;
    const char* effectArray;
    const char* effectCount;
    // Without it the frame is left alone and needs no refill, which would
    // take far longer than the call itself.
    bool changesFrame;
};

// Option values persist between Configure calls, so every setting names them all.
constexpr PipelineSetting kPipelineSettings[] = {
    {"no_effects", "0", "0", "0", "", "0", false},
    {"tone", "10", "10", "10", "", "0", true},
    // Effect 0 selects nothing: the two BGR24 conversions alone.
    {"conversions", "0", "0", "0", "0", "1", true},
    {"tone_and_effects_1_3_12_13", "10", "10", "10", "1,3,12,13", "4", true},
};

// fxhost's 4K job: the six effects and brightness 10, where the memory
// traffic of the effects between the two conversions shows.
constexpr PipelineSetting kSixEffects = {
    "brightness_and_effects_3_6_8_12_13_17", "10", "0", "0", "3,6,8,12,13,17", "6", true};

void BenchProcess(benchmark::State& state, PipelineSetting setting, FrameSize size)
{
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    const char* arguments[] = {
        "framefx",
        "-width", width.c_str(),
        "-height", height.c_str(),
        "-type", "0",
        "-brightness", setting.brightness,
        "-contrast", setting.contrast,
        "-saturation", setting.saturation,
        "-effectarray", setting.effectArray,
        "-effectcount", setting.effectCount,
        "-eleft", "0",
        "-etop", "0",
        "-ewidth", "0",
        "-eheight", "0",
    };
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);

    void* context = nullptr;
    Configure(&context, static_cast<int>(argv.size()) - 1, argv.data());
    if (!context) {
        state.SkipWithError("Configure made no context");
        return;
    }
    YuvFrame frame(size.width, size.height);
    for (auto _ : state) {
        if (setting.changesFrame) {
            state.PauseTiming();
            frame.Restore();
            state.ResumeTiming();
        }
        Process(context, frame.picture(), AV_PIX_FMT_YUV420P, size.width, size.height);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, YuvFrameBytes(size));
    Release(context);
}

// Target 4: Process with one effect (Negative, the cheapest) on a 1080p
// YUV 4:2:0 frame laid out as libavcodec lays out its frames (no staging
// copy then), at most 1.05x the two BGR24 conversions alone done directly on
// the frame.
void TargetProcessOneEffect(benchmark::State& state, FrameSize size)
{
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    const char* arguments[] = {
        "framefx", "-width", width.c_str(), "-height", height.c_str(), "-type", "0",
        "-brightness", "0", "-contrast", "0", "-saturation", "0", "-effectarray", "5",
        "-effectcount", "1", "-eleft", "0", "-etop", "0", "-ewidth", "0", "-eheight", "0",
    };
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    void* context = nullptr;
    Configure(&context, static_cast<int>(argv.size()) - 1, argv.data());
    YuvFrame frame(size.width, size.height);
    AVPicture bgr = {};
    AllocateAlignedPicture(&bgr, AV_PIX_FMT_BGR24, size.width, size.height, 64);
    SwsContext* toBgr = sws_getContext(size.width, size.height, AV_PIX_FMT_YUV420P, size.width,
                                       size.height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
    SwsContext* fromBgr = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width,
                                         size.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
    if (!context || !bgr.data[0] || !toBgr || !fromBgr) {
        state.SkipWithError("cannot set up the Process target");
    } else {
        AVPicture* picture = frame.picture();
        MeasureTarget(
            state, 1.05,
            {[&] { frame.Restore(); },
             [&] { Process(context, picture, AV_PIX_FMT_YUV420P, size.width, size.height); }},
            {[&] { frame.Restore(); },
             [&] {
                 sws_scale(toBgr, picture->data, picture->linesize, 0, size.height, bgr.data,
                           bgr.linesize);
                 sws_scale(fromBgr, bgr.data, bgr.linesize, 0, size.height, picture->data,
                           picture->linesize);
             }});
    }
    sws_freeContext(toBgr);
    sws_freeContext(fromBgr);
    avpicture_free(&bgr);
    if (context)
        Release(context);
}

}  // namespace

void RegisterProcessBenchmarks()
{
    RegisterTarget(4, "ProcessOneEffect", kFrameSizes[2], TargetProcessOneEffect,
                   kFrameSizes[2]);
    for (const PipelineSetting& setting : kPipelineSettings)
        for (const FrameSize& size : kFrameSizes)
            benchmark::RegisterBenchmark(BenchName("Process", setting.name, size).c_str(),
                                         BenchProcess, setting, size)
                ->Unit(benchmark::kMicrosecond);
    for (const FrameSize& size : {kFrameSizes[2], FrameSize{3840, 2160, "3840x2160"}})
        benchmark::RegisterBenchmark(BenchName("Process", kSixEffects.name, size).c_str(),
                                     BenchProcess, kSixEffects, size)
            ->Unit(benchmark::kMicrosecond);
}
