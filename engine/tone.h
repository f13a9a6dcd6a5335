// SPDX-License-Identifier: LGPL-2.1-or-later
// The tone adjustment has two forms that give the same bytes: the plain one
// below, which computes every sample, and CVideoEffect::AdjustTone, which maps
// rows with the kernels of the CPU's dispatch level: luma through the same
// single-precision steps 16 (SSE2) or 32 (AVX2) samples at a time, chroma
// through a table of the 256 possible samples, computed once per call and
// looked up a word (plain) or 32 samples (AVX2) at a time; at the plain level
// luma is looked up in a table too. At the AVX2 level, a step whose table a
// fixed-point form reproduces for all 256 samples takes that form instead.
#pragma once

#include "engine/video_effect.h"

// Same contract and result as CVideoEffect::AdjustTone; kept as the
// reference that the fast forms are tested against.
int AdjustTone_C(EffectWorkspace* workspace, AVPicture* yuvView);
