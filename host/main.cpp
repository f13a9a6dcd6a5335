// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost: decodes a video, runs every frame through the framefx plug-in and
// encodes the result.
#include <cstdio>

#include "host/command_line.h"
#include "host/gallery.h"
#include "host/host_log.h"
#include "host/run.h"
#include "host/signal_handling.h"

namespace {

int Run(const HostOptions& options, const char* argv0)
{
    switch (options.mode) {
    case HostMode::Help:
        PrintUsage();
        return 0;
    case HostMode::Version:
        printf("fxhost %s\n", FXHOST_VERSION);
        return 0;
    case HostMode::ListEffects:
        PrintEffectList();
        return 0;
    case HostMode::Gallery:
        return RunGallery(options, argv0);
    case HostMode::Convert:
    case HostMode::Demo:
        return RunConversion(options, argv0);
    }
    // Reached only if the mode holds none of the values above; it then counts as a failure.
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Installed before parsing, so library messages take the host's route from the start.
    InstallLibraryLogHandler();
    InstallInterruptHandlers();
    try {
        const HostOptions options = ParseCommandLine(argc, argv);
        SetQuiet(options.quiet);
        SetVerbose(options.verbose);
        const int status = Run(options, argv[0]);
        // A line that was still repeating at the end has its count pending, and nothing else would
        // print it. On the error path PrintError does this itself.
        ShowLibraryRepeatCount();
        return status;
    } catch (const HostError& error) {
        PrintError(error.what());
        return 1;
    }
}
