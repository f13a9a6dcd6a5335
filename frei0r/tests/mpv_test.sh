#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The frei0r filter inside mpv, through its lavfi filter, spelt as the frei0r
# page spells it: each graph must give the frames ffmpeg gives for it.
# Usage: mpv_test.sh MPV FILTER_DIR FFMPEG
set -euo pipefail

mpv=$1
export FREI0R_PATH=$2
ffmpeg=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A short RGBA clip of WIDTHxHEIGHT into CLIP.nut and its frames into CLIP.rgba.
# Usage: make_clip CLIP WIDTH HEIGHT
make_clip() {
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$2x$3:rate=10" \
    -frames:v 3 -pix_fmt rgba -c:v rawvideo "$1.nut"
  "$ffmpeg" -nostdin -v error -y -i "$1.nut" -f rawvideo -pix_fmt rgba "$1.rgba"
}

# One graph over CLIP.nut in mpv and in ffmpeg, both into raw RGBA frames.
# Usage: check_graph NAME CLIP GRAPH
check_graph() {
  local name=$1 clip=$2 graph=$3
  if ! "$mpv" --no-config --really-quiet --no-audio --vf="lavfi=[$graph]" \
    --of=nut --ovc=rawvideo --o="$name.nut" "$clip.nut" >"$name.log" 2>&1; then
    fail "mpv exited with an error for: $graph"
    cat "$name.log" >&2
    return
  fi
  "$ffmpeg" -nostdin -v error -y -i "$name.nut" -f rawvideo -pix_fmt rgba "$name.mpv"
  "$ffmpeg" -nostdin -v error -y -i "$clip.nut" -vf "$graph" -f rawvideo -pix_fmt rgba \
    "$name.ffmpeg"
  if ! cmp -s "$name.mpv" "$name.ffmpeg"; then
    fail "mpv's frames are not ffmpeg's for: $graph"
  elif cmp -s "$name.mpv" "$clip.rgba"; then
    fail "the graph changed nothing in mpv: $graph"
  fi
}

make_clip even 64 48
# 70 pixels wide: the padded rows that the pad and crop are there for.
make_clip odd 70 48

graphs=(
  "even|frei0r=framefx:-effectarray 12\\,5 -effectcount 2 -brightness 10"
  "even|frei0r=framefx:'-effectarray 12,5 -effectcount 2 -brightness 10'"
  "even|frei0r=framefx:|negative\\,mirrorleftright|0.7|0.5|0.5|0.25|0|0.5|1"
  "even|frei0r=framefx:-effectarray 5 -effectcount 1,frei0r=framefx:-effectarray 14 -effectcount 1"
  "odd|pad=ceil(iw/16)*16:ih,frei0r=framefx:-effectarray 5 -effectcount 1,crop=70:48:0:0"
)
for index in "${!graphs[@]}"; do
  check_graph "graph$index" "${graphs[index]%%|*}" "${graphs[index]#*|}"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all mpv frei0r checks passed"
