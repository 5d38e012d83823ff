#!/usr/bin/env bash
# The tests under sanitizers, each in a build folder of its own: the whole
# suite with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan),
# and the bridge's tests with ThreadSanitizer (build-tsan). Any finding fails.
set -euo pipefail
. "$(dirname "$0")/env.sh"
asan="${TAVOLEN_ASAN_BUILD_DIR:-$ROOT/build-asan}"
tsan="${TAVOLEN_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
supp="$ROOT/scripts/sanitizers"
# Light optimisation keeps the build and the run short; line tables suffice
# for the reports.
flags="-O1 -g1 -fno-omit-frame-pointer"

echo "sanitize: AddressSanitizer + UndefinedBehaviorSanitizer in $asan"
cmake -S "$ROOT" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTAVOLEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
# The Win32 cross-compile and the simulated tenant's own PowerShell tests run
# none of our instrumented code; the plain run covers them.
(cd "$asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900 \
  -E '^(win32_compiles|sim_modules)$')

echo "sanitize: ThreadSanitizer (bridge tests) in $tsan"
cmake -S "$ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DTAVOLEN_BUILD_GUI=OFF -DTAVOLEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" --target core_tests FakeHost
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
# ThreadSanitizer's shadow memory does not fit every address-space layout of
# newer kernels; without randomisation it always does.
norandom=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
"${norandom[@]}" "$tsan/tests/core/core_tests" --gtest_brief=1
echo "sanitize: clean"
