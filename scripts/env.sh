# Sourced by the other scripts: the PATH with pwsh, and the build folder.
export PATH="$HOME/.dotnet/tools:$PATH"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVOLEN_BUILD_DIR:-$ROOT/build}"
