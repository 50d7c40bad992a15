#!/usr/bin/env bash
# Writes the sample documents the IPP conformance suites name into DIR:
# color.jpg and gray.jpg (a photograph), document-a4/-letter and
# onepage-a4/-letter as PDF and PostScript (pages of text), and the PWG
# raster samples, made with Ghostscript's pwgraster device.  The raster
# types and resolutions the printer offers (sgray_8 and srgb_8 at 300 and
# 600 dpi) are rendered from the documents; the suites skip every other
# combination but still want its file, which gets a one-inch page.
#   make_samples.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cd "$out"
gs_run() { gs -q -dSAFER -dBATCH -dNOPAUSE "$@"; }

# A photograph: soft sky, sun, hills and a lake, in smooth shadings.
gs_run -sDEVICE=jpeg -dJPEGQ=90 -r100 -g400x600 -sOutputFile=color.jpg "$here/photo.ps"
gs_run -sDEVICE=jpeggray -dJPEGQ=90 -r100 -g400x600 -sOutputFile=gray.jpg "$here/photo.ps"

for paper in a4 letter; do
  for kind in document onepage; do
    pages=2; [ $kind = onepage ] && pages=1
    gs_run -sDEVICE=pdfwrite -sPAPERSIZE=$paper -dFIXEDMEDIA -dPages=$pages -sOutputFile=$kind-$paper.pdf \
      "$here/text.ps"
    gs_run -sDEVICE=ps2write -sPAPERSIZE=$paper -dFIXEDMEDIA -dPages=$pages -sOutputFile=$kind-$paper.ps \
      "$here/text.ps"
  done
done

# type -> Ghostscript colour space and bits
space_of() {
  case $1 in
    black-1) echo "-dcupsColorSpace=3 -dcupsBitsPerColor=1" ;;
    cmyk-8) echo "-dcupsColorSpace=6 -dcupsBitsPerColor=8" ;;
    sgray-8) echo "-dcupsColorSpace=18 -dcupsBitsPerColor=8" ;;
    srgb-8) echo "-dcupsColorSpace=19 -dcupsBitsPerColor=8" ;;
    srgb-16) echo "-dcupsColorSpace=19 -dcupsBitsPerColor=16" ;;
  esac
}

jobs=()
for dpi in 150 180 300 360 600 720; do
  for type in black-1 cmyk-8 sgray-8 srgb-8 srgb-16; do
    dir=pwg-raster-samples-${dpi}dpi/$type
    mkdir -p "$dir"
    for doc in color.jpg-4x6 gray.jpg-4x6 document-a4 document-letter onepage-a4 onepage-letter; do
      file=$dir/$doc-$type-${dpi}dpi.pwg
      if { [ "$dpi" = 300 ] || [ "$dpi" = 600 ]; } && { [ $type = sgray-8 ] || [ $type = srgb-8 ]; }; then
        case $doc in
          color.jpg-4x6) src="-g$((4 * dpi))x$((6 * dpi)) -dFIXEDMEDIA -dPDFFitPage $here/photo.ps" ;;
          gray.jpg-4x6) src="-g$((4 * dpi))x$((6 * dpi)) -dFIXEDMEDIA -dPDFFitPage -sColorConversionStrategy=Gray $here/photo.ps" ;;
          *) src="${doc}.pdf" ;;
        esac
        jobs+=("-sDEVICE=pwgraster $(space_of $type) -r$dpi -sOutputFile=$file $src")
      else
        jobs+=("-sDEVICE=pwgraster $(space_of $type) -r$dpi -g$dpi"x"$dpi -dFIXEDMEDIA -sOutputFile=$file $here/photo.ps")
      fi
    done
  done
done
printf "%s\n" "${jobs[@]}" | xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} sh -c "gs -q -dSAFER -dBATCH -dNOPAUSE {} 2>/dev/null"
