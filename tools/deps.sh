#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs, when any is missing.
#
#   bash tools/deps.sh build|test|bench ...
#
# Each purpose's packages are listed in tools/packages/PURPOSE.txt; "test"
# and "bench" take "build" with them.  When nothing is missing it installs
# nothing and prints nothing.  As root it runs apt-get itself; otherwise
# through sudo when sudo works without asking for a password; otherwise it
# names the missing packages and the command that installs them, and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=()
for purpose in "$@"; do
  case $purpose in
    build) lists+=(build) ;;
    test | bench) lists+=(build "$purpose") ;;
    *) echo "tools/deps.sh: unknown purpose '$purpose' (build, test, bench)" >&2; exit 2 ;;
  esac
done
[ ${#lists[@]} -gt 0 ] || { echo "usage: bash tools/deps.sh build|test|bench ..." >&2; exit 2; }

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "tools/deps.sh: not a Debian system; install the packages of tools/packages/{$(IFS=,; echo "${lists[*]}")}.txt by hand" >&2
  exit 0
fi

# A package counts as present when dpkg says it is installed (QV_DEPS_ASSUME_MISSING
# names packages to treat as missing, for trying this script).
installed() {
  case " ${QV_DEPS_ASSUME_MISSING:-} " in *" $1 "*) return 1 ;; esac
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
declare -A seen=()
for l in "${lists[@]}"; do
  while read -r p _; do
    [ -n "$p" ] && [ "${p#\#}" = "$p" ] || continue
    [ -z "${seen[$p]:-}" ] || continue
    seen[$p]=1
    installed "$p" || missing+=("$p")
  done < "$here/packages/$l.txt"
done
[ ${#missing[@]} -gt 0 ] || exit 0

install_cmd="apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" = 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run=(sudo -n)
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:  sudo sh -c '$install_cmd'" >&2
  exit 1
fi
echo "Installing the missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
