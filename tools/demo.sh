#!/usr/bin/env bash
# Builds the programs and prints the demo page with the bundled defaults of
# the KA105X: the page generator's demo page (A4, 600 dpi) goes through
# rasterfilter into demo.prn, and the stream viewer draws it as demo-*.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/tools/deps.sh" build
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_DATA_DIR="$build/data/" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target rasterfilter setuptool pagegen streamview >/dev/null
data=$build/data
"$build/tools/pagegen" --kind demo --paper A4 --paperinf "$data/paperinf" --dpi 600 |
  "$build/filter/driver/rasterfilter" -pi "$data/paperinf" -rc "$data/ka105x/inf/qvka105xrc" > demo.prn
"$build/tools/streamview" --check --png demo demo.prn > demo.txt
echo "demo.prn: $(stat -c %s demo.prn) bytes of printer stream; commands listed in demo.txt"
ls demo*.png
