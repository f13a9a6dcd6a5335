// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the output container takes a stream beside its video: asked of
// the muxer, or found out by writing a trial header in memory where the
// muxer cannot say.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVOutputFormat;
struct AVStream;

// The output's container and its video stream, which some containers need to
// see before they say whether they take another stream.
struct OutputVideo {
    const AVOutputFormat* container;
    const AVCodecParameters* parameters;
    AVRational timeBase;
};

// `input` copied as it is.
bool ContainerTakes(const OutputVideo& video, const AVStream* input);
// What `encoder`, open, makes.
bool HeaderAccepts(const OutputVideo& video, const AVCodecContext* encoder);
