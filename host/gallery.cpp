// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/gallery.h"

#include <cctype>
#include <memory>

#include "hook/scaler.h"
#include "host/bitmap_font.h"
#include "host/ffmpeg_handles.h"
#include "host/demo_source.h"
#include "host/host_log.h"
#include "host/input_file.h"
#include "host/muxer.h"
#include "host/output_file.h"
#include "host/output_format.h"
#include "host/plugin_loader.h"
#include "host/video_encoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Builds one picture of labelled tiles that shows the same frame untouched, under single effects
// and with a tone adjustment. RunGallery takes a frame from the sample or the input, scales it
// once to tile size, and gives each recipe its own copy, which a short-lived plug-in instance
// changes in place. DrawTile then converts that copy to RGB directly inside the shared canvas. The
// canvas is the pixel memory of the frame that WritePicture encodes as PNG, so it has to be filled
// and drawn completely before then. Failures are thrown as HostError, and the output is committed
// last.
constexpr int kTileWidth = 320;
constexpr int kColumns = 5;
constexpr int kMargin = 10;
constexpr int kLabelScale = 2;
constexpr int kLabelHeight = kGlyphHeight * kLabelScale + 8;
constexpr uint8_t kBackground[3] = {24, 24, 24};
constexpr uint8_t kInk[3] = {240, 240, 240};

// A tile's caption and the plug-in options that set it apart; TileArguments puts them after the
// neutral values.
struct TileRecipe {
    std::string label;
    std::vector<std::string> arguments;  // empty: the frame as it is
};

FramePointer NewFrame()
{
    FramePointer frame = AllocateFrame();
    if (!frame)
        throw HostError("out of memory");
    return frame;
}

// Format and size must be set before av_frame_get_buffer, which derives the planes from them. The
// pixels start uninitialised, and rows may be padded, so callers step by linesize and not by
// width.
FramePointer AllocatedFrame(AVPixelFormat format, int width, int height)
{
    FramePointer frame = NewFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw HostError("out of memory");
    return frame;
}

// The frame shown at --start.
FramePointer FrameAtStart(const HostOptions& options)
{
    FramePointer frame = NewFrame();
    if (options.input.empty()) {
        DrawDemoFrame(frame.get(), FirstDemoFrameFrom(options.startSeconds));
        return frame;
    }
    InputFile input(options.input, options.startSeconds, false);
    PacketPointer packet = AllocatePacket();
    for (;;) {
        const SourceItem item = input.Next(frame.get(), packet.get());
        if (item == SourceItem::VideoFrame)
            return frame;
        if (item == SourceItem::End)
            throw HostError(options.input + " has no decodable video frame" +
                            (options.startSeconds > 0 ? " from --start on" : ""));
        // The packet is reused on the next turn, so the data of a stream the gallery does not need
        // is released here.
        av_packet_unref(packet.get());
    }
}

// Height that keeps the display shape at tile width, with an unset pixel aspect taken as square.
// 720x576 with 16:15 pixels displays 768 wide, giving 320 * 576 / 768 = 240. The result is held
// between 2 and 1280 and rounded down to even, because YUV 4:2:0 halves the chroma rows.
int TileHeightFor(const AVFrame* frame)
{
    AVRational aspect = frame->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = AVRational{1, 1};
    const double displayWidth = static_cast<double>(frame->width) * aspect.num / aspect.den;
    const int height = static_cast<int>(kTileWidth * frame->height / displayWidth + 0.5);
    return std::max(2, std::min(height, 4 * kTileWidth)) & ~1;
}

// Takes bare plane pointers instead of a frame, so that the target can also be a rectangle inside
// a larger picture, as in DrawTile.
void Convert(const AVFrame* source, AVPixelFormat format, int width, int height,
             uint8_t* const destination[4], const int destinationLinesize[4])
{
    KeptScaler kept{};
    SwsContext* scaler = KeepScaler(&kept, source->width, source->height,
                                    static_cast<AVPixelFormat>(source->format), width, height,
                                    format, SWS_BICUBIC);
    if (!scaler)
        throw HostError("cannot convert the frame for the gallery");
    sws_scale(scaler, source->data, source->linesize, 0, source->height, destination,
              destinationLinesize);
    FreeKeptScaler(&kept);
}

