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
smtp_pid=""
cleanup() {
  if [ -n "$smtp_pid" ]; then kill "$smtp_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "${TAVOLEN_DEMO_TENANT:-$ROOT/sim/tenants/sample.json}" "$work/tenant.json"
export TAVOLEN_SIM_TENANT="$work/tenant.json"
export PSModulePath="$ROOT/sim/Modules${PSModulePath:+:$PSModulePath}"
if [ -n "$no_billing" ]; then
  pwsh -NoLogo -NoProfile -NonInteractive -Command \
    'Import-Module TavolenSim; $t = Read-SimTenant; $t["billingPolicies"] = @(); Save-SimTenant $t'
fi
echo "demo: simulated tenant in $TAVOLEN_SIM_TENANT${no_billing:+ (no billing policy)}"

# "Send a test message" goes to a local test server on loopback, not to
# Microsoft: STARTTLS with a certificate made here and trusted through its own
# CA file, and any sign-in accepted. Only the simulation reads these variables.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$work/smtp-key.pem" -out "$work/smtp-cert.pem" >/dev/null 2>&1
/usr/bin/python3 "$ROOT/scripts/smtp-test-server.py" --no-stdin --lifetime 86400 \
  --config '{"starttls": true, "any_login": true}' \
  --cert "$work/smtp-cert.pem" --key "$work/smtp-key.pem" --record "$work/received.jsonl" \
  </dev/null >"$work/smtp-port" 2>"$work/smtp.log" &
smtp_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/smtp-port" ] && break
  sleep 0.1
done
smtp_port="$(head -n1 "$work/smtp-port" 2>/dev/null || true)"
if [ -n "$smtp_port" ]; then
  export TAVOLEN_SIM_SMTP="127.0.0.1:$smtp_port" TAVOLEN_SIM_SMTP_CAFILE="$work/smtp-cert.pem"
  echo "demo: test messages go to the local test server $TAVOLEN_SIM_SMTP (received: $work/received.jsonl)"
else
  echo "demo: the local test server did not start; \"Send a test message\" will fail" >&2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; running under Xvfb (nothing will be visible)" >&2
  xvfb-run -a "$BUILD/src/app/tavolen" "$@"
  exit $?
fi
# Not exec: the test server and the folder are cleaned up when it ends.
"$BUILD/src/app/tavolen" "$@"
