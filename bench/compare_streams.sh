#!/usr/bin/env bash
# Whole-stream check of the fast routines: builds the filter a second time
# with the plain routines only (the CMake option QV_PLAIN_ROUTINES), runs the
# fast build also with the plain routines forced at run time (the
# environment variable QV_PLAIN_ROUTINES=1), and compares the three printer
# streams byte for byte over a table of pages and every print mode.
#
#   bench/compare_streams.sh [--quick]
#
# --quick uses 300-dpi pages.  Exit status 0 when every stream is the same.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fast=${BUILD_DIR:-$top/build-bench}
plain=${PLAIN_BUILD_DIR:-$top/build-plain}
work=${WORK_DIR:-$(mktemp -d /tmp/qvcompare.XXXXXX)}
mkdir -p "$work"
dpi=600
[ "${1:-}" = --quick ] && dpi=300

for b in "$fast:OFF" "$plain:ON"; do
  dir=${b%:*}
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_DATA_DIR="$dir/data/" \
    -DQV_PLAIN_ROUTINES="${b#*:}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target rasterfilter pagegen >/dev/null
done
data=$fast/data
base_rc=$data/ka105x/inf/qvka105xrc
res=600x600dpi; [ "$dpi" = 300 ] && res=300x300dpi

rc() {  # NAME KEY=VALUE...
  local out=$work/$1.rc; shift
  cp "$base_rc" "$out"
  for kv in "$@"; do sed -i "s/^${kv%%=*}=.*/$kv/" "$out"; done
  echo "$out"
}

status=0
for kind in photo text white ramps demo; do
  page=$work/$kind.ppm
  "$fast/tools/pagegen" --kind "$kind" --paper A4 --paperinf "$data/paperinf" --dpi "$dpi" > "$page"
  for mode in "diffusion:RResolution=$res" "dither:RResolution=$res HalfTone=Dither" \
              "mono:RResolution=$res ColorOrMono=Mono" "vivid:RResolution=$res ColorMatch=Vivid" \
              "custom:RResolution=$res Document=Custom ColorEnhance=ON Brightness=20 Contrast=-10 RedKey=15" \
              "150dpi:RResolution=150x150dpi" "1200dpi:RResolution=1200x1200dpi" \
              "glossy1200:RResolution=1200x1200dpi Media=Glossy" "inkjet1200:RResolution=1200x1200dpi Media=Inkjet" \
              "none:RResolution=$res ColorMatch=None" "mono150:RResolution=150x150dpi ColorOrMono=Mono" \
              "monoslow:RResolution=$res ColorOrMono=Mono SlowDrying=ON" "trans:RResolution=$res Media=Transparencies" \
              "trans1200:RResolution=1200x1200dpi Media=Transparencies" "r2400:RResolution=1200x2400dpi" \
              "r6000:RResolution=1200x6000dpi" "mono300:RResolution=300x300dpi ColorOrMono=Mono" \
              "jpeg:RResolution=$res JpegPrinting=SpeedPrior" \
              "glossymono:RResolution=1200x1200dpi Media=Glossy ColorOrMono=Mono" \
              "mirror:RResolution=$res MirrorPrint=True" "reverse:RResolution=$res ReversePrinting=ON"; do
    name=${mode%%:*}
    # shellcheck disable=SC2086
    r=$(rc "$kind-$name" ${mode#*:})
    "$fast/filter/driver/rasterfilter" -pi "$data/paperinf" -rc "$r" "$page" > "$work/fast.out" 2>/dev/null || true
    "$plain/filter/driver/rasterfilter" -pi "$data/paperinf" -rc "$r" "$page" > "$work/plain.out" 2>/dev/null || true
    QV_PLAIN_ROUTINES=1 "$fast/filter/driver/rasterfilter" -pi "$data/paperinf" -rc "$r" "$page" \
      > "$work/forced.out" 2>/dev/null || true
    if cmp -s "$work/fast.out" "$work/plain.out" && cmp -s "$work/fast.out" "$work/forced.out"; then
      printf '%-8s %-12s same (%s bytes)\n' "$kind" "$name" "$(stat -c %s "$work/fast.out")"
    else
      printf '%-8s %-12s DIFFERENT\n' "$kind" "$name"
      status=1
    fi
  done
done
rm -rf "$work"
exit $status
