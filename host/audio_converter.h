// SPDX-License-Identifier: LGPL-2.1-or-later
// Audio re-encoded to the output container's default codec: decoded,
// resampled to what the encoder takes and cut into its frame size.
#pragma once

#include "host/stream_converter.h"

struct AVCodec;
struct AVOutputFormat;
struct AVStream;

// `sampleRate` 0: the decoder's, or the nearest the encoder takes. With
// `keepGoing`, decode errors are reported and passed over.
std::unique_ptr<StreamConverter> MakeAudioConverter(const AVStream* input, const AVCodec* codec,
                                                    const AVOutputFormat* container,
                                                    int threadCount, bool keepGoing,
                                                    int sampleRate);
