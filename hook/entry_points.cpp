// SPDX-License-Identifier: LGPL-2.1-or-later
// The three entry points: Configure makes an instance from the options,
// Process hands a frame to the frame pipeline, Release frees the instance.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/video_effect.h"
#include "framefx.h"
#include "hook/frame_pipeline.h"
#include "hook/hook_context.h"
#include "hook/instance.h"
#include "hook/options.h"

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#ifdef _WIN32
// The library needs no per-thread notifications.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif

// The count alone decides how many slots are filled: "3,5" with count 3 stores 3, 5, 0, and a
// count outside the range stores no effects at all.
void StoreEffectList(InstanceSettings* settings, const char* text, int count)
{
    static_assert(kMaxEffects == FRAMEFX_EFFECT_COUNT, "one list entry per effect slot");
    settings->effectCount = SelectEffects(text, count, settings->effects);
}

// Returns 0 with an instance in *contextOut, or -1. The option variables are module-wide, so their
// values are copied into the instance before returning.
FRAMEFX_API int FRAMEFX_CALL Configure(void** contextOut, int argc, char** argv)
{
    // A bad option ends the process here, even when contextOut is null.
    ParseOptions(argc, argv);
    fprintf(stderr, "Called with argc=%d\n", argc);

    if (!contextOut)
        return -1;
    // Zeroed memory matters: the frame pipeline takes a null picture or context pointer to mean
    // "not made yet".
    auto* context = static_cast<HookContext*>(av_mallocz(sizeof(HookContext)));
    *contextOut = context;
    if (!context)
        return -1;
    context->log = {LogThroughLibavutil, nullptr};

    InstanceSettings settings = {};
    settings.width = optionWidth;
    settings.height = optionHeight;
    settings.type = optionType;
    settings.regionLeft = optionEffectLeft;
    settings.regionTop = optionEffectTop;
    // An -ewidth of 0 means the full frame width; the left offset is not subtracted from it here.
    settings.regionWidth = optionEffectWidth != 0 ? optionEffectWidth : optionWidth;
    settings.regionHeight = optionEffectHeight != 0 ? optionEffectHeight : optionHeight;
    settings.brightness = DoubledTone(optionBrightness);
    settings.contrast = DoubledTone(optionContrast);
    settings.saturation = DoubledTone(optionSaturation);
    const char* text = optionEffectArray;
    // The count also cuts the default list: no text and a count of 3 select effects 1, 2 and 3.
    StoreEffectList(&settings, text && text[0] ? text : kDefaultEffectList, optionEffectCount);
    RecordInstanceSettings(context, settings);
    // The record keeps the count as the option gave it, and the list's text.
    context->effectCount = optionEffectCount;
    context->effectText = optionEffectArray;
    // Each borrow is paired with one ReturnOptionText, on the failure path below or in Release.
    BorrowOptionText(context->effectText);

    if (!MakeEngine(context, settings)) {
        ReturnOptionText(context->effectText);
        av_free(context);
        *contextOut = nullptr;
        return -1;
    }
    // Without a frame size there is nothing to allocate, and nothing to say.
    if (!context->workspace && context->width > 0 && context->height > 0)
        LogLine(context, AV_LOG_WARNING,
                "framefx: cannot allocate the workspace for %dx%d frames; frames pass "
                "without effects",
                context->width, context->height);
    // A missing workspace still counts as success: ProcessFrame then skips the engine.
    return 0;
}

FRAMEFX_API void FRAMEFX_CALL Process(void* opaque, AVPicture* picture, int pixelFormat,
                                      int width, int height)
{
    auto* context = static_cast<HookContext*>(opaque);
    if (!context || !picture)
        return;
    // The outcome is dropped, since the entry point returns nothing to the host.
    ProcessFrame(context, picture, pixelFormat, width, height);
}

// Accepts the null that a failed Configure leaves behind.
FRAMEFX_API void FRAMEFX_CALL Release(void* opaque)
{
    auto* context = static_cast<HookContext*>(opaque);
    if (!context)
        return;
    FreeEngine(context);
    // The text's pointer lives in the record, so it goes back before the record is freed.
    ReturnOptionText(context->effectText);
    av_free(context);
}
