#!/usr/bin/env bash
# A 100-job soak: PWG and Apple raster, JPEG, PNG and PDF jobs (some with copies)
# submitted while others are cancelled, some of those in the middle of a
# page.  The app stays up, every job ends completed or cancelled, no
# temporary file is left, and the app's memory is flat.  Bounded in time.
#   soak_test.sh APP [JOBS]
APP=$1
JOBS=${2:-100}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/app_env.sh"
need gs ghostscript

mkdir -p "$WORK/tmp" "$WORK/docs"
cd "$WORK/docs"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=19 -dcupsBitsPerColor=8 -r300 2>/dev/null \
  -sPAPERSIZE=a6 -dFIXEDMEDIA -dPDFFitPage -sOutputFile=page.pwg "$here/photo.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=appleraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r300 2>/dev/null \
  -sPAPERSIZE=a6 -dFIXEDMEDIA -dPDFFitPage -sOutputFile=page.urf "$here/photo.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r60 -g240x360 -sOutputFile=photo.jpg "$here/photo.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r60 -g240x360 -sOutputFile=photo.png "$here/photo.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a6 -dFIXEDMEDIA -dPages=2 -sOutputFile=text.pdf \
  "$here/text.ps"
docs=(page.pwg photo.jpg photo.png text.pdf page.urf)

# The filter's spool file for copies goes to the app's TMPDIR.
TMPDIR=$WORK/tmp start_app 600
add_printer soak ka105x
rss() { awk '/^VmRSS/ {print $2}' "/proc/$APP_PID/status"; }

status=0
deadline=$((SECONDS + 420))
rss_early=
for i in $(seq "$JOBS"); do
  doc=${docs[$((i % 5))]}
  copies=1; [ $((i % 7)) = 0 ] && copies=2
  # PAPPL streams a raster job straight to the printer and refuses it
  # (server-error-busy, the job aborted) while another job prints; a client
  # waits for the printer, as this one does.
  if [ "$doc" = page.pwg ] || [ "$doc" = page.urf ]; then
    while [ $SECONDS -lt $deadline ] && job_states soak | grep -Eq ' (pending|processing)$'; do sleep 0.2; done
  fi
  id=$(app submit -d soak -o media=iso_a6_105x148mm -o print-quality=draft -o copies=$copies "$doc" | sed 's/.*-//')
  [ -n "$id" ] || { echo "FAIL: job $i was not accepted"; status=1; }
  # Every third job is cancelled: pending ones before they start, the one
  # being printed in the middle of a page.
  if [ $((i % 3)) = 0 ] && [ -n "$id" ]; then
    [ $((i % 2)) = 0 ] && sleep 0.3
    app cancel -d soak -j "$id" >/dev/null 2>&1 || true
  fi
  kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the app died at job $i"; exit 1; }
  [ "$i" = $((JOBS / 5)) ] && rss_early=$(rss)
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the soak ran out of time at job $i"; exit 1; }
done
# Every job ends.
while [ $SECONDS -lt $deadline ]; do
  job_states soak | grep -Ev ' (completed|canceled|aborted)$' | grep -q . || break
  sleep 1
done
total=$(job_states soak | wc -l)
completed=$(job_states soak | grep -c ' completed$' || true)
cancelled=$(job_states soak | grep -c ' canceled$' || true)
echo "jobs: $total, completed $completed, cancelled $cancelled"
[ "$total" = "$JOBS" ] || { echo "FAIL: $total jobs listed, $JOBS submitted"; status=1; }
if [ $((completed + cancelled)) != "$total" ]; then
  echo "FAIL: jobs neither completed nor cancelled:"
  for id in $(job_states soak | grep -Ev ' (completed|canceled)$' | awk '{print $1}'); do
    grep -E "\[Job $id\]|\[Client [0-9]+\] (Print-Job|Cancel-Job) .*#$id\b" "$WORK/app.log" | grep -v '^D' | head -8
  done
  status=1
fi
[ "$cancelled" -gt 0 ] || { echo "FAIL: no job was cancelled"; status=1; }
# No temporary or spooled document left behind.
left=$(find "$WORK/tmp" "$WORK/quivane-printer-app.d" -type f | wc -l)
[ "$left" = 0 ] || { echo "FAIL: $left files left:"; find "$WORK/tmp" "$WORK/quivane-printer-app.d" -type f | head; status=1; }
# Memory: the last four fifths of the jobs add no more than 16 MB.
rss_late=$(rss)
echo "resident memory: ${rss_early} kB after $((JOBS / 5)) jobs, ${rss_late} kB after $JOBS"
# (A sanitizer build keeps freed memory in quarantine: its figure is shown,
# not judged.)
if ldd "$APP" | grep -q libasan; then
  echo "sanitizer build: memory not judged"
elif [ $((rss_late - rss_early)) -ge 16384 ]; then
  echo "FAIL: memory grew by $((rss_late - rss_early)) kB"; status=1
fi
stop_app_checked || status=1
exit $status
