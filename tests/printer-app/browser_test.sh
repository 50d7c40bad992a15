#!/usr/bin/env bash
# The web interface in a real browser: headless Chromium takes screenshots
# of the printer's page and of its defaults page, changes the default media
# type through the media page, and Get-Printer-Attributes then reports it.
#   browser_test.sh APP
APP=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/app_env.sh"
need chromium chromium
need ipptool cups-ipp-utils
need python3 python3

start_app 300
add_printer office ka105x
base="http://127.0.0.1:$PORT/office"
mkdir -p "$WORK/profile" "$WORK/shots"
cat >"$WORK/commands" <<EOT
open $base/
expect KA105X
shot $WORK/shots/printer.png
open $base/printing
expect quivane-halftone
shot $WORK/shots/defaults.png
open $base/media
eval document.querySelector('select[name=ready0-type]').value = 'photographic-glossy'; document.querySelector('select[name=ready0-type]').form.submit();
open $base/printing
expect Glossy photo paper
shot $WORK/shots/defaults-after.png
EOT
status=0
timeout 180 python3 "$here/cdp.py" "$WORK/profile" "$WORK/commands" || { echo "FAIL: the browser session failed"; cat "$WORK/chromium.log" | tail -5; status=1; }
for shot in printer defaults defaults-after; do
  f=$WORK/shots/$shot.png
  if [ "$(head -c 8 "$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ] || [ "$(stat -c %s "$f")" -lt 10000 ]; then
    echo "FAIL: no screenshot $shot.png"; status=1
  fi
done
attrs=$(timeout 60 ipptool -tv "$(printer_uri office)" get-printer-attributes.test 2>&1 || true)
echo "$attrs" | grep -E 'media-col-(default|ready) ' | head -2
if ! echo "$attrs" | grep -E '^ *media-col-default ' | grep -q 'media-type=photographic-glossy'; then
  echo "FAIL: Get-Printer-Attributes does not report the new default media type"; status=1
fi
if [ -n "${SHOTS_DIR:-}" ]; then cp "$WORK"/shots/*.png "$SHOTS_DIR"/; fi
stop_app_checked || status=1
exit $status
