#include "host/transcoder.h"

#include <algorithm>
#include <memory>

#include "host/demo_source.h"
#include "host/host_log.h"
#include "host/input_source.h"
#include "host/output_file.h"
#include "host/plugin_loader.h"
#include "host/progress.h"
#include "host/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

const std::vector<std::string> kDemoPluginArguments = {
    "-brightness", "4", "-saturation", "15", "-effectarray", "8",   "-effectcount",
    "1",           "-eleft", "0",      "-etop",        "0", "-ewidth", "320"};

namespace {

constexpr int kNotCopied = -1;

std::string DescribeStream(const AVStream* stream)
{
    const char* type = av_get_media_type_string(stream->codecpar->codec_type);
    return "stream #" + std::to_string(stream->index) + " (" + (type ? type : "unknown") + ", " +
           avcodec_get_name(stream->codecpar->codec_id) + ")";
}

// The output file: video stream, copied streams, header and trailer.
class Muxer {
public:
    Muxer(const AVOutputFormat* container, const std::string& path) : path_(path)
    {
        const int result =
            avformat_alloc_output_context2(&context_, container, nullptr, path.c_str());
        if (result < 0)
            throw HostError("cannot set up the output: " + DescribeError(result));
        context_->interrupt_callback = *InterruptCallback();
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

    int AddVideo(const AVCodecContext* encoder)
    {
        AVStream* stream = NewStream();
        avcodec_parameters_from_context(stream->codecpar, encoder);
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = encoder->framerate;
        stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
        return stream->index;
    }

    // Returns the output index, or kNotCopied after saying why not.
    int AddCopy(const AVStream* input)
    {
        const AVMediaType type = input->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
            Warn(DescribeStream(input) + " left out: only audio and subtitles are copied");
            return kNotCopied;
        }
        if (avformat_query_codec(container(), input->codecpar->codec_id, FF_COMPLIANCE_NORMAL) !=
            1) {
            Warn(DescribeStream(input) + " left out: the " + container()->name +
                 " container does not take " + avcodec_get_name(input->codecpar->codec_id));
            return kNotCopied;
        }
        AVStream* stream = NewStream();
        avcodec_parameters_copy(stream->codecpar, input->codecpar);
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->time_base;
        stream->disposition = input->disposition;
        av_dict_copy(&stream->metadata, input->metadata, 0);
        return stream->index;
    }

    // Creates the file and writes the header.
    void Open()
    {
        if (!(container()->flags & AVFMT_NOFILE)) {
            const int result = avio_open2(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE,
                                          &context_->interrupt_callback, nullptr);
            if (result < 0)
                throw HostError("cannot create " + path_ + ": " + DescribeError(result));
        }
        const int result = avformat_write_header(context_, nullptr);
        if (result < 0)
            throw HostError("cannot write the " + std::string(container()->name) +
                            " header: " + DescribeError(result));
    }

    void Write(AVPacket* packet, AVRational from, int outputIndex)
    {
        // Every packet passes here, the encoder's last ones too.
        StopIfInterrupted();
        packet->stream_index = outputIndex;
        av_packet_rescale_ts(packet, from, context_->streams[outputIndex]->time_base);
        packet->pos = -1;
        const int result = av_interleaved_write_frame(context_, packet);
        if (result < 0)
            throw HostError("cannot write the output: " + DescribeError(result));
    }

    void Finish()
    {
        StopIfInterrupted();
        const int result = av_write_trailer(context_);
        if (result < 0)
            throw HostError("cannot finish the output: " + DescribeError(result));
        if (!(container()->flags & AVFMT_NOFILE) && avio_closep(&context_->pb) < 0)
            throw HostError("cannot close the output (disk full?)");
    }

private:
    AVStream* NewStream()
    {
        AVStream* stream = avformat_new_stream(context_, nullptr);
        if (!stream)
            throw HostError("out of memory adding an output stream");
        return stream;
    }

    AVFormatContext* context_ = nullptr;
    std::string path_;
};

class Transcoder {
public:
    Transcoder(FrameSource& source, PluginInstance& plugin, VideoEncoder& encoder, Muxer& muxer,
               int64_t maxFrames)
        : source_(source), plugin_(plugin), encoder_(encoder), muxer_(muxer),
          maxFrames_(maxFrames), progress_(ExpectedFrames(source, maxFrames))
    {
        videoIndex_ = muxer_.AddVideo(encoder_.context());
        for (const AVStream* stream : source_.otherStreams()) {
            if (copiedIndex_.size() <= static_cast<size_t>(stream->index))
                copiedIndex_.resize(stream->index + 1, kNotCopied);
            copiedIndex_[stream->index] = muxer_.AddCopy(stream);
            inputTimeBase_.resize(copiedIndex_.size());
            inputTimeBase_[stream->index] = stream->time_base;
        }
    }

