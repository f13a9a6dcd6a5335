// SPDX-License-Identifier: LGPL-2.1-or-later
// The alpha that fxhost sets aside around Process, in every libavutil format
// with alpha: put back, the alpha is the frame's before, and every other
// component is what came in between.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/alpha_channel.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Puts frames of pseudorandom bytes through AlphaChannel and compares the result component by
// component. Each test fills two frames with different bytes, calls SetAside on the first content,
// copies the second over it and calls PutBack. With alpha in the format, the last component must
// be the first content's and the others the second's; without alpha, all of it must be the
// second's. Samples are read through libavutil's descriptors, so packed, planar and subsampled
// layouts need no code of their own.
constexpr int kWidth = 37;  // odd, so that no row is a multiple of a vector
constexpr int kHeight = 6;

// The same seed gives the same bytes, and the caller frees the frame. Null means that no buffer
// could be had for the format.
AVFrame* RandomFrame(AVPixelFormat format, uint32_t seed)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Fills whole buffers, row padding included, up to the first absent one.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane)
        for (size_t i = 0; i < frame->buf[plane]->size; ++i) {
            // A linear congruential step modulo 2^32. Its lowest bits repeat after a few steps, so
            // bits 16 to 23 are taken: seed 1 begins with byte 198, seed 2 with 140.
            seed = seed * 1103515245u + 12345u;
            frame->buf[plane]->data[i] = static_cast<uint8_t>(seed >> 16);
        }
    return frame;
}

// One component of every pixel, as libavutil reads it.
std::vector<uint16_t> Component(const AVFrame* frame, int component)
{
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Only components 1 and 2 can be subsampled; in yuva420p they are 19 x 3 samples, while luma
    // and alpha are 37 x 6. Where component 1 is the alpha of a gray format, the shifts are zero
    // anyway.
    const int shiftX = component == 1 || component == 2 ? descriptor->log2_chroma_w : 0;
    const int shiftY = component == 1 || component == 2 ? descriptor->log2_chroma_h : 0;
    const int width = AV_CEIL_RSHIFT(kWidth, shiftX);
    const int height = AV_CEIL_RSHIFT(kHeight, shiftY);
    const uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    std::vector<uint16_t> samples(static_cast<size_t>(width) * height);
    // The last two arguments ask for palette indices rather than palette colours, and for two-byte
    // elements to match the vector.
    for (int y = 0; y < height; ++y)
        av_read_image_line2(samples.data() + static_cast<size_t>(y) * width, planes,
                            frame->linesize, descriptor, 0, y, component, width, 0, 2);
    return samples;
}

TEST(AlphaChannelTest, EveryFormatWithAlphaGetsItsAlphaBackAndNothingElse)
{
    int formats = 0;
    for (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_next(nullptr); descriptor;
         descriptor = av_pix_fmt_desc_next(descriptor)) {
        const AVPixelFormat format = av_pix_fmt_desc_get_id(descriptor);
        // Hardware formats are passed over because their frames hold no samples in ordinary
        // memory.
        if (!CarriesAlpha(format) || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
            continue;
        SCOPED_TRACE(descriptor->name);
        AVFrame* before = RandomFrame(format, 1);
        AVFrame* between = RandomFrame(format, 2);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(between, nullptr);
        AVFrame* frame = av_frame_clone(before);
        // The clone shares its buffers with the reference frame until this call; without it, the
        // copies below would overwrite what the result is compared with.
        ASSERT_EQ(av_frame_make_writable(frame), 0);
        ASSERT_EQ(av_frame_copy(frame, before), 0);

        AlphaChannel alpha;
        alpha.SetAside(frame);
        ASSERT_EQ(av_frame_copy(frame, between), 0);  // what Process leaves
        alpha.PutBack(frame);

        // libavutil keeps alpha as the last component of a descriptor.
        const int alphaIndex = descriptor->nb_components - 1;
        EXPECT_TRUE(Component(frame, alphaIndex) == Component(before, alphaIndex));
        for (int component = 0; component < alphaIndex; ++component)
            EXPECT_TRUE(Component(frame, component) == Component(between, component))
                << "component " << component;
        ++formats;
        av_frame_free(&frame);
        av_frame_free(&between);
        av_frame_free(&before);
    }
    // Keeps the test from passing on few or no formats, should CarriesAlpha turn too many down.
    EXPECT_GE(formats, 40);
}

TEST(AlphaChannelTest, FramesWithoutAlphaAreLeftAlone)
{
    // Includes near misses: RGB0 has a fourth byte in each pixel that is not alpha, and PAL8 has
    // an index as its single component.
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_PAL8,
                                       AV_PIX_FMT_RGB0, AV_PIX_FMT_GRAY16LE}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        EXPECT_FALSE(CarriesAlpha(format));
        AVFrame* between = RandomFrame(format, 2);
        AVFrame* frame = RandomFrame(format, 1);
        ASSERT_NE(frame, nullptr);
        AlphaChannel alpha;
        alpha.SetAside(frame);
        ASSERT_EQ(av_frame_copy(frame, between), 0);
        alpha.PutBack(frame);
        const int components = av_pix_fmt_desc_get(format)->nb_components;
        for (int component = 0; component < components; ++component)
            EXPECT_TRUE(Component(frame, component) == Component(between, component))
                << "component " << component;
        av_frame_free(&frame);
        av_frame_free(&between);
    }
}

}  // namespace
