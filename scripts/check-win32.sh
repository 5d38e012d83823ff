#!/usr/bin/env bash
# Cross-compiles the PowerShell bridge for Windows with mingw-w64, warnings as
# errors. When Wine is present, also runs a smoke program of the Win32
# platform layer and the session on it. Exit status: 0 good, 1 failed,
# 77 no cross compiler (CTest can map that to "skipped").
#
#   scripts/check-win32.sh [build-dir]      (default: build-win32)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win32}"
cxx=x86_64-w64-mingw32-g++-posix

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "check-win32: $cxx not found (apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 77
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
  -DTAVOLEN_BUILD_TESTS=OFF -DTAVOLEN_BUILD_BENCH=OFF -DTAVOLEN_BUILD_GUI=OFF \
  -DTAVOLEN_BUILD_SCRIPT=OFF >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "check-win32: configure FAILED" >&2
  exit 1
}

if ! cmake --build "$build" --target tavolen_psrunner; then
  echo "check-win32: cross compile of tavolen_psrunner FAILED" >&2
  exit 1
fi

# Linking a program against the library shows that every Win32 function it
# calls is there; the program is the smoke run below.
lib="$(find "$build/src/psrunner" -name 'libtavolen_psrunner.a' | head -n 1)"
smoke="$build/PlatformSmoke.exe"
if ! "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror \
     -I"$root/src/psrunner" -isystem "$build/rapidjson-include" \
     "$root/scripts/win32/PlatformSmoke.cpp" "$lib" \
     -static -luser32 -o "$smoke"; then
  echo "check-win32: link of the smoke program FAILED" >&2
  exit 1
fi
echo "check-win32: cross compile OK ($lib)"

wine=""
# Debian's wine64 package alone puts its loader outside the PATH.
for w in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$w" >/dev/null 2>&1; then wine="$(command -v "$w")"; break; fi
done
if [ -z "$wine" ]; then
  echo "check-win32: Wine not found; the smoke program was built, not run"
  exit 0
fi
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
# wineserver outlives the run; it must not hold our caller's output open
# (CTest waits for every holder of the pipe), so it is ended here.
stop_wineserver() {
  local ws
  for ws in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    if command -v "$ws" >/dev/null 2>&1; then "$ws" -k >/dev/null 2>&1 || true; return; fi
  done
}
trap stop_wineserver EXIT
if ! timeout 300 "$wine" "$smoke" </dev/null; then
  echo "check-win32: smoke run under $wine FAILED" >&2
  exit 1
fi
echo "check-win32: smoke run under $wine OK"
