// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/plugin_format.h"

#include <climits>
#include <string>

#include "host/host_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// What libswscale writes and readers of every kind take; libavcodec's loss
// measure picks among them (alpha keeps BGRA, 10-bit 4:2:2 its own kind).
constexpr AVPixelFormat kWritableFormats[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA,
                                              AV_PIX_FMT_YUV422P10, AV_PIX_FMT_NONE};

// Laid out as libavutil lays out its own frames (rows to a multiple of 32,
// room after the planes), for encoders that read as far as those reach.
constexpr int kAlignment = 64;
// A height of 1080 is laid out as 1088 rows.
constexpr int kRowMultiple = 32;
constexpr int kTrailingBytes = 4 * kAlignment;

}  // namespace

// Gives the format unchanged if libswscale can also write it, the closest of kWritableFormats if
// it can only read it, and AV_PIX_FMT_NONE if it cannot read it.
AVPixelFormat PluginPixelFormat(AVPixelFormat decoded)
{
    if (!sws_isSupportedInput(decoded))
        return AV_PIX_FMT_NONE;
    if (sws_isSupportedOutput(decoded))
        return decoded;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(decoded);
    const int hasAlpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    return avcodec_find_best_pix_fmt_of_list(kWritableFormats, decoded, hasAlpha, nullptr);
}

bool PluginFormatConverter::PrepareBuffer(AVPixelFormat format, int width, int height)
{
    // Allocated once: Convert empties it after each frame, so the same AVFrame is filled anew.
    if (!converted_)
        converted_ = AllocateFrame();
    if (!converted_)
        return false;
    const int paddedHeight = FFALIGN(height, kRowMultiple);
    const int size = av_image_get_buffer_size(format, width, paddedHeight, kAlignment);
    // Catches libavutil's negative error codes, and keeps the size plus the trailing bytes within
    // an int.
    if (size <= 0 || size > INT_MAX - kTrailingBytes)
        return false;
    // A pool hands out buffers of one size, so only a changed size needs a new one. After a
    // failure poolSize_ is 0, which no valid size equals, so the next call tries again.
    if (size != poolSize_) {
        pool_.reset(av_buffer_pool_init(static_cast<size_t>(size) + kTrailingBytes, nullptr));
        poolSize_ = pool_ ? size : 0;
        if (!pool_)
            return false;
    }
    converted_->buf[0] = av_buffer_pool_get(pool_.get());
    if (!converted_->buf[0])
        return false;
    converted_->format = format;
    converted_->width = width;
    converted_->height = height;
    // Plane offsets use the padded height, matching the size computed above, while
    // converted_->height keeps the real one.
    return av_image_fill_arrays(converted_->data, converted_->linesize, converted_->buf[0]->data,
                                format, width, paddedHeight, kAlignment) >= 0;
}

// Replaces the contents of `frame` in place; it stays untouched when no conversion is needed or
// possible, and when HostError is thrown.
void PluginFormatConverter::Convert(AVFrame* frame)
{
    const auto decoded = static_cast<AVPixelFormat>(frame->format);
    const AVPixelFormat target = PluginPixelFormat(decoded);
    if (target == decoded || target == AV_PIX_FMT_NONE)
        return;
    // The cached context is reused, or freed and replaced.
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, decoded,
                                       frame->width, frame->height, target, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr));
    if (!scaler_)
        throw HostError(std::string("cannot convert ") + av_get_pix_fmt_name(decoded) +
                        " frames to " + av_get_pix_fmt_name(target) + " for the plug-in");
    if (!PrepareBuffer(target, frame->width, frame->height)) {
        av_frame_unref(converted_.get());
        throw HostError("out of memory converting a frame for the plug-in");
    }
    sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, converted_->data,
              converted_->linesize);
    // sws_scale writes pixels only; timestamps, colour properties and side data must be copied
    // before `frame` is unreferenced.
    if (av_frame_copy_props(converted_.get(), frame) < 0) {
        av_frame_unref(converted_.get());
        throw HostError("out of memory converting a frame for the plug-in");
    }
    // av_frame_move_ref overwrites its destination without freeing it, so the decoded buffers have
    // to go first.
    av_frame_unref(frame);
    av_frame_move_ref(frame, converted_.get());
}
