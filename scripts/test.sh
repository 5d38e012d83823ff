#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test under CTest; builds the
# Windows program and checks it under Wine; then the
# suite under sanitizers and a short fuzzing run of each fuzz target
# (TAVOLEN_SKIP_HARDENING=1 leaves those two out).
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"
# The screenshot tool is not part of the program, but it must keep compiling
# against the wizard it drives.
cmake -S "$ROOT" -B "$BUILD" -DTAVOLEN_BUILD_SCREENSHOTS=ON >/dev/null
cmake --build "$BUILD" --target Screenshots
export QT_QPA_PLATFORM=offscreen
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600)
# The Windows program: built with its installer, then installed, started,
# tested and uninstalled under Wine.
bash "$ROOT/scripts/build-windows.sh"
bash "$ROOT/scripts/check-windows.sh"
if [ "${TAVOLEN_SKIP_HARDENING:-0}" != "1" ]; then
  bash "$ROOT/scripts/sanitize.sh"
  bash "$ROOT/scripts/fuzz.sh" "${TAVOLEN_FUZZ_SECONDS:-20}"
fi
