// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/output_format.h"

#include <sys/stat.h>

#include <climits>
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

OutputKind OutputKindOf(const AVOutputFormat* container)
{
    if (!(container->flags & AVFMT_NOFILE))
        return OutputKind::File;
    // Muxers that open their files themselves: those whose files all lie
    // beside OUTPUT and are opened through the context, so that they can be
    // written elsewhere first, and the one that writes none. HLS is not one:
    // it renames its playlist into place by name.
    static const struct {
        const char* muxer;
        OutputKind kind;
    } kMuxerKinds[] = {
        {"image2", OutputKind::FileSet},
        {"segment", OutputKind::FileSet},
        {"stream_segment", OutputKind::FileSet},
        {"null", OutputKind::Nothing},
    };
    for (const auto& row : kMuxerKinds)
        if (Named(container, row.muxer))
            return row.kind;
    throw HostError(std::string("the ") + container->name +
                    " muxer writes files that fxhost cannot keep all-or-nothing; not supported");
}

bool IsNumberedName(const std::string& name)
{
    char expanded[PATH_MAX];
    return av_get_frame_filename2(expanded, sizeof expanded, name.c_str(), 1,
                                  AV_FRAME_FILENAME_FLAGS_MULTIPLE) >= 0;
}

std::vector<std::string> ExistingNumberedFiles(const std::string& pattern)
{
    constexpr int kFirstNumbers = 5;  // the image demuxer's start_number_range
    const auto member = [&pattern](int number, std::string& name) {
        char expanded[PATH_MAX];
        struct stat status;
        if (av_get_frame_filename2(expanded, sizeof expanded, pattern.c_str(), number,
                                   AV_FRAME_FILENAME_FLAGS_MULTIPLE) < 0 ||
            stat(expanded, &status) != 0)
            return false;
        name = expanded;
        return true;
    };
    std::vector<std::string> names;
    std::string name;
    int first = 0;
    while (first < kFirstNumbers && !member(first, name))
        ++first;
    for (int number = first; first < kFirstNumbers && member(number, name); ++number)
        names.push_back(name);
    return names;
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
    return Named(context->oformat, "image2") && !IsNumberedName(context->url);
}
