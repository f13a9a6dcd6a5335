#include "hook/platform.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>

// The library needs no per-thread notifications.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

int64_t CurrentTimeSeconds()
{
    return _time64(nullptr);
}
#else
int64_t CurrentTimeSeconds()
{
    return static_cast<int64_t>(time(nullptr));
}
#endif
