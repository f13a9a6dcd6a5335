// SPDX-License-Identifier: LGPL-2.1-or-later
// What becomes of a stream beside the video: copied as it is, re-encoded to
// what the output container takes (audio to its default codec, text
// subtitles to its text format), or left out with the reason.
#pragma once

#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

using PacketSink = std::function<void(AVPacket*)>;

// Decodes one stream's packets and encodes them again.
class StreamConverter {
public:
    virtual ~StreamConverter() = default;
    // The encoder, open, for the output stream's parameters and time base.
    virtual const AVCodecContext* encoder() const = 0;
    // Takes one input packet (timestamps in the input stream's time base);
    // each finished packet goes to `sink` in the encoder's time base. A
    // null packet drains everything that is held back.
    virtual void Convert(AVPacket* packet, const PacketSink& sink) = 0;
};

struct StreamPlan {
    enum class Kind { Copy, Convert, LeftOut };
    Kind kind = Kind::LeftOut;
    std::string reason;                           // why it is converted or left out
    std::unique_ptr<StreamConverter> converter;  // for Convert
};

// The output's container and its video stream, which some containers need to
// see before they say whether they take another stream.
struct OutputVideo {
    const AVOutputFormat* container;
    const AVCodecParameters* parameters;
    AVRational timeBase;
};

// Decides for `input` beside `video`; throws HostError only when a
// conversion that should work cannot be set up. With `keepGoing`, decode
// errors of a converted stream are reported and passed over.
StreamPlan PlanStream(const AVStream* input, const OutputVideo& video, int threadCount,
                      bool keepGoing);

// "stream #1 (audio, aac)"
std::string DescribeStream(const AVStream* stream);
