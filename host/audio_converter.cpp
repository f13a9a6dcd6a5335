// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/audio_converter.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/codec_setup.h"
#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

// The decoder's sample format, rate and layout where the encoder takes them,
// else the nearest it does.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec, AVSampleFormat decoded)
{
    // A null list means the encoder names no limits, so the decoded format is passed through.
    if (!codec->sample_fmts)
        return decoded;
    // Formats are compared in packed form so that planar and interleaved versions of one sample
    // type count as equal. The exact match is tried first because it needs no conversion. Float
    // planar input to an encoder that lists only s16 and interleaved float misses the first loop
    // and gets interleaved float in the second, which keeps the precision.
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoded);
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format)
        if (*format == decoded)
            return decoded;
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format)
        if (av_get_packed_sample_fmt(*format) == packed)
            return *format;
    // No listed format has the same sample type, so the encoder's first entry is taken and the
    // resampler converts to it.
    return codec->sample_fmts[0];
}

// The listed rate nearest to the wanted one, with a tie going to the higher rate so that less
// bandwidth is lost. For 46050 and a list of 44100 and 48000 both are 1950 away, and 48000 wins.
// The list ends at a 0 entry.
int EncoderSampleRate(const AVCodec* codec, int decoded)
{
    if (!codec->supported_samplerates)
        return decoded;
    int best = codec->supported_samplerates[0];
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate)
        if (std::abs(*rate - decoded) < std::abs(best - decoded) ||
            (std::abs(*rate - decoded) == std::abs(best - decoded) && *rate > best))
            best = *rate;
    return best;
}

// Three choices in falling order: the same layout, a layout with as many channels, and the
// encoder's first layout. The first two keep the channel count; the last may make the resampler
// mix channels up or down. The result is a deep copy in `chosen`, independent of the codec's
// table.
void ChooseChannelLayout(const AVCodec* codec, const AVChannelLayout& decoded,
                         AVChannelLayout* chosen)
{
    const AVChannelLayout* pick = &decoded;
    if (codec->ch_layouts) {
        pick = nullptr;
        for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels != 0;
             ++layout)
            if (av_channel_layout_compare(layout, &decoded) == 0) {
                pick = layout;
                break;
            }
        // This loop runs only while nothing is picked, so an exact match from the first loop
        // stands and the first layout with the right count wins.
        for (const AVChannelLayout* layout = codec->ch_layouts; !pick && layout->nb_channels != 0;
             ++layout)
            if (layout->nb_channels == decoded.nb_channels)
                pick = layout;
        if (!pick)
            pick = &codec->ch_layouts[0];
    }
    if (av_channel_layout_copy(chosen, pick) < 0)
        throw HostError("out of memory choosing a channel layout");
}

