#!/usr/bin/env bash
# Two filter builds on the same page, run alternately so that the load of a
# shared machine falls on both alike; prints the fastest processor time
# (user + system) of each, to the millisecond where python3 is there.
#
#   bench/compare_times.sh FILTER_A FILTER_B PAPERINF RCFILE PAGE [RUNS]
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: bench/compare_times.sh FILTER_A FILTER_B PAPERINF RCFILE PAGE [RUNS]" >&2; exit 2; }
a=$1 b=$2 pi=$3 rc=$4 page=$5 runs=${6:-5}
. "$(dirname "$0")/one_run.sh"
best_a="" best_b=""
for _ in $(seq "$runs"); do
  for which in a b; do
    bin=$a; [ "$which" = b ] && bin=$b
    read -r _ u s _ < <(one_run "$bin" -pi "$pi" -rc "$rc" "$page")
    t=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.3f", u + s}')
    if [ "$which" = a ]; then
      if [ -z "$best_a" ] || awk "BEGIN{exit !($t < $best_a)}"; then best_a=$t; fi
    else
      if [ -z "$best_b" ] || awk "BEGIN{exit !($t < $best_b)}"; then best_b=$t; fi
    fi
  done
done
echo "A $best_a s   B $best_b s   ($(basename "$page"), $(basename "$rc"), best of $runs)"
