// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/stream_converter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

// Decides what happens to an audio or subtitle stream beside the video (copied, converted or left
// out) and carries out the conversions. PlanStream first asks whether the container takes the
// stream as it is, by query or by writing a trial header in memory; if not, it picks an encoder
// and builds a converter. A converter opens its decoder and encoder in its constructor, then turns
// each packet given to Convert into packets for a sink. For audio the path is decoder, resampler,
// FIFO, encoder, and one final null packet has to empty them in that order. Subtitle events go
// straight through, one at a time. Failures are thrown as HostError.
constexpr int kCommonSampleRate = 48000;

std::string CodecName(AVCodecID codec)
{
    return avcodec_get_name(codec);
}

// Gives the trial muxer a copy of the parameters, so the caller's are left untouched.
bool AddTrialStream(AVFormatContext* trial, const AVCodecParameters* parameters,
                    AVRational timeBase)
{
    AVStream* stream = avformat_new_stream(trial, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
        return false;
    // A codec tag belongs to the container it was read from, and a muxer may refuse a foreign one;
    // zero lets it choose its own.
    stream->codecpar->codec_tag = 0;
    stream->time_base = timeBase;
    return true;
}

// The packet is a key frame at time 0, so that the muxer has no reason to wait for an earlier one.
// The content is zeros and only has to get past the muxer, not decode.
bool WriteTrialPacket(AVFormatContext* trial, int streamIndex)
{
    constexpr int kTrialPacketBytes = 16;
    AVPacket* packet = av_packet_alloc();
    bool written = packet && av_new_packet(packet, kTrialPacketBytes) >= 0;
    if (written) {
        std::memset(packet->data, 0, kTrialPacketBytes);
        packet->stream_index = streamIndex;
        packet->pts = packet->dts = 0;
        packet->flags |= AV_PKT_FLAG_KEY;
        // The second call, with a null packet, flushes what the muxer has buffered, so that a
        // refusal put off until then still counts.
        written = av_write_frame(trial, packet) >= 0 && av_write_frame(trial, nullptr) >= 0;
    }
    av_packet_free(&packet);
    return written;
}

// Writes a header in memory for the output's video and, when given, one more
// stream with one packet of silence-like zeros (some muxers describe their
// streams only with the first packet); returns whether the muxer took it,
// and how many warnings and errors it logged, which are not shown.
bool TrialHeader(const OutputVideo& video, const AVCodecParameters* parameters,
                 AVRational timeBase, int* complaints)
{
    // If this allocation fails, `*complaints` is left as it was, which is why the callers start
    // their counters at 0.
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, video.container, nullptr, nullptr) < 0)
        return false;
    bool accepted = false;
    LibraryTrial messages;
    // The video goes in first and so is stream 0; the stream on trial is therefore index 1 in the
    // packet written below.
    if (AddTrialStream(trial, video.parameters, video.timeBase) &&
        (!parameters || AddTrialStream(trial, parameters, timeBase)) &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        accepted = avformat_write_header(trial, nullptr) >= 0;
        if (accepted && parameters)
            accepted = WriteTrialPacket(trial, 1);
        uint8_t* buffer = nullptr;
        // The memory buffer is closed whether or not the header was accepted. Closing hands its
        // bytes to us to free, and freeing the format context would not close `pb`.
        avio_close_dyn_buf(trial->pb, &buffer);
        trial->pb = nullptr;
        av_free(buffer);
    }
    avformat_free_context(trial);
    *complaints = messages.count();
    return accepted;
}

// For containers that cannot say which codecs they take: a stream is taken
// when a trial header with it passes without a complaint more than the
// video alone brings (a muxer may carry a codec it does not know as opaque
// data, with a warning that players will not recognise it).
bool HeaderAccepts(const OutputVideo& video, const AVCodecParameters* parameters,
                   AVRational timeBase)
{
    // The video-only run sets the baseline, and its own verdict is not used. If the video alone
    // logs 1 warning, a stream that also leads to 1 is taken, while one that leads to 2 is refused
    // even though the header was written.
    int videoComplaints = 0;
    int complaints = 0;
    TrialHeader(video, nullptr, AVRational{0, 1}, &videoComplaints);
    return TrialHeader(video, parameters, timeBase, &complaints) &&
           complaints <= videoComplaints;
}

