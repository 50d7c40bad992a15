#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal optimised build and
# the AddressSanitizer + UndefinedBehaviorSanitizer build; then runs every
# fuzz harness for a bounded time when clang is present.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
werror=${QV_WERROR:-ON}

run_suite() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -DQV_WERROR="$werror" -DQV_DATA_DIR="$dir/data/" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_suite "$top/build" -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
if command -v clang++ >/dev/null 2>&1 && [ -f "$top/tests/fuzz/run.sh" ]; then
  echo "== fuzzing"
  bash "$top/tests/fuzz/run.sh" "${QV_FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
