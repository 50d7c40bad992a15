#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal optimised build and
# the AddressSanitizer + UndefinedBehaviorSanitizer build; then runs every
# fuzz harness for a bounded time.  First installs the Debian packages that
# the build and the tests need, when any is missing.
#
#   bash tests/run_all.sh           # everything (what CI runs)
#   bash tests/run_all.sh --quick   # the normal build and its tests only
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quick=0
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    *) echo "usage: bash tests/run_all.sh [--quick]" >&2; exit 2 ;;
  esac
done
bash "$top/tools/deps.sh" test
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
if [ "$quick" = 1 ]; then
  echo "== quick run passed (normal build only)"
  exit 0
fi
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
if command -v clang++ >/dev/null 2>&1 && [ -f "$top/tests/fuzz/run.sh" ]; then
  echo "== fuzzing"
  bash "$top/tests/fuzz/run.sh" "${QV_FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
