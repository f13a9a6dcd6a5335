#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The frei0r filter inside MLT's melt or a GStreamer pipeline, on short
# synthetic clips.
# Usage: editor_hosts_test.sh mlt|gstreamer FILTER_DIR FFMPEG
set -euo pipefail

host=$1
export FREI0R_PATH=$2
ffmpeg=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# GStreamer keeps what it found in a registry; a private one sees this build.
export GST_REGISTRY=$work/registry.bin

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a command with its messages in LOG; it must exit 0.
# Usage: run LOG COMMAND...
run() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    fail "exited with an error: $*"
    cat "$log" >&2
  fi
}

# The video of a file as raw RGB24 frames. Usage: raw_video INPUT OUTPUT
raw_video() {
  "$ffmpeg" -nostdin -v error -y -i "$1" -map 0:v:0 -f rawvideo -pix_fmt rgb24 "$2"
}

# The number of columns in which no byte differs between two raw files of
# frames WIDTH pixels wide. Usage: unchanged_columns A B WIDTH BYTES_PER_PIXEL
unchanged_columns() {
  # cmp exits 1 when the files differ, which is the point here.
  { cmp -l "$1" "$2" || true; } | awk -v width="$3" -v pixel="$4" '
    { changed[int(($1 - 1) / pixel) % width] = 1 }
    END { n = 0; for (x = 0; x < width; x++) if (!(x in changed)) n++; print n }'
}

# The mean of the colour bytes of a raw RGBA file.
mean_colour() {
  od -An -v -tu1 "$1" | awk '
    { for (i = 1; i <= NF; i++) if ((count++ % 4) != 3) { sum += $i; colours++ } }
    END { printf "%d\n", sum / colours }'
}

