// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target: fxhost's reading path on a mutated small media file, in one
// process: the file opened and decoded as fxhost does it, each decoded frame
// handed to Process as fxhost hands it over (in a format libswscale writes),
// with tone and effects.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "framefx.h"
#include "host/host_log.h"
#include "host/input_file.h"
#include "host/plugin_format.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kMaxFrames = 4;
constexpr int kMaxItems = 64;
// Decoders asked for huge pictures by a mutated header fail instead.
constexpr size_t kAllocationLimit = 64 << 20;

std::string& InputPath()
{
    static std::string path;
    return path;
}

bool WriteInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void ProcessFrames(FrameSource& source)
{
    const VideoParameters& video = source.video();
    const std::string width = std::to_string(video.width);
    const std::string height = std::to_string(video.height);
    const char* arguments[] = {"framefx", "-width", width.c_str(), "-height", height.c_str(),
                               "-type", "0", "-effectarray", "1,3,5,12,13,14,17",
                               "-effectcount", "7", "-brightness", "10", "-contrast", "20",
                               "-saturation", "-30", "-eleft", "0", "-etop", "0", "-ewidth",
                               "0", "-eheight", "0", nullptr};
    void* context = nullptr;
    Configure(&context, static_cast<int>(sizeof arguments / sizeof *arguments) - 1,
              const_cast<char**>(arguments));
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    PluginFormatConverter toPluginFormat;
    int frames = 0;
    for (int item = 0; item < kMaxItems && frames < kMaxFrames && context && frame && packet;
         ++item) {
        const SourceItem next = source.Next(frame, packet);
        if (next == SourceItem::End)
            break;
        if (next == SourceItem::OtherPacket) {
            av_packet_unref(packet);
            continue;
        }
        try {
            toPluginFormat.Convert(frame);
        } catch (const HostError&) {
            // fxhost ends the run here, with the message.
            av_frame_unref(frame);
            break;
        }
        FramefxPicture picture;
        for (int plane = 0; plane < 4; ++plane) {
            picture.data[plane] = frame->data[plane];
            picture.linesize[plane] = frame->linesize[plane];
        }
        Process(context, &picture, frame->format, frame->width, frame->height);
        av_frame_unref(frame);
        ++frames;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (context)
        Release(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kAllocationLimit);
    SetQuiet(true);
    char path[] = "/tmp/framefx-fuzz-media-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor >= 0)
        close(descriptor);
    InputPath() = path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResetOptionValues();
    if (!WriteInput(data, size))
        return 0;
    try {
        // One decoding thread: a pool of them for every input would cost
        // the fuzzer most of its executions.
        InputFile input(InputPath(), 0.0, true, false, 1);
        ProcessFrames(input);
    } catch (const HostError&) {
        // A file fxhost refuses with a message: nothing more to try.
    }
    ResetOptionValues();
    return 0;
}
