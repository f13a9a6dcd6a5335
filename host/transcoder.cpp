// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/transcoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "hook/grammar.h"
#include "host/demo_source.h"
#include "host/host_log.h"
#include "host/input_source.h"
#include "host/output_file.h"
#include "host/output_format.h"
#include "host/plugin_arguments.h"
#include "host/plugin_format.h"
#include "host/plugin_loader.h"
#include "host/plugin_thread.h"
#include "host/progress.h"
#include "host/stream_converter.h"
#include "host/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
}

const std::vector<std::string> kDemoPluginArguments = {
    "-brightness", "4", "-saturation", "15", "-effectarray", "8",   "-effectcount",
    "1",           "-eleft", "0",      "-etop",        "0", "-ewidth", "320"};

namespace {

// The output file: video stream, copied streams, header and trailer.
class Muxer {
public:
    // Whatever the muxer writes goes through `output`, which outlives it.
    Muxer(const AVOutputFormat* container, OutputFile& output)
        : output_(output), target_(output.target())
    {
        const int result = avformat_alloc_output_context2(&context_, container, nullptr,
                                                          output.muxerName().c_str());
        if (result < 0)
            throw HostError("cannot set up the output: " + DescribeError(result));
        RouteMuxerFiles(context_, output);
        singleImage_ = IsSingleImage(context_);
        ApplyMuxerDefaults(context_);
    }
    ~Muxer()
    {
        if (!(context_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    const AVOutputFormat* container() const { return context_->oformat; }
    const AVStream* stream(int index) const { return context_->streams[index]; }

    // `input`, when known, gives its metadata and side data (the display
    // matrix, so that a phone clip still plays upright).
    int AddVideo(const AVCodecContext* encoder, const AVStream* input)
    {
        AVStream* stream = NewStream();
        avcodec_parameters_from_context(stream->codecpar, encoder);
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = encoder->framerate;
        stream->r_frame_rate = encoder->framerate;
        stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
        if (input)
            CopyStreamInformation(input, stream, AV_PKT_DATA_CPB_PROPERTIES);
        CopyEncoderSideData(encoder, stream);
        return stream->index;
    }

    // The file's own metadata and its chapters, moved by `offset`
    // microseconds as the timestamps are; chapters wholly before the start
    // are left out.
    void CopyFileInformation(const AVFormatContext* input, int64_t offset)
    {
        av_dict_copy(&context_->metadata, input->metadata, 0);
        for (unsigned i = 0; i < input->nb_chapters; ++i) {
            const AVChapter* chapter = input->chapters[i];
            const int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, chapter->time_base);
            if (chapter->end - shift <= 0)
                continue;
            AVChapter* copy = NewChapter();
            copy->id = chapter->id;
            copy->time_base = chapter->time_base;
            copy->start = std::max<int64_t>(chapter->start - shift, 0);
            copy->end = chapter->end - shift;
            av_dict_copy(&copy->metadata, chapter->metadata, 0);
        }
    }

    int AddCopy(const AVStream* input)
    {
        AVStream* stream = NewStream();
        avcodec_parameters_copy(stream->codecpar, input->codecpar);
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->time_base;
        CopyStreamInformation(input, stream, AV_PKT_DATA_NB);
        return stream->index;
    }

    // A stream that `encoder` makes from `input`.
    int AddConverted(const AVCodecContext* encoder, const AVStream* input)
    {
        AVStream* stream = NewStream();
        avcodec_parameters_from_context(stream->codecpar, encoder);
        stream->time_base = encoder->time_base;
        CopyStreamInformation(input, stream, AV_PKT_DATA_CPB_PROPERTIES);
        CopyEncoderSideData(encoder, stream);
        return stream->index;
    }

    // Creates the file and writes the header.
    void Open()
    {
        output_.Create();
        if (!(container()->flags & AVFMT_NOFILE)) {
            const int result =
                context_->io_open(context_, &context_->pb, context_->url, AVIO_FLAG_WRITE, nullptr);
            if (result < 0)
                throw HostError("cannot create " + target_ + ": " + DescribeError(result));
        }
        const int result = avformat_write_header(context_, nullptr);
        if (result < 0)
            throw HostError("cannot write the " + std::string(container()->name) +
                            " header: " + DescribeError(result));
    }

    // Safe from the thread that encodes the video and the one that copies
    // the other streams at once.
    void Write(AVPacket* packet, AVRational from, int outputIndex)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (singleImage_ && ++imagesWritten_ == 2)
            Warn(target_ + " is one image: each frame replaces the one before (a name such as "
                           "out%03d.png writes them all; --frames 1 writes the first)");
        packet->stream_index = outputIndex;
        av_packet_rescale_ts(packet, from, context_->streams[outputIndex]->time_base);
        packet->pos = -1;
        const int result = av_interleaved_write_frame(context_, packet);
        if (result < 0)
            throw HostError("cannot write the output: " + DescribeError(result));
    }

    void Finish()
    {
        const int result = av_write_trailer(context_);
        if (result < 0)
            throw HostError("cannot finish the output: " + DescribeError(result));
        if (!(container()->flags & AVFMT_NOFILE) && avio_closep(&context_->pb) < 0)
            throw HostError("cannot close the output (disk full?)");
    }

private:
    // ffmpeg's defaults where they differ from the library's: a muxing delay
    // of at most 0.7 s, by which MPEG-TS starts its timestamps (1.4 s in, as
    // in ffmpeg's files) and MPEG-PS paces its packs.
    static void ApplyMuxerDefaults(AVFormatContext* context)
    {
        constexpr int kMaxDelayMicroseconds = 700000;
        context->max_delay = kMaxDelayMicroseconds;
    }

    // Metadata, disposition and side data but `except`: a new encoder's
    // buffer sizes are not the input's.
    static void CopyStreamInformation(const AVStream* from, AVStream* to,
                                      AVPacketSideDataType except)
    {
        av_dict_copy(&to->metadata, from->metadata, 0);
        to->disposition = from->disposition;
        for (int i = 0; i < from->nb_side_data; ++i) {
            const AVPacketSideData& side = from->side_data[i];
            if (side.type == except)
                continue;
            uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
            if (!data)
                throw HostError("out of memory copying stream side data");
            std::memcpy(data, side.data, side.size);
        }
    }

    // What the encoder states of its stream (its buffer sizes and rates), as
    // ffmpeg hands it on: MPEG-PS sizes its multiplex rate by it.
    static void CopyEncoderSideData(const AVCodecContext* encoder, AVStream* to)
    {
        for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
            const AVPacketSideData& side = encoder->coded_side_data[i];
            uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
            if (!data)
                throw HostError("out of memory copying stream side data");
            std::memcpy(data, side.data, side.size);
        }
    }

