// SPDX-License-Identifier: LGPL-2.1-or-later
// framefx_dll_host: loads framefx.dll as a host converter does, by name, and
// runs frames through its three exports. Prints the same pipeline checksums
// as framefx_checksums, so the DLL can be compared with the engine linked
// into the test programs. Usage: framefx_dll_host [path to framefx.dll]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/frame_checksums.h"

namespace {

int failures = 0;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "dll host: FAILED: %s\n", what);
        ++failures;
    }
}

template <typename Function>
Function Resolve(HMODULE library, const char* name)
{
    // GetProcAddress returns a generic function pointer; the cast restores
    // the export's real type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// With no tone change and no effects a frame must come back unchanged.
void CheckPassThrough(const EntryPoints& entry)
{
    const char* arguments[] = {"framefx", "-width", "32", "-height", "16", "-effectcount", "0",
                               "-brightness", "0", "-contrast", "0", "-saturation", "0"};
    void* context = nullptr;
    Check(entry.configure(&context, 13, const_cast<char**>(arguments)) == 0,
          "Configure accepts a plain option list");
    Check(context != nullptr, "Configure returns a context");
    PackedFrame frame(AV_PIX_FMT_YUV420P, 32, 16);
    SampleGenerator(5).Fill(frame.bytes(), frame.size());
    const std::vector<uint8_t> before(frame.bytes(), frame.bytes() + frame.size());
    entry.process(context, frame.picture(), AV_PIX_FMT_YUV420P, 32, 16);
    Check(std::memcmp(frame.bytes(), before.data(), before.size()) == 0,
          "a frame without tone or effects passes unchanged");
    entry.release(context);
    entry.process(nullptr, frame.picture(), AV_PIX_FMT_YUV420P, 32, 16);
    entry.release(nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "framefx.dll";
    HMODULE library = LoadLibraryA(path);
    if (!library) {
        std::fprintf(stderr, "dll host: cannot load %s (error %lu)\n", path,
                     static_cast<unsigned long>(GetLastError()));
        return EXIT_FAILURE;
    }
    const EntryPoints entry = {Resolve<FramefxConfigureFunction>(library, "Configure"),
                               Resolve<FramefxProcessFunction>(library, "Process"),
                               Resolve<FramefxReleaseFunction>(library, "Release")};
    if (!entry.configure || !entry.process || !entry.release) {
        std::fprintf(stderr, "dll host: %s lacks Configure, Process or Release\n", path);
        return EXIT_FAILURE;
    }
    Check(!GetProcAddress(library, "_Configure") && !GetProcAddress(library, "Configure@12"),
          "the exports are undecorated only");

    CheckPassThrough(entry);
    Check(PrintPipelineChecksums(entry), "Configure accepts every pipeline case");
    std::fflush(stdout);
    Check(FreeLibrary(library) != 0, "FreeLibrary");
    if (failures)
        return EXIT_FAILURE;
    std::fprintf(stderr, "dll host: all checks passed\n");
    return EXIT_SUCCESS;
}
