// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/scaler.h"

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

// A format is full-range exactly when PlainFormatOf replaces it, so a format added to that switch
// is covered here too.
bool IsFullRangeFormat(AVPixelFormat format)
{
    return PlainFormatOf(format) != format;
}

// What libswscale would do for the full-range formats, with its options.
SwsContext* NewFullRangeScaler(const KeptScaler& request)
{
    SwsContext* context = sws_alloc_context();
    if (!context)
        return nullptr;
    // The options must be in place before sws_init_context, which builds the conversion from them.
    // For yuvj420p the format goes in as yuv420p with its range set to 1. The first option refused
    // ends the chain.
    const bool set =
        av_opt_set_int(context, "srcw", request.sourceWidth, 0) >= 0 &&
        av_opt_set_int(context, "srch", request.sourceHeight, 0) >= 0 &&
        av_opt_set_int(context, "src_format", PlainFormatOf(request.sourceFormat), 0) >= 0 &&
        av_opt_set_int(context, "src_range", IsFullRangeFormat(request.sourceFormat), 0) >= 0 &&
        av_opt_set_int(context, "dstw", request.targetWidth, 0) >= 0 &&
        av_opt_set_int(context, "dsth", request.targetHeight, 0) >= 0 &&
        av_opt_set_int(context, "dst_format", PlainFormatOf(request.targetFormat), 0) >= 0 &&
        av_opt_set_int(context, "dst_range", IsFullRangeFormat(request.targetFormat), 0) >= 0 &&
        av_opt_set_int(context, "sws_flags", request.flags, 0) >= 0;
    // A context that failed halfway is freed here, so the caller gets a ready one or null.
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

// Leaves out the context pointer, which is null in a fresh request.
bool SameRequest(const KeptScaler& a, const KeptScaler& b)
{
    return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight &&
           a.sourceFormat == b.sourceFormat && a.targetWidth == b.targetWidth &&
           a.targetHeight == b.targetHeight && a.targetFormat == b.targetFormat &&
           a.flags == b.flags;
}

}  // namespace

SwsContext* KeepScaler(KeptScaler* kept, int sourceWidth, int sourceHeight,
                       AVPixelFormat sourceFormat, int targetWidth, int targetHeight,
                       AVPixelFormat targetFormat, int flags)
{
    const KeptScaler request = {nullptr,     sourceWidth,  sourceHeight, sourceFormat,
                                targetWidth, targetHeight, targetFormat, flags};
    const bool fullRange = IsFullRangeFormat(sourceFormat) || IsFullRangeFormat(targetFormat);
    // Judged by the previous request, since the context itself only knows the plain format. An
    // all-zero record counts as plain.
    const bool keptFullRange =
        IsFullRangeFormat(kept->sourceFormat) || IsFullRangeFormat(kept->targetFormat);
    SwsContext* context = kept->context;
    if (fullRange) {
        // A null context is retried even for an equal request, so an earlier failure does not
        // stick.
        if (!context || !SameRequest(*kept, request)) {
            // The old context goes before its replacement is made; sws_freeContext accepts null.
            sws_freeContext(context);
            context = NewFullRangeScaler(request);
        }
    } else {
        // sws_getCachedContext would take a full-range context for a plain one.
        if (keptFullRange) {
            sws_freeContext(context);
            context = nullptr;
        }
        // Reuses the context if it fits; otherwise libswscale frees it and returns a new one, so
        // the old pointer must not be used after this call.
        context = sws_getCachedContext(context, sourceWidth, sourceHeight, sourceFormat,
                                       targetWidth, targetHeight, targetFormat, flags, nullptr,
                                       nullptr, nullptr);
    }
    *kept = request;
    // The request was copied with a null context, so the pointer has to be put in afterwards.
    // After a failure it stays null beside the new request.
    kept->context = context;
    return context;
}

void FreeKeptScaler(KeptScaler* kept)
{
    // Clearing the record afterwards makes a second call harmless and lets KeepScaler start afresh
    // with it.
    sws_freeContext(kept->context);
    *kept = KeptScaler{};
}