bool ContainerTakes(const OutputVideo& video, const AVStream* input)
{
    // The query gives 1 for yes, 0 for no and a negative value when the muxer cannot tell. Only
    // the last case goes on to the trial header; a plain no is final.
    const int answer =
        avformat_query_codec(video.container, input->codecpar->codec_id, FF_COMPLIANCE_NORMAL);
    return answer == 1 ||
           (answer < 0 && HeaderAccepts(video, input->codecpar, input->time_base));
}

// The same trial for audio not yet made: the parameters come from the encoder, which has to be
// open already so that its frame size and extradata are filled in.
bool HeaderAccepts(const OutputVideo& video, const AVCodecContext* encoder)
{
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    return parameters && avcodec_parameters_from_context(parameters.get(), encoder) >= 0 &&
           HeaderAccepts(video, parameters.get(), encoder->time_base);
}

// False also for a codec the library has no descriptor for.
bool IsTextSubtitle(AVCodecID codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

using CodecContext = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;

// avcodec_free_context wants the address of a pointer so it can null it; here that is the local
// copy, which lets this function serve as a unique_ptr deleter.
void FreeCodecContext(AVCodecContext* context)
{
    avcodec_free_context(&context);
}

// Returns an open decoder, or throws; a context that fails part way is freed by its unique_ptr.
CodecContext OpenDecoder(const AVStream* input, int threadCount)
{
    const AVCodec* codec = avcodec_find_decoder(input->codecpar->codec_id);
    if (!codec)
        throw HostError(DescribeStream(input) + ": no decoder for it");
    CodecContext decoder(avcodec_alloc_context3(codec), FreeCodecContext);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->codecpar) < 0)
        throw HostError("out of memory opening the decoder of " + DescribeStream(input));
    // Set before opening, so the decoder knows the unit of packet timestamps. Subtitle decoding
    // relies on it to give `AVSubtitle::pts` in microseconds.
    decoder->pkt_timebase = input->time_base;
    decoder->thread_count = threadCount;
    const int result = avcodec_open2(decoder.get(), codec, nullptr);
    if (result < 0)
        throw HostError("cannot decode " + DescribeStream(input) + ": " + DescribeError(result));
    return decoder;
}

// The encoder comes back unopened: the caller still has to set its format, rate, layout or
// subtitle header, and then call OpenEncoder.
CodecContext AllocateEncoder(const AVCodec* codec, const AVOutputFormat* container,
                             int threadCount)
{
    CodecContext encoder(avcodec_alloc_context3(codec), FreeCodecContext);
    if (!encoder)
        throw HostError("out of memory opening the " + std::string(codec->name) + " encoder");
    encoder->thread_count = threadCount;
    // Such containers keep the codec's setup data in their own header, so the encoder must put it
    // in extradata rather than in the packets. The flag has no effect once the encoder is open.
    if (container->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return encoder;
}

void OpenEncoder(AVCodecContext* encoder, const AVStream* input)
{
    const int result = avcodec_open2(encoder, encoder->codec, nullptr);
    if (result < 0)
        throw HostError("cannot open the " + std::string(encoder->codec->name) + " encoder for " +
                        DescribeStream(input) + ": " + DescribeError(result));
}

// The decoder's sample format, rate and layout where the encoder takes them,
// else the nearest it does.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec, AVSampleFormat decoded)
{
    // No list means the encoder states no restriction; the rate and layout choices below read a
    // null list the same way.
    if (!codec->sample_fmts)
        return decoded;
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoded);
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format)
        if (*format == decoded)
            return decoded;
    // Second choice is the same sample type in the other arrangement, planar or packed, which
    // loses no precision. Planar float against a list of s16 and packed float gives packed float;
    // against s16 alone it falls through to the first entry, s16.
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format)
        if (av_get_packed_sample_fmt(*format) == packed)
            return *format;
    return codec->sample_fmts[0];
}

// Finds the rate with the smallest distance from `decoded`, and of two equally near takes the
// higher. With 44100 and 48000 on offer, 46050 is 1950 away from both and becomes 48000. The list
// ends with a 0.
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

// Tries an exact match, then the first layout with the same number of channels, then the first in
// the list. A 5.1 source for an encoder listing only mono and stereo thus gets mono if mono is
// listed first. The copy in `chosen` belongs to the caller's context.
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

