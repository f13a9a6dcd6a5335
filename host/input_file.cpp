// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/input_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/checked_enum.h"
#include "host/codec_setup.h"
#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Prefers the container's own frame count, then duration times frame rate, with the stream's
// duration ahead of the file's. The result is 0 when nothing is known, so 0 means "unknown" and
// not "empty".
int64_t EstimateFrameCount(const AVFormatContext* format, const AVStream* stream,
                           AVRational frameRate)
{
    if (stream->nb_frames > 0)
        return stream->nb_frames;
    double seconds = 0;
    if (stream->duration != AV_NOPTS_VALUE)
        seconds = stream->duration * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE)
        seconds = format->duration / static_cast<double>(AV_TIME_BASE);
    if (frameRate.num <= 0 || frameRate.den <= 0)
        return 0;
    // Rounds instead of truncating: 10 s at 30000/1001 is 299.7 frames and gives 300.
    return static_cast<int64_t>(std::llround(seconds * av_q2d(frameRate)));
}

}  // namespace

InputFile::InputFile(const std::string& path, double startSeconds, bool keepGoing,
                     bool copyTimestamps, int decoderThreads)
    : path_(path), keepGoing_(keepGoing), decoderThreads_(decoderThreads)
{
    Open(startSeconds, copyTimestamps);
}

// The steps depend on each other: Seek reads the frame rate and frame estimate that
// OpenVideoDecoder fills in, and TakeFirstFrame drops and shifts by the start and offset set
// before it.
void InputFile::Open(double startSeconds, bool copyTimestamps)
{
    AVFormatContext* format = nullptr;
    // "-" is standard input, as ffmpeg reads it.
    const char* url = path_ == "-" ? "pipe:0" : path_.c_str();
    int result = avformat_open_input(&format, url, nullptr, nullptr);
    if (result < 0)
        throw HostError("cannot open " + path_ + ": " + DescribeError(result));
    // Ownership passes to format_ after a successful open, since avformat_open_input leaves
    // nothing to free when it fails. A throw further down then still closes the file.
    format_.reset(format);
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0)
        throw HostError("cannot read " + path_ + ": " + DescribeError(result));
    videoIndex_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0)
        throw HostError(path_ + " has no video stream");
    OpenVideoDecoder();
    if (startSeconds > 0)
        Seek(startSeconds);
    // The offset is what becomes time zero. With a file that starts at 1.4 s, --start 10 gives
    // 11400000 and no --start gives 1400000, so the output begins near 0 either way. With
    // copyTimestamps it stays 0, while frames before the start are still dropped.
    if (!copyTimestamps) {
        offsetMicroseconds_ = startMicroseconds_;
        if (startSeconds <= 0 && format_->start_time != AV_NOPTS_VALUE)
            offsetMicroseconds_ = format_->start_time;
    }
    TakeFirstFrame();
}

// Reads ahead until the first frame, the end of the input or a bound. Packets of other streams met
// on the way are queued in file order for Next to hand out first.
void InputFile::TakeFirstFrame()
{
    firstFrame_ = AllocateFrame();
    PacketPointer packet = AllocatePacket();
    if (!firstFrame_ || !packet)
        throw HostError("out of memory opening " + path_);
    // A file whose video starts late (or never decodes) is not read into
    // memory for it: past this much the first frame is left to come in turn.
    constexpr size_t kMostPacketsWaiting = 2048;
    constexpr int64_t kMostBytesWaiting = 32 << 20;
    int64_t bytesWaiting = 0;
    for (;;) {
        // Tested before each read, so the last packet may take the queue past the byte bound.
        // Dropping the empty firstFrame_ makes Next go on with ReadNext once the queue is used up.
        if (packetsBeforeFirstFrame_.size() >= kMostPacketsWaiting ||
            bytesWaiting >= kMostBytesWaiting) {
            firstFrame_.reset();
            break;
        }
        const SourceItem item = ReadNext(firstFrame_.get(), packet.get());
        if (item == SourceItem::OtherPacket) {
            bytesWaiting += packet->size;
            // The queue takes over this packet, so the next read needs a fresh one.
            packetsBeforeFirstFrame_.push_back(std::move(packet));
            packet = AllocatePacket();
            if (!packet)
                throw HostError("out of memory reading " + path_);
            continue;
        }
        // No frame came out at all. Next still hands out the queued packets, then ReadNext reports
        // the end again because draining_ stays set.
        if (item == SourceItem::End)
            firstFrame_.reset();
        break;
    }
    // Without a first frame the field order and colours stay as the stream declared them.
    if (firstFrame_) {
        video_.interlaced = firstFrame_->interlaced_frame != 0;
        video_.topFieldFirst = firstFrame_->top_field_first != 0;
        DescribeColourByFrame(firstFrame_.get());
    }
}

