#!/usr/bin/env bash
# Cross-compiles the PowerShell bridge for Windows with mingw-w64, warnings as
# errors, and runs the Win32 test program (tests/win32) under Wine against the
# stand-in host built for Windows. Exit status: 0 good, 1 failed; a missing
# cross compiler or Wine is a failure (scripts/setup.sh installs both).
#
#   scripts/check-win32.sh [build-dir]      (default: build-win32)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win32}"
cxx=x86_64-w64-mingw32-g++-posix

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "check-win32: $cxx not found; run scripts/setup.sh (apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
rapidjson_header=/usr/include/rapidjson/document.h
if [ ! -f "$rapidjson_header" ]; then
  echo "check-win32: RapidJSON headers not found at /usr/include/rapidjson" >&2
  exit 1
fi

# Only RapidJSON from the host's /usr/include: adding the whole folder would
# put glibc's headers in front of mingw's. As a system folder, as on the
# host, so its own warnings do not count.
mkdir -p "$build/rapidjson-include"
ln -sfn /usr/include/rapidjson "$build/rapidjson-include/rapidjson"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror -isystem $build/rapidjson-include" \
  -DRAPIDJSON_INCLUDE_DIR="$build/rapidjson-include" \
  -DTAVOLEN_BUILD_TESTS=ON -DTAVOLEN_BUILD_BENCH=OFF -DTAVOLEN_BUILD_GUI=OFF \
  -DTAVOLEN_BUILD_SCRIPT=OFF >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "check-win32: configure FAILED" >&2
  exit 1
}

# The bridge, the test program, the stand-in host it drives and the probe
# with the program's manifest and version resource: the same targets a
# native Windows build makes.
if ! cmake --build "$build" --target tavolen_psrunner Win32PlatformTest FakeHost TavolenResources; then
  echo "check-win32: cross compile FAILED" >&2
  exit 1
fi
test_exe="$build/tests/win32/bin/Win32PlatformTest.exe"
echo "check-win32: cross compile OK"

wine=""
# Debian's wine64 package alone puts its loader outside the PATH.
for w in wine wine64 /usr/lib/wine/wine64; do
  if command -v "$w" >/dev/null 2>&1; then wine="$(command -v "$w")"; break; fi
done
if [ -z "$wine" ]; then
  echo "check-win32: Wine not found; run scripts/setup.sh (apt-get install wine wine64)" >&2
  exit 1
fi
wineserver=""
for ws in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
  if command -v "$ws" >/dev/null 2>&1; then wineserver="$(command -v "$ws")"; break; fi
done

# A prefix of our own, headless: no display, no Mono or Gecko installers.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# wineserver outlives the run; it must not hold our caller's output open
# (CTest waits for every holder of the pipe), so it is ended here.
stop_wineserver() {
  if [ -n "$wineserver" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
}
trap stop_wineserver EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  if ! timeout 300 "$wine" wineboot -i </dev/null >"$build/wineboot.log" 2>&1; then
    cat "$build/wineboot.log" >&2
    echo "check-win32: making the Wine prefix FAILED" >&2
    exit 1
  fi
  if [ -n "$wineserver" ]; then "$wineserver" -w || true; fi
fi
# A folder of another owner for the private-folder check: Wine reports the
# Unix owner, and only root may give a folder away.
foreign="$build/foreign-owned"
rm -rf "$foreign"
mkdir -p "$foreign"
chown_cmd=(chown)
if [ "$(id -u)" -ne 0 ]; then chown_cmd=(sudo -n chown); fi
if ! "${chown_cmd[@]}" 4242 "$foreign" 2>/dev/null; then
  echo "check-win32: cannot give $foreign to another user (needs root or sudo without password)" >&2
  exit 1
fi
foreign_win="Z:$(printf '%s' "$foreign" | tr / '\\')"
if ! timeout 400 "$wine" "$test_exe" --foreign-folder "$foreign_win" </dev/null; then
  echo "check-win32: Win32 test program under $wine FAILED" >&2
  exit 1
fi
echo "check-win32: Win32 test program under $wine OK"
