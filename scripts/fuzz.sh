#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its
# corpus in fuzz/corpus (read only; new finds go to a scratch folder).
#
#   scripts/fuzz.sh [seconds per target]      (default 60)
set -euo pipefail
. "$(dirname "$0")/env.sh"
seconds="${1:-60}"
build="${TAVOLEN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
cc="$(command -v clang-14 || command -v clang || true)"
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (scripts/setup.sh installs clang-14)" >&2
  exit 1
fi

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DTAVOLEN_BUILD_FUZZ=ON -DTAVOLEN_BUILD_TESTS=OFF -DTAVOLEN_BUILD_BENCH=OFF \
  -DTAVOLEN_BUILD_GUI=OFF -DTAVOLEN_BUILD_SCRIPT=OFF >/dev/null
targets=(fuzz_line_splitter fuzz_reply_dispatch fuzz_json_getters fuzz_request_line)
cmake --build "$build" --target "${targets[@]}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/sanitizers/ubsan.supp}"
status=0
for t in "${targets[@]}"; do
  corpus="$ROOT/fuzz/corpus/${t#fuzz_}"
  mkdir -p "$scratch/$t"
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
       "$scratch/$t" "$corpus" >"$build/$t.log" 2>&1; then
    tail -n 60 "$build/$t.log" >&2
    echo "fuzz: $t FAILED (input kept in $build/artifacts)" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$t.log" | tr '\n' ' '
    echo
  fi
done
exit $status
