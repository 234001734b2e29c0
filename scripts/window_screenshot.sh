#!/usr/bin/env bash
# Makes docs/window.png again: the window under Xvfb with the station simulator as its
# connected source, a FILE target and a few punches. Needs Xvfb and xwd (x11-apps, both
# brought by scripts/install-deps.sh);
# the picture is converted by scripts/xwd_to_png.py.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j 2 --target Zeb_Duvuv station_sim >/dev/null

out=${1:-docs/window.png}
display=${SCREENSHOT_DISPLAY:-:97}
folder=$(mktemp -d "${TMPDIR:-/tmp}/zeb-shot-XXXXXX")

Xvfb "$display" -screen 0 1000x640x24 -nolisten tcp >"$folder/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3< <(build/bin/station_sim --rate 1 --count 600 --chip-start 500001 2>"$folder/station_sim.log")
sim_pid=$!
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill -TERM "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  kill "$sim_pid" "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
read -r _ pty <&3

cat >"$folder/Zeb_Duvuv.ini" <<INI
[LastUsed]
Source=$pty
Target=FILE: Write punches to a file
[FILE]
FilePath=punches.txt
[TinyMesh]
QueryOnConnect=NO
INI

sleep 1
DISPLAY=$display build/bin/Zeb_Duvuv --dir "$folder" >"$folder/program.out" 2>&1 &
program_pid=$!
# A few punches arrive (one a second).
sleep "${SCREENSHOT_WAIT:-7}"
DISPLAY=$display xwd -root -silent >"$folder/window.xwd"
python3 scripts/xwd_to_png.py "$folder/window.xwd" "$out"
echo "$out written; punches: $(wc -l <"$folder/punches.txt" 2>/dev/null || echo 0)"
