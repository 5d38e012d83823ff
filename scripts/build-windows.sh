#!/usr/bin/env bash
# Builds Tavolen for 64-bit Windows on Debian 12: Qt and libcurl from Debian's
# source packages (cached by version), the program and its Windows test
# programs, a portable folder, its .zip and a per-user NSIS installer.
# Idempotent and without questions.
#
#   scripts/build-windows.sh [out-dir]        (default: build-windows)
#
# TAVOLEN_WIN_CACHE  where the Qt and libcurl builds are kept
#                    (default: ~/.cache/tavolen)
# TAVOLEN_WIN_JOBS   parallel compile jobs (default: Ninja's own choice)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# --keys: print the cache key of each dependency for the inputs now, build nothing.
keys_only=""
if [ "${1:-}" = --keys ]; then keys_only=1; shift; fi
out="$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)"
cache="${TAVOLEN_WIN_CACHE:-$HOME/.cache/tavolen}"
jobs=()
if [ -n "${TAVOLEN_WIN_JOBS:-}" ]; then jobs=(-j "$TAVOLEN_WIN_JOBS"); fi
triple=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64.cmake"
logs="$out/logs"
mkdir -p "$cache" "$logs"

stage_tool=build-windows
. "$root/scripts/windows-stages.sh"
# Runs a command with its output in the stage's log.
run() { "$@" >>"$stage_log" 2>&1 || fail "$*"; }

for tool in $triple-g++-posix $triple-gcc-posix $triple-objdump $triple-windres $triple-strip \
            g++ cmake ninja apt-get dpkg-source makensis zip python3; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "build-windows: $tool not found; run scripts/setup.sh" >&2; exit 1; }
done

# The source package's version, as the archive offers it: the cache key.
src_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# Unpacks a Debian source package (with Debian's patches) into $2.
fetch_source() {
  local pkg="$1" dest="$2"
  if [ -f "$dest/.unpacked" ]; then return; fi
  rm -rf "$dest" "$dest.dl"
  mkdir -p "$dest.dl"
  (cd "$dest.dl" && apt-get source -qq "$pkg=$3") >>"$stage_log" 2>&1 ||
    fail "apt-get source $pkg=$3 (are the deb-src lines there? run scripts/setup.sh)"
  local dir
  dir="$(find "$dest.dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  [ -n "$dir" ] || fail "no source folder unpacked for $pkg"
  mv "$dir" "$dest"
  rm -rf "$dest.dl"
  touch "$dest/.unpacked"
}

# What a build for Windows is made from, besides its source: the cross
# compilers, the mingw-w64 runtime and headers, and the toolchain file. Part
# of every cache key, so a new compiler or toolchain rule rebuilds.
toolchain_identity() {
  printf 'triple %s\n' "$triple"
  printf 'c++ %s\n' "$($triple-g++-posix --version | head -n 1)"
  printf 'cc %s\n' "$($triple-gcc-posix --version | head -n 1)"
  printf 'mingw-w64 %s\n' "$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null || echo unknown)"
  printf 'toolchain file:\n'
  cat "$toolchain"
}

