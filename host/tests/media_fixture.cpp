// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/tests/media_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// One tick is one frame, so a frame's index serves directly as its timestamp.
constexpr AVRational kFrameTime{1, 25};
constexpr int kAudioRate = 8000;
// 8000 / 25 gives 320 with no remainder, so sound and picture stay in step for any clip length.
constexpr int kSamplesPerFrame = kAudioRate / 25;
// A mov_text sample holds a 16-bit text length first.
constexpr int kEmptyMovTextSample = 2;

// The FFmpeg libraries report errors as negative numbers. Positive results must pass, as
// avformat_write_header may return 1 on success.
void Check(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed");
}

// Handles packed RGB24 and planar YUV with three planes of one byte per sample. The frame's
// buffers must already be allocated; a deeper format would need wider writes.
void FillFrame(AVFrame* frame, int index)
{
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Dividing by 3 gives the three bytes of a pixel the same value, so the RGB clip is grey with
    // the same pattern as the luma plane.
    if (frame->format == AV_PIX_FMT_RGB24) {
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width * 3; ++x)
                frame->data[0][y * frame->linesize[0] + x] = ClipLuma(x / 3, y, index);
        return;
    }
    // Rows start linesize bytes apart, which can be more than the width because of alignment.
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = ClipLuma(x, y, index);
    // Chroma sizes round up, so an odd luma width of 5 gives 3 chroma samples. For yuv422p the
    // vertical shift is 0 and the chroma planes keep the full height.
    const int chromaWidth = AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w);
    const int chromaHeight = AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h);
    // The first chroma plane rises along x and the second falls along y, so exchanged planes or a
    // wrong stride would alter the decoded samples. The cast wraps around: x = 156 gives 0.
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < chromaHeight; ++y)
            for (int x = 0; x < chromaWidth; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] =
                    static_cast<uint8_t>(plane == 1 ? 100 + x : 150 - y);
}

// Makes one clip: the constructor sets up the streams and writes the header, Write adds the
// packets and the trailer, and the destructor closes the file. Write may be called once, since it
// drains the encoder and finishes the file.
class ClipWriter {
public:
    ClipWriter(const std::string& path, const ClipRecipe& recipe) : recipe_(recipe)
    {
        // The container follows from the file name's extension.
        Check(avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()),
              "output context");
        // The header describes the streams, so both must be added before it is written. With
        // AV_CODEC_ID_NONE encoder_ stays null, which the other methods take as a clip without
        // video.
        if (recipe.codec != AV_CODEC_ID_NONE)
            OpenVideo();
        if (recipe.audio)
            AddAudio();
        Check(avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
        Check(avformat_write_header(format_, nullptr), "header");
    }
    ~ClipWriter()
    {
        avcodec_free_context(&encoder_);
        avio_closep(&format_->pb);
        avformat_free_context(format_);
    }

    void Write()
    {
        AVFrame* frame = av_frame_alloc();
        for (int index = 0; index < recipe_.frames; ++index) {
            // Without video, the frame count still sets the length of the sound: ten rounds give
            // 0.4 seconds.
            if (encoder_) {
                // av_frame_unref below clears format and size together with the buffer, so they
                // are set anew in each round. A new buffer is needed too, because the encoder may
                // still hold a reference to the last one.
                frame->format = recipe_.pixelFormat;
                frame->width = recipe_.width;
                frame->height = recipe_.height;
                Check(av_frame_get_buffer(frame, 0), "frame buffer");
                FillFrame(frame, index);
                frame->pts = index;
                Encode(frame);
                av_frame_unref(frame);
            }
            if (recipe_.audio)
                WriteAudio(index);
        }
        av_frame_free(&frame);
        // A null frame tells the encoder that no more come, so it hands out the packets it has
        // held back. They must be written before the trailer.
        if (encoder_)
            Encode(nullptr);
        Check(av_write_trailer(format_), "trailer");
    }

private:
    void OpenVideo()
    {
        const AVCodec* codec = avcodec_find_encoder(recipe_.codec);
        if (!codec)
            throw std::runtime_error("no encoder for the test clip");
        encoder_ = avcodec_alloc_context3(codec);
        encoder_->width = recipe_.width;
        encoder_->height = recipe_.height;
        encoder_->pix_fmt = recipe_.pixelFormat;
        encoder_->time_base = kFrameTime;
        encoder_->framerate = av_inv_q(kFrameTime);
        encoder_->gop_size = 5;
        // Containers such as MP4 and Matroska keep the codec's headers in their own header. The
        // encoder has to know this before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(encoder_, codec, nullptr), "open encoder");
        AVStream* stream = avformat_new_stream(format_, nullptr);
        // Copied only after opening, because the encoder may create its header data then.
        avcodec_parameters_from_context(stream->codecpar, encoder_);
        // This is only a wish: avformat_write_header may choose another time base, so packets are
        // rescaled to the stream's actual one when written.
        stream->time_base = kFrameTime;
        videoIndex_ = stream->index;
    }

