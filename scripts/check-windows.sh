#!/usr/bin/env bash
# Checks the Windows build of scripts/build-windows.sh under Wine, in a fresh
# Wine prefix of its own inside the build folder: the installer installs
# silently for the current user, tavolen.exe answers --version and shows its
# window (a screenshot is kept), the Windows wizard test programs pass
# against the Windows stand-in host, and the uninstaller removes it all.
#
#   scripts/check-windows.sh [out-dir]        (default: build-windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(cd "${1:-$root/build-windows}" && pwd)"
logs="$out/logs"
mkdir -p "$logs"

stage_tool=check-windows
stage_log_prefix=wine-
. "$root/scripts/windows-stages.sh"

shopt -s nullglob
setups=("$out"/Tavolen-*-setup.exe)
[ ${#setups[@]} -eq 1 ] || { echo "check-windows: expected one Tavolen-*-setup.exe in $out; run scripts/build-windows.sh" >&2; exit 1; }
setup="${setups[0]}"
version="$(basename "$setup")"
version="${version#Tavolen-}"
version="${version%-setup.exe}"

wine=""
for w in wine wine64 /usr/lib/wine/wine64; do
  if command -v "$w" >/dev/null 2>&1; then wine="$(command -v "$w")"; break; fi
done
wineserver=""
for ws in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
  if command -v "$ws" >/dev/null 2>&1; then wineserver="$(command -v "$ws")"; break; fi
done
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "check-windows: Wine not found; run scripts/setup.sh" >&2; exit 1; }
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check-windows: $tool not found; run scripts/setup.sh" >&2; exit 1; }
done

# Our own prefix, never the user's ~/.wine; no Mono or Gecko installers, no
# menu entries on the Linux desktop.
export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The caller's Qt settings (CI exports the offscreen platform) must not
# reach the installed program; the tests set their own.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QT_PLUGIN_PATH

xvfb_pid=""
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Runs a Windows program with a time limit, output into the stage's log.
winrun() {
  local limit="$1"; shift
  timeout "$limit" "$wine" "$@" </dev/null >>"$stage_log" 2>&1
}
# Converts a path with winepath (-w: Unix to Windows, -u: the other way).
winepath_to() {
  local w
  w="$("${wine%/*}/winepath" "$1" "$2" 2>>"$stage_log")" || w="$("$wine" winepath "$1" "$2" 2>>"$stage_log")"
  printf '%s' "${w//$'\r'/}"
}
# A Unix path as Windows sees it.
winpath() { winepath_to -w "$1"; }
# A Windows environment folder as a Unix path.
winfolder() {
  winepath_to -u "$("$wine" cmd /c echo "%$1%" </dev/null 2>>"$stage_log" | tr -d '\r')"
}

stage "making a fresh Wine prefix ($WINEPREFIX)" prefix
"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
winrun 300 wineboot -i || fail "wineboot"
"$wineserver" -w || true
localappdata="$(winfolder LOCALAPPDATA)"
appdata="$(winfolder APPDATA)"
[ -d "$localappdata" ] || fail "no %LOCALAPPDATA% folder ($localappdata)"
inst="$localappdata/Programs/Tavolen"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Tavolen.lnk"
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolen'

stage "installing $(basename "$setup") silently (/S)" install
winrun 300 "$setup" /S || fail "the installer ended with an error"
"$wineserver" -w || true
for f in tavolen.exe uninstall.exe Qt6Core.dll libcurl.dll platforms/qwindows.dll; do
  [ -f "$inst/$f" ] || fail "not installed: $inst/$f"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
winrun 60 reg query "$uninst_key" /v UninstallString || fail "no uninstaller registered under $uninst_key"
grep -q 'uninstall.exe' "$stage_log" || fail "the registered UninstallString does not name uninstall.exe"
echo "check-windows: installed in $inst"

stage "tavolen.exe --version" version
answer="$(timeout 60 "$wine" "$inst/tavolen.exe" --version </dev/null 2>>"$stage_log" | tr -d '\r')" ||
  fail "tavolen.exe --version ended with an error"
printf '%s\n' "$answer" >>"$stage_log"
[[ "$answer" == *"$version"* ]] || fail "--version answered \"$answer\", not version $version"
echo "check-windows: --version: $answer"

stage "starting tavolen.exe under Xvfb and looking for its window" window
# A free display number, chosen by Xvfb itself.
dfile="$out/xvfb.display"
rm -f "$dfile"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dfile" 2>>"$logs/wine-xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 30); do [ -s "$dfile" ] && break; sleep 1; done
display="$(head -n 1 "$dfile" 2>/dev/null || true)"
[ -n "$display" ] || fail "Xvfb did not start (log: $logs/wine-xvfb.log)"
export DISPLAY=":$display"
"$wine" "$inst/tavolen.exe" </dev/null >>"$stage_log" 2>&1 &
app_pid=$!
disown "$app_pid"  # ended by wineserver -k below; no job notice for that
found=""
for _ in $(seq 1 120); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tavolen": ('; then found=1; break; fi
  sleep 1
done
xwininfo -root -tree >>"$stage_log" 2>&1 || true
[ -n "$found" ] || fail "no window titled \"Tavolen\" within 120 s"
sleep 3  # let it paint
shot="$out/tavolen-window.png"
import -window root "$shot" >>"$stage_log" 2>&1 || fail "screenshot"
echo "check-windows: window \"Tavolen\" shown; screenshot $shot"
"$wineserver" -k >/dev/null 2>&1 || true
for _ in $(seq 1 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done
unset DISPLAY

stage "the Windows wizard test programs under Wine (stand-in host)" tests
# Wine passes no QT_* variable from Linux to Windows programs, so the tests'
# offscreen platform and its fonts (the same DejaVu fonts as on Linux, which
# the tests' sizes assume) go into the prefix's own environment. The
# installed program's window was checked above, with the real platform.
fontdir=/usr/share/fonts/truetype/dejavu
[ -f "$fontdir/DejaVuSans.ttf" ] || fail "no DejaVu fonts in $fontdir; run scripts/setup.sh"
winrun 60 reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f || fail "setting QT_QPA_PLATFORM"
winrun 60 reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "$(winpath "$fontdir")" /f ||
  fail "setting QT_QPA_FONTDIR"
"$wineserver" -w || true
cd "$out/tests"
tests=()
for t in *Test.exe; do
  # The Win32 platform layer's own program runs in scripts/check-win32.sh.
  [ "$t" = Win32PlatformTest.exe ] || tests+=("$t")
done
[ ${#tests[@]} -gt 0 ] || fail "no test programs in $out/tests"
failed=()
for t in "${tests[@]}"; do
  tlog="$logs/wine-test-${t%.exe}.log"
  # QtTest's own output goes to a file: a console program's output does not
  # reach a pipe here.
  if timeout 600 "$wine" "./$t" -o "$(winpath "$tlog"),txt" </dev/null >"$tlog.wine" 2>&1; then
    echo "check-windows:   $t passed ($(grep -ao 'Totals: [^,]*, [^,]*, [^,]*' "$tlog" | tail -n 1))"
  else
    echo "check-windows:   $t FAILED (log: $tlog)"
    failed+=("$t")
    # A test killed by its time limit may leave its children to Wine.
    "$wineserver" -k >/dev/null 2>&1 || true
  fi
  echo "$t: see $tlog" >>"$stage_log"
done
cd "$root"
[ ${#failed[@]} -eq 0 ] || fail "${failed[*]}"

stage "uninstalling silently" uninstall
winrun 300 "$inst/uninstall.exe" /S || fail "the uninstaller ended with an error"
# The uninstaller runs from a copy in %TEMP%; wait for it, but not for Wine's
# own helpers (a headless conhost, the desktop), which can keep the server up
# long after the last program has ended.
timeout 120 "$wineserver" -w || "$wineserver" -k >/dev/null 2>&1 || true
[ ! -e "$inst" ] || { find "$inst" >>"$stage_log"; fail "$inst is still there"; }
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
if winrun 60 reg query "$uninst_key"; then fail "$uninst_key is still registered"; fi
echo "check-windows: uninstalled; nothing left"
echo "check-windows: [$(date +%H:%M:%S)] all Windows checks passed"
