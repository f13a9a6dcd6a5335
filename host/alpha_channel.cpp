// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/alpha_channel.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

// Carries a frame's alpha samples past work that rewrites the frame: SetAside packs them into a
// buffer and PutBack writes them over the same places. LayoutOf finds the plane, offset, step and
// sample size from the pixel format's descriptor, and both directions use that one layout.
// SetAside must therefore come first, and PutBack does nothing if no alpha was held or the frame's
// format or size differs. Palette formats count as having no alpha, because their pixels are
// indexes and the alpha lies in the palette.
bool CarriesAlpha(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) &&
           !(descriptor->flags & AV_PIX_FMT_FLAG_PAL);
}

// Alpha is the last component. Every libavutil format with alpha gives it
// whole bytes that no colour component shares, so copying those bytes
// leaves the colour as the plug-in wrote it; a format where that does not
// hold is left alone.
bool AlphaChannel::LayoutOf(AVPixelFormat format, Layout& layout)
{
    if (!CarriesAlpha(format))
        return false;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Bitstream formats give offsets and steps in bits, which the byte arithmetic below cannot
    // use.
    if (descriptor->flags & AV_PIX_FMT_FLAG_BITSTREAM)
        return false;
    const int alphaIndex = descriptor->nb_components - 1;
    const AVComponentDescriptor& alpha = descriptor->comp[alphaIndex];
    // Rounds up to whole bytes: 8 bits take 1, and 10 bits without a shift take (0 + 10 + 7) / 8 =
    // 2.
    const int sampleBytes = (alpha.shift + alpha.depth + 7) / 8;
    // Samples wider than their step would overlap their neighbours.
    if (sampleBytes > alpha.step)
        return false;
    for (int i = 0; i < alphaIndex; ++i) {
        const AVComponentDescriptor& colour = descriptor->comp[i];
        const int colourBytes = (colour.shift + colour.depth + 7) / 8;
        // In rgba, blue ends at 2 + 1 = 3, where alpha begins, so the two are apart. A shared byte
        // would bring back old colour along with the alpha.
        const bool apart = colour.offset + colourBytes <= alpha.offset ||
                           alpha.offset + sampleBytes <= colour.offset;
        if (colour.plane == alpha.plane && !apart)
            return false;
    }
    layout = {alpha.plane, alpha.offset, alpha.step, sampleBytes};
    return true;
}

namespace {

// Samples `step` bytes apart into a packed row. A fixed sample size makes
// each copy one load and one store.
template <int kSampleBytes>
void GatherSamples(uint8_t* packed, const uint8_t* strided, int step, int count)
{
    for (int x = 0; x < count; ++x)
        std::memcpy(packed + x * kSampleBytes, strided + x * step, kSampleBytes);
}

template <int kSampleBytes>
void ScatterSamples(const uint8_t* packed, uint8_t* strided, int step, int count)
{
    for (int x = 0; x < count; ++x)
        std::memcpy(strided + x * step, packed + x * kSampleBytes, kSampleBytes);
}

// Byte alpha in four-byte pixels (rgba, argb, ...): a fixed step too.
void GatherBytesOfFour(uint8_t* packed, const uint8_t* strided, int count)
{
    // `strided` already points at the first alpha byte, so a step of 4 lands on alpha whether it
    // comes first or last in the pixel.
    for (int x = 0; x < count; ++x)
        packed[x] = strided[4 * x];
}

void ScatterBytesOfFour(const uint8_t* packed, uint8_t* strided, int count)
{
    for (int x = 0; x < count; ++x)
        strided[4 * x] = packed[x];
}

void GatherRow(uint8_t* packed, const uint8_t* strided, int step, int sampleBytes, int count)
{
    // The branches differ in speed, not in result. Planar alpha is one block copy; rgba has step 4
    // and size 1, ya8 step 2 and size 1, rgba64 step 8 and size 2. Larger samples, such as 4-byte
    // floats, take the general loop.
    if (step == sampleBytes)
        std::memcpy(packed, strided, static_cast<size_t>(count) * sampleBytes);
    else if (sampleBytes == 1 && step == 4)
        GatherBytesOfFour(packed, strided, count);
    else if (sampleBytes == 1)
        GatherSamples<1>(packed, strided, step, count);
    else if (sampleBytes == 2)
        GatherSamples<2>(packed, strided, step, count);
    else
        for (int x = 0; x < count; ++x)
            std::memcpy(packed + x * sampleBytes, strided + x * step, sampleBytes);
}

// The mirror of GatherRow: it writes only the alpha bytes and skips the colour between them.
void ScatterRow(const uint8_t* packed, uint8_t* strided, int step, int sampleBytes, int count)
{
    if (step == sampleBytes)
        std::memcpy(strided, packed, static_cast<size_t>(count) * sampleBytes);
    else if (sampleBytes == 1 && step == 4)
        ScatterBytesOfFour(packed, strided, count);
    else if (sampleBytes == 1)
        ScatterSamples<1>(packed, strided, step, count);
    else if (sampleBytes == 2)
        ScatterSamples<2>(packed, strided, step, count);
    else
        for (int x = 0; x < count; ++x)
            std::memcpy(strided + x * step, packed + x * sampleBytes, sampleBytes);
}

}  // namespace

void AlphaChannel::SetAside(const AVFrame* frame)
{
    // Decided anew on each call, so a frame without usable alpha also drops what an earlier frame
    // left.
    held_ = LayoutOf(static_cast<AVPixelFormat>(frame->format), layout_) &&
            frame->data[layout_.plane] && frame->width > 0 && frame->height > 0;
    if (!held_)
        return;
    format_ = frame->format;
    width_ = frame->width;
    height_ = frame->height;
    // Packed rows carry no padding: 100 pixels of 2-byte alpha take 200 bytes, however long the
    // frame's own lines are.
    const size_t rowBytes = static_cast<size_t>(width_) * layout_.sampleBytes;
    samples_.resize(rowBytes * height_);
    for (int y = 0; y < height_; ++y)
        GatherRow(samples_.data() + rowBytes * y, RowOf(frame, y), layout_.step,
                  layout_.sampleBytes, width_);
}

void AlphaChannel::PutBack(AVFrame* frame)
{
    // The layout and row size were worked out for the frame set aside, so on another format or
    // size they would reach the wrong bytes.
    if (!held_ || frame->format != format_ || frame->width != width_ ||
        frame->height != height_)
        return;
    const size_t rowBytes = static_cast<size_t>(width_) * layout_.sampleBytes;
    for (int y = 0; y < height_; ++y)
        ScatterRow(samples_.data() + rowBytes * y, RowOf(frame, y), layout_.step,
                   layout_.sampleBytes, width_);
}

// Where row `y`'s first alpha sample lies.
uint8_t* AlphaChannel::RowOf(const AVFrame* frame, int y) const
{
    // The row is widened before multiplying, so large frames do not overflow int and a negative
    // linesize steps backwards correctly.
    return frame->data[layout_.plane] +
           static_cast<ptrdiff_t>(y) * frame->linesize[layout_.plane] + layout_.offset;
}
