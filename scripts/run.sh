#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it: with its window when a display
# is present (DISPLAY or WAYLAND_DISPLAY), else in the terminal (--headless). Further
# arguments are passed on, e.g. --dir DIR or --headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target Zeb_Duvuv

args=("$@")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  args=(--headless "${args[@]}")
fi
exec build/bin/Zeb_Duvuv "${args[@]}"