test_mlt() {
  # real_time=1 paces the run to the clip's rate and may drop frames that come
  # late: 25 frames a second leave each one ample time.
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 25 \
    -c:v ffv1 clip.mkv

  # Two instances, one naming a brightness: with eight rendering threads and
  # with one, every run gives the same frames, and naming brightness 0 in the
  # first instance changes nothing.
  local second="-effectarray 13 -effectcount 1 -brightness 30"
  local runs=("-effectarray 5 -effectcount 1|-8" "-effectarray 5 -effectcount 1|-8"
              "-effectarray 5 -effectcount 1|1" "-effectarray 5 -effectcount 1 -brightness 0|-8")
  local index first threads
  for index in "${!runs[@]}"; do
    first=${runs[index]%|*}
    threads=${runs[index]#*|}
    run "two$index.log" melt -quiet clip.mkv -filter frei0r.framefx args="$first" \
      -filter frei0r.framefx args="$second" \
      -consumer "avformat:two$index.mkv" real_time="$threads" vcodec=ffv1
    raw_video "two$index.mkv" "two$index.rgb"
    if ((index > 0)); then
      cmp -s two0.rgb "two$index.rgb" || fail "melt frames differ: $first, real_time=$threads"
    fi
  done

  # The typed parameters against the same options in args.
  run typed.log melt -quiet clip.mkv -filter frei0r.framefx effects=negative brightness=0.7 \
    left=0.25 width=0.5 -consumer avformat:typed.mkv vcodec=ffv1
  run args.log melt -quiet clip.mkv -filter frei0r.framefx \
    args="-effectarray 5 -effectcount 1 -brightness 40 -eleft 80 -ewidth 160" \
    -consumer avformat:args.mkv vcodec=ffv1
  raw_video clip.mkv clip.rgb
  raw_video typed.mkv typed.rgb
  raw_video args.mkv args.rgb
  cmp -s typed.rgb args.rgb || fail "melt: typed parameters differ from the same args"
  if cmp -s typed.rgb clip.rgb; then
    fail "melt: typed parameters changed nothing"
  fi

  # A keyframed value: the frames follow it, and nothing is printed per frame.
  run keyframed.log melt -quiet clip.mkv -filter frei0r.framefx effects=negative \
    "brightness=0=0.2;24=0.8" -consumer avformat:keyframed.mkv vcodec=ffv1
  [[ ! -s keyframed.log ]] || fail "melt: a keyframed value printed: $(head -3 keyframed.log)"
  raw_video keyframed.mkv keyframed.rgb
  local frame_bytes=$((320 * 240 * 3))
  cmp -s <(head -c "$frame_bytes" keyframed.rgb) <(tail -c "$frame_bytes" keyframed.rgb) &&
    fail "melt: the keyframed brightness did not change the frames"

  # A width that is no multiple of 16: Negative changes every column.
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=854x480:rate=50" -frames:v 2 \
    -c:v ffv1 wide.mkv
  run wide.log melt -quiet wide.mkv -filter frei0r.framefx effects=negative \
    -consumer avformat:wide-negative.mkv vcodec=ffv1
  raw_video wide.mkv wide.rgb
  raw_video wide-negative.mkv wide-negative.rgb
  local unchanged
  unchanged=$(unchanged_columns wide.rgb wide-negative.rgb 854 3)
  ((unchanged == 0)) || fail "melt: Negative left $unchanged of 854 columns unchanged"
}

test_gstreamer() {
  local inspect
  inspect=$(gst-inspect-1.0 frei0r-filter-framefx 2>/dev/null) ||
    fail "gst-inspect-1.0 does not find frei0r-filter-framefx"
  local name type
  for name in args:String effects:String brightness:Double contrast:Double saturation:Double \
    left:Double top:Double width:Double height:Double; do
    type=${name#*:}
    name=${name%:*}
    grep -A2 -E "^  $name +:" <<<"$inspect" | grep -q "$type\\." ||
      fail "gst-inspect-1.0 does not list $name as a $type property"
  done

  local source=(videotestsrc num-buffers=2 ! video/x-raw,format=RGBA,width=320,height=240)
  run plain.log gst-launch-1.0 -q "${source[@]}" ! frei0r-filter-framefx ! \
    filesink location=plain.rgba
  run bright.log gst-launch-1.0 -q "${source[@]}" ! frei0r-filter-framefx brightness=0.8 ! \
    filesink location=bright.rgba
  if cmp -s plain.rgba bright.rgba; then
    fail "gstreamer: brightness=0.8 changed nothing"
  fi
  local plain bright
  plain=$(mean_colour plain.rgba)
  bright=$(mean_colour bright.rgba)
  ((bright > plain + 20)) || fail "gstreamer: brightness=0.8 gives mean $bright, 0.5 gives $plain"

  # Two instances behind a tee, on threads of their own: the first gives what
  # it gives alone, in every run.
  run alone.log gst-launch-1.0 -q "${source[@]}" ! frei0r-filter-framefx effects=negative ! \
    filesink location=alone.rgba
  local attempt
  for attempt in 1 2 3; do
    run "tee$attempt.log" gst-launch-1.0 -q "${source[@]}" ! tee name=split \
      split. ! queue ! frei0r-filter-framefx effects=negative ! filesink location=first.rgba \
      split. ! queue ! frei0r-filter-framefx args="-effectarray 13 -effectcount 1 -brightness 30" ! \
      filesink location=second.rgba
    cmp -s alone.rgba first.rgba ||
      fail "gstreamer: an instance behind a tee differs from alone (run $attempt)"
  done

  # A width that is no multiple of 16: Negative changes every column.
  local wide=(videotestsrc num-buffers=2 ! video/x-raw,format=RGBA,width=854,height=480)
  run wide.log gst-launch-1.0 -q "${wide[@]}" ! filesink location=wide.rgba
  run wide-negative.log gst-launch-1.0 -q "${wide[@]}" ! frei0r-filter-framefx effects=negative ! \
    filesink location=wide-negative.rgba
  local unchanged
  unchanged=$(unchanged_columns wide.rgba wide-negative.rgba 854 4)
  ((unchanged == 0)) || fail "gstreamer: Negative left $unchanged of 854 columns unchanged"
}

"test_$host"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all $host frei0r checks passed"
