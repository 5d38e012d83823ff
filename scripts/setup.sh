#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12.
# Idempotent and without questions; safe to run again.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev
  rapidjson-dev libgtest-dev libbenchmark-dev
  xvfb xauth x11-apps x11-utils imagemagick fonts-dejavu-core
  g++-mingw-w64-x86-64-posix
  # 64-bit Wine only (no i386 architecture): runs the Win32 checks headless.
  wine wine64
  bind9-dnsutils unrtf
  # Packaging: the Debian package, its desktop file and AppStream metainfo.
  dpkg-dev desktop-file-utils appstream
  # The test message and its tests: libcurl, a local SMTP server, PDF text.
  libcurl4-openssl-dev python3-aiosmtpd poppler-utils openssl
  # Fuzzing and sanitizers: clang with its runtimes; a comma locale for a test.
  clang-14 libclang-rt-14-dev locales
  # The Windows build: its installer and the portable folder's .zip; the
  # Wine check types into the installed program and reads its steps.
  nsis zip xdotool tesseract-ocr
)
PWSH_VERSION=7.6.10

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Source packages (Qt and curl for the Windows build) come from the same
# archive as the binaries; bookworm's sources file lists binaries only.
SRC_LIST=/etc/apt/sources.list.d/tavolen-deb-src.sources
if [ ! -f "$SRC_LIST" ]; then
  echo "setup: adding the bookworm source archive ($SRC_LIST)"
  $SUDO tee "$SRC_LIST" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -qq
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# PowerShell 7 as a .NET global tool (newer versions do not install here).
if ! command -v dotnet >/dev/null 2>&1; then
  if ! dpkg-query -W -f='${Status}' dotnet-sdk-8.0 2>/dev/null | grep -q "install ok installed"; then
    echo "setup: the .NET SDK is missing; install it (it brings PowerShell as a global tool)" >&2
    exit 1
  fi
fi
TOOLS="$HOME/.dotnet/tools"
have=""
if [ -x "$TOOLS/pwsh" ]; then
  have="$("$TOOLS/pwsh" -NoLogo -NoProfile -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null || true)"
fi
if [ "$have" != "$PWSH_VERSION" ]; then
  echo "setup: installing PowerShell $PWSH_VERSION"
  if [ -n "$have" ]; then dotnet tool uninstall --global PowerShell >/dev/null 2>&1 || true; fi
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet tool install --global PowerShell --version "$PWSH_VERSION" >/dev/null
fi
echo "setup: ready (pwsh $PWSH_VERSION in $TOOLS)"
