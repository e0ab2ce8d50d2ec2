#!/bin/bash
# Finds include circles between the engine's own units. A unit is a header
# and its source file together (protocol/xboard/clock.h and clock.cpp); unit
# A depends on unit B when a file of A includes B's header. Units that depend
# on each other, directly or through others, are printed with the includes
# that close the circle, and the exit status is 1; 0 when there is none.
#
#   bash tools/check-include-cycles.sh [source root]
set -u
ROOT=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$ROOT" || exit 2

# One "unit dependency" line per include of an engine header.
edges=$(
  for layer in base board egtb eval book game search console protocol app annotate; do
    [ -d "$layer" ] || continue
    find "$layer" -name '*.cpp' -o -name '*.h'
  done | sort | while IFS= read -r file; do
    unit=${file%.*}
    grep -oE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
      sed -E 's/.*"([^"]+)"/\1/' | while IFS= read -r header; do
        [ -f "$header" ] || continue
        [ "${header%.*}" = "$unit" ] || echo "$unit ${header%.*}"
      done
  done | sort -u
)

# Units that depend on nothing left are removed until none is; what remains
# lies on a circle or leads into one. Of that, the units that reach
# themselves are the circles.
echo "$edges" | awk '
  NF == 2 { from[NR] = $1; to[NR] = $2; n = NR }
  END {
    do {
      removed = 0
      delete out
      for (i = 1; i <= n; i++) if (i in from) out[from[i]] = 1
      for (i = 1; i <= n; i++) {
        if ((i in from) && !(to[i] in out)) { delete from[i]; removed = 1 }
      }
    } while (removed)
    # Reachability among what is left.
    for (i = 1; i <= n; i++) if (i in from) { reach[from[i], to[i]] = 1; units[from[i]] = 1 }
    for (k in units) for (a in units) if ((a, k) in reach) for (b in units) if ((k, b) in reach) reach[a, b] = 1
    found = 0
    for (i = 1; i <= n; i++) {
      if ((i in from) && ((to[i], from[i]) in reach)) {
        print from[i] " includes " to[i] ", which leads back to it"
        found = 1
      }
    }
    exit found
  }'
