// SPDX-License-Identifier: LGPL-2.1-or-later
// What the typed API's settings calls and instance calls share.
#pragma once

#include "framefx.h"

// Puts the formatted message into *error, when there is one, and returns
// `result`.
int FailWith(FramefxError* error, int result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
