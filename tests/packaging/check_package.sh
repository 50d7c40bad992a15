#!/usr/bin/env bash
# Builds the Debian package from a packaging configuration (prefix /usr,
# the installed data folder) and checks that every part lands where CUPS,
# the spooler and the setup tool look for it.
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQV_BUILD_TESTS=OFF \
  -DQV_STATIC_FILTER=OFF >/dev/null
cmake --build "$work" -j "$(nproc)" >/dev/null
(cd "$work" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/quivane-inkjet_*.deb)
list=$(dpkg-deb -c "$deb")
status=0
for f in ./usr/bin/rasterfilter ./usr/bin/setuptool ./usr/bin/ka105x-setup ./usr/bin/kb710xn-setup \
         ./usr/bin/streamview ./usr/lib/cups/filter/rastertoquivane \
         ./usr/share/cups/model/quivane/quivane-ka101x.ppd ./usr/share/cups/model/quivane/quivane-kb710xn.ppd \
         ./usr/share/quivane/Printer/paperinf ./etc/quivane/ka105x/qvka105xrc \
         ./etc/quivane/ka105x/qvka105xfunc ./usr/share/man/man1/rasterfilter.1.gz \
         ./usr/share/man/man8/setuptool.8.gz ./usr/share/man/man8/rastertoquivane.8.gz \
         ./usr/share/man/man1/streamview.1.gz ./usr/share/man/man8/ka105x-setup.8.gz \
         ./usr/share/doc/quivane-inkjet/copyright ./usr/share/doc/quivane-inkjet/changelog.gz; do
  if ! grep -q " $f\( \|$\)" <<<"$list"; then
    echo "missing in the package: $f"
    status=1
  fi
done
info=$(dpkg-deb -I "$deb")
grep -q "Depends:.*libcups2" <<<"$info" || { echo "package does not depend on libcups2"; status=1; }
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
grep -qx "/etc/quivane/ka105x/qvka105xrc" <<<"$conffiles" || { echo "resource files are not conffiles"; status=1; }
# The data path reaches the settings files through a link per model.
grep -q " ./usr/share/quivane/Printer/ka105x/inf -> /etc/quivane/ka105x$" <<<"$list" ||
  { echo "data folder does not link to /etc/quivane"; status=1; }
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "./prerm" || { echo "no prerm script"; status=1; }
if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>/dev/null || true)
  if grep -q "^[EW]: " <<<"$report"; then
    echo "lintian:"; grep "^[EW]: " <<<"$report"
    status=1
  fi
fi
# The installed CUPS filter runs the installed rasterfilter and reads the installed data.
text=$(strings "$work/cups/rastertoquivane")
grep -qx "/usr/bin/rasterfilter" <<<"$text" || { echo "filter path not /usr/bin/rasterfilter"; status=1; }
text=$(strings "$work/setuptool/setuptool")
grep -q "/usr/share/quivane/Printer/" <<<"$text" || { echo "data folder not compiled in"; status=1; }
if command -v cupstestppd >/dev/null; then
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  for ppd in "$root"/usr/share/cups/model/quivane/*.ppd; do
    cupstestppd -R "$root" -W translations -q "$ppd" || { echo "cupstestppd fails: $ppd"; status=1; }
  done
  rm -rf "$root"
fi
[ $status = 0 ] && echo "package $(basename "$deb") complete"
exit $status
