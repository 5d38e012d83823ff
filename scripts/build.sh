#!/usr/bin/env bash
# Configures and builds everything into build/.
set -euo pipefail
. "$(dirname "$0")/env.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