    AVChapter* NewChapter()
    {
        AVChapter** chapters = static_cast<AVChapter**>(
            av_realloc_array(context_->chapters, context_->nb_chapters + 1, sizeof *chapters));
        AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof *chapter));
        if (chapters)
            context_->chapters = chapters;
        if (!chapters || !chapter) {
            av_free(chapter);
            throw HostError("out of memory copying chapters");
        }
        context_->chapters[context_->nb_chapters++] = chapter;
        return chapter;
    }

    AVStream* NewStream()
    {
        AVStream* stream = avformat_new_stream(context_, nullptr);
        if (!stream)
            throw HostError("out of memory adding an output stream");
        return stream;
    }

    AVFormatContext* context_ = nullptr;
    OutputFile& output_;
    std::string target_;  // for messages
    bool singleImage_ = false;
    int64_t imagesWritten_ = 0;
    std::mutex writeMutex_;
};

class Transcoder {
public:
    // Without `plugins` the frames go to the encoder as decoded.
    Transcoder(FrameSource& source, const std::vector<PluginInstance*>& plugins,
               VideoEncoder& encoder, Muxer& muxer, const HostOptions& options)
        : source_(source), encoder_(encoder), muxer_(muxer), maxFrames_(options.maxFrames),
          progress_(ExpectedFrames(source, options.maxFrames))
    {
        if (!plugins.empty()) {
            const int depth = static_cast<int>(plugins.size()) + kFramesWaiting;
            pluginThreads_ = std::make_unique<PluginThreads>(plugins, depth);
        }
        videoIndex_ = muxer_.AddVideo(encoder_.context(), source_.videoStream());
        if (source_.format())
            muxer_.CopyFileInformation(source_.format(), source_.timestampOffset());
        for (const AVStream* stream : source_.otherStreams())
            AddOtherStream(stream, options);
    }