    // Writes everything, then renames the file into place.
    void Run(OutputFile& output)
    {
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), FreeFrame);
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), FreePacket);
        if (!frame || !packet)
            throw HostError("out of memory");
        muxer_.Open();
        while (maxFrames_ == 0 || progress_.frames() < maxFrames_) {
            StopIfInterrupted();
            const SourceItem item = source_.Next(frame.get(), packet.get());
            if (item == SourceItem::End)
                break;
            if (item == SourceItem::OtherPacket)
                CopyPacket(packet.get());
            else
                ConvertFrame(frame.get());
        }
        if (progress_.frames() == 0)
            throw HostError("no frame of " + source_.name() + " selected (is --start past its end?)");
        encoder_.Encode(nullptr, [this](AVPacket* p) { WriteVideo(p); });
        muxer_.Finish();
        output.Commit();
        progress_.Finish(output.target());
    }

private:
    static void FreeFrame(AVFrame* frame) { av_frame_free(&frame); }
    static void FreePacket(AVPacket* packet) { av_packet_free(&packet); }

    static int64_t ExpectedFrames(const FrameSource& source, int64_t maxFrames)
    {
        const int64_t expected = source.video().expectedFrames;
        if (maxFrames > 0 && (expected == 0 || expected > maxFrames))
            return maxFrames;
        return expected;
    }

    void CopyPacket(AVPacket* packet)
    {
        const size_t index = static_cast<size_t>(packet->stream_index);
        if (index < copiedIndex_.size() && copiedIndex_[index] != kNotCopied)
            muxer_.Write(packet, inputTimeBase_[index], copiedIndex_[index]);
        av_packet_unref(packet);
    }

    void ConvertFrame(AVFrame* frame)
    {
        if (av_frame_make_writable(frame) < 0)
            throw HostError("out of memory copying a frame");
        if (frame->pts == AV_NOPTS_VALUE)
            frame->pts = NextTimestamp();
        lastTimestamp_ = frame->pts;
        plugin_.Process(frame);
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

    FrameSource& source_;
    PluginInstance& plugin_;
    VideoEncoder& encoder_;
    Muxer& muxer_;
    int64_t maxFrames_;
    Progress progress_;
    int videoIndex_ = 0;
    int64_t lastTimestamp_ = AV_NOPTS_VALUE;
    std::vector<int> copiedIndex_;
    std::vector<AVRational> inputTimeBase_;
};

// By --format, else by OUTPUT's name.
const AVOutputFormat* ContainerFor(const HostOptions& options)
{
    if (!options.formatName.empty()) {
        const AVOutputFormat* container =
            av_guess_format(options.formatName.c_str(), nullptr, nullptr);
        if (!container)
            throw HostError("unknown format '" + options.formatName +
                            "' (ffmpeg -muxers lists them)");
        return container;
    }
    const AVOutputFormat* container = av_guess_format(nullptr, options.output.c_str(), nullptr);
    if (!container)
        throw HostError("unknown container for " + options.output +
                        " (name it .mp4, .mkv, .mov, ... or give --format)");
    return container;
}

std::unique_ptr<FrameSource> OpenSource(const HostOptions& options)
{
    if (options.mode == HostMode::Demo)
        return std::make_unique<DemoSource>();
    return std::make_unique<InputFile>(options.input, options.startSeconds, options.keepGoing);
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

}  // namespace

std::string PluginPathFor(const HostOptions& options, const char* argv0)
{
    return options.pluginPath.empty() ? DefaultPluginPath(argv0) : options.pluginPath;
}

int RunConversion(const HostOptions& options, const char* argv0)
{
    OutputFile output(options.output, options.overwrite, options.input);
    const AVOutputFormat* container = ContainerFor(options);
    std::unique_ptr<FrameSource> source = OpenSource(options);
    const AVCodec* codec = ChooseVideoEncoder(container, options.codecName);
    PluginLibrary library(PluginPathFor(options, argv0));

    const bool demoDefaults = options.mode == HostMode::Demo && options.pluginArguments.empty();
    PluginInstance plugin(
        library,
        PluginArguments(source->video(),
                        demoDefaults ? kDemoPluginArguments : options.pluginArguments),
        !options.quiet);

    const EncoderSettings settings{options.codecName, options.crf, options.bitRate};
    VideoEncoder encoder(codec, container, source->video(), settings);
    Muxer muxer(container, output.temporaryPath());
    Transcoder(*source, plugin, encoder, muxer, options.maxFrames).Run(output);
    return 0;
}
