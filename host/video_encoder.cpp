// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/video_encoder.h"

#include "host/alpha_channel.h"
#include "host/codec_setup.h"
#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Tried in this order when the container's own encoder is not built in.
constexpr AVCodecID kFallbackCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, AV_CODEC_ID_VP9,
                                         AV_CODEC_ID_FFV1, AV_CODEC_ID_MJPEG};

// avformat_query_codec answers 1 for yes, 0 for no and a negative value when the container cannot
// tell. Only a clear yes counts here, since a fallback codec is the program's choice and not the
// user's.
bool ContainerTakes(const AVOutputFormat* container, AVCodecID codec)
{
    return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// MJPEG lists limited-range YUV too, but refuses it at normal compliance.
constexpr AVPixelFormat kFullRangeJpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                   AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};

// May be null, when the encoder lists no formats; otherwise the list ends with AV_PIX_FMT_NONE.
const AVPixelFormat* UsableFormats(const AVCodec* codec)
{
    return codec->id == AV_CODEC_ID_MJPEG ? kFullRangeJpegFormats : codec->pix_fmts;
}

// The source's own format when the encoder takes it, else the nearest one it
// takes, one with alpha when the source has alpha.
AVPixelFormat EncoderPixelFormat(const AVCodec* codec, AVPixelFormat source)
{
    const AVPixelFormat* usable = UsableFormats(codec);
    // Without a list there is nothing to choose from, so the source's format is passed on and
    // avcodec_open2 has the last word.
    if (!usable)
        return source;
    for (const AVPixelFormat* candidate = usable; *candidate != AV_PIX_FMT_NONE; ++candidate)
        if (*candidate == source)
            return source;
    return avcodec_find_best_pix_fmt_of_list(usable, source, CarriesAlpha(source), nullptr);
}

// Compares the formats before and after the choice, so it speaks up only when alpha is really
// lost: a source without alpha, or an encoder format that keeps it, gives no warning.
void WarnOfDroppedAlpha(const AVCodec* codec, AVPixelFormat source, AVPixelFormat encoded)
{
    if (CarriesAlpha(source) && !CarriesAlpha(encoded))
        Warn(std::string("the ") + codec->name + " encoder takes no pixel format with alpha: " +
             "the alpha channel of the " + av_get_pix_fmt_name(source) + " frames is dropped");
}

bool IsFullRangeJpeg(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

// The stream's rate, made one the encoder can state: MPEG-1/2 know a fixed
// list, MPEG-4 part 2 a 16-bit time base.
AVRational EncoderFrameRate(const AVCodec* codec, AVRational sourceRate)
{
    AVRational rate = sourceRate;
    // A source with no usable rate, such as 0/1, is taken as 25 frames a second. The rate is
    // inverted into the encoder's time base later, so a zero numerator must not get through.
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    // Picks the nearest entry of the encoder's list, so the result can differ slightly from the
    // source's rate; EncoderTimestamp then rescales the frames to it.
    if (codec->supported_framerates)
        rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
    // Reduces the fraction until both parts fit into 65535: 90000/3003 becomes 30000/1001 exactly,
    // while a fraction that has no such form is approximated.
    if (codec->id == AV_CODEC_ID_MPEG4)
        av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
    return rate;
}

bool IsRgb(AVPixelFormat format)
{
    // The descriptor is null for an unknown format, which then counts as not RGB.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

// The colour description of what the encoder receives: the source's, unless
// the conversion changed between RGB and YUV.
void DescribeColour(AVCodecContext* context, const VideoParameters& source)
{
    context->color_range = source.colorRange;
    context->color_primaries = source.colorPrimaries;
    context->color_trc = source.colorTransfer;
    context->colorspace = source.colorSpace;
    context->chroma_sample_location = source.chromaLocation;
    // The YUVJ formats mean full range by themselves, so for a YUV source this replaces a limited
    // or unknown range that the source declared.
    if (IsFullRangeJpeg(context->pix_fmt))
        context->color_range = AVCOL_RANGE_JPEG;
    // With both sides RGB or both YUV, the source's matrix and chroma location still describe the
    // samples, and nothing more changes.
    if (IsRgb(source.pixelFormat) == IsRgb(context->pix_fmt))
        return;
    // libswscale's defaults for the matrix and range.
    context->colorspace = IsRgb(context->pix_fmt) ? AVCOL_SPC_RGB : AVCOL_SPC_SMPTE170M;
    context->color_range = IsRgb(context->pix_fmt) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    context->chroma_sample_location = AVCHROMA_LOC_UNSPECIFIED;
}

// The field order by the first frame, as ffmpeg marks it: for interlaced
// frames "coded top first, shown bottom first" and the reverse (MJPEG: the
// same field both ways).
AVFieldOrder EncoderFieldOrder(const AVCodec* codec, const VideoParameters& source)
{
    if (!source.interlaced)
        return AV_FIELD_PROGRESSIVE;
    if (codec->id == AV_CODEC_ID_MJPEG)
        return source.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
    return source.topFieldFirst ? AV_FIELD_TB : AV_FIELD_BT;
}

// An encoder's name, else a codec's (h264, hevc, vp9): that codec's
// default encoder, as ffmpeg's -c takes it.
const AVCodec* EncoderNamed(const std::string& name)
{
    // The exact encoder name goes first: "mpeg4" names an encoder and a codec and is settled here.
    // "vp9" names only a codec, so it goes on to the descriptor and gets the encoder libavcodec
    // registers first for it.
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str()))
        return codec;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
    return descriptor ? avcodec_find_encoder(descriptor->id) : nullptr;
}

}  // namespace

