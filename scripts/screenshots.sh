#!/usr/bin/env bash
# Screenshots of every step for docs/: light and dark palette, at scale 1
# and 2, each a real run against a copy of the simulated tenant under Xvfb.
set -euo pipefail
. "$(dirname "$0")/env.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTAVOLEN_BUILD_SCREENSHOTS=ON >/dev/null
cmake --build "$BUILD" --target Screenshots
out="$ROOT/docs/screens"
mkdir -p "$out"
export PSModulePath="$ROOT/sim/Modules${PSModulePath:+:$PSModulePath}"
for palette in light dark; do
  for scale in 1 2; do
    work="$(mktemp -d)"
    cp "$ROOT/sim/tenants/sample.json" "$work/tenant.json"
    TAVOLEN_SIM_TENANT="$work/tenant.json" QT_SCALE_FACTOR=$scale \
      xvfb-run -a -s "-screen 0 1920x1600x24" \
      "$BUILD/scripts/screenshots/Screenshots" "$out" "$palette-${scale}x" $palette
    rm -rf "$work"
  done
done
# Fewer colours keep the files small; text stays crisp.
if command -v convert >/dev/null; then
  for f in "$out"/*.png; do convert "$f" -colors 256 "PNG8:$f"; done
fi
ls -l "$out"
