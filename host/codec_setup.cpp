// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/codec_setup.h"

#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// The shared path to an open decoder: find it, allocate it, copy the stream's parameters and open
// it. Each failure throws with the caller's own wording, and only the open failure has FFmpeg's
// reason added. The handle frees the context on every throw.
CodecContextPointer OpenDecoder(const AVStream* input, int threadCount,
                                const DecoderMessages& messages)
{
    const AVCodec* codec = avcodec_find_decoder(input->codecpar->codec_id);
    if (!codec)
        throw HostError(messages.noDecoder);
    CodecContextPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->codecpar) < 0)
        throw HostError(messages.outOfMemory);
    // The decoder reads packet times in this base, so its frames' best-effort timestamps can be
    // rescaled from the stream's time base. Like the thread count, it is set before opening.
    decoder->pkt_timebase = input->time_base;
    decoder->thread_count = threadCount;
    const int result = avcodec_open2(decoder.get(), codec, nullptr);
    if (result < 0)
        throw HostError(messages.cannotOpen(codec) + ": " + DescribeError(result));
    return decoder;
}

CodecContextPointer OpenDecoder(const AVStream* input, int threadCount)
{
    const std::string stream = DescribeStream(input);
    // The lambda may capture `stream` by reference because it is called, if at all, before this
    // call returns.
    return OpenDecoder(input, threadCount,
                       {stream + ": no decoder for it",
                        "out of memory opening the decoder of " + stream,
                        [&stream](const AVCodec*) { return "cannot decode " + stream; }});
}

CodecContextPointer AllocateEncoder(const AVCodec* codec, const AVOutputFormat* container,
                                    int threadCount)
{
    CodecContextPointer encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        throw HostError("out of memory opening the " + std::string(codec->name) + " encoder");
    encoder->thread_count = threadCount;
    // Such containers store codec headers once, up front, not in the packets. The flag has to be
    // set before the encoder opens, because that is when the headers are made.
    if (container->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return encoder;
}

void OpenEncoder(AVCodecContext* encoder, const AVStream* input)
{
    const int result = avcodec_open2(encoder, encoder->codec, nullptr);
    if (result < 0)
        throw HostError("cannot open the " + std::string(encoder->codec->name) + " encoder for " +
                        DescribeStream(input) + ": " + DescribeError(result));
}

int EncodeAndDrain(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet,
                   const PacketSink& sink)
{
    int result = avcodec_send_frame(encoder, frame);
    // The loop drains until the encoder wants more input (EAGAIN) or is flushed (EOF), and both
    // count as success.
    while (result >= 0) {
        result = avcodec_receive_packet(encoder, packet);
        if (result >= 0) {
            sink(packet);
            av_packet_unref(packet);
        }
    }
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}

// Returns only when `keepGoing` is set, so callers must be ready to carry on after it.
void HandleDecodeError(const std::string& message, bool keepGoing)
{
    if (!keepGoing)
        throw HostError(message);
    PrintError(message + "; going on");
}

bool IsTextSubtitle(AVCodecID codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    // An id without a descriptor counts as not being text.
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

std::string CodecName(AVCodecID codec)
{
    return avcodec_get_name(codec);
}

std::string DescribeStream(const AVStream* stream)
{
    const char* type = av_get_media_type_string(stream->codecpar->codec_type);
    return "stream #" + std::to_string(stream->index) + " (" + (type ? type : "unknown") + ", " +
           CodecName(stream->codecpar->codec_id) + ")";
}
