// SPDX-License-Identifier: LGPL-2.1-or-later
// The instance code that Configure and the typed API share: the engine of a
// hook record (its effect object and workspace) made from settings that are
// already read, changed, and freed; and the record's messages.
#pragma once

#include <cstdint>

#include "engine/video_effect.h"
#include "hook/hook_context.h"

// What an instance is made of, in the engine's terms.
struct InstanceSettings {
    int32_t width;
    int32_t height;
    int32_t type;  // kept by the workspace when 0..100
    int32_t brightness;  // doubled, as the workspace takes the tone values
    int32_t contrast;
    int32_t saturation;
    // A rectangle SetRegion refuses leaves the whole picture.
    int32_t regionLeft;
    int32_t regionTop;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t effects[kMaxEffects];
    int32_t effectCount;
};

// Splits an effect list at its commas and stores the first `count` numbers
// (0 where the text has no piece), as Configure reads -effectarray and
// -effectcount; a count outside 0..FRAMEFX_EFFECT_COUNT stores none.
void StoreEffectList(InstanceSettings* settings, const char* text, int count);

// A tone value as the workspace holds it: twice the option's, clamped to
// the 32-bit range.
int32_t DoubledTone(int32_t value);

// Copies the settings into the record's own fields.
void RecordInstanceSettings(HookContext* context, const InstanceSettings& settings);

// Gives the record an effect object and a workspace with these settings.
// False, with nothing made, when there is no memory for the effect object;
// a workspace that cannot be allocated leaves context->workspace null.
bool MakeEngine(HookContext* context, const InstanceSettings& settings);

// New settings for an engine that has a workspace: the same size changes it
// in place, another size makes a new effect object and workspace first and
// frees the old ones only then. False, with the old engine kept, when there
// is no memory for the new one.
bool ChangeEngine(HookContext* context, const InstanceSettings& settings);

// Frees the engine and what the frame pipeline made; the record itself stays.
void FreeEngine(HookContext* context);

// Where the hook entry points' instances send their messages: av_log, as
// one line each.
void FRAMEFX_CALL LogThroughLibavutil(void* user, int level, const char* message);

// Formats one message line (without its line break) and hands it to the
// record's log function, if it has one.
void LogLine(const HookContext* context, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
