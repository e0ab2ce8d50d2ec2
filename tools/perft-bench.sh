#!/usr/bin/env bash
# Perft speed benchmark (not part of the test suite).
#
#   tools/perft-bench.sh [path/to/kelvo] [repeats]
#
# Without a program (or with "" as the first argument) the release build of
# this checkout is made first, in $KELVO_BENCH_BUILD (default build/bench).
# Runs, single-threaded and bulk-counted at the last ply, perft 6 of the start
# position and perft 5 of the "kiwipete" position with kelvo's own "perft"
# command, and times Stockfish's "go perft 6" of the start position in the
# same run (from sending the command to its "Nodes searched" line). Prints
# nodes, milliseconds and nodes per second of each (best of the repeats), and
# the ratio of kelvo's start-position time to Stockfish's.
set -euo pipefail

kelvo=${1:-}
if [[ -z $kelvo ]]; then
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${KELVO_BENCH_BUILD:-$root/build/bench}
  # shellcheck source=tools/build-tool.sh
  source "$root/tools/build-tool.sh"
  build_targets "$build" kelvo
  kelvo=$build/kelvo
fi
repeats=${2:-3}
stockfish=${STOCKFISH:-/usr/games/stockfish}
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

[[ -x $kelvo ]] || { echo "kelvo binary not found: $kelvo" >&2; exit 1; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# kelvo: one process; "perft" prints "Time: N ms" and "Leaf Nodes: N".
coproc KELVO { "$kelvo"; }
kelvo_perft() {  # $1 = setboard text or "new", $2 = depth; prints "nodes ms"
  if [[ $1 == new ]]; then echo "new" >&"${KELVO[1]}"; else echo "setboard $1" >&"${KELVO[1]}"; fi
  echo "perft $2" >&"${KELVO[1]}"
  local line ms="" nodes=""
  while read -r line <&"${KELVO[0]}"; do
    case $line in
      "Time: "*) ms=${line#Time: }; ms=${ms% ms} ;;
      "Leaf Nodes: "*) nodes=${line#Leaf Nodes: }; break ;;
    esac
  done
  echo "$nodes $ms"
}

best() {  # $1 = position, $2 = depth; best of the repeats
  local best_ms="" nodes="" n ms
  for ((i = 0; i < repeats; i++)); do
    read -r n ms < <(kelvo_perft "$1" "$2")
    nodes=$n
    if [[ -z $best_ms || $ms -lt $best_ms ]]; then best_ms=$ms; fi
  done
  echo "$nodes $best_ms"
}

report() {  # $1 = label, $2 = nodes, $3 = ms
  local nps=0
  (( $3 > 0 )) && nps=$(( $2 * 1000 / $3 ))
  printf '%-30s nodes %12s  time %6s ms  %12s nodes/s\n' "$1" "$2" "$3" "$nps"
}

read -r start_nodes start_ms < <(best new 6)
read -r kiwi_nodes kiwi_ms < <(best "$kiwipete" 5)
echo "quit" >&"${KELVO[1]}"
wait "$KELVO_PID" 2>/dev/null || true

report "kelvo perft 6 (start)" "$start_nodes" "$start_ms"
report "kelvo perft 5 (kiwipete)" "$kiwi_nodes" "$kiwi_ms"

if [[ ! -x $stockfish ]]; then
  echo "stockfish not found at $stockfish (apt-get install stockfish); no ratio" >&2
  exit 0
fi

coproc SF { "$stockfish"; }
echo "uci" >&"${SF[1]}"
echo "isready" >&"${SF[1]}"
while read -r line <&"${SF[0]}"; do [[ $line == readyok ]] && break; done
sf_best="" sf_nodes=""
for ((i = 0; i < repeats; i++)); do
  echo "position startpos" >&"${SF[1]}"
  echo "isready" >&"${SF[1]}"
  while read -r line <&"${SF[0]}"; do [[ $line == readyok ]] && break; done
  t0=$(now_ms)
  echo "go perft 6" >&"${SF[1]}"
  while read -r line <&"${SF[0]}"; do
    if [[ $line == "Nodes searched: "* ]]; then sf_nodes=${line#Nodes searched: }; break; fi
  done
  t1=$(now_ms)
  ms=$((t1 - t0))
  if [[ -z $sf_best || $ms -lt $sf_best ]]; then sf_best=$ms; fi
done
echo "quit" >&"${SF[1]}"
wait "$SF_PID" 2>/dev/null || true

report "stockfish go perft 6 (start)" "$sf_nodes" "$sf_best"
[[ $sf_nodes == "$start_nodes" ]] || echo "node counts differ: kelvo $start_nodes, stockfish $sf_nodes"
awk -v a="$start_ms" -v b="$sf_best" 'BEGIN { printf "ratio kelvo/stockfish (perft 6, start): %.2f\n", (b > 0 ? a / b : 0) }'