// Samples pass from the decoder through the resampler into a FIFO, and from there in encoder-sized
// chunks to the encoder. The FIFO is needed because the decoder's frame size rarely equals the one
// the encoder demands.
class AudioConverter : public StreamConverter {
public:
    // The order matters: the encoder's format, rate and layout come from the opened decoder, must
    // be set before the encoder opens, and then define the resampler's output and the FIFO. A
    // failure at any step throws HostError, and the handles free what was made so far.
    AudioConverter(const AVStream* input, const AVCodec* codec, const AVOutputFormat* container,
                   int threadCount, bool keepGoing, int sampleRate)
        : input_(input), keepGoing_(keepGoing), decoder_(OpenDecoder(input, threadCount)),
          encoder_(AllocateEncoder(codec, container, threadCount))
    {
        // A stream may give only a channel count. The default layout for that count gives the
        // encoder's list something to be compared with.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&decoder_->ch_layout, decoder_->ch_layout.nb_channels);
        encoder_->sample_fmt = EncoderSampleFormat(codec, decoder_->sample_fmt);
        encoder_->sample_rate =
            EncoderSampleRate(codec, sampleRate > 0 ? sampleRate : decoder_->sample_rate);
        ChooseChannelLayout(codec, decoder_->ch_layout, &encoder_->ch_layout);
        // One tick is one sample, so a frame's pts advances by its sample count: 1024 samples move
        // it by 1024.
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        OpenEncoder(encoder_.get(), input);

        SwrContext* resampler = nullptr;
        const int result = swr_alloc_set_opts2(
            &resampler, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
            &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
        // The handle takes ownership before the result is checked, so a context that fails in
        // swr_init is still freed.
        resampler_.reset(resampler);
        if (result < 0 || swr_init(resampler_.get()) < 0)
            throw HostError("cannot resample " + DescribeStream(input) + " for the " +
                            codec->name + " encoder");
        // The size of one sample is only a start: av_audio_fifo_write enlarges the FIFO as needed.
        fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1));
        if (!fifo_ || !decoded_ || !chunk_ || !packet_)
            throw HostError("out of memory converting " + DescribeStream(input));
    }
    ~AudioConverter() override
    {
        // All planes lie in one allocation that starts at the first pointer, so freeing that one
        // frees them all.
        if (!resampled_.empty())
            av_freep(&resampled_[0]);
    }
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AVCodecContext* encoder() const override { return encoder_.get(); }

    // One packet may yield no frames or several. A null packet ends the stream and empties each
    // stage in the order the samples travel: decoder, resampler, FIFO, encoder. Another order
    // would lose the samples still held upstream.
    void Convert(AVPacket* packet, const PacketSink& sink) override
    {
        const int result = avcodec_send_packet(decoder_.get(), packet);
        // End of file here means the decoder was already flushed, which is no decode error. After
        // a tolerated error the frames that are ready are still collected.
        if (result < 0 && result != AVERROR_EOF)
            OnDecodeError(result);
        ReceiveDecoded(sink);
        if (packet)
            return;
        Resample(nullptr);
        EncodeHeld(sink, true);
        Encode(nullptr, sink);
    }