// Runs audio through decoder, resampler and FIFO to the encoder. The FIFO is needed because
// decoded frames come in the source codec's size, while many encoders want exactly `frame_size`
// samples at a time.
class AudioConverter : public StreamConverter {
public:
    // `sampleRate` 0: the decoder's, or the nearest the encoder takes.
    AudioConverter(const AVStream* input, const AVCodec* codec, const AVOutputFormat* container,
                   int threadCount, bool keepGoing, int sampleRate)
        : input_(input), keepGoing_(keepGoing), decoder_(OpenDecoder(input, threadCount)),
          encoder_(AllocateEncoder(codec, container, threadCount))
    {
        // A source may state only its number of channels. The default layout for that count,
        // stereo for 2, gives the layout choice and the resampler something definite to work with.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&decoder_->ch_layout, decoder_->ch_layout.nb_channels);
        encoder_->sample_fmt = EncoderSampleFormat(codec, decoder_->sample_fmt);
        encoder_->sample_rate =
            EncoderSampleRate(codec, sampleRate > 0 ? sampleRate : decoder_->sample_rate);
        ChooseChannelLayout(codec, decoder_->ch_layout, &encoder_->ch_layout);
        // One tick is one sample, which lets EncodeHeld advance timestamps by simply adding sample
        // counts.
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        OpenEncoder(encoder_.get(), input);

        // Set up from the encoder's final settings, so this has to follow the choices above. It is
        // used even when both sides have the same format.
        const int result = swr_alloc_set_opts2(
            &resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
            &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
        if (result < 0 || swr_init(resampler_) < 0)
            throw HostError("cannot resample " + DescribeStream(input) + " for the " +
                            codec->name + " encoder");
        // The size of 1 is only a start: writing to the FIFO enlarges it as needed.
        fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1);
        decoded_ = av_frame_alloc();
        chunk_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!fifo_ || !decoded_ || !chunk_ || !packet_)
            throw HostError("out of memory converting " + DescribeStream(input));
    }
    ~AudioConverter() override
    {
        // All planes lie in one allocation that starts at the first pointer, so freeing that one
        // frees them all.
        if (!resampled_.empty())
            av_freep(&resampled_[0]);
        av_packet_free(&packet_);
        av_frame_free(&chunk_);
        av_frame_free(&decoded_);
        av_audio_fifo_free(fifo_);
        swr_free(&resampler_);
    }
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AVCodecContext* encoder() const override { return encoder_.get(); }

    // A normal packet leaves samples waiting in the decoder, resampler, FIFO and encoder. The null
    // packet ends the stream and may be sent once only, since neither codec takes more input after
    // it.
    void Convert(AVPacket* packet, const PacketSink& sink) override
    {
        const int result = avcodec_send_packet(decoder_.get(), packet);
        if (result < 0 && result != AVERROR_EOF)
            OnDecodeError(result);
        ReceiveDecoded(sink);
        if (packet)
            return;
        // Each stage is emptied into the next, so the order matters: the resampler's tail must
        // reach the FIFO before the last chunk is cut, and the encoder may be told of the end only
        // after that chunk.
        Resample(nullptr);
        EncodeHeld(sink, true);
        Encode(nullptr, sink);
    }

