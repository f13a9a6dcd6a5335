// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/subtitle_converter.h"

#include <cstring>
#include <vector>

#include "host/codec_setup.h"
#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Turns one packet of a text subtitle stream into at most one packet of the output's text format.
// Convert decodes the packet into an event, shifts the event so that it begins at its own
// timestamp, encodes it into a buffer that is reused, and hands the sink a packet timed in
// microseconds. Decoder, encoder, packet and buffer live as long as the converter, and nothing is
// carried over from one Convert call to the next.
class SubtitleConverter : public StreamConverter {
public:
    SubtitleConverter(const AVStream* input, const AVCodec* codec,
                      const AVOutputFormat* container, bool keepGoing)
        : input_(input), keepGoing_(keepGoing), decoder_(OpenDecoder(input, 1)),
          encoder_(AllocateEncoder(codec, container, 1))
    {
        // The time base and the header have to be in place before OpenEncoder, since an encoder
        // reads its settings when it is opened.
        encoder_->time_base = AV_TIME_BASE_Q;
        if (decoder_->subtitle_header) {
            // One byte more than the header, zeroed by av_mallocz, so that code reading the ASS
            // header as a C string finds its end. The size set below leaves that byte out.
            encoder_->subtitle_header =
                static_cast<uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
            if (!encoder_->subtitle_header)
                throw HostError("out of memory converting " + DescribeStream(input));
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header,
                   decoder_->subtitle_header_size);
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        OpenEncoder(encoder_.get(), input);
        // The packet comes from its member initializer, which runs before this body. Checking it
        // here lets Convert use it without a test.
        if (!packet_)
            throw HostError("out of memory converting " + DescribeStream(input));
    }

    const AVCodecContext* encoder() const override { return encoder_.get(); }

    void Convert(AVPacket* packet, const PacketSink& sink) override
    {
        // A null packet has nothing to flush here: each event has gone to the sink within the call
        // that decoded it.
        if (!packet)
            return;
        AVSubtitle subtitle;
        int got = 0;
        const int result = avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, packet);
        // If the handler returns, the error is tolerated: this packet's event is lost and the next
        // call goes on with the stream.
        if (result < 0) {
            HandleDecodeError(
                "decode error in " + DescribeStream(input_) + ": " + DescribeError(result),
                keepGoing_);
            return;
        }
        if (!got)
            return;
        // From here on the decoder's contents must be released on every way out, the throws
        // included, hence an object bound to the scope.
        const SubtitleContents held(&subtitle);
        if (subtitle.num_rects == 0 || subtitle.pts == AV_NOPTS_VALUE)
            return;
        // The encoders want the event to begin at its timestamp.
        subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000},
                                     AV_TIME_BASE_Q);
        // The order matters: the timestamp and the end both need the old start. With pts 2000000,
        // start 500 and end 3000 ms, the event gets pts 2500000, end 2500 and start 0, hence a
        // duration of 2500000.
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        const int size = avcodec_encode_subtitle(encoder_.get(), buffer_.data(),
                                                 static_cast<int>(buffer_.size()), &subtitle);
        if (size < 0)
            throw HostError("the " + std::string(encoder_->codec->name) + " encoder failed on " +
                            DescribeStream(input_) + ": " + DescribeError(size));
        if (size == 0)
            return;
        if (av_new_packet(packet_.get(), size) < 0)
            throw HostError("out of memory converting " + DescribeStream(input_));
        std::memcpy(packet_->data, buffer_.data(), size);
        // Set after av_new_packet, which resets these fields.
        packet_->pts = packet_->dts = subtitle.pts;
        packet_->duration =
            av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        sink(packet_.get());
        // Empties the packet for the next event, so a sink that wants the data for longer has to
        // take its own reference before it returns.
        av_packet_unref(packet_.get());
    }

private:
    // Upper limit for one encoded event; the buffer does not grow.
    static constexpr size_t kMaximumEventBytes = 1 << 20;

    // Borrowed: the stream has to outlive the converter, which reads it for its error messages.
    const AVStream* input_;
    bool keepGoing_;
    CodecContextPointer decoder_;
    CodecContextPointer encoder_;
    PacketPointer packet_ = AllocatePacket();
    // Kept for the stream's life: a fresh megabyte for every event would be
    // cleared each time.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kMaximumEventBytes);
};

}  // namespace

std::unique_ptr<StreamConverter> MakeSubtitleConverter(const AVStream* input,
                                                       const AVCodec* codec,
                                                       const AVOutputFormat* container,
                                                       bool keepGoing)
{
    return std::make_unique<SubtitleConverter>(input, codec, container, keepGoing);
}
