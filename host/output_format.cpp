// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/output_format.h"

#include <cstring>

#include "host/host_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

bool Named(const AVOutputFormat* container, const char* name)
{
    return std::strcmp(container->name, name) == 0;
}

// Opens what the muxer names where `output` keeps it until it is in place.
int OpenRouted(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
               AVDictionary** options)
{
    const OutputFile* output = static_cast<const OutputFile*>(context->opaque);
    const std::string routed = output->WritingUrlFor(url);
    if (routed.empty())
        return AVERROR(EPERM);
    return avio_open2(io, routed.c_str(), flags, &context->interrupt_callback, options);
}

}  // namespace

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

OutputLayout LayoutOf(const AVOutputFormat* container)
{
    if (!(container->flags & AVFMT_NOFILE))
        return OutputLayout::SingleFile;
    if (Named(container, "null"))
        return OutputLayout::Nothing;
    // Muxers whose files all lie beside OUTPUT and are opened through the
    // context, so that they can be written elsewhere first. HLS is not one:
    // it renames its playlist into place by name.
    for (const char* name : {"image2", "segment", "stream_segment"})
        if (Named(container, name))
            return OutputLayout::FileSet;
    throw HostError(std::string("the ") + container->name +
                    " muxer writes files that fxhost cannot keep all-or-nothing; not supported");
}

AVCodecID DefaultVideoCodec(const AVOutputFormat* container, const std::string& name)
{
    // The segment muxer writes the container its file names imply.
    if (Named(container, "segment") || Named(container, "stream_segment")) {
        const AVOutputFormat* inner = av_guess_format(nullptr, name.c_str(), nullptr);
        return inner && !(inner->flags & AVFMT_NOFILE) ? inner->video_codec : AV_CODEC_ID_NONE;
    }
    return av_guess_codec(container, nullptr, name.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
}

void RouteMuxerFiles(AVFormatContext* context, OutputFile& output)
{
    context->opaque = &output;
    context->io_open = OpenRouted;
    // The image muxer's own single-file mode: no warning about a missing
    // sequence pattern, and a later frame replaces the image.
    if (IsSingleImage(context))
        av_opt_set_int(context->priv_data, "update", 1, 0);
}

bool IsSingleImage(const AVFormatContext* context)
{
    return Named(context->oformat, "image2") && av_filename_number_test(context->url) == 0;
}