# A package built for Windows lives in the cache under its source version and
# a key of everything else it was made from ($2: its configure arguments,
# patches and the toolchain, as text): sets entry_version, entry_dir,
# entry_prefix, and entry_cached when its build completed. The inputs are
# kept beside the build (inputs.txt), to see what a key stands for.
# $4 is the key that this script's first keyed version gave the inputs an
# entry without a key was built from: such an entry is taken over when the
# inputs are still those, and otherwise left alone for a new build.
cache_entry() {
  entry_version="$(src_version "$1")"
  [ -n "$entry_version" ] ||
    { echo "build-windows: $1 source not in the archive; run scripts/setup.sh" >&2; exit 1; }
  entry_inputs="$(printf 'source %s %s\n%s\n' "$1" "$entry_version" "$2")"
  local key legacy
  key="$(printf '%s\n' "$entry_inputs" | sha256sum | cut -c1-12)"
  if [ -n "$keys_only" ]; then
    echo "$1 $entry_version $key"
    entry_dir="$cache/$1-keys-only" entry_prefix="" entry_cached=1
    return
  fi
  legacy="$cache/$1-${entry_version//[:+~]/_}-$triple"
  entry_dir="$legacy-$key"
  entry_prefix="$entry_dir/prefix"
  entry_cached=""
  if [ ! -e "$entry_dir" ] && [ -f "$legacy/.complete" ] && [ "$key" = "$4" ]; then
    # A link, not a move: Qt's CMake files name the folder they were built in.
    echo "build-windows: $3 $entry_version: the cache entry built before keys has these inputs ($legacy)"
    ln -s "$(basename "$legacy")" "$entry_dir"
  fi
  if [ -f "$entry_dir/.complete" ]; then
    entry_cached=1
    echo "build-windows: $3 $entry_version for Windows from the cache ($entry_prefix)"
  else
    mkdir -p "$entry_dir"
    printf '%s\n' "$entry_inputs" >"$entry_dir/inputs.txt"
  fi
}

# Ninja's counter for a long build, one line in twenty on the terminal and
# everything in the log.
ninja_progress() {
  local label="$1"; shift
  set +e
  NINJA_STATUS="[$label %f/%t] " ninja "$@" 2>&1 | tee -a "$stage_log" |
    awk -v label="[$label" 'index($0, label) == 1 { n++; split($2, a, "/");
        if (n % 20 == 1 || a[1] == a[2]) { print $1, $2; fflush() } }'
  local rc=${PIPESTATUS[0]}
  set -e
  return "$rc"
}

# --- Qt ---------------------------------------------------------------------
# Host tools (moc, rcc, uic) are Debian's; third-party code is Qt's own
# copy, so nothing from the cross sysroot ends up as a further DLL. The
# toolchain file and the install folder are added where cmake is run.
qt_configure=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
  -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_system_sqlite=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_openssl=OFF -DFEATURE_tabletevent=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_schannel=ON -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF
)
# Qt 6.4.2's Gui has its DirectWrite font engine and database only with
# Direct2D, which is off here, but the Windows print engine and platform
# plugin use them with DirectWrite alone and then do not link. They get
# Gui's own guard.
qt_patch_files=(printsupport/platform/windows/qprintengine_win.cpp
                plugins/platforms/windows/qwindowsintegration.cpp)
qt_patch_from='^#if QT_CONFIG\((directwrite3?)\)$'
qt_patch_to='#if QT_CONFIG(\1) \&\& QT_CONFIG(direct2d)'
qt_patched='^#if QT_CONFIG\(directwrite3?\) && QT_CONFIG\(direct2d\)$'

# Applies the patch to the unpacked source in $1 and checks at once that it
# took: every file has patched guards and none left unpatched (a source
# already patched by an interrupted build counts). A patch that no longer
# fits fails here, not half an hour later at link time.
patch_qt() {
  local f path
  for f in "${qt_patch_files[@]}"; do
    path="$1/src/$f"
    [ -f "$path" ] || fail "the DirectWrite patch: no $f in the Qt source"
    sed -i -E "s/$qt_patch_from/$qt_patch_to/" "$path" || fail "patching the DirectWrite guard in $f"
    grep -qE "$qt_patch_from" "$path" && fail "the DirectWrite patch left a guard unpatched in $f"
    grep -qE "$qt_patched" "$path" || fail "the DirectWrite patch found no guard to patch in $f"
  done
  echo "build-windows: the DirectWrite patch applies to ${#qt_patch_files[@]} files" >>"$stage_log"
}

toolchain_text="$(toolchain_identity)"
# The keys of the inputs that entries from before keys were built from (on
# Debian 12 with its mingw-w64 12.2): see cache_entry.
legacy_qt_key=fd9f02c88fa7
legacy_curl_key=4ffd63a7e3d7
cache_entry qt6-base "$(printf '%s\n' "configure:" "${qt_configure[@]}" "patch: $qt_patch_from -> $qt_patch_to" \
                         "${qt_patch_files[@]}" "$toolchain_text")" Qt "$legacy_qt_key"
