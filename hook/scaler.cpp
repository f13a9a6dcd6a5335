// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/scaler.h"

#include <cstdint>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// The plain YUV format of a full-range one; any other format as it is.
AVPixelFormat PlainFormatOf(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

struct ScalerSettings {
    int64_t sourceWidth, sourceHeight, sourceFormat, sourceRange;
    int64_t targetWidth, targetHeight, targetFormat, targetRange;
    int64_t flags;
};

constexpr const char* kSettingNames[] = {"srcw", "srch", "src_format", "src_range",
                                         "dstw", "dsth", "dst_format", "dst_range",
                                         "sws_flags"};

bool HasSettings(SwsContext* context, const ScalerSettings& settings)
{
    const int64_t wanted[] = {settings.sourceWidth,  settings.sourceHeight, settings.sourceFormat,
                              settings.sourceRange,  settings.targetWidth,  settings.targetHeight,
                              settings.targetFormat, settings.targetRange,  settings.flags};
    for (int i = 0; i < 9; ++i) {
        int64_t value = 0;
        if (av_opt_get_int(context, kSettingNames[i], 0, &value) < 0 || value != wanted[i])
            return false;
    }
    return true;
}

SwsContext* NewScaler(const ScalerSettings& settings)
{
    SwsContext* context = sws_alloc_context();
    if (!context)
        return nullptr;
    const int64_t values[] = {settings.sourceWidth,  settings.sourceHeight, settings.sourceFormat,
                              settings.sourceRange,  settings.targetWidth,  settings.targetHeight,
                              settings.targetFormat, settings.targetRange,  settings.flags};
    bool set = true;
    for (int i = 0; i < 9; ++i)
        set = set && av_opt_set_int(context, kSettingNames[i], values[i], 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

// A context made for a full-range format, which sws_getCachedContext would
// take for a plain one.
bool HasFullRange(SwsContext* context)
{
    int64_t sourceRange = 0;
    int64_t targetRange = 0;
    return av_opt_get_int(context, "src_range", 0, &sourceRange) >= 0 &&
           av_opt_get_int(context, "dst_range", 0, &targetRange) >= 0 &&
           (sourceRange != 0 || targetRange != 0);
}

}  // namespace

SwsContext* CachedScaler(SwsContext* context, int sourceWidth, int sourceHeight,
                         AVPixelFormat sourceFormat, int targetWidth, int targetHeight,
                         AVPixelFormat targetFormat, int flags)
{
    const AVPixelFormat plainSource = PlainFormatOf(sourceFormat);
    const AVPixelFormat plainTarget = PlainFormatOf(targetFormat);
    if (plainSource == sourceFormat && plainTarget == targetFormat) {
        if (context && HasFullRange(context)) {
            sws_freeContext(context);
            context = nullptr;
        }
        return sws_getCachedContext(context, sourceWidth, sourceHeight, sourceFormat, targetWidth,
                                    targetHeight, targetFormat, flags, nullptr, nullptr, nullptr);
    }
    const ScalerSettings settings{sourceWidth, sourceHeight, plainSource,
                                  plainSource != sourceFormat, targetWidth, targetHeight,
                                  plainTarget, plainTarget != targetFormat, flags};
    if (context && HasSettings(context, settings))
        return context;
    sws_freeContext(context);
    return NewScaler(settings);
}
