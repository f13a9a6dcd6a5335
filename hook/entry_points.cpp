// SPDX-License-Identifier: LGPL-2.1-or-later
// The three entry points: Configure makes an instance from the options,
// Process hands a frame to the frame pipeline, Release frees the instance.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/video_effect.h"
#include "framefx.h"
#include "hook/frame_pipeline.h"
#include "hook/hook_context.h"
#include "hook/options.h"

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// Saturates instead of overflowing, since signed overflow is undefined: 1073741823 gives
// 2147483646, while 1073741824 gives INT32_MAX. At the low end -1073741824 still doubles exactly,
// to INT32_MIN.
int32_t Doubled(int32_t value)
{
    if (value > INT32_MAX / 2)
        return INT32_MAX;
    if (value < INT32_MIN / 2)
        return INT32_MIN;
    return value * 2;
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
    // A count outside 0..FRAMEFX_EFFECT_COUNT comes back as 0, which leaves the tone adjustment
    // running but skips the effect list.
    workspace->effectCount = SelectEffects(text, count, workspace->effectList);
}

FRAMEFX_API int FRAMEFX_CALL Configure(void** contextOut, int argc, char** argv)
{
    // The values land in module-wide storage, so they are copied into the context below; a later
    // Configure then leaves this instance's numbers alone. A bad option ends the process here and
    // never becomes a -1.
    ParseOptions(argc, argv);
    fprintf(stderr, "Called with argc=%d\n", argc);

    if (!contextOut)
        return -1;
    // Zeroed memory matters: the frame pipeline makes its pictures and scalers on first use and
    // takes a null pointer to mean "not made yet".
    auto* context = static_cast<HookContext*>(av_mallocz(sizeof(HookContext)));
    *contextOut = context;
    if (!context)
        return -1;

    context->width = optionWidth;
    context->height = optionHeight;
    context->type = optionType;
    context->effectLeft = optionEffectLeft;
    context->effectTop = optionEffectTop;
    // A region size of 0 means the full frame size: width 640 with ewidth 0 gives 640.
    context->effectWidth = optionEffectWidth != 0 ? optionEffectWidth : optionWidth;
    context->effectHeight = optionEffectHeight != 0 ? optionEffectHeight : optionHeight;
    context->brightness = Doubled(optionBrightness);
    context->contrast = Doubled(optionContrast);
    context->saturation = Doubled(optionSaturation);
    context->effectText = optionEffectArray;
    // Paired with ReturnOptionText, which runs in Release or on the failure path below.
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
    if (!workspace) {
        // Without a frame size there is nothing to allocate, and nothing to say.
        if (context->width > 0 && context->height > 0)
            av_log(nullptr, AV_LOG_WARNING,
                   "framefx: cannot allocate the workspace for %dx%d frames; frames pass "
                   "without effects\n",
                   context->width, context->height);
        // Still a success: the host gets a usable instance whose null workspace makes ProcessFrame
        // bypass the engine, and it must still be released.
        return 0;
    }

    // Outside 0..100 the workspace keeps the type it was created with.
    if (context->type >= 0 && context->type <= 100)
        workspace->type = context->type;
    workspace->brightness = context->brightness;
    workspace->contrast = context->contrast;
    workspace->saturation = context->saturation;
    effect->SetRegion(workspace, context->effectLeft, context->effectTop, context->effectWidth,
                      context->effectHeight);

    const char* text = context->effectText;
    // The default replaces only the text; the count still limits it, so an empty list with count 3
    // selects effects 1, 2 and 3.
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
    ProcessFrame(context, picture, pixelFormat, width, height);
}

FRAMEFX_API void FRAMEFX_CALL Release(void* opaque)
{
    auto* context = static_cast<HookContext*>(opaque);
    if (!context)
        return;
    // The workspace goes first because the effect object is what releases it.
    if (context->effect) {
        context->effect->ReleaseWorkspace(context->workspace);
        context->workspace = nullptr;
        delete context->effect;
        context->effect = nullptr;
    }
    // Needs the context's fields, so it must come before av_free.
    FreeFramePipeline(context);
    ReturnOptionText(context->effectText);
    av_free(context);
}
