// SPDX-License-Identifier: LGPL-2.1-or-later
// What differs between the Windows DLL and the ELF shared library.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define FRAMEFX_EXPORT extern "C" __declspec(dllexport)
#else
#define FRAMEFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Calendar time in whole seconds since 1970 (UTC).
int64_t CurrentTimeSeconds();
// Tests fix the clock so that the clock-seeded random effects repeat; null
// restores the real clock.
void SetClockForTesting(int64_t (*clock)());
