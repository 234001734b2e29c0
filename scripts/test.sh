#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice: in the CI build
# (warnings are errors) and in the AddressSanitizer + UndefinedBehaviorSanitizer build; then
# runs each fuzz target of the parsers of outside bytes for FUZZ_SECONDS (default 60)
# seconds (FUZZ_SECONDS=0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
status=0
run_suite() {
  echo "=== $1 build ==="
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs" || status=1
}

run_suite ci
if [ "${FUZZ_SECONDS:-60}" != "0" ]; then
  scripts/fuzz.sh || status=1
fi
# The sanitizer build last, so that the run ends with the test summary.
run_suite asan
exit $status
