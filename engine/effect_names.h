// SPDX-License-Identifier: LGPL-2.1-or-later
// Display names of the effect numbers, for help texts and pictures made by
// the tools; the routines themselves are chosen through EffectTable.
#pragma once

#include "framefx.h"

constexpr const char* kEffectNames[] = {nullptr, FRAMEFX_EFFECT_NAMES};
