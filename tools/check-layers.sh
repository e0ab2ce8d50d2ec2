#!/bin/bash
# Checks that every #include of the engine's own headers runs down the layers:
#
#   base <- board <- egtb <- eval <- book <- game <- search <- annotate <- console <- protocol <- app
#
# A file may include headers of its own folder and of lower layers only; the
# protocols under protocol/ (protocol/xboard, protocol/uci, ...) may include
# their own folder's headers and protocol/*.h shared by all of them, but not
# each other's. No two files include each other, not even through their
# sources (a.cpp including b.h while b.cpp includes a.h counts as a circle, as
# does any longer one): the includes between the files of a pair (x.h and
# x.cpp) form no circle. Prints every offending line and exits non-zero when
# there is one.
#
#   bash tools/check-layers.sh [source root]
set -u
ROOT=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$ROOT" || exit 2

rank() {
  case "$1" in
    base) echo 0 ;;
    board) echo 1 ;;
    egtb) echo 2 ;;
    eval) echo 3 ;;
    book) echo 4 ;;
    game) echo 5 ;;
    search) echo 6 ;;
    annotate) echo 7 ;;
    console) echo 8 ;;
    protocol) echo 9 ;;
    app) echo 10 ;;
    *) echo -1 ;;
  esac
}

bad=0
checked=0
# Include edges between units (a header with its source), for the circle check.
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for layer in base board egtb eval book game search annotate console protocol app; do
  [ -d "$layer" ] || continue
  mine=$(rank "$layer")
  while IFS= read -r file; do
    checked=$((checked + 1))
    # The folder of the file below the layer (protocol/xboard, protocol/uci).
    own_dir=$(dirname "$file")
    while IFS= read -r match; do
      [ -n "$match" ] || continue
      number=${match%%:*}
      header=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${match#*:}")
      top=${header%%/*}
      theirs=$(rank "$top")
      if [ "$theirs" -lt 0 ]; then
        continue  # not one of the engine's headers (third-party, generated)
      fi
      [ "${file%.*}" != "${header%.*}" ] && echo "${file%.*} ${header%.*}" >> "$edges"
      if [ "$theirs" -gt "$mine" ]; then
        echo "$file:$number: includes $header from a higher layer ($top above $layer)"
        bad=1
      elif [ "$top" = protocol ] && [ "$layer" = protocol ]; then
        header_dir=$(dirname "$header")
        if [ "$header_dir" != "$own_dir" ] && [ "$header_dir" != protocol ]; then
          echo "$file:$number: includes $header from another protocol"
          bad=1
        fi
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  done < <(find "$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$checked" -eq 0 ]; then
  echo "check-layers: no source files found under $ROOT" >&2
  exit 2
fi
# tsort names the units of every circle it finds.
if ! loops=$(tsort "$edges" 2>&1 >/dev/null); then
  echo "check-layers: files that include each other:"
  grep -v "input contains a loop" <<<"$loops" | sed 's/^tsort: /  /'
  bad=1
fi
if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes against the layer order or in a circle (see README, Layout)" >&2
  exit 1
fi
echo "check-layers: $checked files, every include runs down the layers, no include circle"
