// SPDX-License-Identifier: LGPL-2.1-or-later
// --gallery: one frame through each effect alone, as a labelled grid in a PNG.
#pragma once

#include "host/command_line.h"

// Throws HostError; returns the exit status.
int RunGallery(const HostOptions& options, const char* argv0);
