#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""One 1920x1080 frame through framefx.Effect.process against the library's
own Process on the same frame, in the same run: numpy arrays and PyAV frames.

Run by the bench_python target; FRAMEFX_LIBRARY names the library, and the
module is found on PYTHONPATH."""
import ctypes
import ctypes.util
import os
import statistics
import sys
import threading
import time

import av
import numpy

import framefx

WIDTH, HEIGHT = 1920, 1080
EFFECTS = [5, 13]
BRIGHTNESS = 20
ROUNDS, CALLS = 15, 10
LIMIT = 1.02


class Picture(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p * 4), ("linesize", ctypes.c_int * 4)]


def hook_process(library, format, planes):
    """A function that runs Process once on the planes, configured once."""
    avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
    avutil.av_get_pix_fmt.argtypes = [ctypes.c_char_p]
    code = avutil.av_get_pix_fmt(format.encode())
    argv = [b"framefx", b"-width", str(WIDTH).encode(), b"-height", str(HEIGHT).encode(),
            b"-effectarray", ",".join(map(str, EFFECTS)).encode(),
            b"-effectcount", str(len(EFFECTS)).encode(), b"-brightness", str(BRIGHTNESS).encode()]
    context = ctypes.c_void_p()
    library.Configure(ctypes.byref(context), len(argv), (ctypes.c_char_p * len(argv))(*argv))
    picture = Picture()
    for plane, (address, line_size) in enumerate(planes):
        picture.data[plane] = address
        picture.linesize[plane] = line_size
    process = library.Process
    return context, lambda: process(context, ctypes.byref(picture), code, WIDTH, HEIGHT)


def seconds_per_call(function):
    start = time.perf_counter()
    for _ in range(CALLS):
        function()
    return (time.perf_counter() - start) / CALLS


def compare(library, name, frame, format, planes):
    """The two on the frame; a PyAV frame (format None) names its own format."""
    effect = framefx.Effect(WIDTH, HEIGHT, effects=EFFECTS, brightness=BRIGHTNESS)
    context, process = hook_process(library, format or frame.format.name, planes)
    module = (lambda: effect.process(frame, format)) if format else (lambda: effect.process(frame))
    module()
    process()
    module_times, process_times = [], []
    # Alternating rounds, so that a change of clock or load meets both.
    for _ in range(ROUNDS):
        module_times.append(seconds_per_call(module))
        process_times.append(seconds_per_call(process))
    library.Release(context)
    module_time = statistics.median(module_times)
    process_time = statistics.median(process_times)
    ratio = module_time / process_time
    print(f"{name:<22} Effect.process {module_time * 1e3:7.3f} ms   Process "
          f"{process_time * 1e3:7.3f} ms   {ratio:.3f}x")
    return ratio


def print_threads_speed_up():
    """Four Effects on four threads against the same frames one after another:
    the interpreter lock is released while a frame is processed."""
    effects = [framefx.Effect(WIDTH, HEIGHT, effects=EFFECTS, brightness=BRIGHTNESS)
               for _ in range(4)]
    random = numpy.random.default_rng(2)
    frames = [random.integers(0, 256, (HEIGHT * 3 // 2, WIDTH), dtype=numpy.uint8)
              for _ in effects]

    def run(index):
        for _ in range(CALLS):
            effects[index].process(frames[index])

    for effect, frame in zip(effects, frames):
        effect.process(frame)  # what an Effect makes on its first frame
    start = time.perf_counter()
    for index in range(len(effects)):
        run(index)
    one_thread = time.perf_counter() - start
    threads = [threading.Thread(target=run, args=(index,)) for index in range(len(effects))]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    four_threads = time.perf_counter() - start
    print(f"four Effects on four threads: {one_thread / four_threads:.1f}x the speed of one "
          f"thread ({os.cpu_count()} processors)")


def main():
    library = ctypes.CDLL(os.environ["FRAMEFX_LIBRARY"])
    library.Configure.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                  ctypes.POINTER(ctypes.c_char_p)]
    library.Process.argtypes = [ctypes.c_void_p, ctypes.POINTER(Picture), ctypes.c_int,
                                ctypes.c_int, ctypes.c_int]
    library.Release.argtypes = [ctypes.c_void_p]
    random = numpy.random.default_rng(1)
    ratios = []

    yuv = random.integers(0, 256, (HEIGHT * 3 // 2, WIDTH), dtype=numpy.uint8)
    luma = yuv.ctypes.data
    chroma = luma + WIDTH * HEIGHT
    ratios.append(compare(library, "numpy yuv420p", yuv, "yuv420p",
                          [(luma, WIDTH), (chroma, WIDTH // 2),
                           (chroma + WIDTH * HEIGHT // 4, WIDTH // 2)]))

    bgr = random.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=numpy.uint8)
    ratios.append(compare(library, "numpy bgr24", bgr, "bgr24", [(bgr.ctypes.data, WIDTH * 3)]))

    for format in ("yuv420p", "rgb24"):
        frame = av.VideoFrame(WIDTH, HEIGHT, format)
        planes = []
        for plane in frame.planes:
            array = numpy.frombuffer(plane, numpy.uint8)
            array[:] = random.integers(0, 256, array.size, dtype=numpy.uint8)
            planes.append((array.ctypes.data, plane.line_size))
        ratios.append(compare(library, f"PyAV {format}", frame, None, planes))

    print_threads_speed_up()
    worst = max(ratios)
    print(f"worst {worst:.3f}x: {'within' if worst <= LIMIT else 'beyond'} {LIMIT}x")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
