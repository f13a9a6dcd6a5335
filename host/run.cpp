// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/run.h"

#include <algorithm>
#include <memory>

#include "host/demo_source.h"
#include "host/host_log.h"
#include "host/input_file.h"
#include "host/muxer.h"
#include "host/output_file.h"
#include "host/output_format.h"
#include "host/plugin_arguments.h"
#include "host/plugin_format.h"
#include "host/plugin_loader.h"
#include "host/transcoder.h"
#include "host/video_encoder.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The plug-in arguments of the demo when the user gives none: a sepia left
// half over the whole frame made brighter and more saturated.
const std::vector<std::string> kDemoPluginArguments = {
    "-brightness", "4", "-saturation", "15", "-effectarray",
    std::to_string(FRAMEFX_EFFECT_OLD_PHOTO), "-effectcount", "1", "-eleft", "0", "-etop", "0",
    "-ewidth", "320"};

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
int PluginInstanceCount(const HostOptions& options, const PluginRequest& request,
                        const PluginLibrary& library)
{
    if (request.randomEffect != 0) {
        Note(std::string("one plug-in instance: effect ") + std::to_string(request.randomEffect) +
             " (" + library.EffectName(request.randomEffect) + ") " +
             (library.TellsRandomEffects() ? "draws" : "may draw (the plug-in does not say)") +
             " from the C library's random generator, in an order that only one instance "
             "keeps");
        return 1;
    }
    const int count = options.pluginThreads > 0 ? options.pluginThreads
                                                : AutomaticPluginInstances(options.threads);
    Note(std::to_string(count) + " plug-in instance" + (count == 1 ? "" : "s"));
    return count;
}

}  // namespace

int RunConversion(const HostOptions& options, const char* argv0)
{
    const AVOutputFormat* container = ContainerFor(options);
    OutputFile output(options.output, options.overwrite, options.input,
                      OutputKindOf(container));
    std::unique_ptr<FrameSource> source = OpenSource(options);
    const AVCodec* codec = ChooseVideoEncoder(
        container, DefaultVideoCodec(container, options.output), options.codecName);
    Note(std::string("video encoder ") + codec->name +
         (options.codecName.empty() || options.codecName == codec->name
              ? ""
              : " (for --codec " + options.codecName + ")"));
    PluginLibrary library(PluginPathFor(options, argv0));

    const bool demoDefaults = options.mode == HostMode::Demo && options.pluginArguments.empty();
    const std::vector<std::string> pluginArguments = PluginArguments(
        source->video(), demoDefaults ? kDemoPluginArguments : options.pluginArguments);
    HintAtMisplacedHostOption(options.pluginArguments);
    auto plugin = std::make_unique<PluginInstance>(library, pluginArguments, !options.quiet);
    const PluginRequest request = ReadPluginRequest(
        pluginArguments, [&library](int number) { return library.DrawsRandomNumbers(number); });
    for (const std::string& warning : request.warnings)
        Warn(warning);
    // Configured one after another: their option values are the module's.
    // The first one's messages are the user's to see; the others say the same.
    std::vector<std::unique_ptr<PluginInstance>> instances;
    const VideoParameters encoderInput = EncoderInput(source->video(), request.changesFrames);
    if (request.runsEffects)
        WarnOfInterlacing(source->video());
    if (request.changesFrames) {
        WarnOfLostDetail(encoderInput.pixelFormat);
        instances.push_back(std::move(plugin));
        for (int count = PluginInstanceCount(options, request, library); count > 1; --count)
            instances.push_back(std::make_unique<PluginInstance>(library, pluginArguments, false));
    }

    const EncoderSettings settings{options.codecName, options.crf, options.bitRate,
                                   options.threads};
    VideoEncoder encoder(codec, container, encoderInput, settings);
    Muxer muxer(container, output);
    Transcoder(*source, std::move(instances), encoder, muxer, options).Run(output);
    return 0;
}
