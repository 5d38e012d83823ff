#!/usr/bin/env bash
# PowerShell 7 for Windows, to run under Wine, made from NuGet packages alone:
# the dotnet-tool package "PowerShell" (its tools/net10.0/any/win folder is
# pwsh.exe with its assemblies) and the .NET and Windows Desktop runtimes for
# win-x64, laid out as a .NET root. No dotnet.exe is needed: pwsh.exe is an
# app host that finds hostfxr.dll through DOTNET_ROOT. The layout is cached
# under a key made of this script's text, so a changed version or layout
# rule makes a new entry.
#
#   scripts/pwsh-windows.sh                   prints the layout's folder
#   scripts/pwsh-windows.sh --configure-prefix
#       also readies the Wine prefix in $WINEPREFIX for it: Windows 10,
#       DOTNET_ROOT, pwsh's folder on the PATH, W^X off (see below)
#
# The folder holds dotnet/ (the .NET root) and pwsh/ (pwsh.exe). Progress
# goes to standard error, the folder alone to standard output.
#
# TAVOLEN_WIN_CACHE  where it is kept (default: ~/.cache/tavolen)
set -euo pipefail

pwsh_version=7.6.10
# One runtime for both frameworks; pwsh 7.6 asks for 10.0.0 and rolls forward.
runtime_version=10.0.15

self="${BASH_SOURCE[0]}"
cache="${TAVOLEN_WIN_CACHE:-$HOME/.cache/tavolen}"
key="$(sha256sum "$self" | cut -c1-12)"
entry="$cache/pwsh-$pwsh_version-win-x64-net$runtime_version-$key"
say() { echo "pwsh-windows: $*" >&2; }

make_layout() {
  command -v dotnet >/dev/null 2>&1 || { say "dotnet not found; run scripts/setup.sh"; exit 1; }
  local work="$entry.work"
  rm -rf "$work"
  mkdir -p "$work/restore"
  # A throwaway project whose only job is to download the three packages.
  cat >"$work/restore/download.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="PowerShell" Version="[$pwsh_version]" />
    <PackageDownload Include="Microsoft.NETCore.App.Runtime.win-x64" Version="[$runtime_version]" />
    <PackageDownload Include="Microsoft.WindowsDesktop.App.Runtime.win-x64" Version="[$runtime_version]" />
  </ItemGroup>
</Project>
EOF
  say "restoring PowerShell $pwsh_version and the .NET $runtime_version runtimes for win-x64"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$work/restore/download.csproj" --packages "$work/packages" \
    >"$work/restore.log" 2>&1 || { cat "$work/restore.log" >&2; say "restore FAILED"; exit 1; }
  local pkgs="$work/packages" layout="$work/layout"
  local tool="$pkgs/powershell/$pwsh_version/tools/net10.0/any/win"
  [ -f "$tool/pwsh.exe" ] && [ -f "$tool/pwsh.dll" ] || { say "no pwsh.exe and pwsh.dll in $tool"; exit 1; }
  mkdir -p "$layout/pwsh" "$layout/dotnet/host/fxr/$runtime_version"
  cp -r "$tool/." "$layout/pwsh/"
  local name pkg
  for name in Microsoft.NETCore.App Microsoft.WindowsDesktop.App; do
    pkg="$pkgs/$(echo "$name" | tr 'A-Z' 'a-z').runtime.win-x64/$runtime_version/runtimes/win-x64"
    [ -d "$pkg/lib/net10.0" ] && [ -d "$pkg/native" ] || { say "no lib/net10.0 or native in $pkg"; exit 1; }
    mkdir -p "$layout/dotnet/shared/$name/$runtime_version"
    cp -r "$pkg/lib/net10.0/." "$pkg/native/." "$layout/dotnet/shared/$name/$runtime_version/"
  done
  # The host resolver comes with the core runtime's native files.
  mv "$layout/dotnet/shared/Microsoft.NETCore.App/$runtime_version/hostfxr.dll" \
     "$layout/dotnet/host/fxr/$runtime_version/"
  touch "$layout/.complete"
  rm -rf "$entry"
  mv "$layout" "$entry"
  rm -rf "$work"
}

if [ -f "$entry/.complete" ]; then
  say "PowerShell $pwsh_version for Windows from the cache ($entry)"
else
  start=$SECONDS
  make_layout
  say "PowerShell $pwsh_version for Windows laid out in $((SECONDS - start)) s ($(du -sh "$entry" | cut -f1)): $entry"
fi

if [ "${1:-}" = --configure-prefix ]; then
  : "${WINEPREFIX:?set WINEPREFIX to the Wine prefix to ready}"
  wine="$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)"
  winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
  dotnet_root="$(winpath "$entry/dotnet")"
  pwsh_dir="$(winpath "$entry/pwsh")"
  [ -n "$dotnet_root" ] && [ -n "$pwsh_dir" ] || { say "winepath gave no Windows path"; exit 1; }
  # mscoree stays enabled: Wine's loader needs it for the IL-only assemblies.
  # Without W^X off the runtime ends with "Internal CLR error (0x80131506)"
  # under Wine once Exchange's module loads.
  run_wine() { "$wine" "$@" </dev/null >/dev/null 2>&1 || { say "wine $* FAILED"; exit 1; }; }
  run_wine winecfg -v win10
  run_wine reg add 'HKCU\Environment' /v DOTNET_ROOT /d "$dotnet_root" /f
  run_wine reg add 'HKCU\Environment' /v DOTNET_EnableWriteXorExecute /d 0 /f
  run_wine reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$pwsh_dir;%PATH%" /f
  say "Wine prefix $WINEPREFIX readied for pwsh.exe in $pwsh_dir"
fi
echo "$entry"
