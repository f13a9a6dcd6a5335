// SPDX-License-Identifier: LGPL-2.1-or-later
// The path of one frame through an instance: into YUV 4:2:0 when the host's
// format is another, the tone adjustment, the effects on a BGR24 copy, and
// back; with the staging pictures and conversion contexts this needs.
#pragma once

#include "framefx.h"

struct HookContext;

// Changes the frame in place; a frame the engine cannot take passes as it came.
void ProcessFrame(HookContext* context, AVPicture* picture, int pixelFormat, int width,
                  int height);
// Frees the pictures and contexts ProcessFrame made on first use.
void FreeFramePipeline(HookContext* context);
