// SPDX-License-Identifier: LGPL-2.1-or-later
// The path of one frame through an instance: into YUV 4:2:0 when the host's
// format is another, the tone adjustment, the effects on a BGR24 copy, and
// back; with the staging pictures and conversion contexts this needs.
#pragma once

#include "framefx.h"

struct HookContext;

// How a frame went through the pipeline.
enum class FrameOutcome {
    kDone,            // through the engine, when it is enabled
    kRefused,         // the engine does not take this frame (its size)
    kNoMemory,        // a picture or a context of the engine's could not be made
    kNoConversion,    // libswscale cannot convert the host's format
};

// Changes the frame in place; a frame the engine cannot take passes as it
// came, or, unless the record leaves refused frames alone, converted there
// and back. Any outcome but kDone is logged once per instance.
FrameOutcome ProcessFrame(HookContext* context, AVPicture* picture, int pixelFormat, int width,
                          int height);
// Frees the pictures and contexts ProcessFrame made on first use.
void FreeFramePipeline(HookContext* context);
// Frees what ProcessFrame made for one frame size only, before a new size.
void ForgetFrameSize(HookContext* context);