qt_version="$entry_version"
qt_key="$(basename "$entry_dir")"
qt_prefix="$entry_prefix"
if [ -z "$entry_cached" ]; then
  stage "Qt $qt_version: fetching the source package" qt-source
  fetch_source qt6-base "$cache/$qt_key/src" "$qt_version"
  patch_qt "$cache/$qt_key/src"
  qt_build="$cache/$qt_key/build"
  if [ -f "$qt_build/build.ninja" ]; then
    echo "build-windows: Qt $qt_version: continuing the interrupted build in $qt_build"
  else
    stage "Qt $qt_version: configuring for $triple" qt-configure
    mkdir -p "$qt_build"
    run cmake -S "$cache/$qt_key/src" -B "$qt_build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${qt_configure[@]}"
  fi
  stage "Qt $qt_version: compiling (about 1,250 steps)" qt-build
  ninja_progress qt -C "$qt_build" "${jobs[@]}" || fail "ninja"
  stage "Qt $qt_version: installing into the cache" qt-install
  rm -rf "$qt_prefix"
  run cmake --install "$qt_build"
  touch "$cache/$qt_key/.complete"
  # The sources and objects are not needed again.
  rm -rf "$qt_build" "$cache/$qt_key/src"
fi

# --- libcurl ----------------------------------------------------------------
# A DLL, with TLS from Windows itself (Schannel) and the other protocols
# left out but HTTP: Debian's 7.88.1 does not link without it (pingpong.c
# uses http.c's header-size check).
curl_configure=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON
  -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON
  -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON
  -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_MQTT=ON
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON
)
cache_entry curl "$(printf '%s\n' "configure:" "${curl_configure[@]}" "$toolchain_text")" libcurl "$legacy_curl_key"
[ -z "$keys_only" ] || exit 0
curl_version="$entry_version"
curl_key="$(basename "$entry_dir")"
curl_prefix="$entry_prefix"
if [ -z "$entry_cached" ]; then
  stage "libcurl $curl_version: fetching the source package" curl-source
  fetch_source curl "$cache/$curl_key/src" "$curl_version"
  stage "libcurl $curl_version: configuring (Schannel, SMTP only)" curl-configure
  curl_build="$cache/$curl_key/build"
  rm -rf "$curl_build"
  run cmake -S "$cache/$curl_key/src" -B "$curl_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$curl_prefix" "${curl_configure[@]}"
  stage "libcurl $curl_version: compiling" curl-build
  ninja_progress curl -C "$curl_build" "${jobs[@]}" || fail "ninja"
  stage "libcurl $curl_version: installing into the cache" curl-install
  rm -rf "$curl_prefix"
  run cmake --install "$curl_build"
  touch "$cache/$curl_key/.complete"
  rm -rf "$curl_build" "$cache/$curl_key/src"
fi

# --- Tavolen ----------------------------------------------------------------
stage "EmbedScript for the build machine" host-tools
mkdir -p "$out/host"
# The host script is embedded by a tool that runs here, not on Windows.
run g++ -std=c++20 -O1 -o "$out/host/EmbedScript" "$root/src/script/EmbedScript.cpp"

stage "Tavolen: configuring for $triple" tavolen-configure
# RapidJSON alone from the host's /usr/include (see scripts/check-win32.sh).
mkdir -p "$out/rapidjson-include"
ln -sfn /usr/include/rapidjson "$out/rapidjson-include/rapidjson"
tbuild="$out/cmake"
# Qt's toolchain file finds Qt and the host tools; it chains to ours, named
# here because the one recorded in the cache may belong to another checkout.
run cmake -S "$root" -B "$tbuild" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
  -DCURL_DIR="$curl_prefix/lib/cmake/CURL" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-isystem $out/rapidjson-include" \
  -DRAPIDJSON_INCLUDE_DIR="$out/rapidjson-include" \
  -DTAVOLEN_HOST_EMBEDSCRIPT="$out/host/EmbedScript" \
  -DTAVOLEN_BUILD_TESTS=ON -DTAVOLEN_BUILD_BENCH=OFF -DTAVOLEN_BUILD_GUI=ON
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tbuild/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $tbuild/CMakeCache.txt"

