// SPDX-License-Identifier: LGPL-2.1-or-later
// What becomes of a stream beside the video: copied as it is, re-encoded to
// what the output container takes (audio to its default codec, text
// subtitles to its text format), or left out with the reason.
#pragma once

#include <memory>
#include <string>

#include "host/container_probe.h"
#include "host/stream_converter.h"

struct StreamPlan {
    enum class Kind { Copy, Convert, LeftOut };
    Kind kind = Kind::LeftOut;
    std::string reason;                           // why it is converted or left out
    std::unique_ptr<StreamConverter> converter;  // for Convert
};

// Decides for `input` beside `video`; throws HostError only when a
// conversion that should work cannot be set up. With `keepGoing`, decode
// errors of a converted stream are reported and passed over.
StreamPlan PlanStream(const AVStream* input, const OutputVideo& video, int threadCount,
                      bool keepGoing);
