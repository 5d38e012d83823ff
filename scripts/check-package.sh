#!/usr/bin/env bash
# Builds the Debian package from a built tree, installs it into a scratch
# root, validates its desktop file and AppStream metainfo, checks its icons,
# and starts the installed program offscreen: --version, and a start that
# closes itself. Exit status 0 good, 1 failed.
#
#   scripts/check-package.sh <build-dir> <app-id> <version>
set -euo pipefail
build="$(cd "$1" && pwd)"
id="$2"
version="$3"
out="$build/package-check"
rm -rf "$out"
mkdir -p "$out"

fail() { echo "check-package: $*" >&2; exit 1; }

for tool in cpack dpkg-deb appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found; run scripts/setup.sh"
done

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack FAILED"; }
deb="$(find "$out" -maxdepth 1 -name 'tavolen_*.deb' | head -n 1)"
[ -n "$deb" ] || fail "no package in $out"
echo "check-package: built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = tavolen ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
  *libqt6widgets6*) ;;
  *) fail "Depends lacks the Qt libraries: $depends" ;;
esac
# The program opens libcurl itself on the first test message.
case "$depends" in
  *libcurl4*) ;;
  *) fail "Depends lacks libcurl: $depends" ;;
esac
# Every dependency can be met on a Debian machine like this one.
apt-get install --simulate -qq "$deb" >"$out/simulate.log" 2>&1 || { cat "$out/simulate.log" >&2; fail "dependencies cannot be met"; }

root="$out/root"
dpkg-deb -x "$deb" "$root"
want=(
  usr/bin/tavolen
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
)
for size in 16 24 32 48 64 128 256; do want+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for f in "${want[@]}"; do [ -s "$root/$f" ] || fail "missing from the package: /$f"; done
# Nothing but the program's own files.
extra="$(cd "$root" && find . -type f | sed 's|^\./||' | grep -v -x -F -f <(printf '%s\n' "${want[@]}") || true)"
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

# Each PNG is square and of its folder's size (width and height at bytes 16-23).
for size in 16 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  dims="$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$dims"
  w=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
  h=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done

appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "AppStream metainfo does not validate"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop file does not validate"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "desktop file names another icon"

# The installed program itself.
got="$("$root/usr/bin/tavolen" --version)" || fail "tavolen --version FAILED"
[ "$got" = "Tavolen $version" ] || fail "tavolen --version says: $got"
"$root/usr/bin/tavolen" --help | grep -q -- '--pwsh' || fail "tavolen --help lacks --pwsh"
export QT_QPA_PLATFORM=offscreen
start=$(date +%s)
rc=0
timeout 60 "$root/usr/bin/tavolen" --close-after 2 </dev/null >"$out/start.log" 2>&1 || rc=$?
took=$(( $(date +%s) - start ))
[ "$rc" = 0 ] || { cat "$out/start.log" >&2; fail "installed tavolen did not start and close by itself (exit $rc)"; }
[ "$took" -ge 2 ] || fail "installed tavolen ended after ${took}s, before closing itself"
echo "check-package: installed into $root; metainfo and desktop file valid; started and closed in ${took}s"
