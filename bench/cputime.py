#!/usr/bin/env python3
"""Run one command and print its wall time, user and system processor time
(seconds, to the microsecond the kernel keeps) and peak resident memory (KB):

    bench/cputime.py COMMAND [ARG...]   ->   "wall user sys maxrss_kb"

The command's standard output and error go to /dev/null.  Only the child is
measured: the times come from wait4, not from this script's own process.
The kernel counts the peak memory of the process from the fork, so a command
whose own peak is below this script's (about 10 MB) shows the script's."""
import os
import sys
import time


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: bench/cputime.py COMMAND [ARG...]\n")
        return 2
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)
    # A command that fails is measured all the same.
    _, _, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    print(f"{wall:.4f} {usage.ru_utime:.4f} {usage.ru_stime:.4f} {usage.ru_maxrss}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
