// SPDX-License-Identifier: LGPL-2.1-or-later
// One owner type for each FFmpeg object fxhost holds: a std::unique_ptr whose
// deleter is the library's own free function.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct FfmpegDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

using FramePointer = std::unique_ptr<AVFrame, FfmpegDeleter>;
using PacketPointer = std::unique_ptr<AVPacket, FfmpegDeleter>;
using CodecContextPointer = std::unique_ptr<AVCodecContext, FfmpegDeleter>;
using CodecParametersPointer = std::unique_ptr<AVCodecParameters, FfmpegDeleter>;
using AudioFifoPointer = std::unique_ptr<AVAudioFifo, FfmpegDeleter>;
using BufferPoolPointer = std::unique_ptr<AVBufferPool, FfmpegDeleter>;
using ResamplerPointer = std::unique_ptr<SwrContext, FfmpegDeleter>;
using ScalerPointer = std::unique_ptr<SwsContext, FfmpegDeleter>;

// An input opened with avformat_open_input, closed with avformat_close_input.
struct InputFormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using InputFormatPointer = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// An output context; its file, if it has one open, is closed first.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* format) const
    {
        if (!(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};
using OutputFormatPointer = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

// A decoded subtitle is the caller's struct; only what it holds is freed.
struct SubtitleContentsDeleter {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};
using SubtitleContents = std::unique_ptr<AVSubtitle, SubtitleContentsDeleter>;

inline FramePointer AllocateFrame()
{
    return FramePointer(av_frame_alloc());
}

inline PacketPointer AllocatePacket()
{
    return PacketPointer(av_packet_alloc());
}
