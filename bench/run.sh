#!/usr/bin/env bash
# Whole-page benchmark: wall time and peak resident memory of rasterfilter
# for full pages, generated ones and real photographs (from Debian's
# mate-backgrounds and python3-skimage, scaled to the A4 raster with
# ImageMagick), side by side with peer programs on the same content when
# they are installed (Ghostscript's stcolor device, the Gutenprint CUPS
# filter, cjpeg).  Single thread throughout.
#
#   bench/run.sh [--quick] [--no-install]
#
# The vector drawing: the file BENCH_TIGER names (Ghostscript's tiger.eps), else
# the optional ../shared/gs-examples/tiger.eps, else (absent) docgen's line art.
# --quick runs the 300-dpi and white/text pages only; --no-install never
# tries apt-get for the peers.  Results go to standard output as a table.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-bench}
# The pages go to memory (/dev/shm) where it has room, so that no page of
# them is read from the disk again while they are measured (a machine that
# reclaims cold page-cache pages on its own would otherwise add the reads to
# some runs and not to others); WORK_DIR chooses another place.
default_work() {
  local shm_free
  shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
  if [ -n "$shm_free" ] && [ "$shm_free" -gt $((2 * 1024 * 1024)) ]; then
    mktemp -d /dev/shm/qvbench.XXXXXX
  else
    mktemp -d /tmp/qvbench.XXXXXX
  fi
}
work=${WORK_DIR:-$(default_work)}
mkdir -p "$work"
quick=0
install=1
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --no-install) install=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-install]" >&2; exit 2 ;;
  esac
done

[ "$install" = 0 ] || bash "$top/tools/deps.sh" bench
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_DATA_DIR="$build/data/" >/dev/null
cmake --build "$build" -j "$(nproc)" --target rasterfilter pagegen docgen >/dev/null
filter=$build/filter/driver/rasterfilter
pagegen=$build/tools/pagegen
data=$build/data
base_rc=$data/ka105x/inf/qvka105xrc

have() { command -v "$1" >/dev/null 2>&1; }
want_pkg() {  # package, command
  if ! have "$2" && [ "$install" = 1 ] && [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$1" >/dev/null 2>&1 || true
  fi
  have "$2"
}

# rc NAME KEY=VALUE...: a resource file from the bundled defaults with overrides.
rc() {
  local out=$work/$1.rc; shift
  cp "$base_rc" "$out"
  for kv in "$@"; do
    local k=${kv%%=*}
    sed -i "s/^$k=.*/$kv/" "$out"
  done
  echo "$out"
}

# measure LABEL COMMAND...: best wall time and best processor time (user +
# system) of RUNS runs (default 3; MEASURE_RUNS for one call), peak RSS of
# the last.  On a shared machine the processor time is the steadier figure.
# The times come from one_run (bench/one_run.sh).  The best processor time of a line is also kept in cpu_of[KEY] when the
# caller sets KEY, for the ratios printed at the end.
# Every program measured runs on one processor (BENCH_CPU, by default the
# last one) when taskset is there: no run is moved between processors.
runs=${RUNS:-3}
declare -A cpu_of=()
pin=()
if have taskset; then
  pin=(taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}")
fi
. "$top/bench/one_run.sh"
measure() {
  local label=$1; shift
  local best="" cpu="" rss=""
  for _ in $(seq "${MEASURE_RUNS:-$runs}"); do
    local e u s m
    read -r e u s m < <(one_run "$@")
    rss=$m
    local c; c=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.3f", u + s}')
    if [ -z "$best" ] || awk "BEGIN{exit !($e < $best)}"; then best=$e; fi
    if [ -z "$cpu" ] || awk "BEGIN{exit !($c < $cpu)}"; then cpu=$c; fi
  done
  best=$(awk -v e="$best" 'BEGIN{printf "%.3f", e}')
  [ -n "${KEY:-}" ] && cpu_of[$KEY]=$cpu
  printf '%-58s %7s s wall %7s s cpu %9s KB\n' "$label" "$best" "$cpu" "$rss"
}

page() {  # kind dpi -> path
  local f=$work/$1-$2.ppm
  [ -f "$f" ] || "$pagegen" --kind "$1" --paper A4 --paperinf "$data/paperinf" --dpi "$2" > "$f"
  echo "$f"
}

# The real photographs (bench/photos.sh): real_photo NAME DPI WORK_DIR.
. "$top/bench/photos.sh"

res_item() { case $1 in 150) echo 150x150dpi ;; 300) echo 300x300dpi ;; *) echo 600x600dpi ;; esac; }

