// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's messages as records of Python's logging.
#pragma once

#include "framefx.h"

// A FramefxLogFunction that logs `message` to the "framefx" logger at the
// logging level nearest to the libavutil `level`. It may be called on any
// thread, with or without the interpreter lock held.
void FRAMEFX_CALL LogToPython(void* user, int level, const char* message);

// The logging level (logging.ERROR, logging.WARNING...) of a libavutil level.
int PythonLogLevel(int libavutilLevel);
