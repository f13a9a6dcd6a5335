// SPDX-License-Identifier: LGPL-2.1-or-later
// A conversion: frames from a source through the plug-in into an encoder,
// other streams copied, all written to a file that appears only when done.
#pragma once

#include "host/command_line.h"

// The plug-in arguments of the demo when the user gives none: a sepia left
// half over the whole frame made brighter and more saturated.
extern const std::vector<std::string> kDemoPluginArguments;

// Converts INPUT (or the built-in sample for --demo) to OUTPUT. Throws
// HostError; returns the exit status.
int RunConversion(const HostOptions& options, const char* argv0);

// The plug-in to load: --plugin, or the library beside the executable.
std::string PluginPathFor(const HostOptions& options, const char* argv0);
