// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/transcoder.h"

#include <algorithm>

#include "host/codec_setup.h"
#include "host/host_log.h"
#include "host/muxer.h"
#include "host/output_file.h"
#include "host/plugin_loader.h"
#include "host/stream_plan.h"
#include "host/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Drives a conversion from the first decoded frame to the finished file. The constructor registers
// the streams with the muxer, video first; Run then opens it, pulls items from the source and
// sends video to ConvertFrame and other packets to CopyPacket. Without plug-ins, everything
// happens on the caller's thread. With them, frames pass through pluginThreads_ to
// encodingThread_, which encodes and writes video while the caller's thread still reads and writes
// the other streams. A failure on that thread is kept in encodingFailure_ and rethrown by the
// caller's thread after joining.
void ReportDecodeProblems(const DecodeProblems& problems)
{
    if (problems.concealedFrames > 0)
        Warn(std::to_string(problems.concealedFrames) + " decode error" +
             (problems.concealedFrames == 1 ? "" : "s") + " concealed");
    if (problems.droppedFrames > 0)
        Warn(std::to_string(problems.droppedFrames) + " undecodable frame" +
             (problems.droppedFrames == 1 ? "" : "s") + " dropped");
}

// An expected count of 0 means unknown. With a limit of 100, sources of 0, 50 and 250 expected
// frames give 100, 50 and 100; with a limit of 0 the source's count stands.
int64_t ExpectedFrames(const FrameSource& source, int64_t maxFrames)
{
    const int64_t expected = source.video().expectedFrames;
    if (maxFrames > 0 && (expected == 0 || expected > maxFrames))
        return maxFrames;
    return expected;
}

}  // namespace

Transcoder::Transcoder(FrameSource& source, std::vector<std::unique_ptr<PluginInstance>> plugins,
                       VideoEncoder& encoder, Muxer& muxer, const HostOptions& options)
    : source_(source), encoder_(encoder), muxer_(muxer), maxFrames_(options.maxFrames),
      progress_(ExpectedFrames(source, options.maxFrames)), plugins_(std::move(plugins))
{
    if (!plugins_.empty()) {
        // Plain pointers for the worker threads; plugins_ keeps the ownership, so it must not be
        // cleared before the workers have been joined.
        std::vector<PluginInstance*> instances;
        for (const std::unique_ptr<PluginInstance>& plugin : plugins_)
            instances.push_back(plugin.get());
        // Four instances give a depth of 4 + 3 = 7 frames.
        const int depth = static_cast<int>(instances.size()) + kFramesWaiting;
        pluginThreads_ = std::make_unique<PluginThreads>(instances, depth);
    }
    // Before the other streams, because AddOtherStream reads the video's output stream through
    // videoIndex_ to plan them.
    videoIndex_ = muxer_.AddVideo(encoder_.context(), source_.videoStream());
    if (source_.format())
        muxer_.CopyFileInformation(source_.format(), source_.timestampOffset());
    for (const AVStream* stream : source_.otherStreams())
        AddOtherStream(stream, options);
}

// Run may leave by an exception with the encoding thread still going, and destroying a joinable
// std::thread ends the process.
Transcoder::~Transcoder()
{
    StopEncoding();
}

void Transcoder::Run(OutputFile& output)
{
    FramePointer frame = AllocateFrame();
    PacketPointer packet = AllocatePacket();
    if (!frame || !packet)
        throw HostError("out of memory");
    // After the constructor has added every stream, and before the encoding thread starts, since
    // that thread writes packets.
    muxer_.Open();
    if (pluginThreads_)
        encodingThread_ = std::thread([this] { EncodeProcessedFrames(); });
    // A limit of 0 means none. Only video frames count towards it, in ConvertFrame; packets of
    // other streams do not.
    while (maxFrames_ == 0 || framesTaken_ < maxFrames_) {
        const SourceItem item = source_.Next(frame.get(), packet.get());
        if (item == SourceItem::End)
            break;
        if (item == SourceItem::OtherPacket)
            CopyPacket(packet.get());
        else
            ConvertFrame(frame.get());
    }
    if (framesTaken_ == 0)
        throw HostError("no frame of " + source_.name() +
                        " selected (is --start past its end?)");
    if (pluginThreads_) {
        // The encoder's thread takes the last frames and drains the encoder
        // meanwhile.
        pluginThreads_->Close();
        ReleaseWhatIsDone();
    } else {
        source_.EndDecoding();
        encoder_.Encode(nullptr, [this](AVPacket* p) { WriteVideo(p); });
    }
    // A null packet makes each converter give up what it still holds, which has to reach the muxer
    // before Finish.
    for (OtherStream& other : otherStreams_)
        if (other.converter)
            other.converter->Convert(nullptr, other.sink);
    if (pluginThreads_) {
        // The join comes before the look at encodingFailure_, which the other thread may write
        // until it ends.
        encodingThread_.join();
        if (encodingFailure_)
            std::rethrow_exception(encodingFailure_);
    }
    muxer_.Finish();
    // Reached only when all packets are written and the muxer has finished; an exception earlier
    // leaves the output uncommitted.
    output.Commit();
    progress_.Finish(output.target());
    ReportDecodeProblems(source_.problems());
}

