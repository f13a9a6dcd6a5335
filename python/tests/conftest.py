# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the module's tests share: the library's own Configure, Process and
Release through ctypes, the frames' planes as pointers, and sample frames."""
import ctypes
import ctypes.util
import os
import subprocess

import av
import numpy
import pytest

import framefx

_avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
_avutil.av_get_pix_fmt.argtypes = [ctypes.c_char_p]


def pixel_format_code(name):
    code = _avutil.av_get_pix_fmt(name.encode())
    assert code >= 0, name
    return code


class Picture(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p * 4), ("linesize", ctypes.c_int * 4)]


class HookLibrary:
    """The library as a host converter drives it: an argument vector."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.Configure.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_char_p)]
        self.library.Process.argtypes = [ctypes.c_void_p, ctypes.POINTER(Picture), ctypes.c_int,
                                         ctypes.c_int, ctypes.c_int]
        self.library.Release.argtypes = [ctypes.c_void_p]
        self.library.FramefxEffectDrawsRandomNumbers.argtypes = [ctypes.c_int]

    def draws_random_numbers(self, number):
        return bool(self.library.FramefxEffectDrawsRandomNumbers(number))

    def process(self, planes, format, width, height, effects=(), brightness=0, contrast=0,
                saturation=0, rect=None):
        """Runs Process once on `planes`, (address, line size) pairs, with the
        options that give the settings of framefx.Effect(...)."""
        left, top, rect_width, rect_height = rect or (0, 0, 0, 0)
        numbers = {name.lower(): number for number, name in framefx.effects().items()}
        if isinstance(effects, str):
            effects = [entry.strip() for entry in effects.split(",") if entry.strip()]
        effects = [numbers.get(str(entry).lower(), entry) for entry in effects]
        # Every option each time: the hook keeps the values of earlier calls.
        options = {"width": width, "height": height, "brightness": brightness,
                   "contrast": contrast, "saturation": saturation, "eleft": left, "etop": top,
                   "ewidth": rect_width or width - left, "eheight": rect_height or height - top,
                   "effectarray": ",".join(str(number) for number in effects) or "1",
                   "effectcount": len(effects)}
        argv = [b"framefx"]
        for name, value in options.items():
            argv += [b"-" + name.encode(), str(value).encode()]
        context = ctypes.c_void_p()
        assert self.library.Configure(ctypes.byref(context), len(argv),
                                      (ctypes.c_char_p * len(argv))(*argv)) == 0
        picture = Picture()
        for plane, (address, line_size) in enumerate(planes):
            picture.data[plane] = address
            picture.linesize[plane] = line_size
        try:
            self.library.Process(context, ctypes.byref(picture), pixel_format_code(format),
                                 width, height)
        finally:
            self.library.Release(context)


@pytest.fixture(scope="session")
def hook():
    return HookLibrary(os.environ["FRAMEFX_LIBRARY"])


def array_planes(array, format, width, height):
    """(address, line size) of each plane of a numpy frame in the module's layouts."""
    address, row = array.ctypes.data, array.strides[0]
    if format in ("yuv420p", "yuvj420p"):
        luma = width * height
        return [(address, width), (address + luma, width // 2),
                (address + luma + luma // 4, width // 2)]
    if format in ("nv12", "nv21"):
        return [(address, row), (address + row * height, row)]
    return [(address, row)]


def plane_array(plane):
    return numpy.frombuffer(plane, numpy.uint8)


def frame_planes(frame):
    return [(plane_array(plane).ctypes.data, plane.line_size) for plane in frame.planes]


def frame_bytes(frame):
    return [bytes(plane) for plane in frame.planes]


def noise(shape, seed=1):
    return numpy.random.default_rng(seed).integers(0, 256, shape, dtype=numpy.uint8)


def noise_frame(width, height, format, seed=1):
    """A PyAV frame whose planes, padding included, hold random bytes."""
    frame = av.VideoFrame(width, height, format)
    for index, plane in enumerate(frame.planes):
        plane_array(plane)[:] = noise(plane.buffer_size, seed + index)
    return frame


@pytest.fixture(scope="session")
def demo_clip(tmp_path_factory):
    """fxhost's demo clip when fxhost is built, else a clip of our own; both
    are H.264 in MP4."""
    path = tmp_path_factory.mktemp("clip") / "demo.mp4"
    fxhost = os.environ.get("FRAMEFX_FXHOST")
    if fxhost:
        subprocess.run([fxhost, "--quiet", "--demo", str(path)], check=True)
    else:
        write_clip(path, audio=False)
    return path


@pytest.fixture(scope="session")
def clip_with_audio(tmp_path_factory):
    path = tmp_path_factory.mktemp("clip") / "sound.mp4"
    write_clip(path, audio=True)
    return path


def write_clip(path, audio, frames=25, width=96, height=64):
    """Moving colour bars, with a tone of AAC audio when asked."""
    with av.open(str(path), "w") as clip:
        video = clip.add_stream("libx264", rate=25)
        video.width, video.height, video.pix_fmt = width, height, "yuv420p"
        sound = clip.add_stream("aac", rate=48000) if audio else None
        x = numpy.arange(width)
        for index in range(frames):
            picture = numpy.zeros((height, width, 3), numpy.uint8)
            picture[:] = numpy.stack([(x * 4 + index * 8) % 256, (x * 2) % 256,
                                      numpy.full(width, 128)], axis=-1).astype(numpy.uint8)
            frame = av.VideoFrame.from_ndarray(picture, format="rgb24")
            frame.pts = index
            clip.mux(video.encode(frame))
        clip.mux(video.encode())
        if sound:
            samples = 48000 * frames // 25
            time = numpy.arange(samples) / 48000
            tone = (0.2 * numpy.sin(2 * numpy.pi * 440 * time)).astype(numpy.float32)
            for start in range(0, samples, 1024):
                chunk = tone[start:start + 1024].reshape(1, -1)
                frame = av.AudioFrame.from_ndarray(chunk, format="fltp", layout="mono")
                frame.sample_rate = 48000
                frame.pts = start
                clip.mux(sound.encode(frame))
            clip.mux(sound.encode())
