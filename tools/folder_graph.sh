#!/usr/bin/env bash
# Lists the filter's folder graph, from the includes and from the link edges
# the folders' CMakeLists.txt declare, and fails when an edge points up:
#   driver -> output, halftone -> color -> device -> settings store,
#   and device -> JPEG encoder -> processor features (filter/cpu)
#
#   tools/folder_graph.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"

rank() {
  case $1 in
    src_header|cpu) echo 0 ;;
    jpeg) echo 1 ;;
    device) echo 2 ;;
    color) echo 3 ;;
    halftone|output) echo 4 ;;
    driver) echo 5 ;;
    *) echo -1 ;;
  esac
}
folder_of_target() {
  case $1 in
    qvfiletool) echo src_header ;;
    filter_*) echo "${1#filter_}" ;;
  esac
}

edges=$(
  for dir in src_header filter/*/; do
    from=$(basename "$dir")
    grep -ho '#include "\(filter/[a-z_]*\|src_header\)/' "$dir"*.h "$dir"*.cpp 2>/dev/null |
      sed 's#.*"filter/##; s#.*"src_header/#src_header/#; s#/$##' |
      while read -r to; do [ "$to" != "$from" ] && echo "include $from $to"; done
    tr '\n' ' ' < "$dir/CMakeLists.txt" | grep -o 'target_link_libraries([^)]*)' |
      while read -r call; do
        set -- $(echo "$call" | tr '()' '  ')
        shift
        owner=$(folder_of_target "$1")
        [ -z "$owner" ] && continue
        shift
        for t in "$@"; do
          to=$(folder_of_target "$t")
          [ -n "$to" ] && [ "$to" != "$owner" ] && echo "link $owner $to"
        done
      done
  done | sort -u
)
status=0
while read -r kind from to; do
  [ -z "$kind" ] && continue
  if [ "$(rank "$from")" -le "$(rank "$to")" ]; then
    echo "$kind $from -> $to  POINTS UP"
    status=1
  else
    echo "$kind $from -> $to"
  fi
done <<< "$edges"
exit $status
