#!/usr/bin/env bash
# Shows the relay working without a station: starts the station simulator on a
# pseudo-terminal and the program (in the terminal) with the simulator as its source and a
# FILE target. The simulator sends one punch a second; type :quit (and y) to stop, then the
# punches written to the file are shown.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target Zeb_Duvuv station_sim

folder=$(mktemp -d "${TMPDIR:-/tmp}/zeb-demo-XXXXXX")
exec 3< <(build/bin/station_sim --rate 1 --count 600 --chip-start 500001 2>"$folder/station_sim.log")
sim_pid=$!
read -r _ pty <&3
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT

cat >"$folder/Zeb_Duvuv.ini" <<INI
[LastUsed]
Source=$pty
Target=FILE: Write punches to a file
[FILE]
FilePath=punches.txt
[TinyMesh]
QueryOnConnect=NO
INI

echo "Station simulator on $pty; settings, log and punches.txt in $folder"
build/bin/Zeb_Duvuv --headless --dir "$folder" || true
echo "--- $folder/punches.txt"
cat "$folder/punches.txt" 2>/dev/null || echo "(no punches written)"
