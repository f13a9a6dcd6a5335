// SPDX-License-Identifier: LGPL-2.1-or-later
// What a host's own pixel format costs: Process on frames that make the
// round trip through YUV 4:2:0 (full-range ones among them), and fxhost's
// setting aside and putting back of a frame's alpha around Process.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framefx.h"
#include "host/alpha_channel.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A frame of `format` with random samples.
AVFrame* RandomFrame(AVPixelFormat format, const FrameSize& size)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = size.width;
    frame->height = size.height;
    // Format, width and height must be set before this call, which sizes the planes from them. An
    // alignment of 0 lets libavutil pick one that suits the CPU.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Walks the buffers rather than the data pointers, so row padding is filled too. Packed RGBA
    // has one buffer and stops after plane 0, while YUVA420P fills four.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane) {
        const std::vector<uint8_t> bytes = RandomBytes(frame->buf[plane]->size, plane + 1);
        std::copy(bytes.begin(), bytes.end(), frame->buf[plane]->data);
    }
    return frame;
}

// Configures a context for the frame size with a tone of 10 for brightness, contrast and
// saturation, then times Process alone on one frame that is reused in place.
void BenchProcessHostFormat(benchmark::State& state, AVPixelFormat format, FrameSize size)
{
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    const char* arguments[] = {"framefx", "-width", width.c_str(), "-height", height.c_str(),
                               "-brightness", "10", "-contrast", "10", "-saturation", "10",
                               "-effectarray", "", "-effectcount", "0"};
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    // The closing null is not counted: 15 arguments make a vector of 16, and Configure gets 15.
    argv.push_back(nullptr);
    void* context = nullptr;
    Configure(&context, static_cast<int>(argv.size()) - 1, argv.data());
    AVFrame* frame = RandomFrame(format, size);
    // Configure's outcome is judged by the context, which started as null.
    if (!context || !frame) {
        state.SkipWithError("no context or no frame");
        return;
    }
    AVPicture picture;
    // The picture borrows the frame's planes, so the frame must outlive the loop. Planes a format
    // lacks stay null with a line size of 0.
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = frame->data[plane];
        picture.linesize[plane] = frame->linesize[plane];
    }
    // The tone drifts the samples from call to call; the cost does not depend on them.
    for (auto _ : state) {
        Process(context, &picture, format, size.width, size.height);
        benchmark::ClobberMemory();
    }
    // The buffer size is read from the frame, so this has to come before av_frame_free.
    SetFrameCounters(state, size, static_cast<size_t>(frame->buf[0]->size));
    av_frame_free(&frame);
    Release(context);
}

// The same tone through the typed API, which also keeps a format's alpha.
void BenchTypedProcessHostFormat(benchmark::State& state, AVPixelFormat format, FrameSize size)
{
    FramefxSettings settings;
    // Fills in every default first; done after the next line, it could overwrite the tone.
    FramefxDefaultSettings(&settings, size.width, size.height);
    settings.brightness = settings.contrast = settings.saturation = 10;
    FramefxInstance* instance = nullptr;
    FramefxCreate(&settings, nullptr, nullptr, &instance, nullptr);
    AVFrame* frame = RandomFrame(format, size);
    if (!instance || !frame) {
        state.SkipWithError("no instance or no frame");
        return;
    }
    FramefxPicture picture;
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = frame->data[plane];
        picture.linesize[plane] = frame->linesize[plane];
    }
    for (auto _ : state) {
        // SkipWithError does not leave the loop by itself, hence the break; the cleanup below
        // still runs.
        if (FramefxProcess(instance, &picture, format, size.width, size.height, nullptr) !=
            FRAMEFX_OK) {
            state.SkipWithError("the frame was refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, static_cast<size_t>(frame->buf[0]->size));
    av_frame_free(&frame);
    FramefxDestroy(instance);
}

// Times SetAside and PutBack as a pair with no Process between them, so the figure is the alpha
// handling alone. One AlphaChannel serves all iterations, keeping its construction out of the
// timing.
void BenchAlphaChannel(benchmark::State& state, AVPixelFormat format, FrameSize size)
{
    AVFrame* frame = RandomFrame(format, size);
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    AlphaChannel alpha;
    for (auto _ : state) {
        alpha.SetAside(frame);
        benchmark::ClobberMemory();
        alpha.PutBack(frame);
        benchmark::ClobberMemory();
    }
    // Counts one byte of alpha per pixel, so 1920x1080 gives 2073600. The cast widens the product
    // before it is multiplied.
    SetFrameCounters(state, size, static_cast<size_t>(size.width) * size.height);
    av_frame_free(&frame);
}

}  // namespace

void RegisterHostFormatBenchmarks()
{
    const FrameSize& size = kFrameSizes[2];
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA})
        benchmark::RegisterBenchmark(
            BenchName("ProcessHostFormat", av_get_pix_fmt_name(format), size).c_str(),
            BenchProcessHostFormat, format, size)
            ->Unit(benchmark::kMicrosecond);
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUVA420P})
        benchmark::RegisterBenchmark(
            BenchName("TypedProcessHostFormat", av_get_pix_fmt_name(format), size).c_str(),
            BenchTypedProcessHostFormat, format, size)
            ->Unit(benchmark::kMicrosecond);
    // Covers alpha in a plane of its own, as the last byte of a packed pixel and as the first.
    for (const AVPixelFormat format : {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGBA, AV_PIX_FMT_ARGB})
        benchmark::RegisterBenchmark(
            BenchName("AlphaChannel", av_get_pix_fmt_name(format), size).c_str(),
            BenchAlphaChannel, format, size)
            ->Unit(benchmark::kMicrosecond);
}
