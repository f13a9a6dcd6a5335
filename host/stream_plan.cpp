// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/stream_plan.h"

#include "host/audio_converter.h"
#include "host/codec_setup.h"
#include "host/subtitle_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Chooses for each input stream whether it is copied, converted or left out of the output, and
// gives the reason when it is not copied. PlanStream sorts by media type and asks the container
// first; only a refused stream goes on to the audio or subtitle planner. Those look for an encoder
// the container can use and put a ready converter in the plan, or return a left-out plan. No
// packets are converted here.
constexpr int kCommonSampleRate = 48000;

StreamPlan LeftOut(std::string reason)
{
    StreamPlan plan;
    plan.kind = StreamPlan::Kind::LeftOut;
    plan.reason = std::move(reason);
    return plan;
}

// The plan is returned only once the container has accepted the parameters of the converter's own
// encoder; a codec that merely exists is not enough.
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
    plan.reason = refusal;
    // Some containers take one rate only; 48 kHz is the one they all take.
    for (const int sampleRate : {0, kCommonSampleRate}) {
        // A rate of 0 leaves the choice to the converter; the second round asks for 48000.
        // Assigning the new converter destroys the refused one.
        plan.converter = MakeAudioConverter(input, codec, container, threadCount, keepGoing,
                                             sampleRate);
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
    // Taken without checking that it is text, which PlanSubtitles does afterwards.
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
    if (!IsTextSubtitle(from) || !IsTextSubtitle(to))
        return LeftOut(refusal + " and it cannot become " + CodecName(to));
    const AVCodec* codec = avcodec_find_encoder(to);
    // Conversion needs both halves, a decoder for the source format and an encoder for the target.
    if (!codec || !avcodec_find_decoder(from))
        return LeftOut(refusal + " and no " + CodecName(to) + " converter is built in");
    StreamPlan plan;
    plan.kind = StreamPlan::Kind::Convert;
    plan.reason = refusal;
    plan.converter = MakeSubtitleConverter(input, codec, container, keepGoing);
    return plan;
}

}  // namespace

StreamPlan PlanStream(const AVStream* input, const OutputVideo& video, int threadCount,
                      bool keepGoing)
{
    const AVOutputFormat* container = video.container;
    const AVMediaType type = input->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
        return LeftOut("only audio and subtitles are kept");
    // A copied stream's plan carries neither a reason nor a converter, so callers should look at
    // `kind` before using them.
    if (ContainerTakes(video, input)) {
        StreamPlan plan;
        plan.kind = StreamPlan::Kind::Copy;
        return plan;
    }
    if (type == AVMEDIA_TYPE_AUDIO)
        return PlanAudio(input, video, threadCount, keepGoing);
    return PlanSubtitles(input, container, keepGoing);
}
