# Stages for the Windows build and check scripts: each says what it does and
# where its log is, and a failure names its stage and shows the log's end.
# The sourcing script sets stage_tool (its name in messages), logs (the log
# folder) and optionally stage_log_prefix.
stage_name=""
stage_log=""
stage() {
  stage_name="$1"
  stage_log="$logs/${stage_log_prefix:-}$2.log"
  : >"$stage_log"
  echo "$stage_tool: [$(date +%H:%M:%S)] $stage_name (log: $stage_log)"
}
fail() {
  echo "$stage_tool: FAILED at stage \"$stage_name\"${1:+: $1}; log: $stage_log" >&2
  tail -n 30 "$stage_log" >&2 || true
  exit 1
}
