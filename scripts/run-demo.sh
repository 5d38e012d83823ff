#!/usr/bin/env bash
# Starts the wizard against the simulated tenant (a copy of the sample), so
# anyone can try Tavolen without touching a real Microsoft 365 tenant.
# TAVOLEN_DEMO_TENANT names another tenant file to copy instead, for example
# one from sim/tools/New-LargeTenant.ps1 for the scale case.
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"

# --no-billing: the tenant has no High Volume Email billing policy, so the
# report shows an unfinished setup. Every other argument goes to the program.
no_billing=""
args=()
for a in "$@"; do
  if [ "$a" = "--no-billing" ]; then no_billing=1; else args+=("$a"); fi
done
set -- "${args[@]+"${args[@]}"}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "${TAVOLEN_DEMO_TENANT:-$ROOT/sim/tenants/sample.json}" "$work/tenant.json"
export TAVOLEN_SIM_TENANT="$work/tenant.json"
export PSModulePath="$ROOT/sim/Modules${PSModulePath:+:$PSModulePath}"
if [ -n "$no_billing" ]; then
  pwsh -NoLogo -NoProfile -NonInteractive -Command \
    'Import-Module TavolenSim; $t = Read-SimTenant; $t["billingPolicies"] = @(); Save-SimTenant $t'
fi
echo "demo: simulated tenant in $TAVOLEN_SIM_TENANT${no_billing:+ (no billing policy)}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; running under Xvfb (nothing will be visible)" >&2
  exec xvfb-run -a "$BUILD/src/app/tavolen" "$@"
fi
exec "$BUILD/src/app/tavolen" "$@"
