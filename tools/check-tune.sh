#!/bin/bash
# The tuner on a small set of games: its linear model of the evaluation gives
# the evaluation's own score on every position (to its rounding) and error, the weights it keeps lower the error on the
# games it was fitted to, and the table it writes is a whole initializer of
# the weight table (it compiles against the engine's header).
#
#   tools/check-tune.sh <tune program> <games.pgn> [c++ compiler]
set -u
TUNE=$1 GAMES=$2 CXX=${3:-c++}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check-tune: $*" >&2; cat "$WORK/out" >&2; exit 1; }

"$TUNE" --epochs 60 --threads 2 --write "$WORK/weights.inc" "$GAMES" > "$WORK/out" ||
  fail "the tuner failed"
real=$(sed -n 's/^games .* error \([0-9.]*\) (held out.*/\1/p' "$WORK/out")
model=$(sed -n 's/^counts read: .* model error \([0-9.]*\);.*/\1/p' "$WORK/out")
apart=$(sed -n 's/^counts read: .* and evaluation \([0-9.]*\) apart at most$/\1/p' "$WORK/out")
read -r before after < <(sed -n 's/^error \([0-9.]*\) -> \([0-9.]*\), held out.*/\1 \2/p' "$WORK/out")
[ -n "$real" ] && [ -n "$model" ] && [ -n "$apart" ] && [ -n "$before" ] && [ -n "$after" ] ||
  fail "the report lacks its error lines"
awk -v a="$real" -v b="$model" 'BEGIN { d = a - b; exit !(d < 0.0005 && d > -0.0005) }' ||
  fail "the model's error $model is not the evaluation's $real"
awk -v d="$apart" 'BEGIN { exit !(d <= 2) }' ||
  fail "the model parts from the evaluation by up to $apart on a position"
awk -v a="$before" -v b="$after" 'BEGIN { exit !(b < a) }' ||
  fail "the kept weights do not lower the error ($before -> $after)"
printf '#include "eval/modern_eval.h"\nconstexpr EvalPair Table[] = {\n#include "%s"\n};\nstatic_assert(sizeof(Table) / sizeof(Table[0]) == ModernWeightCount, "every pair");\n' \
  "$WORK/weights.inc" > "$WORK/table.cpp"
"$CXX" -std=c++17 -fsyntax-only -I "$ROOT" "$WORK/table.cpp" 2> "$WORK/cc" ||
  { cat "$WORK/cc" >&2; fail "the written table does not compile as the weight table"; }
echo "check-tune: model error $model (evaluation $real), at most $apart apart; error $before -> $after; table ok"
