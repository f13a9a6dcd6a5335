// The plug-in's three entry points, as a host of the frame-hook convention
// calls them.
#pragma once

#include "engine/picture.h"
#include "hook/platform.h"

FRAMEFX_EXPORT int FRAMEFX_CALL Configure(void** contextOut, int argc, char** argv);
// Hosts may pass a trailing timestamp argument; it is never read.
FRAMEFX_EXPORT void FRAMEFX_CALL Process(void* context, AVPicture* picture, int pixelFormat,
                                         int width, int height);
FRAMEFX_EXPORT void FRAMEFX_CALL Release(void* context);
