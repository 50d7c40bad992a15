# Sourced by the benchmark scripts: real photographs from Debian packages
# (mate-backgrounds, python3-skimage), each scaled with ImageMagick to fill
# the A4 raster (turned to portrait first, cut at the middle).  A painting
# of elephants (fine texture, many distinct colours), a wooden board, the
# astronaut and the coffee cup.
#
#   real_photo NAME DPI WORK_DIR   ->   path of the page (made once), or
#                                       nothing when the source or
#                                       ImageMagick is missing
photo_sources=(
  "elephants:/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
  "wood:/usr/share/backgrounds/mate/nature/Wood.jpg"
  "astronaut:/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
  "coffee:/usr/lib/python3/dist-packages/skimage/data/coffee.png"
)
a4_geometry() { case $1 in 150) echo 1240x1754 ;; 300) echo 2480x3508 ;; *) echo 4960x7016 ;; esac; }
real_photo() {
  local name=$1 src="" f=$3/real-$1-$2.ppm s
  for s in "${photo_sources[@]}"; do [ "${s%%:*}" = "$name" ] && src=${s#*:}; done
  if [ ! -f "$f" ]; then
    [ -f "$src" ] && command -v convert >/dev/null 2>&1 || return 0
    convert "$src" -rotate '90>' -resize "$(a4_geometry "$2")^" -gravity center \
      -extent "$(a4_geometry "$2")" +repage -strip -depth 8 -type TrueColor "ppm:$f"
  fi
  echo "$f"
}