// Some streams declare no colour and leave it to their frames (VP8 in WebM
// states range and matrix in every key frame); ffmpeg writes the frames'.
void InputFile::DescribeColourByFrame(const AVFrame* frame)
{
    // What the stream declares wins; a frame's value is taken where the stream left the property
    // unspecified.
    const auto fill = [](auto& declared, const auto& carried, auto unspecified, int count) {
        if (declared == unspecified)
            declared = CheckedEnum(carried, count, unspecified);
    };
    fill(video_.colorRange, frame->color_range, AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_NB);
    fill(video_.colorPrimaries, frame->color_primaries, AVCOL_PRI_UNSPECIFIED, AVCOL_PRI_NB);
    fill(video_.colorTransfer, frame->color_trc, AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_NB);
    fill(video_.colorSpace, frame->colorspace, AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_NB);
    fill(video_.chromaLocation, frame->chroma_location, AVCHROMA_LOC_UNSPECIFIED,
         AVCHROMA_LOC_NB);
}

void InputFile::OpenVideoDecoder()
{
    AVStream* stream = format_->streams[videoIndex_];
    const AVCodecParameters* parameters = stream->codecpar;
    decoder_ = OpenDecoder(
        stream, decoderThreads_,
        {path_ + ": no decoder for its video codec " + avcodec_get_name(parameters->codec_id),
         "out of memory opening the decoder for " + path_, [this](const AVCodec* codec) {
             return "cannot decode the " + std::string(codec->name) + " video of " + path_;
         }});
    // Checked after the decoder is open, because the pixel format is read from the decoder and the
    // size from the stream's parameters.
    if (parameters->width <= 0 || parameters->height <= 0 ||
        decoder_->pix_fmt == AV_PIX_FMT_NONE)
        throw HostError(path_ + ": the video stream has no frame size or pixel format");

    video_.width = parameters->width;
    video_.height = parameters->height;
    video_.pixelFormat = decoder_->pix_fmt;
    video_.timeBase = stream->time_base;
    video_.frameRate = av_guess_frame_rate(format_.get(), stream, nullptr);
    video_.sampleAspectRatio = av_guess_sample_aspect_ratio(format_.get(), stream, nullptr);
    video_.colorRange =
        CheckedEnum(parameters->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    video_.colorPrimaries =
        CheckedEnum(parameters->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    video_.colorTransfer = CheckedEnum(parameters->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    video_.colorSpace = CheckedEnum(parameters->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    video_.chromaLocation =
        CheckedEnum(parameters->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    // Needs the frame rate set above. Seek later takes the skipped part off this estimate.
    video_.expectedFrames = EstimateFrameCount(format_.get(), stream, video_.frameRate);
}

// Moves the reading position to a point at or before the requested time. The frames between that
// point and the start are decoded and then dropped by ReceiveFrame, since later frames may depend
// on them.
void InputFile::Seek(double startSeconds)
{
    // Far beyond any real file, and within reach of the microsecond count below.
    constexpr double kFarthestStartSeconds = 1e9;
    // An unknown duration is a marker value, not a length, so durationSeconds means something only
    // while durationKnown is true.
    const bool durationKnown = format_->duration != AV_NOPTS_VALUE;
    const double durationSeconds = format_->duration / static_cast<double>(AV_TIME_BASE);
    if ((durationKnown && startSeconds > durationSeconds) || startSeconds > kFarthestStartSeconds) {
        char message[160];
        if (durationKnown)
            snprintf(message, sizeof message, "--start %g is past the end (%.3f s)", startSeconds,
                     durationSeconds);
        else
            snprintf(message, sizeof message, "--start %g is too far", startSeconds);
        throw HostError(path_ + ": " + message);
    }
    startMicroseconds_ = static_cast<int64_t>(std::llround(startSeconds * AV_TIME_BASE));
    // The request counts from the beginning of the file, whose timestamps may not begin at 0:
    // --start 2.5 in a file starting at 1.4 s becomes 3900000.
    if (format_->start_time != AV_NOPTS_VALUE)
        startMicroseconds_ += format_->start_time;
    // Stream index -1 makes libavformat read the time in microseconds (AV_TIME_BASE units). The
    // backward flag asks for a seek point no later than the start, so that the first wanted frame
    // can be decoded.
    const int result =
        av_seek_frame(format_.get(), -1, startMicroseconds_, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        throw HostError("cannot seek to " + std::to_string(startSeconds) + " s in " + path_ +
                        ": " + DescribeError(result));
    // For example, 300 expected frames at 25 per second with --start 10 leave 50. The clamp keeps
    // an unknown estimate of 0 from turning negative.
    const int64_t skipped = std::llround(startSeconds * av_q2d(video_.frameRate));
    video_.expectedFrames = std::max<int64_t>(video_.expectedFrames - skipped, 0);
}

const AVStream* InputFile::videoStream() const
{
    return format_->streams[videoIndex_];
}

// The pointers belong to format_ and are valid no longer than this object.
std::vector<const AVStream*> InputFile::otherStreams() const
{
    std::vector<const AVStream*> streams;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != videoIndex_)
            streams.push_back(format_->streams[i]);
    return streams;
}

// Hands out what TakeFirstFrame read ahead, in the order it was read: the waiting packets, then
// the first frame, then whatever ReadNext brings.
SourceItem InputFile::Next(AVFrame* frame, AVPacket* packet)
{
    if (!packetsBeforeFirstFrame_.empty()) {
        av_packet_move_ref(packet, packetsBeforeFirstFrame_.front().get());
        packetsBeforeFirstFrame_.pop_front();
        return SourceItem::OtherPacket;
    }
    if (firstFrame_) {
        av_frame_move_ref(frame, firstFrame_.get());
        firstFrame_.reset();
        return SourceItem::VideoFrame;
    }
    return ReadNext(frame, packet);
}

// Empties the decoder before reading more, as one packet may yield several frames or none. Fills
// `frame` for VideoFrame and `packet` for OtherPacket.
SourceItem InputFile::ReadNext(AVFrame* frame, AVPacket* packet)
{
    for (;;) {
        if (ReceiveFrame(frame))
            return SourceItem::VideoFrame;
        // While draining there is no packet left to send, so a decoder without a frame means the
        // end.
        if (drained_ || draining_)
            return SourceItem::End;
        // At the end of the input the loop goes round once more, to collect the frames the decoder
        // still holds back.
        if (!ReadPacket(packet))
            continue;
        if (packet->stream_index == videoIndex_) {
            SendToDecoder(packet);
            // The decoder keeps its own reference to the data, so the packet can be reused for the
            // next read.
            av_packet_unref(packet);
            continue;
        }
        // A packet without a timestamp cannot be compared with the start and is passed on.
        if (packet->pts != AV_NOPTS_VALUE &&
            BeforeStart(packet->pts, format_->streams[packet->stream_index]->time_base)) {
            av_packet_unref(packet);
            continue;
        }
        ShiftToStart(packet);
        return SourceItem::OtherPacket;
    }
}

// True means a frame at or after the start, its timestamp already shifted. False means that the
// decoder wants another packet, that it failed before the end, or that it is finished, which sets
// drained_.
bool InputFile::ReceiveFrame(AVFrame* frame)
{
    for (;;) {
        const int result = avcodec_receive_frame(decoder_.get(), frame);
        if (result == AVERROR(EAGAIN))
            return false;
        if (result == AVERROR_EOF) {
            drained_ = true;
            return false;
        }
        if (result < 0) {
            OnDecodeError(result);
            // The frames held back behind the one that failed still come
            // out; before the end, the next packet may bring more.
            if (draining_)
                continue;
            return false;
        }
        // Frames dropped below for lying before the start count too, so frame numbers in error
        // messages run from where decoding began.
        ++framesDecoded_;
        CountFrameDamage(frame);
        // The best-effort timestamp fills gaps in the stream's own; pts is the fallback. A frame
        // with neither is kept and leaves with AV_NOPTS_VALUE.
        int64_t timestamp = frame->best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE)
            timestamp = frame->pts;
        if (timestamp != AV_NOPTS_VALUE && BeforeStart(timestamp, video_.timeBase)) {
            av_frame_unref(frame);
            continue;
        }
        // The offset is converted to the stream's units first: 11400000 microseconds are 1026000
        // ticks of 1/90000.
        if (timestamp != AV_NOPTS_VALUE)
            timestamp -= av_rescale_q(offsetMicroseconds_, AV_TIME_BASE_Q, video_.timeBase);
        frame->pts = timestamp;
        return true;
    }
}

// False means the input is over, by its end or by a read error that keepGoing_ tolerates.
bool InputFile::ReadPacket(AVPacket* packet)
{
    const int result = av_read_frame(format_.get(), packet);
    if (result >= 0)
        return true;
    if (result != AVERROR_EOF) {
        const std::string message = "read error after frame " + std::to_string(framesDecoded_) +
                                    " of " + path_ + ": " + DescribeError(result);
        if (!keepGoing_)
            throw HostError(message);
        PrintError(message + "; ending the input there");
    }
    // The null packet tells the decoder that no more input follows, so it releases the frames it
    // holds for reordering. draining_ also keeps ReadNext from reading again.
    draining_ = true;
    avcodec_send_packet(decoder_.get(), nullptr);
    return false;
}

void InputFile::SendToDecoder(AVPacket* packet)
{
    const int result = avcodec_send_packet(decoder_.get(), packet);
    if (result < 0 && result != AVERROR(EAGAIN))
        OnDecodeError(result);
}

// A damaged frame that the decoder patched up is still delivered; it is counted here and not among
// the dropped ones.
void InputFile::CountFrameDamage(const AVFrame* frame)
{
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
        ++problems_.concealedFrames;
}

void InputFile::OnDecodeError(int errorCode)
{
    // The failing frame is the one after those decoded: with 41 done, the message names frame 42.
    HandleDecodeError("decode error at frame " + std::to_string(framesDecoded_ + 1) + " of " +
                          path_ + ": " + DescribeError(errorCode),
                      keepGoing_);
    ++problems_.droppedFrames;
}

// A start of 0 turns the test off. The comparison works across time bases without rounding: for a
// start of 10000000 microseconds, 9999 in 1/1000 is before it and 10000 is not.
bool InputFile::BeforeStart(int64_t timestamp, AVRational timeBase) const
{
    return startMicroseconds_ > 0 &&
           av_compare_ts(timestamp, timeBase, startMicroseconds_, AV_TIME_BASE_Q) < 0;
}

// Takes the same offset from both timestamps, which keeps their distance and the decoding order:
// 1400000 microseconds are 67200 ticks of 1/48000.
void InputFile::ShiftToStart(AVPacket* packet) const
{
    if (offsetMicroseconds_ == 0)
        return;
    const AVRational timeBase = format_->streams[packet->stream_index]->time_base;
    const int64_t offset = av_rescale_q(offsetMicroseconds_, AV_TIME_BASE_Q, timeBase);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= offset;
}
