// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/clock.h"

#include <ctime>

namespace {

// Time requests go through a replaceable function pointer that is tested on each call, so a new
// clock takes effect at the next request.
int64_t SystemClockSeconds()
{
#ifdef _WIN32
    return _time64(nullptr);
#else
    return static_cast<int64_t>(time(nullptr));
#endif
}

int64_t (*clockOverride)() = nullptr;

}  // namespace

int64_t CurrentTimeSeconds()
{
    return clockOverride ? clockOverride() : SystemClockSeconds();
}

void SetClockForTesting(int64_t (*clock)())
{
    clockOverride = clock;
}
