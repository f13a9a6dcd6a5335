// SPDX-License-Identifier: LGPL-2.1-or-later
// A stream beside the video decoded and encoded again for the output.
#pragma once

#include <memory>

#include "host/codec_setup.h"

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
