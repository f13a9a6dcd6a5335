// The tone adjustment has two forms that give the same bytes: the plain one
// below, which computes every sample, and CVideoEffect::AdjustTone, which
// computes luma 16 samples at a time with SSE2 where the target has it, and
// otherwise each of the 256 possible samples once per call to look them up.
#pragma once

#include "engine/video_effect.h"

// Same contract and result as CVideoEffect::AdjustTone; kept as the
// reference that the table-driven form is tested against.
int AdjustToneDirect(EffectWorkspace* workspace, AVPicture* yuvView);
