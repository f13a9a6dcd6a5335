// SPDX-License-Identifier: LGPL-2.1-or-later
// A numpy array or a PyAV frame as the planes of a FramefxPicture, checked
// against the size the instance expects before anything is written.
#pragma once

#include <pybind11/pybind11.h>

#include "framefx.h"

namespace py = pybind11;

struct FramePlanes {
    FramefxPicture picture{};
    int pixelFormat = -1;
    // A PyAV frame's planes stay open (and their memory in place) while the
    // library works on them.
    py::buffer_info openPlanes[4];
};

// Reads `frame` (a numpy uint8 array in `format`, or an av.VideoFrame, whose
// format is its own) into *planes. A TypeError or ValueError names what does
// not fit: the frame's type, dtype, shape, strides, writability, size or
// format; nothing is written to the frame then.
void ReadFramePlanes(py::handle frame, py::handle format, int width, int height,
                     FramePlanes* planes);
