#!/bin/bash
# Evaluation speed: nanoseconds per evaluation call over the perft positions'
# trees and the positions of the test games (tools/eval_bench.cpp).
#
#   tools/eval-bench.sh [rounds] [data folder]
#     rounds        timing rounds over all positions (default 20)
#     data folder   holds perft-standard.epd and games-small.pgn (default tests/data)
#
# Builds the release target eval_bench (build directory: $KELVO_BENCH_BUILD,
# by default build/bench in the source tree). Exits non-zero when the two
# ways of evaluating disagree on a position.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KELVO_BENCH_BUILD:-$ROOT/build/bench}
ROUNDS=${1:-20}
DATA=${2:-$ROOT/tests/data}
# shellcheck source=tools/build-tool.sh
source "$ROOT/tools/build-tool.sh"
build_targets "$BUILD" eval_bench
"$BUILD/eval_bench" "$DATA" "$ROUNDS"