// A name given by the user is either used or refused with an error; it is never replaced by
// another encoder. Without a name, the container's own codec is tried first and then the fallback
// list in order. The returned pointer is never null, because each dead end throws.
const AVCodec* ChooseVideoEncoder(const AVOutputFormat* container, AVCodecID containerCodec,
                                  const std::string& codecName)
{
    if (!codecName.empty()) {
        const AVCodec* codec = EncoderNamed(codecName);
        if (!codec)
            throw HostError("unknown video encoder '" + codecName + "'");
        // The lookup by name also finds audio encoders, so "aac" gets this far and is refused
        // here.
        if (codec->type != AVMEDIA_TYPE_VIDEO)
            throw HostError("'" + codecName + "' is not a video encoder");
        // Only a definite no is refused. A negative answer means the container cannot tell, and
        // then the user's choice is allowed, unlike in ContainerTakes.
        if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0)
            throw HostError("the " + std::string(container->name) + " container cannot hold " +
                            codecName + " video");
        return codec;
    }
    if (containerCodec == AV_CODEC_ID_NONE)
        throw HostError("the " + std::string(container->name) + " container cannot hold video");
    if (const AVCodec* codec = avcodec_find_encoder(containerCodec))
        return codec;
    for (AVCodecID id : kFallbackCodecs)
        if (ContainerTakes(container, id))
            if (const AVCodec* codec = avcodec_find_encoder(id))
                return codec;
    throw HostError("no video encoder for the " + std::string(container->name) +
                    " container is built in (try --codec)");
}

// lastTimestamp_ starts as AV_NOPTS_VALUE, which marks that no frame has been numbered yet, so the
// first timestamp is taken as it comes.
VideoEncoder::VideoEncoder(const AVCodec* codec, const AVOutputFormat* container,
                           const VideoParameters& source, const EncoderSettings& settings)
    : sourceTimeBase_(source.timeBase), lastTimestamp_(AV_NOPTS_VALUE)
{
    Open(codec, container, source, settings);
}

// The destructor does not run when the constructor throws, but Open creates no scaler, so a failed
// Open leaves none behind.
VideoEncoder::~VideoEncoder()
{
    FreeKeptScaler(&converter_);
}

void VideoEncoder::Open(const AVCodec* codec, const AVOutputFormat* container,
                        const VideoParameters& source, const EncoderSettings& settings)
{
    // Both are filled in before the constructor's body runs; checking them here lets Converted and
    // Encode use them without a test.
    if (!converted_ || !packet_)
        throw HostError("out of memory opening the encoder");
    context_ = AllocateEncoder(codec, container, settings.threadCount);
    context_->width = source.width;
    context_->height = source.height;
    // Chosen before the alpha warning and DescribeColour, which both read the encoder's format
    // from the context.
    context_->pix_fmt = EncoderPixelFormat(codec, source.pixelFormat);
    WarnOfDroppedAlpha(codec, source.pixelFormat, context_->pix_fmt);
    context_->framerate = EncoderFrameRate(codec, source.frameRate);
    // One tick is one frame period: 30000/1001 frames a second give a time base of 1001/30000.
    // EncoderTimestamp relies on this when it adds 1.
    context_->time_base = av_inv_q(context_->framerate);
    context_->sample_aspect_ratio = source.sampleAspectRatio;
    context_->field_order = EncoderFieldOrder(codec, source);
    DescribeColour(context_.get(), source);
    // The bit rate and crf have to be in the context before avcodec_open2, which is where the
    // encoder reads its settings.
    ApplySettings(settings);
    const int result = avcodec_open2(context_.get(), codec, nullptr);
    if (result < 0)
        throw HostError("cannot open the " + std::string(codec->name) +
                        " encoder: " + DescribeError(result));
}