where="one used"
[ ${#pin[@]} -gt 0 ] && where="all runs on processor ${pin[2]}"
echo "rasterfilter, A4, colour, plain paper, Natural ($(nproc) cores here, $where; pages in $work)"
dpis="300 600"; [ "$quick" = 1 ] && dpis="300"
for dpi in 150 $dpis; do
  photo=$(page photo "$dpi")
  r=$(res_item "$dpi")
  KEY=photo-ed-$dpi measure "photo ${dpi} dpi, error diffusion" "$filter" -pi "$data/paperinf" -rc "$(rc ed$dpi RResolution=$r)" "$photo"
  KEY=photo-di-$dpi measure "photo ${dpi} dpi, ordered dither" "$filter" -pi "$data/paperinf" -rc "$(rc di$dpi RResolution=$r HalfTone=Dither)" "$photo"
done
dpi=600; [ "$quick" = 1 ] && dpi=300
r=$(res_item $dpi)
for kind in white text; do
  KEY=$kind-ed-$dpi measure "$kind ${dpi} dpi, error diffusion" "$filter" -pi "$data/paperinf" -rc "$(rc ed$dpi RResolution=$r)" "$(page $kind $dpi)"
done
# A page of typeset text (11-point serif type in one column, bench/typeset-text.ps)
# rendered by Ghostscript: thin strokes, short runs, rows that do not repeat.
if have gs || want_pkg ghostscript gs; then
  typeset=$work/typeset-$dpi.ppm
  if [ "$dpi" = 600 ]; then geometry=4960x7016; else geometry=2480x3508; fi
  [ -f "$typeset" ] || gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r"$dpi" -g"$geometry" \
    -sOutputFile="$typeset" "$top/bench/typeset-text.ps"
  KEY=typeset-ed-$dpi measure "typeset text ${dpi} dpi, error diffusion" "$filter" -pi "$data/paperinf" -rc "$(rc ed$dpi RResolution=$r)" "$typeset"
else
  echo "typeset text: ghostscript not installed"
fi
if [ "$quick" = 0 ]; then
  KEY=photo-jpeg-600 measure "photo 600 dpi, glossy, JPEG SpeedPrior" "$filter" -pi "$data/paperinf" \
    -rc "$(rc jp600 Media=Glossy JpegPrinting=SpeedPrior)" "$(page photo 600)"
fi


# Real photographs: the slowest of them against the targets.
photo_dpi=600; [ "$quick" = 1 ] && photo_dpi=300
photo_r=$(res_item $photo_dpi)
real_names=()
for s in "${photo_sources[@]}"; do
  name=${s%%:*}
  f=$(real_photo "$name" $photo_dpi "$work")
  if [ -z "$f" ]; then
    echo "photograph $name: source ${s#*:} or ImageMagick missing (mate-backgrounds, python3-skimage, imagemagick)"
    continue
  fi
  real_names+=("$name")
  KEY=real-ed-$name measure "photograph $name ${photo_dpi} dpi, error diffusion" "$filter" -pi "$data/paperinf" -rc "$(rc ed$photo_dpi RResolution=$photo_r)" "$f"
  KEY=real-di-$name measure "photograph $name ${photo_dpi} dpi, ordered dither" "$filter" -pi "$data/paperinf" -rc "$(rc di$photo_dpi RResolution=$photo_r HalfTone=Dither)" "$f"
  KEY=real-jpeg-$name measure "photograph $name ${photo_dpi} dpi, glossy, JPEG SpeedPrior" "$filter" -pi "$data/paperinf" \
    -rc "$(rc jp600 Media=Glossy JpegPrinting=SpeedPrior)" "$f"
done

echo
echo "peers on the same pages"
if want_pkg libjpeg-turbo-progs cjpeg; then
  KEY=cjpeg-$dpi measure "cjpeg -quality 75 -sample 2x2 -dct int, photo ${dpi} dpi" cjpeg -quality 75 -sample 2x2 -dct int -outfile /dev/null "$(page photo $dpi)"
  for name in "${real_names[@]}"; do
    KEY=real-cjpeg-$name measure "cjpeg -quality 75 -sample 2x2 -dct int, photograph $name" cjpeg -quality 75 -sample 2x2 -dct int -outfile /dev/null "$(real_photo "$name" $photo_dpi "$work")"
  done
else
  echo "cjpeg: not installed (libjpeg-turbo-progs)"
fi
if want_pkg ghostscript gs; then
  # A vector drawing of many filled paths: Ghostscript's tiger when the
  # shared examples lie beside the repository (or BENCH_TIGER names it),
  # otherwise the line-art page of our own document generator.
  drawing=${BENCH_TIGER:-$top/../shared/gs-examples/tiger.eps}  # optional; absent: docgen's line art
  drawing_name=tiger
  if [ ! -f "$drawing" ]; then
    drawing=$work/line-art.ps
    drawing_name="line art"
    [ -f "$drawing" ] || "$build/tools/docgen" --paper a4 --pages art > "$drawing"
  fi
  tiger=$work/drawing.ppm
  [ -f "$tiger" ] || gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g4960x7016 -dEPSFitPage \
    -sOutputFile="$tiger" "$drawing"
  KEY=tiger-ed measure "rasterfilter, $drawing_name 600 dpi, error diffusion" "$filter" -pi "$data/paperinf" -rc "$(rc ed600 RResolution=600x600dpi)" "$tiger"
  KEY=tiger-di measure "rasterfilter, $drawing_name 600 dpi, ordered dither" "$filter" -pi "$data/paperinf" -rc "$(rc di600 RResolution=600x600dpi HalfTone=Dither)" "$tiger"
  KEY=stcolor measure "gs stcolor fscmyk, $drawing_name 600 dpi (renders too)" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=stcolor \
    -sDithering=fscmyk -r600 -g4960x7016 -dEPSFitPage -sOutputFile=/dev/null "$drawing"
else
  echo "ghostscript: not installed"
fi
# Gutenprint's CUPS filter on the same photo page: the page is made into a
# CUPS raster for an Epson Stylus C88 at 720 x 720 dpi ("High") first, and
# only the filter itself is timed.
gp_filter=/usr/lib/cups/filter/rastertogutenprint.5.3
gp_driver=/usr/lib/cups/driver/gutenprint.5.3
if [ ! -x "$gp_filter" ] && [ "$install" = 1 ] && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q printer-driver-gutenprint >/dev/null 2>&1 || true
fi
if [ -x "$gp_filter" ] && [ -x "$gp_driver" ] && [ -x /usr/lib/cups/filter/imagetoraster ]; then
  ppd=$work/c88.ppd
  "$gp_driver" cat gutenprint.5.3://escp2-c88/expert > "$ppd" 2>/dev/null
  ras=$work/photo-720.ras
  [ -f "$ras" ] || PPD=$ppd /usr/lib/cups/filter/imagetoraster 1 bench page 1 \
    "PageSize=A4 StpQuality=High scaling=100" "$(page photo 600)" > "$ras" 2>/dev/null
  KEY=gutenprint MEASURE_RUNS=1 measure "Gutenprint CUPS filter, photo A4 720 dpi High (one run)" \
    env PPD="$ppd" "$gp_filter" 1 bench page 1 "PageSize=A4 StpQuality=High" < "$ras"
  for name in "${real_names[@]}"; do
    ras=$work/real-$name-720.ras
    [ -f "$ras" ] || PPD=$ppd /usr/lib/cups/filter/imagetoraster 1 bench page 1 \
      "PageSize=A4 StpQuality=High scaling=100" "$(real_photo "$name" $photo_dpi "$work")" > "$ras" 2>/dev/null
    KEY=gutenprint-$name MEASURE_RUNS=1 measure "Gutenprint CUPS filter, photograph $name 720 dpi High (one run)" \
      env PPD="$ppd" "$gp_filter" 1 bench page 1 "PageSize=A4 StpQuality=High" < "$ras"
  done
else
  echo "Gutenprint CUPS filter: not installed (printer-driver-gutenprint)"
fi
# The targets as ratios of the processor times above (a ratio is left out
# when one of its two lines did not run).
ratio() {  # LABEL NUMERATOR_KEY DENOMINATOR_KEY FORMAT(percent|times) [TARGET]
  local n=${cpu_of[$2]:-} d=${cpu_of[$3]:-}
  [ -n "$n" ] && [ -n "$d" ] || return 0
  awk -v l="$1" -v n="$n" -v d="$d" -v f="$4" -v t="${5:-}" 'BEGIN{
    if (d <= 0 || n <= 0) { printf "%-58s %s\n", l, "(time too small to divide)"; exit }
    v = (f == "percent") ? 100 * n / d : n / d
    if (f == "percent") printf "%-58s %6.1f %%", l, v; else printf "%-58s %6.2f x", l, v
    if (t != "") printf "   target >= %s: %s", t, (v >= t ? "met" : "not met")
    printf "\n" }'
}
# A processor time against a limit: LABEL KEY LIMIT_SECONDS.
within() {
  local n=${cpu_of[$2]:-}
  [ -n "$n" ] || return 0
  awk -v l="$1" -v n="$n" -v t="$3" 'BEGIN{
    printf "%-58s %6.3f s   target <= %s s: %s (%.2f of it)\n", l, n, t, (n <= t ? "met" : "not met"), n / t }'
}
echo
echo "ratios of processor time"
ratio "white page / photo page, error diffusion ${dpi} dpi" white-ed-$dpi photo-ed-$dpi percent
ratio "text page / photo page, error diffusion ${dpi} dpi" text-ed-$dpi photo-ed-$dpi percent
ratio "typeset text / photo page, error diffusion ${dpi} dpi" typeset-ed-$dpi photo-ed-$dpi percent
ratio "Gutenprint CUPS filter 720 dpi / rasterfilter, photo" gutenprint photo-ed-600 times
ratio "cjpeg / rasterfilter JPEG SpeedPrior, photo 600 dpi" cjpeg-600 photo-jpeg-600 times
echo
echo "targets on the real photographs (${photo_dpi} dpi; the limits are for 600 dpi)"
for name in "${real_names[@]}"; do
  within "photograph $name, error diffusion" real-ed-$name 0.32
  ratio "Gutenprint CUPS filter 720 dpi / rasterfilter, $name" gutenprint-$name real-ed-$name times 20
  within "photograph $name, ordered dither" real-di-$name 0.25
  ratio "cjpeg / rasterfilter JPEG SpeedPrior, $name" real-cjpeg-$name real-jpeg-$name times 1
done
ratio "gs stcolor fscmyk / rasterfilter, ${drawing_name:-tiger} 600 dpi" stcolor tiger-ed times 3
echo
echo "pages and resource files kept in $work"
