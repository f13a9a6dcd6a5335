// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/platform.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>

// The library needs no per-thread notifications.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    // Windows gives up the load if this is FALSE on process attach.
    return TRUE;
}
#endif

namespace {

int64_t SystemClockSeconds()
{
#ifdef _WIN32
    // Stays 64 bits wide whatever the size of time_t.
    return _time64(nullptr);
#else
    return static_cast<int64_t>(time(nullptr));
#endif
}

// While null, CurrentTimeSeconds reads the system clock.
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
