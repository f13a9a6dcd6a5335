// SPDX-License-Identifier: LGPL-2.1-or-later
// The module-wide variables that receive the options' values, and the
// counting of the texts they hold.
#pragma once

#include <cstdint>

#include "hook/grammar.h"

// Module-wide option values: written only by the parser, read by Configure,
// never reset, shared by every instance.
extern int32_t optionWidth;
extern int32_t optionHeight;
extern int32_t optionType;
extern const char* optionEffectArray;
extern int32_t optionEffectCount;
extern int32_t optionBrightness;
extern int32_t optionContrast;
extern int32_t optionSaturation;
extern int32_t optionEffectLeft;
extern int32_t optionEffectTop;
extern int32_t optionEffectWidth;
extern int32_t optionEffectHeight;

// Texts that TextKind options copy are counted: the variable that holds one
// and every instance that borrows one keep it; the last to let go frees it,
// so that memory stays flat however often an option is given. Texts the
// parser did not copy (the initial empty one, any constant) are not counted.
void BorrowOptionText(const char* text);
void ReturnOptionText(const char* text);
// Puts `text` in a text option's variable, giving up the text it held.
void SetOptionText(const char** variable, const char* text);