    ~Transcoder() { StopEncoding(); }
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // Writes everything, then renames the file into place.
    void Run(OutputFile& output)
    {
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), FreeFrame);
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), FreePacket);
        if (!frame || !packet)
            throw HostError("out of memory");
        muxer_.Open();
        if (pluginThreads_)
            encodingThread_ = std::thread([this] { EncodeProcessedFrames(); });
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
            pluginThreads_->Close();
            encodingThread_.join();
            if (encodingFailure_)
                std::rethrow_exception(encodingFailure_);
        }
        encoder_.Encode(nullptr, [this](AVPacket* p) { WriteVideo(p); });
        for (OtherStream& other : otherStreams_)
            if (other.converter)
                other.converter->Convert(nullptr, other.sink);
        muxer_.Finish();
        output.Commit();
        progress_.Finish(output.target());
        ReportDecodeProblems(source_.problems());
    }

private:
    static void FreeFrame(AVFrame* frame) { av_frame_free(&frame); }
    static void FreePacket(AVPacket* packet) { av_packet_free(&packet); }

    static void ReportDecodeProblems(const DecodeProblems& problems)
    {
        if (problems.concealedFrames > 0)
            Warn(std::to_string(problems.concealedFrames) + " decode error" +
                 (problems.concealedFrames == 1 ? "" : "s") + " concealed");
        if (problems.droppedFrames > 0)
            Warn(std::to_string(problems.droppedFrames) + " undecodable frame" +
                 (problems.droppedFrames == 1 ? "" : "s") + " dropped");
    }

    static int64_t ExpectedFrames(const FrameSource& source, int64_t maxFrames)
    {
        const int64_t expected = source.video().expectedFrames;
        if (maxFrames > 0 && (expected == 0 || expected > maxFrames))
            return maxFrames;
        return expected;
    }

    // A stream beside the video, by its input index.
    struct OtherStream {
        int outputIndex = -1;  // -1: left out
        AVRational inputTimeBase{0, 1};
        std::unique_ptr<StreamConverter> converter;
        PacketSink sink;
    };

    void AddOtherStream(const AVStream* stream, const HostOptions& options)
    {
        const AVStream* video = muxer_.stream(videoIndex_);
        StreamPlan plan = PlanStream(stream, {muxer_.container(), video->codecpar, video->time_base},
                                     options.threads, options.keepGoing);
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
            other.sink = [this, outputIndex, timeBase](AVPacket* packet) {
                muxer_.Write(packet, timeBase, outputIndex);
            };
            return;
        }
    }

    void CopyPacket(AVPacket* packet)
    {
        const size_t index = static_cast<size_t>(packet->stream_index);
        if (index < otherStreams_.size() && otherStreams_[index].outputIndex >= 0) {
            OtherStream& other = otherStreams_[index];
            if (other.converter)
                other.converter->Convert(packet, other.sink);
            else
                muxer_.Write(packet, other.inputTimeBase, other.outputIndex);
        }
        av_packet_unref(packet);
    }

    void ConvertFrame(AVFrame* frame)
    {
        if (frame->pts == AV_NOPTS_VALUE)
            frame->pts = NextTimestamp();
        lastTimestamp_ = frame->pts;
        ++framesTaken_;
        if (!pluginThreads_) {
            EncodeFrame(frame);
            return;
        }
        pluginFormat_.Convert(frame);
        // The decoder runs ahead by the queue's length, no further.
        if (!pluginThreads_->WaitForRoom()) {
            StopEncoding();
            std::rethrow_exception(encodingFailure_);
        }
        pluginThreads_->Submit(frame);
    }

    // On a thread of its own, so that the encoder's work on each frame
    // overlaps the decoder's: the processed frames in their order.
    void EncodeProcessedFrames()
    {
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), FreeFrame);
        try {
            if (!frame)
                throw HostError("out of memory");
            while (pluginThreads_->TakeNext(frame.get()))
                EncodeFrame(frame.get());
        } catch (...) {
            encodingFailure_ = std::current_exception();
            pluginThreads_->Cancel();
        }
    }

    void StopEncoding()
    {
        if (!encodingThread_.joinable())
            return;
        pluginThreads_->Cancel();
        encodingThread_.join();
    }

    void EncodeFrame(AVFrame* frame)
    {
        encoder_.Encode(frame, [this](AVPacket* p) { WriteVideo(p); });
        av_frame_unref(frame);
        progress_.FrameDone();
    }

    // One frame period after the last frame, for frames without a timestamp.
    int64_t NextTimestamp() const
    {
        const VideoParameters& video = source_.video();
        const int64_t period = av_rescale_q(1, av_inv_q(video.frameRate), video.timeBase);
        return lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_ + std::max<int64_t>(period, 1);
    }

    // Some encoders leave the duration open; MP4's edit list would then cut
    // the last frame off.
    void WriteVideo(AVPacket* packet)
    {
        const AVCodecContext* encoder = encoder_.context();
        if (packet->duration <= 0 && encoder->framerate.num > 0 && encoder->framerate.den > 0)
            packet->duration = std::max<int64_t>(
                av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base), 1);
        muxer_.Write(packet, encoder->time_base, videoIndex_);
    }

    // Frames in flight beyond one per instance: enough to smooth out the
    // stages' uneven frame times.
    static constexpr int kFramesWaiting = 3;

    FrameSource& source_;
    VideoEncoder& encoder_;
    Muxer& muxer_;
    int64_t maxFrames_;
    Progress progress_;
    int videoIndex_ = 0;
    int64_t lastTimestamp_ = AV_NOPTS_VALUE;
    int64_t framesTaken_ = 0;  // from the source, some perhaps still with the plug-in
    std::vector<OtherStream> otherStreams_;
    PluginFormatConverter pluginFormat_;  // on the way to the plug-in
    // Last: stopped before anything it hands frames to goes away.
    std::unique_ptr<PluginThreads> pluginThreads_;
    // Takes the processed frames from pluginThreads_ to the encoder; the
    // first failure there ends the run.
    std::thread encodingThread_;
    std::exception_ptr encodingFailure_;
};

