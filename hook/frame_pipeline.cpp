// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/frame_pipeline.h"

#include <cstdint>
#include <cstring>

#include "engine/cpu_dispatch.h"
#include "engine/effect_list.h"
#include "engine/video_effect.h"
#include "hook/hook_context.h"
#include "hook/instance.h"
#include "hook/scaler.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// libswscale's vector code stores whole vectors: rows it writes start aligned.
constexpr int kBgrAlignment = 64;

// libswscale's YUV 4:2:0 -> BGR24 path (taken at even heights) converts rows in
// groups of pixels and skips a row's last group when the line size cannot hold
// all of it: in packed rows the last width % 16 pixels of every row stay
// unwritten (width % 8 without SSSE3). Rows with room for whole 16-pixel groups
// are written completely, with the same values.
constexpr int kBgrPixelGroup = 16;

bool PackedBgrRowsMayBeIncomplete(int width, int height)
{
    return height % 2 == 0 && width % kBgrPixelGroup != 0;
}

// Without x86's vector forms, libswscale converts YUV 4:2:0 to packed RGB at
// even heights in pixel pairs and leaves the last pixel of an odd-width row
// unwritten, whatever the line size. There the conversion runs one column
// wider, between pictures of the plug-in's own whose aligned rows have the
// room, and the extra column is never copied out: each pixel rests on its own
// samples alone, so the others do not change.
int PackedRgbConversionWidth(int width, int height, AVPixelFormat target)
{
#if FRAMEFX_X86
    (void)height;
    (void)target;
    return width;
#else
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(target);
    const bool packedRgb = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
                           !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR);
    return packedRgb && width % 2 != 0 && height % 2 == 0 ? width + 1 : width;
#endif
}

// The view's planes from row `row` on (an even row: chroma rows are halves).
void PlanesFromRow(const AVPicture& picture, int row, uint8_t* planes[4])
{
    planes[0] = picture.data[0] + static_cast<ptrdiff_t>(picture.linesize[0]) * row;
    for (int plane = 1; plane < 3; ++plane)
        planes[plane] =
            picture.data[plane] + static_cast<ptrdiff_t>(picture.linesize[plane]) * (row / 2);
    planes[3] = nullptr;
}

// The conversion into the BGR24 picture. At even heights libswscale converts
// YUV 4:2:0 to BGR24 row pair by row pair without looking at other rows, so
// it runs in slices as the effect list's bands come; otherwise in one go.
// (The conversion back keeps rows of its own between slices and gives other
// bytes when sliced: it runs once, after the list.)
class BgrConversion final : public EffectListInput {
public:
    explicit BgrConversion(HookContext* context);
    void MakeRowsReady(int rows) override;

private:
    EffectWorkspace* workspace_;
    AVPicture* target_;  // the BGR24 picture, or the padded one copied into it
    SwsContext* toBgr_;
    bool inSlices_;
    int readyRows_ = 0;
};

BgrConversion::BgrConversion(HookContext* context)
    : workspace_(context->workspace),
      target_(&context->workspace->bgr),
      toBgr_(context->workspace->toBgr),
      inSlices_(context->workspace->height % 2 == 0)
{
    const int width = workspace_->width;
    const int height = workspace_->height;
    AVPicture* padded = &context->paddedBgr;
    if (PackedBgrRowsMayBeIncomplete(width, height)) {
        const int paddedWidth = (width + kBgrPixelGroup - 1) / kBgrPixelGroup * kBgrPixelGroup;
        if (!padded->data[0])
            AllocateAlignedPicture(padded, AV_PIX_FMT_BGR24, paddedWidth, height,
                                   kBgrAlignment);
        if (padded->data[0])
            target_ = padded;
    }
    const int convertedWidth = PackedRgbConversionWidth(width, height, AV_PIX_FMT_BGR24);
    if (convertedWidth != width && target_ == padded) {
        context->evenWidthToBgr = sws_getCachedContext(
            context->evenWidthToBgr, convertedWidth, height, AV_PIX_FMT_YUV420P, convertedWidth,
            height, AV_PIX_FMT_BGR24, workspace_->scaleFlags, nullptr, nullptr, nullptr);
        if (context->evenWidthToBgr)
            toBgr_ = context->evenWidthToBgr;
    }
}

