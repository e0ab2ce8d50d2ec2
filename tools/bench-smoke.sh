#!/bin/bash
# Runs every benchmark and match script of this folder once, with its smallest
# settings (seconds each), so that none of them can stop working unnoticed.
# The test runner calls it on its release build.
#
#   tools/bench-smoke.sh [build dir]   (default: build/bench; built when missing)
#
# Exits non-zero when any script failed.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KELVO_BENCH_BUILD=${1:-$ROOT/build/bench}
# shellcheck source=tools/build-tool.sh
source "$ROOT/tools/build-tool.sh"
build_targets "$KELVO_BENCH_BUILD" kelvo eval_bench search_bench smp_bench pgn_openings ||
  { echo "bench-smoke: building the tools failed" >&2; exit 1; }
KELVO=$KELVO_BENCH_BUILD/kelvo
OUT=$(mktemp -d /tmp/kelvo-bench-smoke.XXXXXX)
trap 'rm -rf "$OUT"' EXIT

failed=0
run() {
  # run <name> <command...>: the command's output goes to a file, shown on failure.
  local name=$1
  shift
  local start=$SECONDS
  if "$@" > "$OUT/$name.log" 2>&1; then
    echo "bench-smoke: $name ok ($((SECONDS - start)) s)"
  else
    echo "bench-smoke: $name FAILED ($((SECONDS - start)) s):" >&2
    tail -n 30 "$OUT/$name.log" >&2
    failed=1
  fi
}

run eval-bench bash "$ROOT/tools/eval-bench.sh" 1
run search-bench bash "$ROOT/tools/search-bench.sh" -3 1
run smp-bench bash "$ROOT/tools/smp-bench.sh" -t 200 -d -2 -r 1 -n "1 2" -m "1 2"
run perft-bench bash "$ROOT/tools/perft-bench.sh" "$KELVO" 1
if [ -x /usr/games/xboard ] && [ -x /usr/bin/Xvfb ]; then
  run smp-match bash "$ROOT/tools/smp-match.sh" -k "$KELVO" -c 2 -g 2 -j 1 -t 0:03 -i 0.05 \
    -o "$OUT/smp-match"
else
  echo "bench-smoke: smp-match skipped (xboard or Xvfb missing)"
fi
exit $failed