void VideoEncoder::ApplySettings(const EncoderSettings& settings)
{
    // 0 leaves the encoder's own default bit rate in place.
    if (settings.bitRate > 0)
        context_->bit_rate = settings.bitRate;
    if (settings.crf.empty())
        return;
    // crf is a private option that only some encoders have. Its absence gets a warning and the run
    // goes on, whereas a value that the encoder refuses ends it.
    if (!context_->priv_data ||
        !av_opt_find(context_->priv_data, "crf", nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
        Warn(std::string("the ") + context_->codec->name + " encoder has no --crf; ignored");
        return;
    }
    if (av_opt_set(context_->priv_data, "crf", settings.crf.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
        throw HostError("--crf " + settings.crf + " is not a value for the " +
                        context_->codec->name + " encoder");
}

// Returns the caller's own frame when format and size already fit, else converted_, whose contents
// last until the next call. The caller keeps ownership of its frame either way.
AVFrame* VideoEncoder::Converted(AVFrame* frame)
{
    if (frame->format == context_->pix_fmt && frame->width == context_->width &&
        frame->height == context_->height)
        return frame;
    // Asked for on each frame with that frame's own size and format, so a stream that changes
    // midway still comes out at the size and format the encoder was opened with.
    SwsContext* converter = KeepScaler(&converter_, frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), context_->width,
                                       context_->height, context_->pix_fmt, SWS_BICUBIC);
    if (!converter)
        throw HostError(std::string("cannot convert ") +
                        av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) +
                        " frames for the encoder");
    // The encoder may still hold a reference to the previous picture, so its buffer is let go and
    // a new one allocated instead of being written over.
    av_frame_unref(converted_.get());
    converted_->format = context_->pix_fmt;
    converted_->width = context_->width;
    converted_->height = context_->height;
    if (av_frame_get_buffer(converted_.get(), 0) < 0)
        throw HostError("out of memory converting a frame");
    sws_scale(converter, frame->data, frame->linesize, 0, frame->height, converted_->data,
              converted_->linesize);
    // Carries over the frame's properties, including its timestamp and colour fields; Encode then
    // replaces those that have to match the encoder.
    av_frame_copy_props(converted_.get(), frame);
    return converted_.get();
}

// Frames closer than one period apart keep their order a period apart.
int64_t VideoEncoder::EncoderTimestamp(int64_t sourceTimestamp)
{
    // With a source time base of 1/1000 and an encoder at 25 frames a second, 40 becomes 1 and 45
    // also rounds to 1, which is moved on to 2. A following 80 rescales to 2 and becomes 3. The
    // sequence always rises, as encoders generally require.
    int64_t timestamp = av_rescale_q(sourceTimestamp, sourceTimeBase_, context_->time_base);
    if (lastTimestamp_ != AV_NOPTS_VALUE && timestamp <= lastTimestamp_)
        timestamp = lastTimestamp_ + 1;
    lastTimestamp_ = timestamp;
    return timestamp;
}

// A null frame tells the encoder that no more will come and drains what it holds back. It has to
// be the last call, since the encoder then accepts no further frames. Packets go to the sink on
// the calling thread and are stamped in the encoder's time base.
void VideoEncoder::Encode(AVFrame* frame, const PacketSink& sink)
{
    AVFrame* input = nullptr;
    if (frame) {
        const int64_t timestamp = EncoderTimestamp(frame->pts);
        input = Converted(frame);
        // Set after the conversion, because av_frame_copy_props has just copied the source's
        // timestamp. When no conversion was needed, input is the caller's frame, and that is what
        // gets changed.
        input->pts = timestamp;
        // Decoded frames keep the picture type they had in the source; clearing it leaves the
        // choice of key frames to the encoder.
        input->pict_type = AV_PICTURE_TYPE_NONE;
        // The frame has to agree with the description the encoder was opened with, also where the
        // source's frames say something else or nothing.
        input->color_range = context_->color_range;
        input->colorspace = context_->colorspace;
    }
    const int result = EncodeAndDrain(context_.get(), input, packet_.get(), sink);
    if (result < 0)
        throw HostError(std::string("the ") + context_->codec->name +
                        " encoder failed: " + DescribeError(result));
}
