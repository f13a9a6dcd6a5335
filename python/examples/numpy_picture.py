#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Draws a picture with numpy, runs it through framefx and saves it as a PNG.

    numpy_picture.py OUTPUT.png [--effects "OldPhoto, 16"] [--size 320 240]
"""
import argparse
import struct
import zlib

import framefx
import numpy


def test_picture(width, height):
    """Colour ramps with a dark disc in the middle, as (height, width, 3) RGB."""
    y, x = numpy.mgrid[0:height, 0:width]
    picture = numpy.empty((height, width, 3), numpy.uint8)
    picture[..., 0] = x * 255 // max(width - 1, 1)
    picture[..., 1] = y * 255 // max(height - 1, 1)
    picture[..., 2] = 128
    disc = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (min(width, height) / 4) ** 2
    picture[disc] //= 4
    return picture


def save_png(path, rgb):
    """Writes a (height, width, 3) uint8 array as an 8-bit RGB PNG."""
    height, width, _ = rgb.shape
    rows = numpy.zeros((height, 1 + width * 3), numpy.uint8)  # filter byte 0 leads each row
    rows[:, 1:] = rgb.reshape(height, width * 3)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 9)))
        png.write(chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--effects", default="OldPhoto, HorizontalLines")
    parser.add_argument("--brightness", type=int, default=0)
    parser.add_argument("--size", type=int, nargs=2, default=(320, 240),
                        metavar=("WIDTH", "HEIGHT"))
    arguments = parser.parse_args()
    width, height = arguments.size
    picture = test_picture(width, height)
    effect = framefx.Effect(width, height, effects=arguments.effects,
                            brightness=arguments.brightness)
    save_png(arguments.output, effect.process(picture, format="rgb24"))


if __name__ == "__main__":
    main()
