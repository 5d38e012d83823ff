#!/usr/bin/env bash
# Checks the Windows build of scripts/build-windows.sh under Wine, in a fresh
# Wine prefix of its own inside the build folder: the installer installs
# silently for the current user, tavolen.exe answers --version and shows its
# first step (read off a screenshot), PowerShell 7 for Windows is laid out
# from NuGet packages (scripts/pwsh-windows.sh), the installed program is
# taken from sign-in to the report by the keyboard with `--pwsh` against a
# copy of the simulated tenant (a screenshot of each step), the Windows
# wizard test programs pass (against the stand-in host, and in PowerShell 7
# against the simulated tenant), and the uninstaller removes it all.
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
for tool in Xvfb xwininfo import convert xdotool tesseract; do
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
# The step the window titled "Tavolen" shows, read by OCR from its header's
# right corner ("Step N of 5"), four times the size, which reads Wine's
# small grey text reliably. A start-up error box is titled "Tavolen" too,
# and shows no step.
step_text() {
  local id w
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Tavolen": \(/ { print $1 }'); do
    w="$(xwininfo -id "$id" 2>/dev/null | awk '/^  Width:/ { print $2 }')"
    [ -n "$w" ] && [ "$w" -gt 200 ] || continue
    import -window "$id" png:- 2>>"$stage_log" |
      convert png:- -crop "170x40+$((w - 170))+5" +repage -resize 400% png:- 2>>"$stage_log" |
      tesseract stdin stdout --psm 7 2>>"$stage_log" || true
  done
}
# The text in a part of the wizard's window ($1 $2: its left and top in the
# window, $3 $4: its width and height), read by OCR.
window_text() {
  local id
  id="$(xwininfo -root -tree 2>/dev/null | awk '/"Tavolen": \(/ { print $1; exit }')"
  [ -n "$id" ] || return 0
  import -window "$id" png:- 2>>"$stage_log" |
    convert png:- -crop "$3x$4+$1+$2" +repage -resize 400% png:- 2>>"$stage_log" |
    tesseract stdin stdout --psm 7 2>>"$stage_log" || true
}
# Waits up to $2 seconds for the window to show "Step $1 of 5"; keeps the
# last text read in $logs/wine-screen.txt.
wait_step() {
  local end=$((SECONDS + $2)) text
  while :; do
    text="$(step_text)"
    printf '%s\n' "$text" >"$logs/wine-screen.txt"
    if grep -q "Step $1 of 5" <<<"$text"; then return 0; fi
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 1
  done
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
# A start-up error box is titled "Tavolen" too: the wizard's first step is
# recognised by what it shows.
wait_step 1 60 || fail "the window \"Tavolen\" does not show step 1 (read: $(tr '\n' ' ' <"$logs/wine-screen.txt" | cut -c1-300))"
shot="$out/tavolen-window.png"
import -window root "$shot" >>"$stage_log" 2>&1 || fail "screenshot"
echo "check-windows: window \"Tavolen\" shows step 1; screenshot $shot"
"$wineserver" -k >/dev/null 2>&1 || true
for _ in $(seq 1 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done

stage "PowerShell 7 for Windows from NuGet packages, in the Wine prefix" pwsh
# mscoree stays enabled from here on: Wine's loader needs it for .NET's
# IL-only assemblies.
export WINEDLLOVERRIDES="mshtml=;winemenubuilder.exe=d"
pwsh_layout="$(bash "$root/scripts/pwsh-windows.sh" --configure-prefix 2>>"$stage_log")" ||
  fail "laying out PowerShell 7 for Windows"
"$wineserver" -w || true
echo "check-windows: PowerShell 7 for Windows in $pwsh_layout"

stage "the installed program with --pwsh, from sign-in to the report by the keyboard" keyboard
# A copy of the simulated tenant, its modules first for PowerShell; taken
# out of the prefix's environment again before the tests.
sim_tenant="$out/keyboard-tenant.json"
cp "$root/sim/tenants/sample.json" "$sim_tenant"
winrun 60 reg add 'HKCU\Environment' /v TAVOLEN_SIM_TENANT /d "$(winpath "$sim_tenant")" /f ||
  fail "setting TAVOLEN_SIM_TENANT"
winrun 60 reg add 'HKCU\Environment' /v PSModulePath /d "$(winpath "$root/sim/Modules")" /f ||
  fail "setting PSModulePath"
"$wineserver" -w || true
shots="$out/keyboard"
rm -rf "$shots"
mkdir -p "$shots"
"$wine" "$inst/tavolen.exe" --pwsh </dev/null >>"$stage_log" 2>&1 &
app_pid=$!
disown "$app_pid"
wait_step 1 120 || fail "no step 1 with --pwsh"
sleep 2  # the warm host starts behind the first paint
shot() { import -window root "$shots/$1.png" >>"$stage_log" 2>&1 || fail "screenshot $1"; }
key() { xdotool key --delay 100 "$@" >>"$stage_log" 2>&1 || fail "xdotool key $*"; }
shot 1-signin
key Return  # "Sign in >": the account box has the focus
wait_step 2 180 || fail "no step 2 after the sign-in (read: $(tr '\n' ' ' <"$logs/wine-screen.txt" | cut -c1-300))"
shot 2-domain
key Return  # the default domain
wait_step 3 60 || fail "no step 3"
# The sender box fills in the background.
for _ in $(seq 1 60); do grep -q '"Get-Mailbox"' "$sim_tenant" && break; sleep 1; done
sleep 2
shot 3-method
# The sender box shows the default sender (its text once fell outside it).
sender="$(window_text 30 404 305 28)"
echo "sender box: $sender" >>"$stage_log"
grep -q 'scanner@larkfielddental' <<<"$sender" || fail "the sender box does not show scanner@larkfielddental.com (read: \"$sender\")"
# The relay connector is checked; Tab, Tab: the public IP (none found offline).
key Tab Tab
xdotool type --delay 50 203.0.113.10 >>"$stage_log" 2>&1 || fail "typing the public IP"
shot 3-method-ip
key Return  # "Configure >"
wait_step 4 30 && shot 4-configure
wait_step 5 240 || fail "no report (step 5) after configuring (read: $(tr '\n' ' ' <"$logs/wine-screen.txt" | cut -c1-300))"
sleep 1
shot 5-done
grep -q 'Quendra relay (TAVO)' "$sim_tenant" || fail "the simulated tenant has no relay connector"
key Escape  # "Finish": nothing runs, so nothing is asked
closed=""
for i in $(seq 1 60); do
  if ! kill -0 "$app_pid" 2>/dev/null; then closed=$i; break; fi
  sleep 0.5
done
# Measured, not yet a check: under Wine tavolen.exe at times stays in its
# process exit for more than 30 s after a sign-in (an open fault).
if [ -n "$closed" ]; then
  echo "check-windows: the report reached; screenshots in $shots; tavolen.exe ended within $((closed / 2)) s of Esc"
else
  echo "check-windows: the report reached; screenshots in $shots; WARNING: tavolen.exe still ran 30 s after its window closed (the open exit fault under Wine); ended by force"
fi
winrun 60 reg delete 'HKCU\Environment' /v TAVOLEN_SIM_TENANT /f || true
winrun 60 reg delete 'HKCU\Environment' /v PSModulePath /f || true
"$wineserver" -k >/dev/null 2>&1 || true
unset DISPLAY

stage "the Windows wizard test programs under Wine (stand-in host and PowerShell 7)" tests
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
  # Passed: ended well and said so in its totals line; a program that ended
  # without one did not run its tests.
  if timeout 600 "$wine" "./$t" -o "$(winpath "$tlog"),txt" </dev/null >"$tlog.wine" 2>&1 &&
     grep -aqE '^Totals: [0-9]+ passed, 0 failed, ' "$tlog"; then
    echo "check-windows:   $t passed ($(grep -ao 'Totals: [^,]*, [^,]*, [^,]*' "$tlog" | tail -n 1))"
  else
    echo "check-windows:   $t FAILED (log: $tlog)"
    failed+=("$t")
    # A test killed by its time limit may leave its children to Wine.
    "$wineserver" -k >/dev/null 2>&1 || true
  fi
  echo "$t: see $tlog" >>"$stage_log"
done
[ ${#failed[@]} -eq 0 ] || fail "${failed[*]}"

stage "the wizard's boxes with the real Windows platform" boxes
# The offscreen platform has fonts of its own; what the windows platform
# makes of the form's font is seen only here.
export DISPLAY=":$display"
tlog="$logs/wine-test-MethodPageTest-windows.log"
if timeout 300 "$wine" ./MethodPageTest.exe -platform windows editTextShowsInsideItsBox \
     -o "$(winpath "$tlog"),txt" </dev/null >"$tlog.wine" 2>&1 &&
   grep -aqE '^Totals: [0-9]+ passed, 0 failed, ' "$tlog"; then
  echo "check-windows:   MethodPageTest.exe editTextShowsInsideItsBox passed with the windows platform"
else
  fail "MethodPageTest.exe editTextShowsInsideItsBox with the windows platform (log: $tlog)"
fi
"$wineserver" -k >/dev/null 2>&1 || true
unset DISPLAY
cd "$root"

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
