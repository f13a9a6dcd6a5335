#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The frei0r filter inside the real ffmpeg command, on a short synthetic RGBA
# clip, against fxhost running the plug-in on the same RGBA frames.
# Usage: ffmpeg_test.sh FFMPEG FILTER_DIR FXHOST
set -euo pipefail

ffmpeg=$1
export FREI0R_PATH=$2
fxhost=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Rows of 64 RGBA pixels need no padding, whatever the host's row alignment.
width=64
height=48
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs one filter graph over the clip into a raw RGBA file; ffmpeg must exit 0.
# Usage: run_graph OUTPUT GRAPH
run_graph() {
  if ! "$ffmpeg" -nostdin -v error -y -i clip.nut -vf "$2" -f rawvideo -pix_fmt rgba "$1" \
    2>"$1.log"; then
    fail "ffmpeg exited with an error for: $2"
    cat "$1.log" >&2
  fi
}

# fxhost over a clip into a raw RGBA file, through a lossless file of its own
# (kept as OUTPUT.nut). Usage: run_fxhost INPUT.nut OUTPUT [plug-in arguments...]
run_fxhost() {
  local input=$1 output=$2
  shift 2
  if ! "$fxhost" -y -q --codec rawvideo "$input" "$output.nut" "$@" 2>"$output.log"; then
    fail "fxhost exited with an error for: $*"
    cat "$output.log" >&2
  fi
  "$ffmpeg" -nostdin -v error -y -i "$output.nut" -f rawvideo -pix_fmt rgba "$output"
}

same() {
  cmp -s "$1" "$2"
}

# The filter's frames are already RGBA, so neither side converts before the plug-in.
"$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=10" \
  -frames:v 3 -pix_fmt rgba -c:v rawvideo clip.nut
"$ffmpeg" -nostdin -v error -y -i clip.nut -f rawvideo -pix_fmt rgba clip.rgba

# Effect lists: the graph escapes the commas of the list with a backslash.
# Snow (9) and Scatter (11) draw from the C library's generator, which starts
# from the same seed in both processes; Diffuse (2) seeds it from the clock.
effect_lists=(
  "-effectarray 12,5 -effectcount 2 -brightness 10"
  "-effectarray 1,13,14 -effectcount 3 -eleft 8 -etop 4 -ewidth 32 -eheight 24 -contrast 20"
  "-effectarray 3,6,7,10,15,16,17 -effectcount 7 -saturation -30"
  "-effectarray 4,8,9,11 -effectcount 4"
)
for index in "${!effect_lists[@]}"; do
  arguments=${effect_lists[index]}
  run_graph "list$index.rgba" "frei0r=framefx:${arguments//,/\\,}"
  # shellcheck disable=SC2086 # the plug-in's arguments are split on white space
  run_fxhost clip.nut "list$index.expected" $arguments
  same "list$index.rgba" "list$index.expected" || fail "effect list differs: $arguments"
  same "list$index.rgba" clip.rgba && fail "effect list changed nothing: $arguments"
done

# Other spellings of one effect list give the same frames.
spellings=(
  "frei0r=framefx:'-effectarray 12,5 -effectcount 2 -brightness 10'"
  "frei0r=filter_name=framefx:filter_params='-effectarray 12,5 -effectcount 2 -brightness 10'"
  "frei0r=framefx:-effectarray '12,5' -effectcount 2 -brightness 10"
)
for index in "${!spellings[@]}"; do
  run_graph "spelling$index.rgba" "${spellings[index]}"
  same "spelling$index.rgba" list0.rgba || fail "spelling differs: ${spellings[index]}"
done

# No arguments, as no effect that runs: the frames pass through untouched, as
# fxhost leaves them.
run_graph plain.rgba "frei0r=framefx"
same plain.rgba clip.rgba || fail "no arguments: the frames changed"
run_graph nothing.rgba "frei0r=framefx:'-effectarray 0,18 -effectcount 2 -contrast 0'"
same nothing.rgba clip.rgba || fail "no effect that runs: the frames changed"

# A frame size in args that is not the frames' runs neither tone nor effect:
# the frames pass untouched, with one message that says why.
run_graph resized.rgba "frei0r=framefx:'-width 32 -effectcount 1'"
same resized.rgba clip.rgba || fail "another size: the frames changed"
message="framefx: args give the frame size 32x48, the frames are 64x48: they pass unchanged"
count=$(grep -cxF -- "$message" resized.rgba.log || true)
[[ $count == 1 ]] || fail "another size: expected the message once, got $count times"

# A bad args text: frames unchanged, one message in the plug-in's words, exit 0.
bad_args=(
  "-effectcount 2 -bogus 1|framefx: unrecognized option '-bogus'"
  "-effectcount 2 --effectcount 1|framefx: unrecognized option '--effectcount'"
  "-effectcount 2 -brightness|framefx: missing argument for option '-brightness'"
)
for index in "${!bad_args[@]}"; do
  arguments=${bad_args[index]%%|*}
  message=${bad_args[index]#*|}
  run_graph "bad$index.rgba" "frei0r=framefx:$arguments"
  same "bad$index.rgba" clip.rgba || fail "bad args changed the frames: $arguments"
  count=$(grep -cxF -- "$message" "bad$index.rgba.log" || true)
  [[ $count == 1 ]] || fail "expected the message once, got $count times: $message"
done

# Two instances in one graph: each has only what it names, so the second one
# gets no brightness from the first.
run_graph chain.rgba \
  "frei0r=framefx:-effectarray 5 -effectcount 1 -brightness 20,frei0r=framefx:-effectarray 14 -effectcount 1"
run_fxhost clip.nut chain.first -effectarray 5 -effectcount 1 -brightness 20
run_fxhost chain.first.nut chain.expected -effectarray 14 -effectcount 1
same chain.rgba chain.expected || fail "two instances in one graph differ"

# The typed parameters after args, in their order, separated by '|', against
# the same options as args.
typed_graphs=(
  "frei0r=framefx:|negative|0.8|0.5|0.5|0.25|0.25|0.5|0.5"
  "frei0r=filter_name=framefx:filter_params='-contrast 20|12,mirrorleftright|0.3'"
)
typed_arguments=(
  "-effectarray 5 -effectcount 1 -brightness 60 -eleft 16 -etop 12 -ewidth 32 -eheight 24"
  "-effectarray 12,13 -effectcount 2 -brightness -40 -contrast 20"
)
for index in "${!typed_graphs[@]}"; do
  run_graph "typed$index.rgba" "${typed_graphs[index]}"
  # shellcheck disable=SC2086 # the plug-in's arguments are split on white space
  run_fxhost clip.nut "typed$index.expected" ${typed_arguments[index]}
  same "typed$index.rgba" "typed$index.expected" ||
    fail "typed parameters differ: ${typed_graphs[index]}"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all ffmpeg frei0r checks passed"
