// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log_bridge.h"

#include <pybind11/pybind11.h>

extern "C" {
#include <libavutil/log.h>
}

namespace py = pybind11;

int PythonLogLevel(int libavutilLevel)
{
    // The values of logging.CRITICAL, ERROR, WARNING, INFO and DEBUG.
    if (libavutilLevel <= AV_LOG_FATAL)
        return 50;
    if (libavutilLevel <= AV_LOG_ERROR)
        return 40;
    if (libavutilLevel <= AV_LOG_WARNING)
        return 30;
    if (libavutilLevel <= AV_LOG_INFO)
        return 20;
    return 10;
}

void FRAMEFX_CALL LogToPython(void*, int level, const char* message)
{
    // Frames are processed with the lock released, so the processing thread
    // takes it back here for the length of one record.
    py::gil_scoped_acquire acquire;
    try {
        py::module_::import("logging").attr("getLogger")("framefx").attr("log")(
            PythonLogLevel(level), "%s", message);
    } catch (py::error_already_set& failure) {
        // A handler that fails cannot reach the caller through the library;
        // logging itself reports its handlers' errors.
        failure.restore();
        PyErr_Clear();
    }
}