    // PCM needs no encoder: WriteAudio makes the packets itself, so the stream is described by
    // hand.
    void AddAudio()
    {
        AVStream* stream = avformat_new_stream(format_, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        stream->codecpar->sample_rate = kAudioRate;
        stream->codecpar->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&stream->codecpar->ch_layout, 1);
        stream->time_base = AVRational{1, kAudioRate};
        audioIndex_ = stream->index;
    }

    void Encode(AVFrame* frame)
    {
        Check(avcodec_send_frame(encoder_, frame), "send frame");
        AVPacket* packet = av_packet_alloc();
        // A negative result ends the loop when the encoder wants another frame or has been
        // drained. One frame may give no packet or several.
        while (avcodec_receive_packet(encoder_, packet) >= 0) {
            packet->stream_index = videoIndex_;
            packet->duration = 1;  // else MP4's edit list drops the last frame
            // Matroska counts in milliseconds, for example, so frame 3 goes from 3 to 120.
            av_packet_rescale_ts(packet, encoder_->time_base,
                                 format_->streams[videoIndex_]->time_base);
            // The call takes over the packet's data and leaves the packet blank, so the same one
            // can be used for the next round.
            Check(av_interleaved_write_frame(format_, packet), "write video");
        }
        av_packet_free(&packet);
    }

    void WriteAudio(int index)
    {
        AVPacket* packet = av_packet_alloc();
        Check(av_new_packet(packet, kSamplesPerFrame * 2), "audio packet");
        // The index shifts the byte pattern, so neighbouring packets differ.
        for (int i = 0; i < packet->size; ++i)
            packet->data[i] = static_cast<uint8_t>(i * 7 + index);
        packet->stream_index = audioIndex_;
        // Counted in samples: packet 3 starts at sample 960, which is 120 ms, just like video
        // frame 3. Widening before the multiplication keeps a long clip from overflowing int.
        packet->pts = packet->dts = static_cast<int64_t>(index) * kSamplesPerFrame;
        packet->duration = kSamplesPerFrame;
        av_packet_rescale_ts(packet, AVRational{1, kAudioRate},
                             format_->streams[audioIndex_]->time_base);
        Check(av_interleaved_write_frame(format_, packet), "write audio");
        av_packet_free(&packet);
    }

    ClipRecipe recipe_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
};

DecodedFrame Describe(const AVFrame* frame, AVRational timeBase)
{
    DecodedFrame decoded;
    // Kept apart from the time itself, because 0 is also a valid timestamp.
    decoded.hasTimestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE;
    decoded.milliseconds =
        decoded.hasTimestamp ? av_rescale_q(frame->best_effort_timestamp, timeBase, {1, 1000}) : 0;
    decoded.width = frame->width;
    decoded.height = frame->height;
    decoded.pixelFormat = static_cast<AVPixelFormat>(frame->format);
    // Alignment 1 packs the rows without padding, so the bytes depend on the picture alone. A
    // yuv420p frame of 320 by 240 gives 115200.
    const int size = av_image_get_buffer_size(decoded.pixelFormat, frame->width, frame->height, 1);
    decoded.samples.resize(size);
    av_image_copy_to_buffer(decoded.samples.data(), size, frame->data, frame->linesize,
                            decoded.pixelFormat, frame->width, frame->height, 1);
    double sum = 0;
    // Only the first plane is averaged, over the visible width: luma for planar YUV, green for
    // planar RGB.
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            sum += frame->data[0][y * frame->linesize[0] + x];
    decoded.meanLuma = sum / (static_cast<double>(frame->width) * frame->height);
    return decoded;
}

}  // namespace

