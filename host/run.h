// SPDX-License-Identifier: LGPL-2.1-or-later
// A conversion set up from the command line: the source, the plug-in
// instances, the encoder and the muxer, handed to the transcoder.
#pragma once

#include "host/command_line.h"

// Converts INPUT (or the built-in sample for --demo) to OUTPUT. Throws
// HostError; returns the exit status.
int RunConversion(const HostOptions& options, const char* argv0);
