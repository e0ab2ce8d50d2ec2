#!/bin/bash
# Search speed against Debian's stockfish, single thread, in the same run.
#
#   tools/search-bench.sh [depth offset] [runs]
#
# Builds the release target search_bench (build directory: $KELVO_BENCH_BUILD,
# by default build/bench in the source tree), then alternates `runs`
# times (default 5) between tools/search_bench (the six benchmark positions
# at the "bench" depths plus the offset, each from empty search memory) and
# `stockfish bench` with its defaults (16 MB hash, 1 thread, depth 13). The
# best run of each counts, which keeps the figure steady on a busy machine.
# Prints our node counts, both nodes-per-second figures and their ratio.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KELVO_BENCH_BUILD:-$ROOT/build/bench}
OFFSET=${1:-0}
RUNS=${2:-5}
STOCKFISH=${STOCKFISH:-/usr/games/stockfish}

# shellcheck source=tools/build-tool.sh
source "$ROOT/tools/build-tool.sh"
build_targets "$BUILD" search_bench

if [ ! -x "$STOCKFISH" ]; then
  echo "no stockfish at $STOCKFISH (apt-get install stockfish); our figures only"
  "$BUILD/search_bench" "$OFFSET"
  exit 0
fi

best_ours=0
best_theirs=0
for ((run = 1; run <= RUNS; run++)); do
  out=$("$BUILD/search_bench" "$OFFSET")
  [ "$run" -eq 1 ] && echo "$out"
  ours=$(awk '/^total/ {print $NF}' <<<"$out")
  theirs=$("$STOCKFISH" bench 2>&1 >/dev/null | awk '/^Nodes\/second/ {print $NF}')
  echo "run $run: kelvo $ours nps, stockfish $theirs nps"
  ((ours > best_ours)) && best_ours=$ours
  ((theirs > best_theirs)) && best_theirs=$theirs
done
echo "kelvo nps:     $best_ours"
echo "stockfish nps: $best_theirs"
awk -v a="$best_ours" -v b="$best_theirs" 'BEGIN { printf "ratio:         %.2f\n", a / b }'
