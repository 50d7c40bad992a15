# Sourced by the benchmark scripts: one measured run of a command.
#
#   one_run COMMAND...   ->   "wall user sys maxrss_kb" (seconds, KB)
#
# To the millisecond through bench/cputime.py where python3 is there, else
# from /usr/bin/time in steps of 10 ms.  The command's output is thrown
# away.  A caller that sets the array pin (say pin=(taskset -c 3)) has every
# run started through it.
one_run_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! declare -p pin >/dev/null 2>&1; then pin=(); fi
one_run() {
  if command -v python3 >/dev/null 2>&1; then
    "${pin[@]}" python3 "$one_run_dir/cputime.py" "$@"
  else
    local tf; tf=$(mktemp)
    "${pin[@]}" /usr/bin/time -o "$tf" -f "%e %U %S %M" "$@" >/dev/null 2>/dev/null || true
    tail -n 1 "$tf"; rm -f "$tf"
  fi
}
