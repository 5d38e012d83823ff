#!/usr/bin/env bash
# Walks the DLL imports of every .exe and .dll in a Windows program folder
# and fails when one resolves neither to a DLL at the folder's top (where
# Windows looks first, for the plugins too) nor to a DLL that Windows itself
# provides. There is no windeployqt here; this is what stands in for it.
#
#   scripts/check-imports.sh <folder>
set -euo pipefail

folder="${1:?usage: check-imports.sh <folder>}"
objdump=x86_64-w64-mingw32-objdump

# DLLs of Windows 10 and 11 themselves (lower case). API sets
# (api-ms-win-*, ext-ms-win-*) are resolved by the loader.
system_dlls=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll
 d2d1.dll d3d11.dll d3d12.dll d3d9.dll dcomp.dll dnsapi.dll dwmapi.dll dwrite.dll dxgi.dll
 gdi32.dll imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll mpr.dll ncrypt.dll netapi32.dll
 normaliz.dll ntdll.dll ole32.dll oleacc.dll oleaut32.dll opengl32.dll rpcrt4.dll
 secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll
 uxtheme.dll version.dll winhttp.dll wininet.dll winmm.dll winspool.drv wldap32.dll
 ws2_32.dll wtsapi32.dll "
# One space between names, so that every name, also the last on a line, is
# found as " name ".
system_dlls=" $(printf '%s' "$system_dlls" | tr -s '[:space:]' ' ') "

shopt -s nullglob nocaseglob
declare -A local_dlls=()
for f in "$folder"/*.dll; do
  name="$(basename "$f")"
  local_dlls["${name,,}"]=1
done

bad=0
checked=0
while IFS= read -r -d '' bin; do
  dump="$("$objdump" -p "$bin")" || { echo "check-imports: cannot read $bin" >&2; bad=1; continue; }
  checked=$((checked + 1))
  while read -r dll; do
    key="${dll,,}"
    case "$key" in api-ms-win-*|ext-ms-win-*) continue ;; esac
    if [ -n "${local_dlls[$key]:-}" ]; then continue; fi
    if [[ "$system_dlls" == *" $key "* ]]; then continue; fi
    echo "check-imports: ${bin#"$folder"/} imports $dll, which is neither in the folder nor part of Windows" >&2
    bad=1
  done < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)

if [ "$checked" -eq 0 ]; then
  echo "check-imports: no .exe or .dll in $folder" >&2
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "check-imports: $folder FAILED" >&2
  exit 1
fi
echo "check-imports: $checked files in $folder, every import resolves"