private:
    void OnDecodeError(int errorCode)
    {
        HandleDecodeError("decode error in " + DescribeStream(input_) + ": " +
                              DescribeError(errorCode),
                          keepGoing_);
    }

    void ReceiveDecoded(const PacketSink& sink)
    {
        for (;;) {
            const int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0) {
                OnDecodeError(result);
                return;
            }
            // Only the first frame's time is read; later times follow from counting samples in
            // EncodeHeld. A first timestamp of 1000 in milliseconds becomes 48000 at 48 kHz, and a
            // missing one becomes 0.
            if (nextTimestamp_ == AV_NOPTS_VALUE) {
                const int64_t timestamp = decoded_->best_effort_timestamp;
                nextTimestamp_ = timestamp == AV_NOPTS_VALUE
                                     ? 0
                                     : av_rescale_q(timestamp, input_->time_base,
                                                    encoder_->time_base);
            }
            Resample(decoded_.get());
            av_frame_unref(decoded_.get());
            EncodeHeld(sink, false);
        }
    }

    // Into the FIFO in the encoder's format; a null frame flushes the
    // resampler's delay.
    void Resample(const AVFrame* frame)
    {
        const int inputSamples = frame ? frame->nb_samples : 0;
        // An upper bound that includes samples the resampler still holds, so one swr_convert call
        // has room for all its output.
        const int room = swr_get_out_samples(resampler_.get(), inputSamples);
        if (room <= 0)
            return;
        ReserveResampled(room);
        const int made = swr_convert(resampler_.get(), resampled_.data(), room,
                                     frame ? const_cast<const uint8_t**>(frame->extended_data)
                                           : nullptr,
                                     inputSamples);
        if (made < 0 || (made > 0 && av_audio_fifo_write(fifo_.get(),
                                                         reinterpret_cast<void**>(resampled_.data()),
                                                         made) < made))
            throw HostError("cannot resample " + DescribeStream(input_));
    }

    // The resampler's output buffer grows to the largest frame seen.
    void ReserveResampled(int samples)
    {
        if (samples <= resampledCapacity_)
            return;
        // The old block is released first, then pointers and capacity are reset, so a failed
        // allocation leaves no stale pointer for the destructor to free twice.
        if (!resampled_.empty())
            av_freep(&resampled_[0]);
        resampled_.assign(encoder_->ch_layout.nb_channels, nullptr);
        resampledCapacity_ = 0;
        if (av_samples_alloc(resampled_.data(), nullptr, encoder_->ch_layout.nb_channels,
                             samples, encoder_->sample_fmt, 0) < 0)
            throw HostError("out of memory resampling " + DescribeStream(input_));
        resampledCapacity_ = samples;
    }

    // Whole encoder frames from the FIFO; at the end also the rest, padded
    // with silence where the encoder wants full frames.
    void EncodeHeld(const PacketSink& sink, bool last)
    {
        // With a frame size of 1024 and 2500 samples held, two frames go out and 452 samples wait
        // for the next call. At the end those 452 go out as a short frame if the encoder allows
        // it, else padded to 1024. An encoder that takes any size gets everything held at once.
        const bool anySize = encoder_->frame_size == 0 ||
                             (encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        const bool smallLast = anySize ||
                               (encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        for (;;) {
            const int held = av_audio_fifo_size(fifo_.get());
            if (held == 0)
                return;
            int take = anySize ? held : encoder_->frame_size;
            if (held < take && !last)
                return;
            take = std::min(take, held);
            const int size = held < encoder_->frame_size && !smallLast ? encoder_->frame_size
                                                                        : take;
            // The encoder may keep references to the previous chunk's buffers, so each round lets
            // go of them and allocates new ones instead of overwriting them.
            av_frame_unref(chunk_.get());
            chunk_->nb_samples = size;
            chunk_->format = encoder_->sample_fmt;
            chunk_->sample_rate = encoder_->sample_rate;
            if (av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout) < 0 ||
                av_frame_get_buffer(chunk_.get(), 0) < 0)
                throw HostError("out of memory converting " + DescribeStream(input_));
            // The whole chunk is silenced before the read overwrites its first `take` samples;
            // what remains is the padding.
            av_samples_set_silence(chunk_->extended_data, 0, size,
                                   encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(chunk_->extended_data),
                               take);
            chunk_->pts = nextTimestamp_;
            // Padding counts too, so the next pts matches the samples the encoder was really
            // given.
            nextTimestamp_ += size;
            Encode(chunk_.get(), sink);
        }
    }

    void Encode(AVFrame* frame, const PacketSink& sink)
    {
        const int result = EncodeAndDrain(encoder_.get(), frame, packet_.get(), sink);
        if (result < 0)
            throw HostError("the " + std::string(encoder_->codec->name) + " encoder failed on " +
                            DescribeStream(input_) + ": " + DescribeError(result));
    }

    const AVStream* input_;
    bool keepGoing_;
    CodecContextPointer decoder_;
    CodecContextPointer encoder_;
    ResamplerPointer resampler_;
    AudioFifoPointer fifo_;
    // Sized to the channel count, which is enough for planar formats; an interleaved format uses
    // only the first entry.
    std::vector<uint8_t*> resampled_;  // planes of one allocation
    int resampledCapacity_ = 0;
    FramePointer decoded_ = AllocateFrame();
    FramePointer chunk_ = AllocateFrame();
    PacketPointer packet_ = AllocatePacket();
    int64_t nextTimestamp_ = AV_NOPTS_VALUE;  // in the encoder's time base
};

}  // namespace

std::unique_ptr<StreamConverter> MakeAudioConverter(const AVStream* input, const AVCodec* codec,
                                                    const AVOutputFormat* container,
                                                    int threadCount, bool keepGoing,
                                                    int sampleRate)
{
    return std::make_unique<AudioConverter>(input, codec, container, threadCount, keepGoing,
                                            sampleRate);
}
