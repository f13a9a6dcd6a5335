// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/container_probe.h"

#include <cstring>
#include <memory>

#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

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
    AVPacket* packet = av_packet_alloc();
    bool written = packet && av_new_packet(packet, kTrialPacketBytes) >= 0;
    if (written) {
        std::memset(packet->data, 0, kTrialPacketBytes);
        packet->stream_index = streamIndex;
        packet->pts = packet->dts = 0;
        packet->flags |= AV_PKT_FLAG_KEY;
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
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, video.container, nullptr, nullptr) < 0)
        return false;
    bool accepted = false;
    LibraryTrial messages;
    if (AddTrialStream(trial, video.parameters, video.timeBase) &&
        (!parameters || AddTrialStream(trial, parameters, timeBase)) &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        accepted = avformat_write_header(trial, nullptr) >= 0;
        if (accepted && parameters)
            accepted = WriteTrialPacket(trial, 1);
        uint8_t* buffer = nullptr;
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
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    return parameters && avcodec_parameters_from_context(parameters.get(), encoder) >= 0 &&
           HeaderAccepts(video, parameters.get(), encoder->time_base);
}
