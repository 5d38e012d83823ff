#!/usr/bin/env bash
# Starts the wizard against the simulated tenant (a copy of the sample), so
# anyone can try Tavolen without touching a real Microsoft 365 tenant.
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$ROOT/sim/tenants/sample.json" "$work/tenant.json"
export TAVOLEN_SIM_TENANT="$work/tenant.json"
export PSModulePath="$ROOT/sim/Modules${PSModulePath:+:$PSModulePath}"
echo "demo: simulated tenant in $TAVOLEN_SIM_TENANT"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; running under Xvfb (nothing will be visible)" >&2
  exec xvfb-run -a "$BUILD/src/app/tavolen" "$@"
fi
exec "$BUILD/src/app/tavolen" "$@"
