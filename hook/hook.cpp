// SPDX-License-Identifier: LGPL-2.1-or-later
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/video_effect.h"
#include "framefx.h"
#include "hook/hook_context.h"
#include "hook/options.h"
#include "hook/scaler.h"

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// libswscale's vector code stores whole vectors: rows it writes start aligned.
constexpr int kBgrAlignment = 64;

int32_t Doubled(int32_t value)
{
    if (value > INT32_MAX / 2)
        return INT32_MAX;
    if (value < INT32_MIN / 2)
        return INT32_MIN;
    return value * 2;
}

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

void ConvertYuvToBgr(HookContext* context)
{
    EffectWorkspace* workspace = context->workspace;
    const int width = workspace->width;
    const int height = workspace->height;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    AVPicture* padded = &context->paddedBgr;
    AVPicture* target = &workspace->bgr;
    if (PackedBgrRowsMayBeIncomplete(width, height)) {
        const int paddedWidth = (width + kBgrPixelGroup - 1) / kBgrPixelGroup * kBgrPixelGroup;
        if (!padded->data[0])
            AllocateAlignedPicture(padded, AV_PIX_FMT_BGR24, paddedWidth, height,
                                   kBgrAlignment);
        if (padded->data[0])
            target = padded;
    }
    sws_scale(workspace->toBgr, workspace->yuv.data, workspace->yuv.linesize, 0, height,
              target->data, target->linesize);
    if (target == padded)
        for (int y = 0; y < height; ++y)
            std::memcpy(workspace->bgr.data[0] + rowBytes * y,
                        padded->data[0] + static_cast<size_t>(padded->linesize[0]) * y, rowBytes);
    // The scaler may store past the last row, and the conversion back reads a
    // few bytes past it: what it finds there must not depend on the frame.
    std::memset(workspace->bgr.data[0] + rowBytes * height, 0, kPictureSlack);
}

void WarnSkippedFrame(HookContext* context, const char* reason)
{
    if (context->warnedSkippedFrame)
        return;
    context->warnedSkippedFrame = true;
    av_log(nullptr, AV_LOG_WARNING, "framefx: %s; frames pass without effects\n", reason);
}

// False, with the one warning, when this frame cannot reach the engine.
bool EngineAccepts(HookContext* context, int width, int height)
{
    EffectWorkspace* workspace = context->workspace;
    if (width != workspace->width || height != workspace->height) {
        WarnSkippedFrame(context, "frame size differs from the configured -width and -height");
        return false;
    }
    if (workspace->effectCount <= 0)
        return true;
    const int w = workspace->width;
    const int h = workspace->height;
    workspace->toBgr = sws_getCachedContext(workspace->toBgr, w, h, AV_PIX_FMT_YUV420P, w, h,
                                            AV_PIX_FMT_BGR24, workspace->scaleFlags, nullptr,
                                            nullptr, nullptr);
    workspace->fromBgr = sws_getCachedContext(workspace->fromBgr, w, h, AV_PIX_FMT_BGR24, w, h,
                                              AV_PIX_FMT_YUV420P, workspace->scaleFlags, nullptr,
                                              nullptr, nullptr);
    if (!workspace->toBgr || !workspace->fromBgr) {
        WarnSkippedFrame(context, "cannot initialize the BGR24 conversion contexts");
        return false;
    }
    return true;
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
    ConvertYuvToBgr(context);
    for (int i = 0; i < workspace->effectCount; ++i) {
        const int number = workspace->effectList[i];
        if (number >= 0 && number < kEffectTableSize && EffectTable[number])
            (effect->*EffectTable[number])(workspace, view, 0);
    }
    sws_scale(workspace->fromBgr, workspace->bgr.data, workspace->bgr.linesize, 0,
              workspace->height, view->data, view->linesize);
}

// The tone adjustment and the effect list on a YUV 4:2:0 picture of the
// plug-in's own.
void RunEngine(HookContext* context, AVPicture* frame, int width, int height)
{
    if (!EngineAccepts(context, width, height))
        return;
    context->effect->AdjustTone(context->workspace, PointView(context->workspace, *frame));
    if (context->workspace->effectCount > 0)
        RunEffects(context);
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

// The host's own YUV 4:2:0 frame: the tone adjustment stays inside its planes
// and works on them in place; the effects work on a staged copy, which is
// copied back, unless the conversions stay inside the frame anyway.
void RunEngineOnHostFrame(HookContext* context, AVPicture* picture, int width, int height)
{
    if (!EngineAccepts(context, width, height))
        return;
    EffectWorkspace* workspace = context->workspace;
    context->effect->AdjustTone(workspace, PointView(workspace, *picture));
    if (workspace->effectCount <= 0)
        return;
    if (ConversionsStayInside(*picture, width, height)) {
        RunEffects(context);
        return;
    }
    if (PrepareStagingPicture(&context->yuvStage, AV_PIX_FMT_YUV420P, width, height) < 0) {
        WarnSkippedFrame(context, "cannot allocate the staging picture");
        return;
    }
    StageFrame(&context->yuvStage, *picture);
    PointView(workspace, context->yuvStage.picture);
    RunEffects(context);
    UnstageFrame(context->yuvStage, picture);
}

}  // namespace

#ifdef _WIN32
// The library needs no per-thread notifications.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif

