# SPDX-License-Identifier: LGPL-2.1-or-later
"""The example scripts run as a user runs them."""
import os
import pathlib
import shutil
import subprocess
import sys

import av
import numpy

import framefx

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
GUIDE = EXAMPLES.parent.parent / "docs" / "python.md"


def run_example(name, *arguments):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, arguments)],
                          check=True, capture_output=True, env=os.environ)


def streams_of(path):
    with av.open(str(path)) as clip:
        video = clip.streams.video[0]
        frames = sum(1 for _ in clip.decode(video))
        size = (video.codec_context.width, video.codec_context.height)
    with av.open(str(path)) as clip:
        audio = [bytes(packet) for packet in clip.demux(*clip.streams.audio) if packet.size]
    return size, frames, audio


def test_video_effects_converts_the_demo_clip(demo_clip, tmp_path):
    output = tmp_path / "converted.mp4"
    run = run_example("video_effects.py", demo_clip, output, "--effects", "5, mosaic",
                      "--brightness", "20")
    assert streams_of(output)[:2] == streams_of(demo_clip)[:2]
    frames = streams_of(demo_clip)[1]
    # One line that each frame rewrites.
    assert run.stderr.endswith(f"\rframe {frames} of {frames} (100%)\n".encode())
    assert run.stderr.count(b"\n") == 1 and run.stdout == b""


def test_video_effects_keeps_the_audio(clip_with_audio, tmp_path):
    output = tmp_path / "converted.mp4"
    run_example("video_effects.py", clip_with_audio, output, "--effects", "OldPhoto",
                "--rect", "8", "8", "40", "30", "--quiet")
    size, frames, audio = streams_of(output)
    assert (size, frames) == streams_of(clip_with_audio)[:2]
    assert audio and audio == streams_of(clip_with_audio)[2]


def test_numpy_picture_saves_the_effect_as_png(tmp_path):
    output = tmp_path / "picture.png"
    run_example("numpy_picture.py", output, "--size", "61", "37", "--effects", "13,VerticalLines")
    with av.open(str(output)) as png:
        saved = next(png.decode(video=0)).to_ndarray(format="rgb24")
    sys.path.insert(0, str(EXAMPLES))
    try:
        import numpy_picture
    finally:
        sys.path.remove(str(EXAMPLES))
    expected = framefx.Effect(61, 37, effects=[13, 15]).process(
        numpy_picture.test_picture(61, 37), format="rgb24")
    numpy.testing.assert_array_equal(saved, expected)


def test_the_guides_first_example_converts_the_demo_clip(demo_clip, tmp_path):
    """docs/python.md's first snippet, which the README shows too, as it is."""
    snippet = GUIDE.read_text().split("```python\n", 1)[1].split("```", 1)[0]
    shutil.copy(demo_clip, tmp_path / "in.mp4")
    subprocess.run([sys.executable, "-c", snippet], cwd=tmp_path, check=True, env=os.environ)
    assert streams_of(tmp_path / "out.mp4")[:2] == streams_of(demo_clip)[:2]