// "ReliefLowerRight" -> "RELIEF LOWER RIGHT": the font has capitals only.
std::string SpacedName(const char* name)
{
    std::string spaced;
    for (const char* c = name; *c; ++c) {
        // No space goes before the first letter, but each later capital gets one, so a run of
        // capitals is split too: "RGBShift" would become "R G B SHIFT".
        if (c != name && std::isupper(static_cast<unsigned char>(*c)))
            spaced += ' ';
        spaced += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    return spaced;
}

std::vector<TileRecipe> GalleryTiles(const PluginLibrary& library)
{
    std::vector<TileRecipe> tiles{{"ORIGINAL", {}}};
    // Effect numbers start at 1, and the caption shows the same number that is passed to
    // -effectarray.
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
        tiles.push_back({std::to_string(number) + " " +
                             SpacedName(library.EffectName(number).c_str()),
                         {"-effectarray", std::to_string(number), "-effectcount", "1"}});
    tiles.push_back({"TONE B+10 C+15 S+25",
                     {"-brightness", "10", "-contrast", "15", "-saturation", "25"}});
    return tiles;
}

// Every option named, so that nothing carries over from the previous tile.
std::vector<std::string> TileArguments(const AVFrame* tile, const TileRecipe& recipe)
{
    std::vector<std::string> arguments{
        "-width",      std::to_string(tile->width), "-height", std::to_string(tile->height),
        "-effectcount", "0", "-brightness", "0", "-contrast", "0", "-saturation", "0",
        "-eleft",      "0", "-etop", "0", "-ewidth", "0", "-eheight", "0"};
    // An effect tile names -effectcount twice, 0 and then 1, so this order relies on the later
    // value winning.
    arguments.insert(arguments.end(), recipe.arguments.begin(), recipe.arguments.end());
    return arguments;
}

void DrawTile(const RgbCanvas& canvas, const AVFrame* tile, const TileRecipe& recipe, int slot)
{
    // Slots fill row by row: slot 7 is column 2, row 1, so its left edge is 10 + 2 * 330 = 670.
    const int left = kMargin + (slot % kColumns) * (tile->width + kMargin);
    const int top = kMargin + (slot / kColumns) * (kLabelHeight + tile->height + kMargin);
    DrawText(canvas, left, top + 2, kLabelScale, recipe.label, kInk);
    // Packed RGB has a single plane at three bytes a pixel; the other pointers stay null. Passing
    // the canvas stride as linesize makes each tile row land one canvas row further down.
    uint8_t* destination[4] = {
        canvas.pixels + static_cast<ptrdiff_t>(top + kLabelHeight) * canvas.stride + left * 3};
    const int linesize[4] = {canvas.stride};
    Convert(tile, AV_PIX_FMT_RGB24, tile->width, tile->height, destination, linesize);
}

// The frame's memory is not cleared on allocation, so margins, label strips and empty slots in the
// last row would otherwise show garbage.
void FillCanvas(const RgbCanvas& canvas)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                canvas.pixels[static_cast<ptrdiff_t>(y) * canvas.stride + x * 3 + channel] =
                    kBackground[channel];
}

// One image2 picture, encoded and written as a conversion writes its frames.
void WritePicture(AVFrame* picture, const AVOutputFormat* container, OutputFile& output)
{
    VideoParameters parameters;
    parameters.width = picture->width;
    parameters.height = picture->height;
    parameters.pixelFormat = static_cast<AVPixelFormat>(picture->format);
    VideoEncoder encoder(ChooseVideoEncoder(container, AV_CODEC_ID_PNG, ""), container, parameters,
                         EncoderSettings{});
    Muxer muxer(container, output);
    const int stream = muxer.AddVideo(encoder.context(), nullptr);
    muxer.Open();
    const PacketSink write = [&](AVPacket* packet) {
        muxer.Write(packet, encoder.context()->time_base, stream);
    };
    // A new frame has no timestamp, so the only picture is given time 0.
    picture->pts = 0;
    encoder.Encode(picture, write);
    // The null frame drains the encoder, so that a packet it still holds reaches the muxer before
    // Finish.
    encoder.Encode(nullptr, write);
    muxer.Finish();
}

}  // namespace

int RunGallery(const HostOptions& options, const char* argv0)
{
    const AVOutputFormat* container = av_guess_format("image2", nullptr, nullptr);
    if (!container)
        throw HostError("this FFmpeg has no image2 muxer");
    // Set up before decoding and plug-in loading, so an exception here costs none of that work.
    OutputFile output(options.output, options.overwrite, options.input, OutputKindOf(container));
    const FramePointer original = FrameAtStart(options);
    PluginLibrary library(PluginPathFor(options, argv0));

    const int tileHeight = TileHeightFor(original.get());
    const FramePointer tile = AllocatedFrame(AV_PIX_FMT_YUV420P, kTileWidth, tileHeight);
    Convert(original.get(), AV_PIX_FMT_YUV420P, kTileWidth, tileHeight, tile->data,
            tile->linesize);

    const std::vector<TileRecipe> tiles = GalleryTiles(library);
    // Rounds up, so a partly filled last row still gets its space: 11 tiles need (11 + 4) / 5 = 3
    // rows.
    const int rows = (static_cast<int>(tiles.size()) + kColumns - 1) / kColumns;
    const FramePointer picture =
        AllocatedFrame(AV_PIX_FMT_RGB24, kMargin + kColumns * (kTileWidth + kMargin),
                       kMargin + rows * (kLabelHeight + tileHeight + kMargin));
    const RgbCanvas canvas{picture->data[0], picture->linesize[0], picture->width,
                           picture->height};
    FillCanvas(canvas);

    for (size_t slot = 0; slot < tiles.size(); ++slot) {
        // Process overwrites its frame, so it gets a copy and the scaled tile stays clean for the
        // next recipe. av_frame_copy needs a target already allocated in the same format and size.
        const FramePointer shown = AllocatedFrame(AV_PIX_FMT_YUV420P, kTileWidth, tileHeight);
        av_frame_copy(shown.get(), tile.get());
        if (!tiles[slot].arguments.empty()) {
            PluginInstance plugin(library, TileArguments(tile.get(), tiles[slot]), false);
            plugin.Process(shown.get());
        }
        DrawTile(canvas, shown.get(), tiles[slot], static_cast<int>(slot));
    }
    WritePicture(picture.get(), container, output);
    // Reached only once the muxer has finished; an exception earlier leaves the output
    // uncommitted.
    output.Commit();
    Warn("gallery of " + std::to_string(tiles.size()) + " tiles written to " + output.target());
    return 0;
}
