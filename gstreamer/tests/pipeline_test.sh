#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The framefx element in gst-launch-1.0 pipelines: fxhost's sample clip
# decoded, changed and encoded again; the same clip passed through a neutral
# element unchanged; a live camera-like source. The element prints nothing.
# Usage: pipeline_test.sh FXHOST FFPROBE
set -euo pipefail

fxhost=$1
ffprobe=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A registry of the test's own sees the build's element (GST_PLUGIN_PATH).
export GST_REGISTRY=$work/registry.bin

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# gst-launch-1.0 with the pipeline's words; it must exit 0 and print nothing
# on standard error.
launch() {
  if ! gst-launch-1.0 -q "$@" 2>errors.txt; then
    fail "gst-launch-1.0 exited with an error: $*"
  fi
  if [[ -s errors.txt ]]; then
    fail "gst-launch-1.0 printed on standard error: $*"
    cat errors.txt >&2
  fi
}

frames() {
  "$ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

"$fxhost" --quiet --demo clip.mp4
clip_frames=$(frames clip.mp4)

# Decoded, negated and brightened, encoded: every frame comes out.
launch filesrc location=clip.mp4 ! decodebin ! framefx effects=negative brightness=10 \
  ! videoconvert ! vp8enc deadline=1 ! webmmux ! filesink location=changed.webm
[[ $(frames changed.webm) == "$clip_frames" ]] ||
  fail "changed.webm has $(frames changed.webm) frames, the clip $clip_frames"

# A neutral element gives the decoder's frames as they were, and a changing
# one other bytes; a refused value says nothing on standard error.
decoded() {
  local output=$1
  shift
  launch filesrc location=clip.mp4 ! decodebin ! video/x-raw,format=I420 "$@" \
    ! filesink location="$output"
}
decoded plain.yuv
decoded neutral.yuv ! framefx brightness=300 effects=sepia
decoded negated.yuv ! framefx effects=negative
cmp -s plain.yuv neutral.yuv || fail "a neutral element changed the decoded frames"
if [[ ! -s plain.yuv ]] || cmp -s plain.yuv negated.yuv; then
  fail "effects=negative left the decoded frames as they were"
fi

# A live source in a camera's packed format, with the rectangle controlled
# from the command line.
launch videotestsrc is-live=true num-buffers=10 ! video/x-raw,format=YUY2,width=641,height=361 \
  ! framefx effects=OldPhoto,13 rect-left=100 rect-width=300 saturation=20 ! fakesink

# Every format the element takes, with effects and with tone alone; the
# conversions libswscale reports on go to the debug log, not to standard
# error.
formats=$(gst-inspect-1.0 framefx | sed -n 's/^ *format: { (string)\(.*\) }$/\1/p' | head -n 1 |
  sed 's/, (string)/ /g')
[[ $(wc -w <<<"$formats") -ge 18 ]] || fail "gst-inspect-1.0 lists the formats: $formats"
for format in $formats; do
  for properties in "effects=negative,12 brightness=-20" "saturation=40"; do
    # shellcheck disable=SC2086  # the properties are separate words
    launch videotestsrc num-buffers=2 ! "video/x-raw,format=$format,width=64,height=48" \
      ! framefx $properties ! fakesink
  done
done

if ((failures)); then
  echo "$failures pipeline checks failed" >&2
  exit 1
fi
echo "every pipeline check passed"
