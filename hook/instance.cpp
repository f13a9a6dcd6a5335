// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/instance.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "hook/frame_pipeline.h"

extern "C" {
#include <libavutil/log.h>
}

// Builds, changes and frees the effect object and workspace behind a hook record, from settings
// already read, and carries the record's messages. MakeEngine and ChangeEngine both build through
// NewEngine, which applies the settings only when a workspace exists; ChangeEngine needs the
// record to hold one already. Copying the settings into the record is a separate call that neither
// of them makes. Doubling a tone clamps before it can overflow: 1073741823 gives 2147483646, while
// 1073741824 gives INT32_MAX.
int32_t DoubledTone(int32_t value)
{
    if (value > INT32_MAX / 2)
        return INT32_MAX;
    if (value < INT32_MIN / 2)
        return INT32_MIN;
    return value * 2;
}

void RecordInstanceSettings(HookContext* context, const InstanceSettings& settings)
{
    context->width = settings.width;
    context->height = settings.height;
    context->type = settings.type;
    context->effectLeft = settings.regionLeft;
    context->effectTop = settings.regionTop;
    context->effectWidth = settings.regionWidth;
    context->effectHeight = settings.regionHeight;
    context->brightness = settings.brightness;
    context->contrast = settings.contrast;
    context->saturation = settings.saturation;
    context->effectCount = settings.effectCount;
}

namespace {

void ApplySettings(CVideoEffect* effect, EffectWorkspace* workspace,
                   const InstanceSettings& settings)
{
    // A type outside 0..100 becomes 0 here, while the record keeps the number as given: 150 is 0
    // in the workspace and 150 in the context.
    workspace->type = settings.type >= 0 && settings.type <= 100 ? settings.type : 0;
    workspace->brightness = settings.brightness;
    workspace->contrast = settings.contrast;
    workspace->saturation = settings.saturation;
    // The whole picture unless SetRegion takes the rectangle.
    effect->SetRegion(workspace, 0, 0, workspace->width, workspace->height);
    // When ChangeEngine reuses a workspace, the full-size call above also clears the previous
    // rectangle, which would otherwise stay in force if this one is refused.
    effect->SetRegion(workspace, settings.regionLeft, settings.regionTop, settings.regionWidth,
                      settings.regionHeight);
    static_assert(sizeof workspace->effectList == sizeof settings.effects,
                  "one list entry per effect slot");
    std::memcpy(workspace->effectList, settings.effects, sizeof settings.effects);
    workspace->effectCount = settings.effectCount;
}

// A new effect object and its workspace, or null effect when there is no memory.
struct Engine {
    CVideoEffect* effect;
    EffectWorkspace* workspace;
};

Engine NewEngine(const InstanceSettings& settings)
{
    auto* effect = new (std::nothrow) CVideoEffect();
    if (!effect)
        return {nullptr, nullptr};
    EffectWorkspace* workspace = effect->CreateWorkspace(settings.width, settings.height);
    if (workspace)
        ApplySettings(effect, workspace, settings);
    return {effect, workspace};
}

void DeleteEngine(CVideoEffect* effect, EffectWorkspace* workspace)
{
    if (!effect)
        return;
    effect->ReleaseWorkspace(workspace);
    delete effect;
}

}  // namespace

bool MakeEngine(HookContext* context, const InstanceSettings& settings)
{
    const Engine engine = NewEngine(settings);
    if (!engine.effect)
        return false;
    context->effect = engine.effect;
    context->workspace = engine.workspace;
    return true;
}

bool ChangeEngine(HookContext* context, const InstanceSettings& settings)
{
    EffectWorkspace* workspace = context->workspace;
    if (workspace->width == settings.width && workspace->height == settings.height) {
        ApplySettings(context->effect, workspace, settings);
        return true;
    }
    const Engine engine = NewEngine(settings);
    // Unlike MakeEngine, this treats a missing workspace as failure, since the old engine can stay
    // in use. The effect object may still have been made, so it is deleted here.
    if (!engine.workspace) {
        DeleteEngine(engine.effect, nullptr);
        return false;
    }
    DeleteEngine(context->effect, context->workspace);
    ForgetFrameSize(context);
    context->effect = engine.effect;
    context->workspace = engine.workspace;
    return true;
}

void FreeEngine(HookContext* context)
{
    DeleteEngine(context->effect, context->workspace);
    // With the effect null, a second DeleteEngine on this record returns at once instead of
    // freeing twice.
    context->effect = nullptr;
    context->workspace = nullptr;
    FreeFramePipeline(context);
}

void FRAMEFX_CALL LogThroughLibavutil(void*, int level, const char* message)
{
    // The message goes in as an argument, so percent signs in it are printed and not read as
    // conversions.
    av_log(nullptr, level, "%s\n", message);
}

void LogLine(const HookContext* context, int level, const char* format, ...)
{
    if (!context->log.function)
        return;
    char message[FRAMEFX_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to FRAMEFX_MESSAGE_SIZE - 1 characters and still ends in a null.
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    context->log.function(context->log.user, level, message);
}