private:
    // Returns only when `keepGoing_` is set; callers then carry on with whatever the decoder still
    // gives.
    void OnDecodeError(int errorCode)
    {
        const std::string message =
            "decode error in " + DescribeStream(input_) + ": " + DescribeError(errorCode);
        if (!keepGoing_)
            throw HostError(message);
        PrintError(message + "; going on");
    }

    // Takes frames until the decoder wants more input or has reached its end. Each is resampled
    // and encoded before the next is fetched, so the FIFO keeps less than one encoder frame
    // between rounds.
    void ReceiveDecoded(const PacketSink& sink)
    {
        for (;;) {
            const int result = avcodec_receive_frame(decoder_.get(), decoded_);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0) {
                OnDecodeError(result);
                return;
            }
            // Only the first frame's timestamp is read; from there on time is counted in samples.
            // A first timestamp of 500 in a 1/1000 time base becomes 24000 at 48 kHz, and a
            // missing one becomes 0.
            if (nextTimestamp_ == AV_NOPTS_VALUE) {
                const int64_t timestamp = decoded_->best_effort_timestamp;
                nextTimestamp_ = timestamp == AV_NOPTS_VALUE
                                     ? 0
                                     : av_rescale_q(timestamp, input_->time_base,
                                                    encoder_->time_base);
            }
            Resample(decoded_);
            av_frame_unref(decoded_);
            EncodeHeld(sink, false);
        }
    }

    // Into the FIFO in the encoder's format; a null frame flushes the
    // resampler's delay.
    void Resample(const AVFrame* frame)
    {
        const int inputSamples = frame ? frame->nb_samples : 0;
        // An upper bound that includes samples the resampler holds from earlier calls, so `made`
        // may turn out smaller than `room`.
        const int room = swr_get_out_samples(resampler_, inputSamples);
        if (room <= 0)
            return;
        ReserveResampled(room);
        const int made = swr_convert(resampler_, resampled_.data(), room,
                                     frame ? const_cast<const uint8_t**>(frame->extended_data)
                                           : nullptr,
                                     inputSamples);
        if (made < 0 ||
            (made > 0 &&
             av_audio_fifo_write(fifo_, reinterpret_cast<void**>(resampled_.data()), made) < made))
            throw HostError("cannot resample " + DescribeStream(input_));
    }

    // The resampler's output buffer grows to the largest frame seen.
    void ReserveResampled(int samples)
    {
        if (samples <= resampledCapacity_)
            return;
        if (!resampled_.empty())
            av_freep(&resampled_[0]);
        resampled_.assign(encoder_->ch_layout.nb_channels, nullptr);
        // Cleared before allocating, so that a failure cannot leave a capacity that no buffer
        // backs.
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
        // A frame size of 0 means the encoder sets no fixed size; it then gets all that is held in
        // a single chunk.
        const bool anySize = encoder_->frame_size == 0 ||
                             (encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        // Some fixed-size encoders still accept a shorter final frame, and for them no padding is
        // added.
        const bool smallLast = anySize ||
                               (encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        for (;;) {
            const int held = av_audio_fifo_size(fifo_);
            if (held == 0)
                return;
            // With a frame size of 1024 and 2500 samples held, two chunks go out and 452 samples
            // wait for more. At the end those 452 become a chunk of their own: `take` is 452, and
            // `size` is 452 if a short last frame is allowed, else 1024 with 572 samples of
            // silence.
            int take = anySize ? held : encoder_->frame_size;
            if (held < take && !last)
                return;
            take = std::min(take, held);
            const int size = held < encoder_->frame_size && !smallLast ? encoder_->frame_size
                                                                        : take;
            // Each chunk gets a new buffer, since the encoder may still hold a reference to the
            // previous one. Sample count, format and layout must be set before
            // av_frame_get_buffer, which works out the buffer size from them.
            av_frame_unref(chunk_);
            chunk_->nb_samples = size;
            chunk_->format = encoder_->sample_fmt;
            chunk_->sample_rate = encoder_->sample_rate;
            if (av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout) < 0 ||
                av_frame_get_buffer(chunk_, 0) < 0)
                throw HostError("out of memory converting " + DescribeStream(input_));
            // The whole chunk is silenced first; the read then covers the front of it, and
            // whatever it does not reach stays as padding.
            av_samples_set_silence(chunk_->extended_data, 0, size,
                                   encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(chunk_->extended_data), take);
            chunk_->pts = nextTimestamp_;
            // Advances by `size`, not `take`, so that padding counts as played time too.
            nextTimestamp_ += size;
            Encode(chunk_, sink);
        }
    }

    // Sends one frame, or null to end the stream, and passes on each packet that is ready. EAGAIN
    // and EOF are the normal ways out of the loop: the encoder wants more input, or has given its
    // last packet.
    void Encode(AVFrame* frame, const PacketSink& sink)
    {
        int result = avcodec_send_frame(encoder_.get(), frame);
        while (result >= 0) {
            result = avcodec_receive_packet(encoder_.get(), packet_);
            if (result >= 0) {
                sink(packet_);
                // The packet is reused, so a sink that needs the data after it returns must take
                // its own reference.
                av_packet_unref(packet_);
            }
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
            throw HostError("the " + std::string(encoder_->codec->name) + " encoder failed on " +
                            DescribeStream(input_) + ": " + DescribeError(result));
    }

    // Borrowed from the demuxer's context, which has to outlive the converter.
    const AVStream* input_;
    // Concerns decode errors only; failures in resampling or encoding throw either way.
    bool keepGoing_;
    CodecContext decoder_;
    CodecContext encoder_;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    std::vector<uint8_t*> resampled_;  // planes of one allocation
    int resampledCapacity_ = 0;
    AVFrame* decoded_ = nullptr;
    AVFrame* chunk_ = nullptr;
    AVPacket* packet_ = nullptr;
    // Unset until the first frame is decoded, then the timestamp of the next chunk to encode.
    int64_t nextTimestamp_ = AV_NOPTS_VALUE;  // in the encoder's time base
};

// Text subtitles go through their decoded (ASS) form into another text
// format; timestamps are in microseconds on the way.
class SubtitleConverter : public StreamConverter {
public:
    SubtitleConverter(const AVStream* input, const AVCodec* codec,
                      const AVOutputFormat* container, bool keepGoing)
        : input_(input), keepGoing_(keepGoing), decoder_(OpenDecoder(input, 1)),
          encoder_(AllocateEncoder(codec, container, 1))
    {
        // The decoder gives event times in microseconds, so the encoder side can use them
        // unscaled.
        encoder_->time_base = AV_TIME_BASE_Q;
        // The header carries the ASS styles that the events refer to, and the encoder reads it on
        // opening. It needs a copy from the library's own allocator because the encoder context
        // frees it; the extra byte keeps the text zero-terminated.
        if (decoder_->subtitle_header) {
            encoder_->subtitle_header =
                static_cast<uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
            if (!encoder_->subtitle_header)
                throw HostError("out of memory converting " + DescribeStream(input));
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header,
                   decoder_->subtitle_header_size);
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        OpenEncoder(encoder_.get(), input);
        packet_ = av_packet_alloc();
        if (!packet_)
            throw HostError("out of memory converting " + DescribeStream(input));
    }
    ~SubtitleConverter() override { av_packet_free(&packet_); }
    SubtitleConverter(const SubtitleConverter&) = delete;
    SubtitleConverter& operator=(const SubtitleConverter&) = delete;

    const AVCodecContext* encoder() const override { return encoder_.get(); }

    void Convert(AVPacket* packet, const PacketSink& sink) override
    {
        // Each event is encoded and handed on in the call that brings it, so nothing is held here
        // for the end.
        if (!packet)
            return;
        AVSubtitle subtitle;
        int got = 0;
        const int result = avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, packet);
        if (result < 0) {
            const std::string message =
                "decode error in " + DescribeStream(input_) + ": " + DescribeError(result);
            if (!keepGoing_)
                throw HostError(message);
            PrintError(message + "; going on");
            return;
        }
        if (!got)
            return;
        // From here on each way out, including a throw, frees the decoded rectangles; the struct
        // itself is on the stack.
        std::unique_ptr<AVSubtitle, void (*)(AVSubtitle*)> held(&subtitle, avsubtitle_free);
        // An event without rectangles has nothing to show, and one without a timestamp cannot be
        // placed.
        if (subtitle.num_rects == 0 || subtitle.pts == AV_NOPTS_VALUE)
            return;
        // The encoders want the event to begin at its timestamp.
        subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000},
                                     AV_TIME_BASE_Q);
        // Display times are milliseconds relative to `pts`. With `pts` 2000000, start 500 and end
        // 3000, the event now has `pts` 2500000, start 0 and end 2500, and its packet lasts
        // 2500000 microseconds.
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        std::vector<uint8_t> buffer(kMaximumEventBytes);
        const int size = avcodec_encode_subtitle(encoder_.get(), buffer.data(),
                                                 static_cast<int>(buffer.size()), &subtitle);
        if (size < 0)
            throw HostError("the " + std::string(encoder_->codec->name) + " encoder failed on " +
                            DescribeStream(input_) + ": " + DescribeError(size));
        // The encoder had nothing to write for this event, so no empty packet is sent.
        if (size == 0)
            return;
        // The packet gets its own buffer of the exact size, as the large one lasts only for this
        // call.
        if (av_new_packet(packet_, size) < 0)
            throw HostError("out of memory converting " + DescribeStream(input_));
        std::memcpy(packet_->data, buffer.data(), size);
        packet_->pts = packet_->dts = subtitle.pts;
        packet_->duration =
            av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        sink(packet_);
        av_packet_unref(packet_);
    }

