// SPDX-License-Identifier: LGPL-2.1-or-later
// The calendar clock that seeds the random effects, which tests replace.
#pragma once

#include <cstdint>

// Calendar time in whole seconds since 1970 (UTC).
int64_t CurrentTimeSeconds();
// Tests fix the clock so that the clock-seeded random effects repeat; null
// restores the real clock.
void SetClockForTesting(int64_t (*clock)());
