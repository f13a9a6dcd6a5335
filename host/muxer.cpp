// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/muxer.h"

#include <algorithm>
#include <cstring>

#include "host/host_log.h"
#include "host/output_file.h"
#include "host/output_format.h"

namespace {

// ffmpeg's defaults where they differ from the library's: a muxing delay
// of at most 0.7 s, by which MPEG-TS starts its timestamps (1.4 s in, as
// in ffmpeg's files) and MPEG-PS paces its packs.
void ApplyMuxerDefaults(AVFormatContext* context)
{
    constexpr int kMaxDelayMicroseconds = 700000;
    context->max_delay = kMaxDelayMicroseconds;
}

// ffmpeg leaves the input's creation time out of every file it writes: the
// output is made now.
void DropCreationTime(AVDictionary** metadata)
{
    // A null value deletes the entry.
    av_dict_set(metadata, "creation_time", nullptr, 0);
}

// Metadata, disposition and side data but `except`: a new encoder's
// buffer sizes are not the input's.
void CopyStreamInformation(const AVStream* from, AVStream* to,
                           AVPacketSideDataType except)
{
    av_dict_copy(&to->metadata, from->metadata, 0);
    DropCreationTime(&to->metadata);
    to->disposition = from->disposition;
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& side = from->side_data[i];
        // AV_PKT_DATA_NB is the number of types and matches none, so AddCopy passes it to copy
        // everything.
        if (side.type == except)
            continue;
        // The new block belongs to the output stream, so the data outlives the input's copy.
        uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
        if (!data)
            throw HostError("out of memory copying stream side data");
        std::memcpy(data, side.data, side.size);
    }
}

// What the encoder states of its stream (its buffer sizes and rates), as
// ffmpeg hands it on: MPEG-PS sizes its multiplex rate by it.
void CopyEncoderSideData(const AVCodecContext* encoder, AVStream* to)
{
    for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
        const AVPacketSideData& side = encoder->coded_side_data[i];
        uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
        if (!data)
            throw HostError("out of memory copying stream side data");
        std::memcpy(data, side.data, side.size);
    }
}

// The encoder that made the stream, as ffmpeg names it: the input's own tag
// names the encoder of the input.
void TagEncoder(const AVCodecContext* encoder, AVStream* stream)
{
    const std::string tag = std::string(LIBAVCODEC_IDENT " ") + encoder->codec->name;
    if (av_dict_set(&stream->metadata, "encoder", tag.c_str(), 0) < 0)
        throw HostError("out of memory tagging the output stream");
}

}  // namespace

// Sets up the container in memory; the output is created in Open, after the streams have been
// added.
Muxer::Muxer(const AVOutputFormat* container, OutputFile& output)
    : output_(output), target_(output.target())
{
    AVFormatContext* context = nullptr;
    const int result = avformat_alloc_output_context2(&context, container, nullptr,
                                                      output.muxerName().c_str());
    if (result < 0)
        throw HostError("cannot set up the output: " + DescribeError(result));
    context_.reset(context);
    RouteMuxerFiles(context, output);
    singleImage_ = IsSingleImage(context);
    ApplyMuxerDefaults(context);
}

int Muxer::AddVideo(const AVCodecContext* encoder, const AVStream* input)
{
    AVStream* stream = NewStream();
    avcodec_parameters_from_context(stream->codecpar, encoder);
    // A wish, not a promise: writing the header may change the stream's time base, which is why
    // Write converts to the stream's value and not to the encoder's.
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    stream->r_frame_rate = encoder->framerate;
    stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    // Without an input stream there is nothing to carry over, and the encoder alone describes the
    // video.
    if (input)
        CopyStreamInformation(input, stream, AV_PKT_DATA_CPB_PROPERTIES);
    // Has to follow the copied metadata, so that this tag replaces the input's "encoder" entry.
    TagEncoder(encoder, stream);
    CopyEncoderSideData(encoder, stream);
    return stream->index;
}

// Chapters move by the offset, given in microseconds, that was taken from the timestamps, so they
// stay in step with the streams.
void Muxer::CopyFileInformation(const AVFormatContext* input, int64_t offset)
{
    av_dict_copy(&context_->metadata, input->metadata, 0);
    DropCreationTime(&context_->metadata);
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
        const AVChapter* chapter = input->chapters[i];
        const int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, chapter->time_base);
        // With an offset of 10 s and times in 1/1000, a chapter from 0 to 10000 ends at 0 and is
        // left out, while one from 5000 to 15000 becomes 0 to 5000.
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

