#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Remakes the container seeds of the media fuzzer's corpus with the ffmpeg
# tool: three frames of 32x16 in each, so that every seed stays a few KB.
# The SEI that carries x264's settings is dropped for size.
# Usage: tests/fuzz/make_media_seeds.sh
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus/media
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -v error -y -f lavfi -i testsrc=size=32x16:rate=5)
tone=(-f lavfi -i sine=frequency=440:sample_rate=16000)
h264=(-c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p
  -bsf:v filter_units=remove_types=6)
short=(-frames:v 3 -t 0.6 -ac 1 -shortest)

"${ff[@]}" -frames:v 3 "${h264[@]}" "$corpus/h264_32x16.mkv"
"${ff[@]}" "${tone[@]}" "${short[@]}" "${h264[@]}" -c:a aac -b:a 16k "$corpus/h264_aac_32x16.mp4"
"${ff[@]}" "${tone[@]}" "${short[@]}" -c:v mpeg2video -c:a mp2 -b:a 32k "$corpus/mpeg2_mp2_32x16.ts"
"${ff[@]}" "${tone[@]}" "${short[@]}" -c:v libvpx -b:v 50k -c:a libopus -b:a 8k \
  "$corpus/vp8_opus_32x16.webm"
# A corrupt stream: its chroma location is out of the enumeration's range.
"${ff[@]}" -frames:v 3 "${h264[@]}" -f h264 "$work/clean.264"
python3 set_chroma_location.py "$work/clean.264" "$work/corrupt.264"
ffmpeg -v error -y -i "$work/corrupt.264" -c copy "$corpus/h264_chroma_location_33.mkv"
# PAL8 frames, which libswscale reads but cannot write (the palette is made
# from the whole input, which so has to end).
ffmpeg -v error -y -f lavfi -i testsrc=size=32x16:rate=5:duration=0.6 \
  -vf "split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse" -c:v png \
  "$corpus/pal8_32x16.nut"