void BgrConversion::MakeRowsReady(int rows)
{
    const int height = workspace_->height;
    if (!inSlices_)
        rows = height;
    if (rows <= readyRows_)
        return;
    uint8_t* source[4];
    PlanesFromRow(workspace_->yuv, readyRows_, source);
    sws_scale(toBgr_, source, workspace_->yuv.linesize, readyRows_, rows - readyRows_,
              target_->data, target_->linesize);
    const size_t rowBytes = static_cast<size_t>(workspace_->width) * 3;
    if (target_ != &workspace_->bgr)
        for (int y = readyRows_; y < rows; ++y)
            std::memcpy(workspace_->bgr.data[0] + rowBytes * y,
                        target_->data[0] + static_cast<size_t>(target_->linesize[0]) * y, rowBytes);
    readyRows_ = rows;
    // The scaler may store past the last row, and the conversion back reads a
    // few bytes past it: what it finds there must not depend on the frame.
    if (rows == height)
        std::memset(workspace_->bgr.data[0] + rowBytes * height, 0, kPictureSlack);
}

// Failures of our own (no memory, no context) come at the error level, a
// frame that does not fit the configuration at the warning level.
FrameOutcome WarnSkippedFrame(HookContext* context, int level, const char* reason,
                              FrameOutcome outcome)
{
    if (!context->warnedSkippedFrame)
        LogLine(context, level, "framefx: %s; frames pass without effects", reason);
    context->warnedSkippedFrame = true;
    return outcome;
}

// Why this frame cannot reach the engine, with the one warning, or kDone.
FrameOutcome EngineAccepts(HookContext* context, int width, int height)
{
    EffectWorkspace* workspace = context->workspace;
    if (width != workspace->width || height != workspace->height)
        return WarnSkippedFrame(context, AV_LOG_WARNING,
                                "frame size differs from the configured -width and -height",
                                FrameOutcome::kRefused);
    if (workspace->effectCount <= 0)
        return FrameOutcome::kDone;
    workspace->toBgr = sws_getCachedContext(workspace->toBgr, width, height, AV_PIX_FMT_YUV420P,
                                            width, height, AV_PIX_FMT_BGR24,
                                            workspace->scaleFlags, nullptr, nullptr, nullptr);
    workspace->fromBgr = sws_getCachedContext(workspace->fromBgr, width, height,
                                              AV_PIX_FMT_BGR24, width, height,
                                              AV_PIX_FMT_YUV420P, workspace->scaleFlags, nullptr,
                                              nullptr, nullptr);
    if (!workspace->toBgr || !workspace->fromBgr)
        return WarnSkippedFrame(context, AV_LOG_ERROR,
                                "cannot initialize the BGR24 conversion contexts",
                                FrameOutcome::kNoMemory);
    return FrameOutcome::kDone;
}

// Points the workspace's view at a YUV 4:2:0 frame's planes, each with its
// own line size.
AVPicture* PointView(EffectWorkspace* workspace, const AVPicture& frame)
{
    AVPicture* view = &workspace->yuv;
    for (int plane = 0; plane < 3; ++plane) {
        view->data[plane] = frame.data[plane];
        view->linesize[plane] = frame.linesize[plane];
    }
    return view;
}

// The effect list on the frame the view points at, which the plug-in owns.
void RunEffects(HookContext* context)
{
    CVideoEffect* effect = context->effect;
    EffectWorkspace* workspace = context->workspace;
    AVPicture* view = &workspace->yuv;
    BgrConversion toBgr(context);
    RunEffectList_Banded(effect, workspace, view, &toBgr);
    sws_scale(workspace->fromBgr, workspace->bgr.data, workspace->bgr.linesize, 0,
              workspace->height, view->data, view->linesize);
}

// libswscale converts rows in groups of up to 32 pixels and reads the rows
// of a 4:2:0 picture in pairs; which of its routines run follows the planes'
// alignment. A frame whose rows hold whole groups, whose rows pair up, and
// whose planes start and step as the staging picture's do is read and written
// only within its samples, with the staging picture's results.
constexpr int kWholeGroupPixels = 32;
constexpr int kStagingLikeAlignment = 64;

bool ConversionsStayInside(const AVPicture& frame, int width, int height)
{
    if (width % kWholeGroupPixels != 0 || height % 2 != 0)
        return false;
    for (int plane = 0; plane < 3; ++plane)
        if (frame.linesize[plane] <= 0 || frame.linesize[plane] % kStagingLikeAlignment != 0 ||
            reinterpret_cast<uintptr_t>(frame.data[plane]) % kStagingLikeAlignment != 0)
            return false;
    return true;
}