private:
    // Room for one encoded event, 1048576 bytes; it is allocated anew for each event.
    static constexpr size_t kMaximumEventBytes = 1 << 20;

    const AVStream* input_;
    bool keepGoing_;
    CodecContext decoder_;
    CodecContext encoder_;
    AVPacket* packet_ = nullptr;
};

StreamPlan LeftOut(std::string reason)
{
    StreamPlan plan;
    plan.kind = StreamPlan::Kind::LeftOut;
    plan.reason = std::move(reason);
    return plan;
}

// Checks that the container has a default audio codec and that an encoder for it is built in, then
// builds a real converter and tests its open encoder against the container. Errors in opening the
// codecs are thrown, not turned into a left-out stream.
StreamPlan PlanAudio(const AVStream* input, const OutputVideo& video, int threadCount,
                     bool keepGoing)
{
    const AVOutputFormat* container = video.container;
    const std::string refusal = std::string("the ") + container->name +
                                " container does not take " +
                                CodecName(input->codecpar->codec_id);
    if (container->audio_codec == AV_CODEC_ID_NONE)
        return LeftOut(std::string("the ") + container->name + " container takes no audio");
    const AVCodec* codec = avcodec_find_encoder(container->audio_codec);
    if (!codec)
        return LeftOut(refusal + " and no " + CodecName(container->audio_codec) +
                       " encoder is built in");
    StreamPlan plan;
    plan.kind = StreamPlan::Kind::Convert;
    // Kept for a converted stream too, to tell why it was not simply copied.
    plan.reason = refusal;
    // Some containers take one rate only; 48 kHz is the one they all take.
    for (const int sampleRate : {0, kCommonSampleRate}) {
        // The first round keeps the decoder's rate where the encoder can. If the header is
        // refused, say at 44100, the second builds a new converter asking for 48000, and the first
        // one is destroyed on assignment.
        plan.converter = std::make_unique<AudioConverter>(input, codec, container, threadCount,
                                                          keepGoing, sampleRate);
        if (HeaderAccepts(video, plan.converter->encoder()))
            return plan;
    }
    return LeftOut(std::string("the ") + container->name + " container takes neither " +
                   CodecName(input->codecpar->codec_id) + " nor the " + codec->name +
                   " audio made from it");
}

