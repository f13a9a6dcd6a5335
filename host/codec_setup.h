// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoders and encoders of the streams beside the video, set up as ffmpeg
// sets them up, and the names that messages give them.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVOutputFormat;
struct AVStream;

void FreeCodecContext(AVCodecContext* context);
using CodecContext = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;

// Open, for `input`'s packets; throws HostError.
CodecContext OpenDecoder(const AVStream* input, int threadCount);
// Allocated for `container`, to be given its parameters and opened.
CodecContext AllocateEncoder(const AVCodec* codec, const AVOutputFormat* container,
                             int threadCount);
void OpenEncoder(AVCodecContext* encoder, const AVStream* input);

bool IsTextSubtitle(AVCodecID codec);
std::string CodecName(AVCodecID codec);
// "stream #1 (audio, aac)"
std::string DescribeStream(const AVStream* stream);