// The tone adjustment on the frame's planes in place, then the effect list.
// A host's own frame goes through a staged copy for the effects, unless the
// conversions stay inside it anyway; a picture of the plug-in's own needs none.
// The staged copy is made before anything changes, so that a frame that
// cannot have it is left whole.
FrameOutcome RunEngine(HookContext* context, AVPicture* picture, int width, int height,
                       bool hostFrame)
{
    const FrameOutcome accepted = EngineAccepts(context, width, height);
    if (accepted != FrameOutcome::kDone)
        return accepted;
    EffectWorkspace* workspace = context->workspace;
    const bool staged = workspace->effectCount > 0 && hostFrame &&
                        !ConversionsStayInside(*picture, width, height);
    if (staged && PrepareStagingPicture(&context->yuvStage, AV_PIX_FMT_YUV420P, width, height) < 0)
        return WarnSkippedFrame(context, AV_LOG_ERROR, "cannot allocate the staging picture",
                                FrameOutcome::kNoMemory);
    context->effect->AdjustTone(workspace, PointView(workspace, *picture));
    if (workspace->effectCount <= 0)
        return FrameOutcome::kDone;
    if (!staged) {
        RunEffects(context);
        return FrameOutcome::kDone;
    }
    StageFrame(&context->yuvStage, *picture);
    PointView(workspace, context->yuvStage.picture);
    RunEffects(context);
    UnstageFrame(context->yuvStage, picture);
    return FrameOutcome::kDone;
}

}  // namespace

FrameOutcome ProcessFrame(HookContext* context, AVPicture* picture, int pixelFormat, int width,
                          int height)
{
    const bool engineEnabled = context->workspace && context->effect->enabled;
    if (pixelFormat == AV_PIX_FMT_YUV420P)
        return engineEnabled ? RunEngine(context, picture, width, height, true)
                             : FrameOutcome::kDone;

    // A code outside the enumeration has no AVPixelFormat value at all, and
    // libswscale aborts the process on a format code it does not know.
    if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB ||
        !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat))) {
        LogLine(context, AV_LOG_PANIC, "Cannot initialize the toRGB conversion context");
        return FrameOutcome::kNoConversion;
    }
    const auto hostFormat = static_cast<AVPixelFormat>(pixelFormat);
    SwsContext* toYuv = KeepScaler(&context->toYuv, width, height, hostFormat, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC);
    if (!toYuv) {
        LogLine(context, AV_LOG_PANIC, "Cannot initialize the toRGB conversion context");
        return FrameOutcome::kNoConversion;
    }
    // Aligned rows in the YUV 4:2:0 picture too: libswscale crashes converting
    // NV12 or NV21 into rows that are not, and at widths of a few pixels it
    // spills one row of a packed picture into the next.
    StagingPicture* host = &context->hostStage;
    StagingPicture* yuv = &context->yuvStage;
    if (PrepareStagingPicture(host, hostFormat, width, height) < 0 ||
        PrepareStagingPicture(yuv, AV_PIX_FMT_YUV420P, width, height) < 0)
        return WarnSkippedFrame(context, AV_LOG_ERROR, "cannot allocate the staging pictures",
                                FrameOutcome::kNoMemory);
    StageFrame(host, *picture);
    // Whatever the conversion leaves unwritten is the same on every frame.
    ClearStagingPicture(yuv);
    sws_scale(toYuv, host->picture.data, host->picture.linesize, 0, height,
              yuv->picture.data, yuv->picture.linesize);

    FrameOutcome outcome = FrameOutcome::kDone;
    if (engineEnabled) {
        outcome = RunEngine(context, &yuv->picture, width, height, false);
        if (outcome != FrameOutcome::kDone && context->leavesRefusedFrames)
            return outcome;
    }

    const int convertedWidth = PackedRgbConversionWidth(width, height, hostFormat);
    SwsContext* fromYuv = KeepScaler(&context->fromYuv, convertedWidth, height, AV_PIX_FMT_YUV420P,
                                     convertedWidth, height, hostFormat, SWS_BICUBIC);
    if (!fromYuv) {
        LogLine(context, AV_LOG_PANIC, "Cannot initialize the fromRGB conversion context");
        return FrameOutcome::kNoConversion;
    }
    sws_scale(fromYuv, yuv->picture.data, yuv->picture.linesize, 0, height,
              host->picture.data, host->picture.linesize);
    UnstageFrame(*host, picture);
    return outcome;
}

void ForgetFrameSize(HookContext* context)
{
    avpicture_free(&context->paddedBgr);
    sws_freeContext(context->evenWidthToBgr);
    context->evenWidthToBgr = nullptr;
}

void FreeFramePipeline(HookContext* context)
{
    FreeKeptScaler(&context->toYuv);
    FreeKeptScaler(&context->fromYuv);
    ForgetFrameSize(context);
    FreeStagingPicture(&context->hostStage);
    FreeStagingPicture(&context->yuvStage);
}
