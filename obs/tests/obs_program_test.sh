#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# OBS Studio with the filter, as a user has it: a fresh home whose OBS
# settings hold a scene collection with a media source and the filter on it,
# the module among the user's plug-ins, obs-websocket on 127.0.0.1. Run it
# without a network (.ci/obs runs it in a network namespace of its own with
# the loopback up) on an X display. Screenshots of the window and of the
# filter dialog go to OUT; they must show a real window, the preview with the
# effect inside its rectangle, the dialog, and no dialog left at the end.
# Usage: obs_program_test.sh PLUGIN_FOLDER OUT
#   PLUGIN_FOLDER  the module as OBS's user plug-ins hold it (framefx/bin/64bit/framefx.so,
#                  framefx/data/)
set -euo pipefail
plugin=$(realpath "$1")
out=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
obs_pid=
cleanup() {
  [[ -z $obs_pid ]] || kill -KILL "$obs_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
port=4455
request() {
  /usr/bin/python3 "$here/obs_request.py" "$port" "$@"
}

# The fresh home: the first-run wizard done, the websocket server on.
home=$work/home
config=$home/.config/obs-studio
mkdir -p "$config/basic/scenes" "$config/basic/profiles/framefx" "$config/plugins"
cp -r "$plugin" "$config/plugins/framefx"
cat >"$config/global.ini" <<EOF
[General]
FirstRun=true

[Basic]
Profile=framefx
ProfileDir=framefx
SceneCollection=framefx
SceneCollectionFile=framefx

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=false
EOF
cat >"$config/basic/profiles/framefx/basic.ini" <<'EOF'
[General]
Name=framefx

[Video]
BaseCX=640
BaseCY=360
OutputCX=640
OutputCY=360
FPSType=0
FPSCommon=30
EOF

# Five seconds of colour bars, looped; the filter turns the left half gray
# and into blocks.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -frames:v 125 \
  -pix_fmt yuv420p -c:v ffv1 "$work/clip.mkv"
filter_settings='{"effects": "Grayscale, Mosaic", "brightness": 20, "rect_left": 0,
                  "rect_top": 0, "rect_width": 320, "rect_height": 0}'
cat >"$config/basic/scenes/framefx.json" <<EOF
{
  "name": "framefx",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "groups": [],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300,
  "sources": [
    {
      "id": "scene", "versioned_id": "scene", "name": "Scene",
      "settings": {"id_counter": 1, "custom_size": false, "items": [
        {"name": "Clip", "id": 1, "visible": true, "locked": false, "rot": 0.0,
         "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "alignment": 5,
         "bounds_type": 0, "bounds_alignment": 0, "bounds": {"x": 0.0, "y": 0.0}}]}
    },
    {
      "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Clip",
      "settings": {"local_file": "$work/clip.mkv", "is_local_file": true, "looping": true,
                   "hw_decode": false},
      "filters": [
        {"id": "framefx_filter", "versioned_id": "framefx_filter", "name": "Picture effects",
         "enabled": true, "settings": $filter_settings}
      ]
    }
  ]
}
EOF

HOME=$home XDG_CONFIG_HOME=$home/.config obs --multi --disable-shutdown-check \
  >"$out/obs.log" 2>&1 &
obs_pid=$!

window=
for _ in $(seq 120); do
  window=$(xdotool search --onlyvisible --name '^OBS .* Scenes: framefx' 2>/dev/null | head -n 1) || true
  [[ -n $window ]] && break
  sleep 0.5
done
[[ -n $window ]] || { fail "no OBS window within a minute"; tail -n 30 "$out/obs.log" >&2; exit 1; }

# The filter as the scene collection gave it, on the source.
filters=$(request GetSourceFilterList '{"sourceName": "Clip"}') || fail "no filter list"
/usr/bin/python3 - "$filters" <<'EOF' || fail "the source does not hold the framefx filter"
import json, sys
filters = json.loads(sys.argv[1])["filters"]
assert [f["filterKind"] for f in filters] == ["framefx_filter"], filters
assert filters[0]["filterSettings"]["effects"] == "Grayscale, Mosaic", filters
EOF

# Saturated pixels' share of a region of a screenshot (HSL saturation above half).
saturated() {
  convert "$1" -crop "$2" +repage -colorspace HSL -channel G -separate +channel \
    -threshold 50% -format '%[fx:mean]' info:
}

# The clip playing: the source's own picture, as obs-websocket renders it,
# shows more than one colour.
playing=false
for _ in $(seq 60); do
  if request GetSourceScreenshot '{"sourceName": "Clip", "imageFormat": "png", "imageWidth": 160}' |
    /usr/bin/python3 -c 'import base64, json, sys