std::unique_ptr<FrameSource> OpenSource(const HostOptions& options)
{
    if (options.mode == HostMode::Demo)
        return std::make_unique<DemoSource>(options.startSeconds);
    return std::make_unique<InputFile>(options.input, options.startSeconds, options.keepGoing,
                                       options.copyTimestamps);
}

// The host knows the frame size: it goes first, so the user's own values win.
std::vector<std::string> PluginArguments(const VideoParameters& video,
                                         const std::vector<std::string>& userArguments)
{
    std::vector<std::string> arguments{"-width", std::to_string(video.width), "-height",
                                       std::to_string(video.height)};
    arguments.insert(arguments.end(), userArguments.begin(), userArguments.end());
    return arguments;
}

// The frames the encoder is handed: those the plug-in changes come in the
// format they were converted to for it.
VideoParameters EncoderInput(const VideoParameters& decoded, bool changesFrames)
{
    VideoParameters video = decoded;
    const AVPixelFormat pluginFormat = PluginPixelFormat(decoded.pixelFormat);
    if (changesFrames && pluginFormat != AV_PIX_FMT_NONE)
        video.pixelFormat = pluginFormat;
    return video;
}

// The plug-in works on 8-bit 4:2:0 pictures and converts others there and back.
void WarnOfLostDetail(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor)
        return;
    const bool deeper = descriptor->comp[0].depth > 8;
    const bool hasColour = descriptor->nb_components >= 3;
    const bool finerChroma = hasColour && ((descriptor->flags & AV_PIX_FMT_FLAG_RGB) ||
                                           descriptor->log2_chroma_w == 0 ||
                                           descriptor->log2_chroma_h == 0);
    if (!deeper && !finerChroma)
        return;
    const std::string lost = deeper && finerChroma ? "bit depth and chroma resolution"
                             : deeper              ? "bit depth"
                                                   : "chroma resolution";
    Warn(std::string("the plug-in works on 8-bit 4:2:0 pictures: these ") + descriptor->name +
         " frames lose " + lost);
}

