// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/container_probe.h"

#include <cstring>

#include "host/ffmpeg_handles.h"
#include "host/host_log.h"

namespace {

bool AddTrialStream(AVFormatContext* trial, const AVCodecParameters* parameters,
                    AVRational timeBase)
{
    AVStream* stream = avformat_new_stream(trial, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
        return false;
    stream->codecpar->codec_tag = 0;
    stream->time_base = timeBase;
    return true;
}

bool WriteTrialPacket(AVFormatContext* trial, int streamIndex)
{
    constexpr int kTrialPacketBytes = 16;
    PacketPointer packet = AllocatePacket();
    bool written = packet && av_new_packet(packet.get(), kTrialPacketBytes) >= 0;
    if (written) {
        std::memset(packet->data, 0, kTrialPacketBytes);
        packet->stream_index = streamIndex;
        packet->pts = packet->dts = 0;
        packet->flags |= AV_PKT_FLAG_KEY;
        written = av_write_frame(trial, packet.get()) >= 0 && av_write_frame(trial, nullptr) >= 0;
    }
    return written;
}

// Writes a header in memory for the output's video and, when given, one more
// stream with one packet of silence-like zeros (some muxers describe their
// streams only with the first packet); returns whether the muxer took it,
// and how many warnings and errors it logged, which are not shown.
bool TrialHeader(const OutputVideo& video, const AVCodecParameters* parameters,
                 AVRational timeBase, int* complaints)
{
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, video.container, nullptr, nullptr) < 0)
        return false;
    OutputFormatPointer trial(context);
    bool accepted = false;
    LibraryTrial messages;
    if (AddTrialStream(context, video.parameters, video.timeBase) &&
        (!parameters || AddTrialStream(context, parameters, timeBase)) &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        accepted = avformat_write_header(context, nullptr) >= 0;
        if (accepted && parameters)
            accepted = WriteTrialPacket(context, 1);
        uint8_t* buffer = nullptr;
        avio_close_dyn_buf(trial->pb, &buffer);
        trial->pb = nullptr;
        av_free(buffer);
    }
    trial.reset();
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
    int videoComplaints = 0;
    int complaints = 0;
    TrialHeader(video, nullptr, AVRational{0, 1}, &videoComplaints);
    return TrialHeader(video, parameters, timeBase, &complaints) &&
           complaints <= videoComplaints;
}

}  // namespace

bool ContainerTakes(const OutputVideo& video, const AVStream* input)
{
    const int answer =
        avformat_query_codec(video.container, input->codecpar->codec_id, FF_COMPLIANCE_NORMAL);
    return answer == 1 ||
           (answer < 0 && HeaderAccepts(video, input->codecpar, input->time_base));
}

bool HeaderAccepts(const OutputVideo& video, const AVCodecContext* encoder)
{
    CodecParametersPointer parameters(avcodec_parameters_alloc());
    return parameters && avcodec_parameters_from_context(parameters.get(), encoder) >= 0 &&
           HeaderAccepts(video, parameters.get(), encoder->time_base);
}