void StoreEffectList(EffectWorkspace* workspace, const char* text, int count)
{
    static_assert(kMaxEffects == FRAMEFX_EFFECT_COUNT, "one list entry per effect slot");
    EffectListEntry entries[FRAMEFX_EFFECT_COUNT];
    const int pieces = SplitEffectList(text, entries);
    if (count < 0 || count > kMaxEffects) {
        workspace->effectCount = 0;
        return;
    }
    for (int i = 0; i < count; ++i)
        workspace->effectList[i] = i < pieces ? entries[i].number : 0;
    workspace->effectCount = count;
}

FRAMEFX_API int FRAMEFX_CALL Configure(void** contextOut, int argc, char** argv)
{
    ParseOptions(argc, argv);
    fprintf(stderr, "Called with argc=%d\n", argc);

    if (!contextOut)
        return -1;
    auto* context = static_cast<HookContext*>(av_mallocz(sizeof(HookContext)));
    *contextOut = context;
    if (!context)
        return -1;

    context->width = optionWidth;
    context->height = optionHeight;
    context->type = optionType;
    context->effectLeft = optionEffectLeft;
    context->effectTop = optionEffectTop;
    context->effectWidth = optionEffectWidth != 0 ? optionEffectWidth : optionWidth;
    context->effectHeight = optionEffectHeight != 0 ? optionEffectHeight : optionHeight;
    context->brightness = Doubled(optionBrightness);
    context->contrast = Doubled(optionContrast);
    context->saturation = Doubled(optionSaturation);
    context->effectText = optionEffectArray;
    BorrowOptionText(context->effectText);
    context->effectCount = optionEffectCount;

    auto* effect = new (std::nothrow) CVideoEffect();
    if (!effect) {
        ReturnOptionText(context->effectText);
        av_free(context);
        *contextOut = nullptr;
        return -1;
    }
    context->effect = effect;
    EffectWorkspace* workspace = effect->CreateWorkspace(context->width, context->height);
    context->workspace = workspace;
    if (!workspace)
        return 0;

    if (context->type >= 0 && context->type <= 100)
        workspace->type = context->type;
    workspace->brightness = context->brightness;
    workspace->contrast = context->contrast;
    workspace->saturation = context->saturation;
    effect->SetRegion(workspace, context->effectLeft, context->effectTop, context->effectWidth,
                      context->effectHeight);

    const char* text = context->effectText;
    if (!text || text[0] == '\0')
        text = kDefaultEffectList;
    StoreEffectList(workspace, text, context->effectCount);
    return 0;
}

FRAMEFX_API void FRAMEFX_CALL Process(void* opaque, AVPicture* picture, int pixelFormat,
                                         int width, int height)
{
    auto* context = static_cast<HookContext*>(opaque);
    if (!context || !picture)
        return;
    const bool engineEnabled = context->workspace && context->effect->enabled;
    if (pixelFormat == AV_PIX_FMT_YUV420P) {
        if (engineEnabled)
            RunEngineOnHostFrame(context, picture, width, height);
        return;
    }

    // A code outside the enumeration has no AVPixelFormat value at all, and
    // libswscale aborts the process on a format code it does not know.
    if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB ||
        !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat))) {
        av_log(nullptr, AV_LOG_PANIC, "Cannot initialize the toRGB conversion context\n");
        return;
    }
    const auto hostFormat = static_cast<AVPixelFormat>(pixelFormat);
    SwsContext* toYuv = KeepScaler(&context->toYuv, width, height, hostFormat, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC);
    if (!toYuv) {
        av_log(nullptr, AV_LOG_PANIC, "Cannot initialize the toRGB conversion context\n");
        return;
    }
    // Aligned rows in the YUV 4:2:0 picture too: libswscale crashes converting
    // NV12 or NV21 into rows that are not, and at widths of a few pixels it
    // spills one row of a packed picture into the next.
    StagingPicture* host = &context->hostStage;
    StagingPicture* yuv = &context->yuvStage;
    if (PrepareStagingPicture(host, hostFormat, width, height) < 0 ||
        PrepareStagingPicture(yuv, AV_PIX_FMT_YUV420P, width, height) < 0) {
        WarnSkippedFrame(context, "cannot allocate the staging pictures");
        return;
    }
    StageFrame(host, *picture);
    // Whatever the conversion leaves unwritten is the same on every frame.
    ClearStagingPicture(yuv);
    sws_scale(toYuv, host->picture.data, host->picture.linesize, 0, height,
              yuv->picture.data, yuv->picture.linesize);

    if (engineEnabled)
        RunEngine(context, &yuv->picture, width, height);

    SwsContext* fromYuv = KeepScaler(&context->fromYuv, width, height, AV_PIX_FMT_YUV420P, width,
                                     height, hostFormat, SWS_BICUBIC);
    if (!fromYuv) {
        av_log(nullptr, AV_LOG_PANIC, "Cannot initialize the fromRGB conversion context\n");
        return;
    }
    sws_scale(fromYuv, yuv->picture.data, yuv->picture.linesize, 0, height,
              host->picture.data, host->picture.linesize);
    UnstageFrame(*host, picture);
}

FRAMEFX_API void FRAMEFX_CALL Release(void* opaque)
{
    auto* context = static_cast<HookContext*>(opaque);
    if (!context)
        return;
    if (context->effect) {
        context->effect->ReleaseWorkspace(context->workspace);
        context->workspace = nullptr;
        delete context->effect;
        context->effect = nullptr;
    }
    FreeKeptScaler(&context->toYuv);
    FreeKeptScaler(&context->fromYuv);
    avpicture_free(&context->paddedBgr);
    FreeStagingPicture(&context->hostStage);
    FreeStagingPicture(&context->yuvStage);
    ReturnOptionText(context->effectText);
    av_free(context);
}
