# SPDX-License-Identifier: LGPL-2.1-or-later
"""Frames the library cannot take raise a clear error and are left as they were."""
import threading

import av
import numpy
import pytest
from conftest import frame_bytes, noise, noise_frame

import framefx

WIDTH, HEIGHT = 16, 12


def packed(channels=3, dtype=numpy.uint8):
    return noise((HEIGHT, WIDTH, channels)).astype(dtype)


def read_only(array):
    array.setflags(write=False)
    return array


# The array, the format given, the exception and words of its message.
REFUSED_ARRAYS = [
    (lambda: read_only(packed()), None, ValueError, "read-only"),
    (lambda: packed(dtype=numpy.uint16), None, TypeError, "dtype uint16"),
    (lambda: packed(dtype=numpy.float32), "bgr24", TypeError, "dtype float32"),
    (lambda: packed().view(numpy.int8), "bgr24", TypeError, "dtype int8"),
    (lambda: noise((HEIGHT, WIDTH + 1, 3)), "bgr24", ValueError, "has shape (12, 16, 3)"),
    (lambda: noise((HEIGHT, WIDTH, 4)), "bgr24", ValueError, "not (12, 16, 4)"),
    (lambda: noise((HEIGHT, WIDTH, 4)), None, ValueError, "format: name the pixel format"),
    (lambda: noise((HEIGHT, WIDTH)), "rgba", ValueError, "has shape (12, 16, 4)"),
    (lambda: noise((HEIGHT * 3 // 2, WIDTH + 2)), None, ValueError, "has shape (18, 16)"),
    (lambda: noise((HEIGHT, WIDTH, 3)), "yuv420p", ValueError, "has shape (18, 16)"),
    (lambda: noise(HEIGHT * WIDTH * 3 // 2), "yuv420p", ValueError, "not (288,)"),
    (lambda: noise((HEIGHT, WIDTH * 2, 3))[:, ::2], "bgr24", ValueError, "pixels 6 bytes apart"),
    (lambda: packed()[..., ::-1], "rgb24", ValueError, "a plane holds its pixels side by side"),
    (lambda: packed()[::-1], "bgr24", ValueError, "rows must follow one another"),
    (lambda: noise((HEIGHT, WIDTH, 3), ).transpose(1, 0, 2).copy().transpose(1, 0, 2), "bgr24",
     ValueError, "pixels"),
    (lambda: noise((HEIGHT * 3 // 2, WIDTH + 4))[:, :WIDTH], "yuv420p", ValueError,
     "rows packed one after another"),
    (lambda: noise((HEIGHT * 3 // 2, WIDTH * 2))[:, ::2], "nv12", ValueError, "samples 2 bytes"),
    (lambda: packed(), "bgr-24", ValueError, "format: 'bgr-24' is no libavutil pixel format"),
    (lambda: packed(), 3, TypeError, "format must be a pixel format name"),
    (lambda: noise((HEIGHT, WIDTH * 2)), "gray16le", ValueError, "gray16le frames have no numpy"),
    (lambda: noise((HEIGHT, WIDTH, 1)), "pal8", ValueError, "pal8 frames have no numpy layout"),
]


@pytest.mark.parametrize("make,format,error,message", REFUSED_ARRAYS)
def test_refused_arrays_are_left_as_they_were(make, format, error, message):
    frame = make()
    before = frame.copy()
    with pytest.raises(error) as refusal:
        framefx.Effect(WIDTH, HEIGHT, effects=[5], brightness=9).process(frame, format=format)
    assert message in str(refusal.value)
    numpy.testing.assert_array_equal(frame, before)


def test_yuv420p_arrays_of_odd_sizes_are_refused():
    frame = noise((10, 15))
    before = frame.copy()
    with pytest.raises(ValueError, match="arrays are of even sizes, not 15x7"):
        framefx.Effect(15, 7, effects=[5]).process(frame)
    numpy.testing.assert_array_equal(frame, before)


REFUSED_FRAMES = [
    (lambda: noise_frame(WIDTH + 2, HEIGHT, "yuv420p"), None, ValueError,
     "frame: 18x12, the effect's size is 16x12"),
    (lambda: noise_frame(WIDTH, HEIGHT - 1, "rgba"), None, ValueError, "16x11"),
    (lambda: noise_frame(WIDTH, HEIGHT, "yuv420p"), "bgr24", ValueError,
     "a PyAV frame carries its own format"),
    (lambda: noise_frame(WIDTH, HEIGHT, "bayer_rggb8"), None, ValueError,
     "bayer_rggb8) cannot be converted"),
    (lambda: noise_frame(WIDTH, HEIGHT, "pal8"), None, ValueError, "pal8) cannot be converted"),
    (lambda: av.AudioFrame(format="s16", layout="mono", samples=16), None, TypeError,
     "frame must be a numpy.ndarray or an av.VideoFrame, not AudioFrame"),
]


@pytest.mark.parametrize("make,format,error,message", REFUSED_FRAMES)
def test_refused_pyav_frames_are_left_as_they_were(make, format, error, message):
    frame = make()
    before = frame_bytes(frame)
    with pytest.raises(error) as refusal:
        framefx.Effect(WIDTH, HEIGHT, effects=[5], brightness=9).process(frame, format=format)
    assert message in str(refusal.value)
    assert frame_bytes(frame) == before


@pytest.mark.parametrize("frame", [None, [[1, 2, 3]], b"\0" * 576, bytearray(576)])
def test_other_objects_are_no_frames(frame):
    with pytest.raises(TypeError, match="frame must be a numpy.ndarray or an av.VideoFrame"):
        framefx.Effect(WIDTH, HEIGHT, effects=[5]).process(frame)


def test_four_threads_with_four_effects_give_each_its_own_bytes():
    settings = [dict(effects=[5, 13]), dict(effects="OldPhoto", brightness=30),
                dict(effects=[3, 12], rect=(10, 10, 100, 80)), dict(contrast=-90, saturation=60)]
    effects = [framefx.Effect(320, 240, **each) for each in settings]
    pictures = [noise((360, 320), seed=index) for index in range(4)]
    expected = []
    for effect, picture in zip(effects, pictures):
        frame = picture.copy()
        expected.append(effect.process(frame))
    results = [[] for _ in effects]
    start = threading.Barrier(len(effects))

    def run(index):
        start.wait()
        for _ in range(25):
            results[index].append(effects[index].process(pictures[index].copy()))

    threads = [threading.Thread(target=run, args=(index,)) for index in range(len(effects))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, frames in enumerate(results):
        assert len(frames) == 25
        for frame in frames:
            numpy.testing.assert_array_equal(frame, expected[index])
    assert len({frame.tobytes() for frame in expected}) == len(effects)


def test_threads_sharing_one_effect_take_turns():
    effect = framefx.Effect(64, 48, effects=[8, 13])
    picture = noise((72, 64))
    expected = effect.process(picture.copy())
    failures = []

    def run():
        for _ in range(40):
            if not numpy.array_equal(effect.process(picture.copy()), expected):
                failures.append(1)

    threads = [threading.Thread(target=run) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures


def test_nothing_is_printed(capfd):
    for format, shape in [("yuv420p", (18, 16)), ("bgr24", (12, 16, 3)), ("rgba", (12, 16, 4)),
                          ("nv12", (18, 16)), ("gray", (12, 16))]:
        framefx.Effect(16, 12, effects=[1, 5, 13], brightness=20).process(noise(shape), format)
        with pytest.raises(ValueError):
            framefx.Effect(16, 12).process(noise((12, 17, 3)))
        with pytest.raises(ValueError):
            framefx.Effect(16, 12, effects="nothing")
    assert capfd.readouterr() == ("", "")