data = json.load(sys.stdin)["imageData"]
sys.stdout.buffer.write(base64.b64decode(data.split(",", 1)[1]))' >"$work/source.png" &&
    awk -v d="$(convert "$work/source.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)" \
      'BEGIN { exit !(d > 0.05) }'; then
    playing=true
    break
  fi
  sleep 0.5
done
$playing || fail "the media source shows no picture within 30 seconds"

# A real window: OBS's own title, a window of a usable size with contrast.
sleep 1
import -window root "$work/with-filter.png"
read -r width height < <(xdotool getwindowgeometry "$window" |
  sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
((width >= 800 && height >= 500)) || fail "the OBS window is ${width}x$height"
deviation=$(convert "$work/with-filter.png" -crop "${width}x$height+0+0" -colorspace Gray \
  -format '%[fx:standard_deviation]' info:)
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "the OBS window is blank"

# The preview is where the picture changes: between two screenshots the clip
# has moved on and the filter has been turned off.
request SetSourceFilterEnabled \
  '{"sourceName": "Clip", "filterName": "Picture effects", "filterEnabled": false}' >/dev/null
sleep 1.5
import -window root "$work/without-filter.png"
request SetSourceFilterEnabled \
  '{"sourceName": "Clip", "filterName": "Picture effects", "filterEnabled": true}' >/dev/null
preview=$(convert "$work/with-filter.png" "$work/without-filter.png" -compose difference \
  -composite -crop "${width}x$height+0+0" +repage -colorspace Gray -threshold 10% \
  -morphology Open Square:4 -format '%@' info:)
read -r pw ph px py < <(sed 's/[x+]/ /g' <<<"$preview")
echo "preview ${pw}x$ph at $px,$py"
if ((pw < 300 || ph < 150)); then
  fail "no preview found (the changing region is $preview)"
else
  # The filter's rectangle is the picture's left half: gray there, colour on
  # the right; without the filter colour on both sides. A margin keeps the
  # halves apart.
  half=$((pw / 2))
  left="$((half - 20))x$((ph - 20))+$((px + 10))+$((py + 10))"
  right="$((half - 20))x$((ph - 20))+$((px + half + 10))+$((py + 10))"
  on_left=$(saturated "$work/with-filter.png" "$left")
  on_right=$(saturated "$work/with-filter.png" "$right")
  off_left=$(saturated "$work/without-filter.png" "$left")
  echo "saturated share: with the filter $on_left left, $on_right right; without it $off_left left"
  awk -v a="$on_left" -v b="$on_right" -v c="$off_left" 'BEGIN { exit !(a < 0.01 && b > 0.2 && c > 0.2) }' ||
    fail "the preview does not show the effect in the left half only"
fi
cp "$work/with-filter.png" "$out/obs-window.png"

# The filter dialog, from the source's own filters window.
request OpenInputFiltersDialog '{"inputName": "Clip"}' >/dev/null || fail "no filters dialog"
dialog=
for _ in $(seq 40); do
  dialog=$(xdotool search --onlyvisible --name "^Filters for 'Clip'" 2>/dev/null | head -n 1) || true
  [[ -n $dialog ]] && break
  sleep 0.25
done
if [[ -z $dialog ]]; then
  fail "the filters dialog does not open"
else
  sleep 2
  import -window "$dialog" "$out/filter-dialog.png"
  read -r dw dh <<<"$(identify -format '%w %h' "$out/filter-dialog.png")"
  deviation=$(convert "$out/filter-dialog.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  ((dw >= 500 && dh >= 400)) || fail "the filters dialog is ${dw}x$dh"
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "the filters dialog is blank"
  import -window root "$out/obs-window-with-dialog.png"
  # Closed as a user does, with Escape.
  xdotool windowfocus --sync "$dialog" key Escape
  sleep 1
fi

# No window besides OBS's own is left.
for other in $(xdotool search --onlyvisible --name . 2>/dev/null); do
  [[ $other == "$window" ]] && continue
  title=$(xdotool getwindowname "$other" 2>/dev/null) || continue
  [[ -n $title ]] && fail "a window besides OBS's is open: $title"
done

# The module's messages in OBS's log: loaded, and nothing to complain about.
grep -q '\[framefx\] filter .* loaded' "$out/obs.log" || fail "OBS's log does not show the module loaded"
if grep '\[framefx\] .*frames pass unchanged' "$out/obs.log" >&2; then
  fail "the filter reported a problem"
fi

if ((failures)); then
  echo "OBS Studio: $failures checks failed; screenshots and log in $out" >&2
  exit 1
fi
echo "OBS Studio: window, preview and filter dialog checked; screenshots in $out"
