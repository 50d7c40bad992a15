# Sourced by the printer application's live tests: a private folder for the
# app's state, socket and spool ($SNAP_COMMON), a free loopback port, the
# server started and stopped, everything bounded in time.
#   APP=path/to/quivane-printer-app
set -euo pipefail

need() {  # need PROGRAM PACKAGE
  command -v "$1" >/dev/null 2>&1 || { echo "FAIL: '$1' is missing: install the Debian package $2" >&2; exit 1; }
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

APP=$(readlink -f "$APP")
# Under the sanitizers: PAPPL's and libcups' own allocations are not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
WORK=$(mktemp -d)
PORT=
APP_PID=
WATCHDOG_PID=

app() { SNAP_COMMON=$WORK "$APP" "$@"; }

stop_app() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    # A job being printed is finished first.
    kill -TERM "$APP_PID" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  if [ -n "$WATCHDOG_PID" ]; then kill "$WATCHDOG_PID" 2>/dev/null || true; fi
  APP_PID=
  WATCHDOG_PID=
}

# Stops the server as the service manager does (SIGTERM); fails when it
# does not end within 30 seconds.
stop_app_checked() {
  local pid=$APP_PID
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the printer application did not end on SIGTERM" >&2
    stop_app
    return 1
  fi
  stop_app
}

cleanup() {
  stop_app
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# start_app SECONDS [more server options]: the server lives at most SECONDS.
start_app() {
  local limit=$1; shift
  PORT=$(free_port)
  mkdir -p "$WORK/out"
  SNAP_COMMON=$WORK "$APP" server -o server-port="$PORT" -o log-file="$WORK/app.log" \
    -o log-level=info -o server-options=no-tls,no-usb-scan "$@" >"$WORK/server.out" 2>&1 &
  APP_PID=$!
  # The server lives no longer than the limit, whatever happens to us.
  (sleep "$limit"; kill -TERM "$APP_PID" 2>/dev/null; sleep 30; kill -KILL "$APP_PID" 2>/dev/null) >/dev/null 2>&1 &
  WATCHDOG_PID=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then return 0; fi
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the printer application did not start" >&2
  cat "$WORK/server.out" "$WORK/app.log" >&2 2>/dev/null || true
  exit 1
}

# add_printer NAME DRIVER: a printer whose file device writes one file per
# job into $WORK/out/NAME.
add_printer() {
  mkdir -p "$WORK/out/$1"
  app add -d "$1" -m "$2" -v "file://$WORK/out/$1"
}

printer_uri() { echo "ipp://127.0.0.1:$PORT/ipp/print/$1"; }

# The state of every job of a printer: "id state" lines.
job_states() { app jobs -d "$1" 2>/dev/null | awk '/^[0-9]/ {print $1, $2}'; }
