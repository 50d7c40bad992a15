#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in a build folder of their own,
# replays the kept regression inputs, then runs every fuzz_* program for a
# bounded time.  Exits non-zero when any input crashes a harness.
#
#   tests/fuzz/run.sh [seconds per harness, default 20]
#
# QV_FUZZ_BUILD_DIR overrides the build folder (default <repo>/build-fuzz).
# A harness may get its own time: QV_FUZZ_SECONDS_<name> (for example
# QV_FUZZ_SECONDS_fuzz_filter=300); fuzz_filter, which runs a whole job per
# input, gets three times the common time unless told otherwise.
# The build's data folder is a folder of the build tree, so that
# fuzz_filter can install colour-matching files for the filter to read.
set -u
seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${QV_FUZZ_BUILD_DIR:-$repo/build-fuzz}

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_DATA_DIR="$build/data/" >/dev/null || exit 1

harnesses=()
for src in "$here"/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  harnesses+=("$(basename "$src" .cpp)")
done
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "no fuzz harness found" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target "${harnesses[@]}" || exit 1

status=0
for name in "${harnesses[@]}"; do
  bin="$build/tests/fuzz/$name"
  artifacts="$build/artifacts/$name"
  work="$build/corpus/$name"
  mkdir -p "$artifacts" "$work"

  # Inputs that once crashed must stay fixed.
  regressions=()
  for f in "$here/regressions/$name"/*; do
    [ -f "$f" ] && regressions+=("$f")
  done
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$bin" -close_fd_mask=3 "${regressions[@]}" >"$artifacts/replay.log" 2>&1; then
      echo "FAIL $name: a regression input crashes again (see $artifacts/replay.log)"
      status=1
    else
      echo "ok   $name: ${#regressions[@]} regression input(s) replayed"
    fi
  fi

  # New inputs go into the work corpus; the checked-in seeds stay as they are.
  default_seconds=$seconds
  [ "$name" = fuzz_filter ] && default_seconds=$((3 * seconds))
  time_var="QV_FUZZ_SECONDS_$name"
  harness_seconds=${!time_var:-$default_seconds}
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
  if ! "$bin" -max_total_time="$harness_seconds" -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" >"$artifacts/fuzz.log" 2>&1; then
    echo "FAIL $name: crash found, input kept in $artifacts/ (log: $artifacts/fuzz.log)"
    ls "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* 2>/dev/null
    status=1
  else
    echo "ok   $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$artifacts/fuzz.log" | awk '{print $2}') runs in ${harness_seconds}s"
  fi
done
exit $status
