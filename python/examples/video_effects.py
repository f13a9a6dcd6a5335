#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Decodes a video with PyAV, runs every frame through framefx and encodes the
result; the audio streams are copied as they are.

    video_effects.py INPUT OUTPUT [--effects 'OldPhoto, Mosaic'] [--brightness 20]
"""
import argparse
import sys

import av
import framefx


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--effects", default="OldPhoto",
                        help="effect numbers or names separated by commas (default: %(default)s)")
    parser.add_argument("--brightness", type=int, default=0)
    parser.add_argument("--contrast", type=int, default=0)
    parser.add_argument("--saturation", type=int, default=0)
    parser.add_argument("--rect", type=int, nargs=4, metavar=("LEFT", "TOP", "WIDTH", "HEIGHT"))
    parser.add_argument("--codec", default="libx264", help="video encoder (default: %(default)s)")
    parser.add_argument("--quiet", action="store_true", help="no progress line")
    return parser.parse_args()


def show_progress(done, total):
    if total:
        sys.stderr.write(f"\rframe {done} of {total} ({100 * done // total}%)")
    else:
        sys.stderr.write(f"\rframe {done}")
    sys.stderr.flush()


def convert(arguments):
    with av.open(arguments.input) as source, av.open(arguments.output, "w") as target:
        video_in = source.streams.video[0]
        audio_in = list(source.streams.audio)
        video_out = target.add_stream(arguments.codec, rate=video_in.average_rate or 25)
        video_out.width = video_in.codec_context.width
        video_out.height = video_in.codec_context.height
        video_out.pix_fmt = "yuv420p"
        video_out.time_base = video_in.time_base
        audio_out = {stream: target.add_stream(template=stream) for stream in audio_in}
        effect = framefx.Effect(video_out.width, video_out.height, effects=arguments.effects,
                                brightness=arguments.brightness, contrast=arguments.contrast,
                                saturation=arguments.saturation,
                                rect=tuple(arguments.rect) if arguments.rect else None)
        total = video_in.frames
        done = 0
        for packet in source.demux(video_in, *audio_in):
            if packet.stream in audio_out:
                if packet.dts is not None:  # the demuxer's closing packet carries nothing
                    packet.stream = audio_out[packet.stream]
                    target.mux(packet)
                continue
            for frame in packet.decode():
                # framefx works in the frame's own format, the encoder in
                # its own; a frame of another size is scaled to the stream's.
                if (frame.width, frame.height) != (effect.width, effect.height):
                    frame = frame.reformat(effect.width, effect.height)
                effect.process(frame)
                target.mux(video_out.encode(frame.reformat(format="yuv420p")))
                done += 1
                if not arguments.quiet:
                    show_progress(done, total)
        target.mux(video_out.encode())
    if not arguments.quiet:
        sys.stderr.write("\n")
    return done


if __name__ == "__main__":
    convert(parse_arguments())
