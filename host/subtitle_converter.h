// SPDX-License-Identifier: LGPL-2.1-or-later
// Text subtitles converted to the text format the output container takes.
#pragma once

#include "host/stream_converter.h"

struct AVCodec;
struct AVOutputFormat;
struct AVStream;

// Text subtitles go through their decoded (ASS) form into another text
// format; timestamps are in microseconds on the way.
std::unique_ptr<StreamConverter> MakeSubtitleConverter(const AVStream* input,
                                                       const AVCodec* codec,
                                                       const AVOutputFormat* container,
                                                       bool keepGoing);