uint8_t ClipLuma(int x, int y, int frame)
{
    // Values run from 40 to 103, dark but within video range. For x = 10, y = 20 and frame 2 the
    // sum is 56, which gives 96. The step of 3 per frame makes neighbouring frames differ at every
    // pixel.
    return static_cast<uint8_t>(40 + (x + 2 * y + 3 * frame) % 64);
}

void WriteClip(const std::string& path, const ClipRecipe& recipe)
{
    // The temporary writer is destroyed at the end of the statement, so the file is closed when
    // this returns.
    ClipWriter(path, recipe).Write();
}

MediaInfo ReadMedia(const std::string& path)
{
    MediaInfo info;
    AVFormatContext* format = nullptr;
    Check(avformat_open_input(&format, path.c_str(), nullptr, nullptr), "open input");
    Check(avformat_find_stream_info(format, nullptr), "stream info");
    // Negative when there is no video. The decoder then stays null, no packet matches the index,
    // and frames remains empty.
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVCodecContext* decoder = nullptr;
    if (videoIndex >= 0) {
        const AVCodecParameters* parameters = format->streams[videoIndex]->codecpar;
        decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
        avcodec_parameters_to_context(decoder, parameters);
        // Tells the decoder the unit of the packets' timestamps, which it needs when it works out
        // frame times.
        decoder->pkt_timebase = format->streams[videoIndex]->time_base;
        Check(avcodec_open2(decoder, decoder->codec, nullptr), "open decoder");
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++info.audioStreams;
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE)
            info.codecNames.push_back(avcodec_get_name(format->streams[i]->codecpar->codec_id));
    }
    // Container times are in microseconds, so 200000 becomes 200. An unknown time leaves the field
    // at its initial value.
    if (format->start_time != AV_NOPTS_VALUE)
        info.startMilliseconds = av_rescale(format->start_time, 1000, AV_TIME_BASE);
    if (format->duration != AV_NOPTS_VALUE)
        info.durationMilliseconds = av_rescale(format->duration, 1000, AV_TIME_BASE);
    if (videoIndex >= 0) {
        AVStream* video = format->streams[videoIndex];
        info.frameRate = av_guess_frame_rate(format, video, nullptr);
        if (const uint8_t* matrix =
                av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            info.videoRotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    }
    if (const AVDictionaryEntry* title = av_dict_get(format->metadata, "title", nullptr, 0))
        info.title = title->value;
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVDictionaryEntry* title =
            av_dict_get(format->chapters[i]->metadata, "title", nullptr, 0);
        // A chapter without a title adds an empty string, so the list keeps one entry per chapter.
        info.chapterTitles.push_back(title ? title->value : "");
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Must run after each packet: a decoder with frames still waiting can refuse the next packet,
    // and its picture would be lost.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            info.frames.push_back(Describe(frame, format->streams[videoIndex]->time_base));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoIndex) {
            avcodec_send_packet(decoder, packet);
            drain();
        } else if (format->streams[packet->stream_index]->codecpar->codec_type ==
                   AVMEDIA_TYPE_AUDIO) {
            ++info.audioPackets;
            info.audioBytes += packet->size;
        } else if (format->streams[packet->stream_index]->codecpar->codec_type ==
                           AVMEDIA_TYPE_SUBTITLE &&
                   packet->size > kEmptyMovTextSample) {
            // Players need mov_text samples for the gaps between lines too, and these hold only
            // the length. A sample with the text "Hi" has at least 4 bytes and counts.
            ++info.subtitleLines;
        }
        av_packet_unref(packet);
    }
    if (decoder) {
        // The null packet releases frames the decoder has delayed for reordering; without it the
        // last frames of some clips would be missing.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return info;
}

void RunFfmpeg(const std::vector<std::string>& arguments)
{
#ifdef FFMPEG_PATH
    std::vector<std::string> texts{FFMPEG_PATH};
#else
    std::vector<std::string> texts{"ffmpeg"};
#endif
    texts.insert(texts.end(), {"-nostdin", "-v", "error", "-y"});
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into texts, so texts must not change or go away before execvp.
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A failed start, an error from ffmpeg and death by a signal all end here, so a test never
    // goes on with a clip that was not made.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpeg could not make a test clip");
}
