#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Raises framefx's brightness from 0 to 100 over five seconds of a test
picture, with sepia on its left half, through GStreamer's controller.

Usage: brightness_ramp.py [SINK]   (default: autovideosink)
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import Gst, GstController  # noqa: E402

Gst.init(None)
sink = sys.argv[1] if len(sys.argv) > 1 else "autovideosink"
pipeline = Gst.parse_launch(
    "videotestsrc num-buffers=125 ! video/x-raw,width=640,height=360,framerate=25/1 "
    f"! framefx name=fx effects=OldPhoto rect-width=320 ! videoconvert ! {sink}")
fx = pipeline.get_by_name("fx")

# Linear between the points; the binding hands the values over as they are
# (an absolute binding), at every frame's timestamp.
ramp = GstController.InterpolationControlSource()
ramp.set_property("mode", GstController.InterpolationMode.LINEAR)
ramp.set(0, 0)
ramp.set(5 * Gst.SECOND, 100)
fx.add_control_binding(GstController.DirectControlBinding.new_absolute(fx, "brightness", ramp))

pipeline.set_state(Gst.State.PLAYING)
message = pipeline.get_bus().timed_pop_filtered(
    Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
if message.type == Gst.MessageType.ERROR:
    error, details = message.parse_error()
    sys.exit(f"brightness_ramp: {error.message}")
print(f"brightness {fx.get_property('brightness')} at the last frame")
