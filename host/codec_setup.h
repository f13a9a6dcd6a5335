// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoders and encoders set up as ffmpeg sets them up, the loop that takes
// an encoder's packets, what a decode error does, and the names that
// messages give streams and codecs.
#pragma once

#include <functional>
#include <string>

#include "host/ffmpeg_handles.h"

// The messages of a decoder that cannot be had; each caller names its
// stream in its own words.
struct DecoderMessages {
    std::string noDecoder;
    std::string outOfMemory;
    // Before ": <reason>", given the decoder that would not open.
    std::function<std::string(const AVCodec*)> cannotOpen;
};

// Open, for `input`'s packets; throws HostError. `threadCount` 0 lets the
// decoder choose.
CodecContextPointer OpenDecoder(const AVStream* input, int threadCount,
                                const DecoderMessages& messages);
// The decoder of a stream beside the video.
CodecContextPointer OpenDecoder(const AVStream* input, int threadCount);

// Allocated for `container`, to be given its parameters and opened.
CodecContextPointer AllocateEncoder(const AVCodec* codec, const AVOutputFormat* container,
                                    int threadCount);
void OpenEncoder(AVCodecContext* encoder, const AVStream* input);

using PacketSink = std::function<void(AVPacket*)>;

// Sends `frame` (null: the end) and hands each packet the encoder has ready
// to `sink`, through `packet`; returns 0, or the error that stopped the
// encoder.
int EncodeAndDrain(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet,
                   const PacketSink& sink);

// Without `keepGoing` the error ends the run with `message`; with it the
// message is shown and the caller passes over what would not decode.
void HandleDecodeError(const std::string& message, bool keepGoing);

bool IsTextSubtitle(AVCodecID codec);
std::string CodecName(AVCodecID codec);
// "stream #1 (audio, aac)"
std::string DescribeStream(const AVStream* stream);