void Transcoder::AddOtherStream(const AVStream* stream, const HostOptions& options)
{
    const AVStream* video = muxer_.stream(videoIndex_);
    StreamPlan plan = PlanStream(stream, {muxer_.container(), video->codecpar, video->time_base},
                                 options.threads, options.keepGoing);
    // Slots are found by input index, so stream 2 makes the list 3 long. Slots nobody fills, such
    // as the video's own, keep outputIndex -1 and count as left out.
    if (otherStreams_.size() <= static_cast<size_t>(stream->index))
        otherStreams_.resize(stream->index + 1);
    OtherStream& other = otherStreams_[stream->index];
    other.inputTimeBase = stream->time_base;
    switch (plan.kind) {
    case StreamPlan::Kind::LeftOut:
        Warn(DescribeStream(stream) + " left out: " + plan.reason);
        return;
    case StreamPlan::Kind::Copy:
        other.outputIndex = muxer_.AddCopy(stream);
        return;
    case StreamPlan::Kind::Convert:
        other.converter = std::move(plan.converter);
        other.outputIndex = muxer_.AddConverted(other.converter->encoder(), stream);
        Warn(DescribeStream(stream) + " re-encoded to " + other.converter->encoder()->codec->name +
             ": " + plan.reason);
        const int outputIndex = other.outputIndex;
        const AVRational timeBase = other.converter->encoder()->time_base;
        // The index and time base are captured by value, because a later resize of otherStreams_
        // can move the entry they come from.
        other.sink = [this, outputIndex, timeBase](AVPacket* packet) {
            muxer_.Write(packet, timeBase, outputIndex);
        };
        return;
    }
}

void Transcoder::CopyPacket(AVPacket* packet)
{
    // A negative index turns into a huge unsigned one and fails the bounds check, so such a packet
    // is dropped.
    const size_t index = static_cast<size_t>(packet->stream_index);
    if (index < otherStreams_.size() && otherStreams_[index].outputIndex >= 0) {
        OtherStream& other = otherStreams_[index];
        if (other.converter)
            other.converter->Convert(packet, other.sink);
        else
            muxer_.Write(packet, other.inputTimeBase, other.outputIndex);
    }
    // Run reuses one packet for everything it reads, so it is emptied here even when its stream is
    // left out.
    av_packet_unref(packet);
}

void Transcoder::ConvertFrame(AVFrame* frame)
{
    if (frame->pts == AV_NOPTS_VALUE)
        frame->pts = NextTimestamp();
    // Kept for frames with and without their own timestamp, as NextTimestamp counts on from it.
    lastTimestamp_ = frame->pts;
    ++framesTaken_;
    if (!pluginThreads_) {
        EncodeFrame(frame);
        return;
    }
    pluginFormat_.Convert(frame);
    // The decoder runs ahead by the queue's length, no further.
    if (!pluginThreads_->WaitForRoom()) {
        // No room means the queue was cancelled by the encoding thread after a failure.
        // StopEncoding joins that thread first, so the exception is complete when it is rethrown.
        StopEncoding();
        std::rethrow_exception(encodingFailure_);
    }
    pluginThreads_->Submit(frame);
}

void Transcoder::EncodeProcessedFrames()
{
    FramePointer frame = AllocateFrame();
    try {
        if (!frame)
            throw HostError("out of memory");
        while (pluginThreads_->TakeNext(frame.get()))
            EncodeFrame(frame.get());
        // Not when cancelled: the run has failed.
        if (pluginThreads_->AllTaken())
            encoder_.Encode(nullptr, [this](AVPacket* p) { WriteVideo(p); });
    } catch (...) {
        // An exception leaving a thread's function would end the process. It is stored before
        // Cancel wakes a caller waiting for room.
        encodingFailure_ = std::current_exception();
        pluginThreads_->Cancel();
    }
}

void Transcoder::ReleaseWhatIsDone()
{
    source_.EndDecoding();
    // The workers use the instances, so they end before plugins_ is cleared. pluginThreads_ itself
    // stays, as the encoding thread may still be taking frames from it.
    pluginThreads_->JoinWorkers();
    plugins_.clear();
}

void Transcoder::StopEncoding()
{
    // Makes a second call harmless, as when ConvertFrame has stopped the thread and the destructor
    // follows. It also covers runs without plug-ins, where pluginThreads_ is null.
    if (!encodingThread_.joinable())
        return;
    pluginThreads_->Cancel();
    encodingThread_.join();
}

void Transcoder::EncodeFrame(AVFrame* frame)
{
    encoder_.Encode(frame, [this](AVPacket* p) { WriteVideo(p); });
    av_frame_unref(frame);
    progress_.FrameDone();
}

int64_t Transcoder::NextTimestamp() const
{
    const VideoParameters& video = source_.video();
    // At 25 frames a second and a time base of 1/1000 the period is 40, so 120 is followed by 160.
    // In a time base too coarse for the rate it rounds to 0, and the minimum of 1 keeps timestamps
    // rising.
    const int64_t period = av_rescale_q(1, av_inv_q(video.frameRate), video.timeBase);
    return lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_ + std::max<int64_t>(period, 1);
}

void Transcoder::WriteVideo(AVPacket* packet)
{
    const AVCodecContext* encoder = encoder_.context();
    // A duration the encoder did set is kept. At 25 frames a second in a 1/25 time base the
    // filled-in value is 1.
    if (packet->duration <= 0 && encoder->framerate.num > 0 && encoder->framerate.den > 0)
        packet->duration = std::max<int64_t>(
            av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base), 1);
    muxer_.Write(packet, encoder->time_base, videoIndex_);
}