// The plug-in refuses it with its own message and ends the process: say first
// where fxhost's options belong.
void HintAtMisplacedHostOption(const std::vector<std::string>& pluginArguments)
{
    const std::string refused = RefusedPluginOption(pluginArguments);
    if (!refused.empty() && IsHostOption(refused))
        PrintError("'" + refused + "' comes after OUTPUT, among the plug-in arguments: " +
                   "fxhost options go before INPUT");
}

// Effects that look at neighbouring rows (mirrors, mosaic, edges, ...) mix
// the fields.
void WarnOfInterlacing(const VideoParameters& video)
{
    if (video.interlaced)
        Warn(std::string("the video is interlaced (") + (video.topFieldFirst ? "top" : "bottom") +
             " field first): the effects treat the two fields as one picture");
}

// The cores that the codecs' own threads leave: with the encoder's count
// given, all but those and one for the decoder; otherwise the codecs take as
// many as there are cores and keep about half of them busy. Each instance
// holds a picture of its own, so there are a few at most.
int AutomaticPluginInstances(int encoderThreads)
{
    constexpr int kMostInstances = 8;
    const int cores = av_cpu_count();
    const int left = encoderThreads > 0 ? cores - encoderThreads - 1 : cores / 2;
    return std::max(1, std::min(left, kMostInstances));
}

// Instances beyond one pay off where the plug-in's work would hold the
// codecs up. The C library's random generator is shared by all instances, so
// a random effect keeps its draws in one instance's order only in one.
int PluginInstanceCount(const HostOptions& options, const PluginRequest& request)
{
    if (request.randomEffect != 0) {
        Note(std::string("one plug-in instance: effect ") + std::to_string(request.randomEffect) +
             " (" + kEffectNames[request.randomEffect] +
             ") draws from the C library's random generator, in an order that only one "
             "instance keeps");
        return 1;
    }
    const int count = options.pluginThreads > 0 ? options.pluginThreads
                                                : AutomaticPluginInstances(options.threads);
    Note(std::to_string(count) + " plug-in instance" + (count == 1 ? "" : "s"));
    return count;
}

}  // namespace

std::string PluginPathFor(const HostOptions& options, const char* argv0)
{
    return options.pluginPath.empty() ? DefaultPluginPath(argv0) : options.pluginPath;
}

int RunConversion(const HostOptions& options, const char* argv0)
{
    const AVOutputFormat* container = ContainerFor(options);
    OutputFile output(options.output, options.overwrite, options.input, LayoutOf(container));
    std::unique_ptr<FrameSource> source = OpenSource(options);
    const AVCodec* codec = ChooseVideoEncoder(
        container, DefaultVideoCodec(container, options.output), options.codecName);
    PluginLibrary library(PluginPathFor(options, argv0));

    const bool demoDefaults = options.mode == HostMode::Demo && options.pluginArguments.empty();
    const std::vector<std::string> pluginArguments = PluginArguments(
        source->video(), demoDefaults ? kDemoPluginArguments : options.pluginArguments);
    HintAtMisplacedHostOption(options.pluginArguments);
    PluginInstance plugin(library, pluginArguments, !options.quiet);
    const PluginRequest request = ReadPluginRequest(pluginArguments);
    for (const std::string& warning : request.warnings)
        Warn(warning);
    // Configured one after another: their option values are the module's.
    // The first one's messages are the user's to see; the others say the same.
    std::vector<std::unique_ptr<PluginInstance>> moreInstances;
    std::vector<PluginInstance*> instances;
    const VideoParameters encoderInput = EncoderInput(source->video(), request.changesFrames);
    if (request.runsEffects)
        WarnOfInterlacing(source->video());
    if (request.changesFrames) {
        WarnOfLostDetail(encoderInput.pixelFormat);
        instances.push_back(&plugin);
        for (int count = PluginInstanceCount(options, request); count > 1; --count) {
            moreInstances.push_back(
                std::make_unique<PluginInstance>(library, pluginArguments, false));
            instances.push_back(moreInstances.back().get());
        }
    }

    const EncoderSettings settings{options.codecName, options.crf, options.bitRate,
                                   options.threads};
    VideoEncoder encoder(codec, container, encoderInput, settings);
    Muxer muxer(container, output);
    Transcoder(*source, instances, encoder, muxer, options).Run(output);
    return 0;
}