stage "Tavolen $version: compiling the program and its Windows test programs" tavolen-build
ninja_progress tavolen -C "$tbuild" "${jobs[@]}" || fail "ninja"

# --- The portable folder ----------------------------------------------------
stage "Laying out the portable folder" portable
portable="$out/Tavolen"
rm -rf "$portable"
mkdir -p "$portable"
gcc_dir="$(dirname "$($triple-g++-posix -print-libgcc-file-name)")"
copy() {  # copy <file> <folder in the portable folder>
  [ -f "$1" ] || fail "missing $1"
  mkdir -p "$portable/$2"
  cp "$1" "$portable/$2/" && echo "  $2/$(basename "$1")" >>"$stage_log"
}
copy "$tbuild/src/app/tavolen.exe" .
for m in Core Gui Widgets Network PrintSupport; do copy "$qt_prefix/bin/Qt6$m.dll" .; done
copy "$curl_prefix/bin/libcurl.dll" .
# The compiler's runtime: C++ library, unwinder, POSIX threads.
copy "$gcc_dir/libstdc++-6.dll" .
copy "$gcc_dir/libgcc_s_seh-1.dll" .
copy "/usr/$triple/lib/libwinpthread-1.dll" .
copy "$qt_prefix/plugins/platforms/qwindows.dll" platforms
copy "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" styles
copy "$qt_prefix/plugins/tls/qschannelbackend.dll" tls
$triple-strip --strip-unneeded "$portable"/*.exe "$portable"/*.dll "$portable"/*/*.dll >>"$stage_log" 2>&1 ||
  fail "strip"
run bash "$root/scripts/check-imports.sh" "$portable"

# The Windows test programs beside the same DLLs, the stand-in host, QtTest
# and the offscreen platform the tests use.
stage "Laying out the Windows test programs" tests
wintests="$out/tests"
rm -rf "$wintests"
cp -r "$portable" "$wintests"
rm "$wintests/tavolen.exe"
cp "$tbuild"/tests/win32/bin/*.exe "$wintests/"
cp "$qt_prefix/bin/Qt6Test.dll" "$wintests/"
cp "$qt_prefix/plugins/platforms/qoffscreen.dll" "$wintests/platforms/"
run bash "$root/scripts/check-imports.sh" "$wintests"

# --- The .zip and the installer ---------------------------------------------
stage "Packing Tavolen-$version-win64.zip" zip
zipfile="$out/Tavolen-$version-win64.zip"
rm -f "$zipfile"
(cd "$out" && zip -qr "$zipfile" Tavolen) >>"$stage_log" 2>&1 || fail "zip"

stage "Making the installer Tavolen-$version-setup.exe" installer
setup="$out/Tavolen-$version-setup.exe"
# The installer installs and the uninstaller removes exactly these files.
files_nsh="$out/installer-files.nsh"
python3 "$root/packaging/windows/nsis-files.py" "$portable" "$files_nsh" >>"$stage_log" 2>&1 ||
  fail "listing the installer's files"
IFS=. read -r v1 v2 v3 v4 <<<"$version"
rm -f "$setup"
run makensis -V2 -NOCD \
  "-DVERSION=$version" "-DVERSION4=${v1:-0}.${v2:-0}.${v3:-0}.${v4:-0}" \
  "-DFILES_NSH=$files_nsh" "-DOUTFILE=$setup" \
  "$root/packaging/windows/tavolen.nsi"
[ -f "$setup" ] || fail "makensis made no $setup"

echo "build-windows: [$(date +%H:%M:%S)] done"
echo "  portable folder: $portable"
echo "  zip:             $zipfile"
echo "  installer:       $setup"
echo "  test programs:   $wintests"