int Muxer::AddCopy(const AVStream* input)
{
    AVStream* stream = NewStream();
    avcodec_parameters_copy(stream->codecpar, input->codecpar);
    // Codec tags belong to a container format; 0 lets the output's muxer choose its own instead of
    // refusing the input's.
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->time_base;
    CopyStreamInformation(input, stream, AV_PKT_DATA_NB);
    return stream->index;
}

// Like AddVideo for a re-encoded stream without frame rate or aspect ratio, except that `input`
// must not be null.
int Muxer::AddConverted(const AVCodecContext* encoder, const AVStream* input)
{
    AVStream* stream = NewStream();
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    CopyStreamInformation(input, stream, AV_PKT_DATA_CPB_PROPERTIES);
    TagEncoder(encoder, stream);
    CopyEncoderSideData(encoder, stream);
    return stream->index;
}

// All streams, chapters and metadata have to be in place before this call, as the header describes
// them.
void Muxer::Open()
{
    output_.Create();
    // Formats with AVFMT_NOFILE do their own file handling and get no pb here; Finish makes the
    // same test before closing.
    if (!(container()->flags & AVFMT_NOFILE)) {
        const int result = context_->io_open(context_.get(), &context_->pb, context_->url,
                                             AVIO_FLAG_WRITE, nullptr);
        if (result < 0)
            throw HostError("cannot create " + target_ + ": " + DescribeError(result));
    }
    const int result = avformat_write_header(context_.get(), nullptr);
    if (result < 0)
        throw HostError("cannot write the " + std::string(container()->name) +
                        " header: " + DescribeError(result));
}

// The lock lets several threads write, one packet at a time, and also covers the image count.
// `from` is the time base the packet's timestamps are in.
void Muxer::Write(AVPacket* packet, AVRational from, int outputIndex)
{
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Equality with 2 gives the warning once, at the second image, however many follow.
    if (singleImage_ && ++imagesWritten_ == 2)
        Warn(target_ + " is one image: each frame replaces the one before (a name such as "
                       "out%03d.png writes them all; --frames 1 writes the first)");
    packet->stream_index = outputIndex;
    // For example, a timestamp of 3 in 1/25 becomes 10800 in 1/90000.
    av_packet_rescale_ts(packet, from, context_->streams[outputIndex]->time_base);
    // The byte position was that of the input file; -1 marks it unknown.
    packet->pos = -1;
    // Takes over the packet's data and leaves the packet blank, even on failure. Packets may be
    // held back here to put the streams in decoding order.
    const int result = av_interleaved_write_frame(context_.get(), packet);
    if (result < 0)
        throw HostError("cannot write the output: " + DescribeError(result));
}

void Muxer::Finish()
{
    // Writes out the packets still held for interleaving before the trailer.
    const int result = av_write_trailer(context_.get());
    if (result < 0)
        throw HostError("cannot finish the output: " + DescribeError(result));
    // Closing flushes the last buffered bytes, so a write error may first show here.
    if (!(container()->flags & AVFMT_NOFILE) && avio_closep(&context_->pb) < 0)
        throw HostError("cannot close the output (disk full?)");
}

AVChapter* Muxer::NewChapter()
{
    AVChapter** chapters = static_cast<AVChapter**>(
        av_realloc_array(context_->chapters, context_->nb_chapters + 1, sizeof *chapters));
    AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof *chapter));
    // A successful reallocation has already freed the old array, so the new one is stored even if
    // the chapter itself could not be allocated.
    if (chapters)
        context_->chapters = chapters;
    if (!chapters || !chapter) {
        av_free(chapter);
        throw HostError("out of memory copying chapters");
    }
    // The count grows together with a filled slot; context_ owns the chapter from here on.
    context_->chapters[context_->nb_chapters++] = chapter;
    return chapter;
}

// The stream belongs to context_, and its index is what the Add methods return for use with Write.
AVStream* Muxer::NewStream()
{
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (!stream)
        throw HostError("out of memory adding an output stream");
    return stream;
}
