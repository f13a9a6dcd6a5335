# SPDX-License-Identifier: LGPL-2.1-or-later
"""Effect.process gives the bytes of the library's own Process, in place."""
import av
import numpy
import pytest
from conftest import array_planes, frame_bytes, frame_planes, noise, noise_frame, plane_array

import framefx

ALPHA_FORMATS = {"rgba": 3, "bgra": 3, "argb": 0, "abgr": 0}


def array_shape(format, width, height):
    if format in ("yuv420p", "yuvj420p", "nv12", "nv21"):
        return (height * 3 // 2, width)
    if format == "gray":
        return (height, width)
    channels = {"rgba": 4, "bgra": 4, "argb": 4, "rgb0": 4, "yuyv422": 2, "uyvy422": 2}
    return (height, width, channels.get(format, 3))


def expected_array(hook, picture, format, settings):
    """What Process makes of the picture; the typed API keeps alpha as it was."""
    height, width = settings["height"], settings["width"]
    expected = picture.copy()
    hook.process(array_planes(expected, format, width, height), format, **settings)
    if format in ALPHA_FORMATS:
        channel = ALPHA_FORMATS[format]
        expected[..., channel] = picture[..., channel]
    return expected


# Every effect that gives the same bytes on every run, the tone values, the
# rectangle, odd sizes and the formats of arrays.
ARRAY_CASES = [
    ("yuv420p", 64, 48, dict(effects=[5])),
    ("yuv420p", 66, 50, dict(brightness=40, contrast=-30, saturation=60)),
    ("yuv420p", 62, 46, dict(effects=[13, 14], rect=(5, 7, 30, 20), brightness=-255)),
    ("yuvj420p", 32, 18, dict(effects=[8], contrast=255)),
    ("nv12", 64, 48, dict(effects=["OldPhoto", 6], saturation=-255)),
    ("nv21", 40, 30, dict(effects=[7, 1], rect=(10, 0, 0, 12))),
    ("bgr24", 33, 17, dict(effects=[3, 7, 12], brightness=-20)),
    ("bgr24", 1, 1, dict(effects=[5, 13, 14])),
    ("rgb24", 31, 9, dict(effects=[10, 15], rect=(2, 2, 20, 5))),
    ("rgba", 21, 13, dict(effects=[1, 16, 17], rect=(3, 2, 0, 0))),
    ("bgra", 19, 24, dict(effects=[4, 4], saturation=100)),
    ("gray", 45, 23, dict(effects=[8], brightness=30)),
    ("yuyv422", 40, 20, dict(effects=[12, 3])),
    ("uyvy422", 22, 11, dict(effects=[14], contrast=-40)),
    ("rgb0", 25, 16, dict(effects=[6, 13])),
    ("argb", 18, 14, dict(effects=[8], rect=(0, 0, 9, 7))),
]


@pytest.mark.parametrize("format,width,height,settings", ARRAY_CASES)
def test_arrays_get_the_bytes_of_process(hook, format, width, height, settings):
    picture = noise(array_shape(format, width, height))
    expected = expected_array(hook, picture, format, dict(settings, width=width, height=height))
    assert not numpy.array_equal(expected, picture)
    effect = framefx.Effect(width, height, **settings)
    frame = picture.copy()
    assert effect.process(frame, format=format) is frame
    numpy.testing.assert_array_equal(frame, expected)


DETERMINISTIC_EFFECTS = [number for number in framefx.effects() if number not in (2, 9, 11)]


@pytest.mark.parametrize("number", DETERMINISTIC_EFFECTS)
def test_each_effect_alone_inside_a_rectangle(hook, number):
    assert not hook.draws_random_numbers(number)
    settings = dict(width=35, height=27, effects=[number], rect=(4, 3, 20, 15))
    picture = noise((27, 35, 3), seed=number)
    expected = expected_array(hook, picture, "bgr24", settings)
    frame = picture.copy()
    framefx.Effect(**settings).process(frame)
    numpy.testing.assert_array_equal(frame, expected)


@pytest.mark.parametrize("number", [2, 9, 11])
def test_random_effects_change_the_frame(hook, number):
    assert hook.draws_random_numbers(number)
    frame = noise((48, 64))
    before = frame.copy()
    framefx.Effect(64, 32, effects=[number]).process(frame)
    assert not numpy.array_equal(frame, before)


def test_an_effect_that_changes_nothing_leaves_every_format_untouched():
    for format in ("bgr24", "rgba", "nv12", "yuv420p"):
        frame = noise(array_shape(format, 20, 10))
        before = frame.copy()
        framefx.Effect(20, 10).process(frame, format=format)
        numpy.testing.assert_array_equal(frame, before)


def test_the_same_buffer_is_changed_and_returned():
    frame = noise((48, 64, 3))
    address = frame.ctypes.data
    result = framefx.Effect(64, 48, effects=[5]).process(frame)
    assert result is frame and frame.ctypes.data == address
    assert not numpy.array_equal(frame, noise((48, 64, 3)))


@pytest.mark.parametrize("format,shape,view", [
    ("bgr24", (40, 50, 3), (slice(5, 29), slice(7, 44))),
    ("rgba", (30, 30, 4), (slice(1, 29), slice(0, 17))),
    ("gray", (30, 70), (slice(3, 23), slice(9, 60))),
    ("nv12", (60, 80), (slice(0, 36), slice(2, 42))),
])
def test_slices_of_a_larger_picture_are_worked_on_where_they_are(hook, format, shape, view):
    """Rows further apart than their bytes need no copy; nothing around the
    slice is written."""
    whole = noise(shape)
    before = whole.copy()
    part = whole[view]
    height = part.shape[0] * 2 // 3 if format == "nv12" else part.shape[0]
    width = part.shape[1]
    settings = dict(width=width, height=height, effects=[5, 13], brightness=25)
    expected = expected_array(hook, numpy.ascontiguousarray(part), format, settings)
    framefx.Effect(**settings).process(part, format=format)
    numpy.testing.assert_array_equal(part, expected)
    outside = numpy.ones(shape, bool)
    outside[view] = False
    numpy.testing.assert_array_equal(whole[outside], before[outside])


FRAME_CASES = [
    ("yuv420p", 64, 48, dict(effects=[5, 13], brightness=10)),
    ("yuv420p", 37, 23, dict(effects=[3, 14], rect=(5, 5, 20, 11), contrast=50)),
    ("yuv420p", 1, 1, dict(effects=[12], saturation=-100)),
    ("yuvj420p", 30, 20, dict(effects=[8])),
    ("yuv444p", 33, 21, dict(effects=[6, 16])),
    ("yuv422p", 34, 9, dict(brightness=-60)),
    ("nv12", 41, 17, dict(effects=[1, 15])),
    ("rgb24", 29, 31, dict(effects=[17], rect=(0, 10, 0, 0))),
    ("bgra", 23, 5, dict(effects=[10, 4])),
    ("gray", 17, 17, dict(effects=[7])),
]


def expected_frame_bytes(hook, frame, settings):
    """What Process makes of copies of the frame's planes, alpha kept."""
    copies = [plane_array(plane).copy() for plane in frame.planes]
    format = frame.format.name
    hook.process([(copy.ctypes.data, plane.line_size) for copy, plane in zip(copies, frame.planes)],
                 format, frame.width, frame.height, **settings)
    if format in ALPHA_FORMATS:
        rows = copies[0].reshape(frame.height, -1)
        alpha = slice(ALPHA_FORMATS[format], frame.width * 4, 4)
        rows[:, alpha] = plane_array(frame.planes[0]).reshape(frame.height, -1)[:, alpha]
    return [copy.tobytes() for copy in copies]


@pytest.mark.parametrize("format,width,height,settings", FRAME_CASES)
def test_pyav_frames_get_the_bytes_of_process(hook, format, width, height, settings):
    frame = noise_frame(width, height, format)
    expected = expected_frame_bytes(hook, frame, settings)
    assert expected != frame_bytes(frame)
    addresses = frame_planes(frame)
    assert framefx.Effect(width, height, **settings).process(frame) is frame
    assert frame_planes(frame) == addresses
    assert frame_bytes(frame) == expected


def test_frames_decoded_from_a_clip(hook, demo_clip):
    settings = dict(effects="OldPhoto, MirrorLeftRight", brightness=20)
    with av.open(str(demo_clip)) as clip:
        stream = clip.streams.video[0]
        effect = framefx.Effect(stream.codec_context.width, stream.codec_context.height,
                                **settings)
        for index, frame in enumerate(clip.decode(stream)):
            expected = expected_frame_bytes(hook, frame, settings)
            effect.process(frame)
            assert frame_bytes(frame) == expected
            if index == 5:
                break


def test_settings_changed_between_frames_apply_to_the_next(hook):
    effect = framefx.Effect(32, 16, effects=[5])
    picture = noise((16, 32, 3))
    for change, settings in [
        (dict(effects="MirrorLeftRight, 1"), dict(effects=[13, 1])),
        (dict(brightness=-40), dict(effects=[13, 1], brightness=-40)),
        (dict(rect=(4, 4, 8, 8)), dict(effects=[13, 1], brightness=-40, rect=(4, 4, 8, 8))),
        (dict(rect=None, effects=[]), dict(brightness=-40)),
    ]:
        for name, value in change.items():
            setattr(effect, name, value)
        frame = picture.copy()
        effect.process(frame)
        expected = expected_array(hook, picture, "bgr24", dict(settings, width=32, height=16))
        numpy.testing.assert_array_equal(frame, expected)
    # Narrower, then wider than at first: what the instance keeps per size follows.
    for width, height in [(20, 10), (48, 30)]:
        effect.width, effect.height = width, height
        for format in ("bgr24", "rgba"):
            frame = noise(array_shape(format, width, height))
            expected = expected_array(hook, frame, format,
                                      dict(width=width, height=height, brightness=-40))
            effect.process(frame, format)
            numpy.testing.assert_array_equal(frame, expected)
