#!/bin/bash
# Playing strength of the multi-threaded search: Kelvo on N threads against
# Kelvo on one thread, under the real XBoard (tools/xboard-match.sh, headless
# under Xvfb), no pondering, from varied start positions: the position after
# the first 8 plies of each game of tests/data/games-small.pgn, each played
# twice with the colours exchanged. Prints the match result and the rating
# difference with its error bars (the engine's own "eb" command).
#
#   tools/smp-match.sh [-k kelvo] [-c threads] [-g games] [-j jobs] [-t tc] [-i inc] [-o dir]
#     -k   kelvo binary (default: the release build of this checkout, made in
#          $KELVO_BENCH_BUILD, by default build/bench)
#     -c   threads of the first engine (default 4; the opponent has 1)
#     -g   games at least (default 100; rounded up to an even number per job)
#     -j   match jobs side by side (default 4; a job's 4-thread engine and
#          its 1-thread opponent take turns, so allow about two cores a job
#          and look at the load: other programs on the cores cost the
#          4-thread engine most)
#     -t, -i  base time (xboard's -tc form) and increment (default 0:10 and 0.1)
#     -o   keep the games and logs here (default: a fresh temporary directory)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
KELVO=""
THREADS=4
GAMES=100
JOBS=4
TC=0:10
INC=0.1
OUT=""
while getopts "k:c:g:j:t:i:o:h" opt; do
  case $opt in
    k) KELVO=$OPTARG ;;
    c) THREADS=$OPTARG ;;
    g) GAMES=$OPTARG ;;
    j) JOBS=$OPTARG ;;
    t) TC=$OPTARG ;;
    i) INC=$OPTARG ;;
    o) OUT=$OPTARG ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done
BUILD=${KELVO_BENCH_BUILD:-$ROOT/build/bench}
# shellcheck source=tools/build-tool.sh
source "$ROOT/tools/build-tool.sh"
# The start positions come from a small program on the engine's own PGN reader.
if [ -z "$KELVO" ]; then
  build_targets "$BUILD" pgn_openings kelvo
  KELVO=$BUILD/kelvo
else
  build_targets "$BUILD" pgn_openings
fi
[ -x "$KELVO" ] || { echo "no kelvo binary at $KELVO (use -k)" >&2; exit 2; }
KELVO=$(cd "$(dirname "$KELVO")" && pwd)/$(basename "$KELVO")
[ -n "$OUT" ] || OUT=$(mktemp -d /tmp/kelvo-smp-match.XXXXXX)
mkdir -p "$OUT"

"$BUILD/pgn_openings" "$ROOT/tests/data/games-small.pgn" 8 > "$OUT/openings.fen"

PER_JOB=$(( (GAMES + JOBS - 1) / JOBS ))
PER_JOB=$(( PER_JOB + PER_JOB % 2 ))
echo "machine: $(nproc) processors; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
set +e
bash "$ROOT/tools/xboard-match.sh" -k "$KELVO" -a "-cores $THREADS" -e "$KELVO -cores 1" \
  -n "$PER_JOB" -j "$JOBS" -t "$TC" -i "$INC" -l "$OUT/openings.fen" -o "$OUT/match" \
  | tee "$OUT/match.txt"
status=${PIPESTATUS[0]}
set -e
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wins draws losses < <(sed -n \
  's/^Kelvo: \([0-9]*\) wins, \([0-9]*\) draws, \([0-9]*\) losses.*/\1 \2 \3/p' "$OUT/match.txt")
if [ -z "${wins:-}" ]; then
  echo "no match result" >&2
  exit 1
fi
total=$((wins + draws + losses))
echo "$THREADS threads against 1: +$wins =$draws -$losses in $total games," \
  "score $(awk -v w="$wins" -v d="$draws" -v n="$total" 'BEGIN { printf "%.1f%%", 100 * (w + d / 2) / n }')"
echo "rating difference (lower <= mean <= upper):"
echo "eb $wins $draws $losses" | "$KELVO" | grep confidence
exit "$status"
