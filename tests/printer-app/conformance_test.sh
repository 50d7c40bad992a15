#!/usr/bin/env bash
# CUPS' IPP conformance suites against the running printer application on a
# loopback port: ipp-1.1, ipp-2.0 and ipp-everywhere, every case passing
# except the ones named in KNOWN below (with the reason).
#   conformance_test.sh APP STREAMVIEW
APP=$1
STREAMVIEW=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/app_env.sh"
need ipptool cups-ipp-utils
need gs ghostscript
suites=/usr/share/cups/ipptool
[ -f "$suites/ipp-everywhere.test" ] || { echo "FAIL: $suites/ipp-everywhere.test is missing (cups-ipp-utils)" >&2; exit 1; }

# Cases that cannot pass, and why:
KNOWN=(
  # PAPPL 1.3 prints a Print-Job with job-hold-until=indefinite at once
  # (only Create-Job holds).
  "Print-Job with job-hold-until"
  # PAPPL 1.3 has no "overrides" and our printers cannot identify
  # themselves (no display, light or sound to drive): the required-
  # attributes case wants overrides-supported and identify-actions.
  "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes"
)

bash "$here/make_samples.sh" "$WORK/samples"
start_app 900
add_printer ipp-test ka105x
# The suites check printer-up-time.
sleep 2
uri=$(printer_uri ipp-test)
status=0
cd "$WORK/samples"
for suite in ipp-1.1 ipp-2.0 ipp-everywhere; do
  timeout 600 ipptool -I -t -T 60 -f document-a4.pdf "$uri" "$suites/$suite.test" >"$WORK/$suite.out" 2>&1 || true
  pass=$(grep -c '\[PASS\]' "$WORK/$suite.out" || true)
  echo "$suite: $pass passed"
  while IFS= read -r line; do
    name=$(echo "$line" | sed -e 's/^ *//' -e 's/ *\[FAIL\]$//')
    known=
    for k in "${KNOWN[@]}"; do [ "$name" = "$k" ] && known=1; done
    if [ -n "$known" ]; then
      echo "  known: $name"
    else
      echo "  FAIL: $name"
      grep -A12 -F "$line" "$WORK/$suite.out" | sed -n '2,12p'
      status=1
    fi
  done < <(grep '\[FAIL\]' "$WORK/$suite.out" || true)
done
# Every job the suites left ended.
if job_states ipp-test | grep -Ev ' (completed|canceled|aborted)$' | grep -q .; then
  echo "FAIL: jobs still pending:"; job_states ipp-test; status=1
fi
# What reached the printer is a sound stream.
for f in "$WORK"/out/ipp-test/*; do
  if ! said=$("$STREAMVIEW" --check "$f" 2>&1); then
    echo "FAIL: $(basename "$f") is not a sound stream:"; tail -5 <<<"$said"; status=1
  fi
done
stop_app_checked || status=1
exit $status
