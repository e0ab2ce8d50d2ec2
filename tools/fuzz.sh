#!/bin/bash
# Builds the libFuzzer programs (clang-14) and runs each of them for the
# given number of seconds, all at the same time, starting from the seed
# corpora in fuzz/corpus/. Inputs that break a check are left in
# <work>/<target>/crash-*; the script then exits non-zero.
#
#   bash tools/fuzz.sh [seconds per target] [work directory]
#
# Every crash input belongs in tests/data/regress/<target>/ once understood.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_EACH=${1:-60}
WORK=${2:-$ROOT/build/fuzz-work}
BUILD=${KELVO_FUZZ_BUILD:-$ROOT/build/fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
TARGETS=(fen move pgn book makebook command_loop gaviota annotate_pgn uci syzygy)

# An existing fuzz-enabled build (KELVO_FUZZ_BUILD, e.g. the test runner's
# sanitizer build) is used as it is configured; otherwise one is made.
GENERATOR=()
if command -v ninja >/dev/null; then GENERATOR=(-G Ninja); fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" "${GENERATOR[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF >/dev/null ||
    { echo "fuzz: configure failed" >&2; exit 1; }
fi
fuzz_targets=()
for target in "${TARGETS[@]}"; do fuzz_targets+=("fuzz_$target"); done
cmake --build "$BUILD" -j "$JOBS" --target "${fuzz_targets[@]}" >/dev/null ||
  { echo "fuzz: build failed" >&2; exit 1; }

mkdir -p "$WORK"
pids=()
for target in "${TARGETS[@]}"; do
  dir=$WORK/$target
  mkdir -p "$dir/corpus"
  cp -n "$ROOT/fuzz/corpus/$target/"* "$dir/corpus/" 2>/dev/null
  "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log.txt" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!TARGETS[@]}"; do
  target=${TARGETS[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$target/log.txt" | grep -o '[0-9]*$')
  echo "fuzz $target: $status, ${runs:-?} runs in ${SECONDS_EACH}s"
  if [ $status = FAILED ]; then grep -E 'ERROR|fault:|SUMMARY' "$WORK/$target/log.txt" | head -5; fi
done
exit $failed
