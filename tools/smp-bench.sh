#!/bin/bash
# Multi-threaded search figures: nodes per second on 1, 2, 4 and 8 threads
# over the six benchmark positions searched for a fixed time each, and the
# time to complete a fixed depth on them on 1, 2 and 4 threads.
#
#   tools/smp-bench.sh [-t ms] [-d offset] [-r runs] [-n "threads..."] [-m "threads..."]
#     -t   time per position of the speed run (default 3000 ms)
#     -d   depth of the time-to-depth run: the "bench" depth + offset (default 2)
#     -r   runs per position and thread count of the time-to-depth run (default 3;
#          on several threads the time varies from run to run)
#     -n   thread counts of the speed run (default "1 2 4 8")
#     -m   thread counts of the time-to-depth run (default "1 2 4")
#
# Builds the release target smp_bench (build directory: $KELVO_BENCH_BUILD, by
# default build/bench in the source tree). The
# machine's load average is printed before and after: other programs on the
# cores lower the figures of the larger thread counts first.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KELVO_BENCH_BUILD:-$ROOT/build/bench}
TIME=3000
OFFSET=2
RUNS=3
NPS_THREADS="1 2 4 8"
DEPTH_THREADS="1 2 4"
while getopts "t:d:r:n:m:h" opt; do
  case $opt in
    t) TIME=$OPTARG ;;
    d) OFFSET=$OPTARG ;;
    r) RUNS=$OPTARG ;;
    n) NPS_THREADS=$OPTARG ;;
    m) DEPTH_THREADS=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done

# shellcheck source=tools/build-tool.sh
source "$ROOT/tools/build-tool.sh"
build_targets "$BUILD" smp_bench

echo "machine: $(nproc) processors; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
"$BUILD/smp_bench" nps "$TIME" $NPS_THREADS
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
"$BUILD/smp_bench" depth "$OFFSET" "$RUNS" $DEPTH_THREADS
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