// The container's own subtitle format, else the first text format it takes.
AVCodecID TextSubtitleFormatFor(const AVOutputFormat* container)
{
    // This may be a bitmap format, so the caller still checks that the result is text.
    if (container->subtitle_codec != AV_CODEC_ID_NONE)
        return container->subtitle_codec;
    for (const AVCodecID candidate : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT,
                                      AV_CODEC_ID_SUBRIP})
        if (avformat_query_codec(container, candidate, FF_COMPLIANCE_NORMAL) == 1)
            return candidate;
    return AV_CODEC_ID_NONE;
}

StreamPlan PlanSubtitles(const AVStream* input, const AVOutputFormat* container, bool keepGoing)
{
    const AVCodecID from = input->codecpar->codec_id;
    const AVCodecID to = TextSubtitleFormatFor(container);
    const std::string refusal =
        std::string("the ") + container->name + " container does not take " + CodecName(from);
    if (to == AV_CODEC_ID_NONE)
        return LeftOut(refusal);
    // Both ends have to be text: turning pictures into text, or the reverse, is beyond a decoder
    // and encoder pair.
    if (!IsTextSubtitle(from) || !IsTextSubtitle(to))
        return LeftOut(refusal + " and it cannot become " + CodecName(to));
    const AVCodec* codec = avcodec_find_encoder(to);
    if (!codec || !avcodec_find_decoder(from))
        return LeftOut(refusal + " and no " + CodecName(to) + " converter is built in");
    StreamPlan plan;
    plan.kind = StreamPlan::Kind::Convert;
    plan.reason = refusal;
    plan.converter = std::make_unique<SubtitleConverter>(input, codec, container, keepGoing);
    return plan;
}

}  // namespace

// Gives text such as "stream #1 (audio, aac)" for messages.
std::string DescribeStream(const AVStream* stream)
{
    const char* type = av_get_media_type_string(stream->codecpar->codec_type);
    return "stream #" + std::to_string(stream->index) + " (" + (type ? type : "unknown") + ", " +
           CodecName(stream->codecpar->codec_id) + ")";
}

StreamPlan PlanStream(const AVStream* input, const OutputVideo& video, int threadCount,
                      bool keepGoing)
{
    const AVOutputFormat* container = video.container;
    const AVMediaType type = input->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
        return LeftOut("only audio and subtitles are kept");
    // Copying is tried first because it costs no quality and needs no codec.
    if (ContainerTakes(video, input)) {
        StreamPlan plan;
        plan.kind = StreamPlan::Kind::Copy;
        return plan;
    }
    if (type == AVMEDIA_TYPE_AUDIO)
        return PlanAudio(input, video, threadCount, keepGoing);
    return PlanSubtitles(input, container, keepGoing);
}
