// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target: one frame. The input chooses the size (1..512 each way), any
// pixel format libswscale reads, minimal or padded line sizes, U and V line
// sizes apart, the effect rectangle, the tone values and up to 17 effect
// numbers; the rest are the samples. Every plane lies in a buffer of exactly
// its size, so that any access outside it is found.
#include <cstdint>
#include <string>
#include <vector>

#include "framefx.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns one input into one round of Configure, Process and Release on a single frame. The bytes
// are read in a fixed order: size, format, layout, option values, effect numbers, line size
// extras, then samples from what is left, so adding or moving a read changes what a stored input
// means. The option values are shared by the whole module and are therefore reset around each
// round. The format list is built on the first input and kept for the later ones.
constexpr int kMaxSide = 512;
constexpr size_t kPaletteBytes = 256 * 4;

// Follows libavutil's own descriptor order, so the index an input picks can mean another format
// under another build of the library.
const std::vector<AVPixelFormat>& ConvertibleFormats()
{
    static const std::vector<AVPixelFormat> formats = [] {
        std::vector<AVPixelFormat> list;
        for (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_next(nullptr); descriptor;
             descriptor = av_pix_fmt_desc_next(descriptor)) {
            const AVPixelFormat format = av_pix_fmt_desc_get_id(descriptor);
            if (sws_isSupportedInput(format))
                list.push_back(format);
        }
        return list;
    }();
    return formats;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResetOptionValues();
    InputReader input(data, size);
    // Below gives 0..511, so neither side is ever 0. The bytes 3F 01 read as 319 and make the
    // width 320.
    const int width = 1 + input.Below(kMaxSide);
    const int height = 1 + input.Below(kMaxSide);
    const std::vector<AVPixelFormat>& formats = ConvertibleFormats();
    const AVPixelFormat format = formats[input.Below(static_cast<int>(formats.size()))];
    const uint8_t layout = input.Byte();
    // Bit 0 lengthens the rows of each plane in the loop below, bit 1 those of plane 2 alone; a
    // layout byte of 3 does both.
    const bool padded = layout & 1;
    const bool chromaApart = layout & 2;

    // Options: every one named, the rectangle and tone anywhere in a wide range.
    const auto wide = [&input] { return std::to_string(static_cast<int16_t>(input.Word())); };
    // Each value takes two bytes, in the order of the declarators, and may be negative: FF FF
    // becomes "-1".
    const std::string left = wide(), top = wide(), rectangleWidth = wide(),
                      rectangleHeight = wide();
    const std::string brightness = wide(), contrast = wide(), saturation = wide();
    // Runs from -1 to 18 while the list below holds 17 numbers, so the count may be negative,
    // zero, or one more than the list has.
    const int count = input.Below(20) - 1;
    // The remainder keeps the sign of the byte, so the numbers lie in -19..19: byte 200 is -56 as
    // int8_t and gives -16.
    std::string effects;
    for (int i = 0; i < 17; ++i)
        effects += (i ? "," : "") + std::to_string(static_cast<int8_t>(input.Byte()) % 20);
    // These strings own the characters that the argument array points to, so they must outlive the
    // Configure call.
    const std::string widthText = std::to_string(width), heightText = std::to_string(height),
                      countText = std::to_string(count);
    const char* arguments[] = {"framefx",
                               "-width", widthText.c_str(),
                               "-height", heightText.c_str(),
                               "-type", "0",
                               "-effectarray", effects.c_str(),
                               "-effectcount", countText.c_str(),
                               "-brightness", brightness.c_str(),
                               "-contrast", contrast.c_str(),
                               "-saturation", saturation.c_str(),
                               "-eleft", left.c_str(),
                               "-etop", top.c_str(),
                               "-ewidth", rectangleWidth.c_str(),
                               "-eheight", rectangleHeight.c_str(),
                               nullptr};
    // The closing null pointer is not counted, but stays in place as argv[argc].
    const int argc = static_cast<int>(sizeof arguments / sizeof *arguments) - 1;

    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    std::vector<uint8_t> planes[4];
    FramefxPicture picture = {};
    const int planeCount = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planeCount; ++plane) {
        const int rowBytes = av_image_get_linesize(format, width, plane);
        const bool chroma = plane == 1 || plane == 2;
        // Rounds up, so an odd height keeps its last chroma row: height 5 with a shift of 1 gives
        // 3 rows.
        const int rows = chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
        int lineSize = rowBytes;
        if (padded)
            lineSize += input.Byte() % 64;
        if (chromaApart && plane == 2)
            lineSize += 1 + input.Byte() % 128;
        // The last row ends with its samples and has no padding: 3 rows of 4 bytes at line size 10
        // take 2 * 10 + 4 = 24 bytes. The height is at least 1, so rows - 1 cannot go negative.
        planes[plane].resize(static_cast<size_t>(rows - 1) * lineSize + rowBytes);
        picture.data[plane] = planes[plane].data();
        picture.linesize[plane] = lineSize;
    }
    // The palette is not counted as a plane by libavutil, so the loop above gives it no buffer. It
    // is added before the filling below so that its entries come from the input too.
    if (descriptor->flags & AV_PIX_FMT_FLAG_PAL) {
        planes[1].resize(kPaletteBytes);
        picture.data[1] = planes[1].data();
        picture.linesize[1] = 4;
    }
    // Nothing may be read through the reader after this point, or those bytes would be used twice.
    const uint8_t* samples = input.rest();
    const size_t sampleCount = input.restSize();
    size_t next = 0;
    // One running index crosses all planes and wraps when the input is shorter than the frame.
    // With no bytes left the samples count 0, 1, 2 up to 255 and start again. Planes without a
    // buffer are empty and are passed over.
    for (std::vector<uint8_t>& plane : planes)
        for (uint8_t& byte : plane)
            byte = sampleCount ? samples[next++ % sampleCount] : static_cast<uint8_t>(next++);

    void* context = nullptr;
    Configure(&context, argc, const_cast<char**>(arguments));
    if (context) {
        Process(context, &picture, format, width, height);
        Release(context);
    }
    ResetOptionValues();
    return 0;
}
