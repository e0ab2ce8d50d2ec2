#!/bin/bash
# Builds and benches Kelvo the way an OpenBench worker does, from a copy of
# the source tree that holds no build folder and no git data (OpenBench
# unpacks an archive of the commit):
#
#   1. make -j EXE=<folder>/kelvo-ob (with CXX= when the environment gives one)
#   2. <folder>/kelvo-ob bench, two copies at once, standard input open and
#      silent, 60 seconds each at most; OpenBench's reading of the output must
#      find a node count and a speed, the node count the same in every run and
#      the one of the console's "bench" (and BENCH when given)
#   3. make SYZYGY=OFF: the program builds without Fathom and says so when
#      Syzygy tables are asked for
#
# Usage: tools/check-openbench.sh [-k] [-e BENCH]
#   -k        keep the temporary folder (its path is printed)
#   -e BENCH  the node count the bench must give
# Environment: JOBS (compiler jobs, default 8), CXX.
# Exit status 0 when every check holds, 1 otherwise.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
KEEP=0
EXPECTED=""
while getopts "ke:" opt; do
  case $opt in
    k) KEEP=1 ;;
    e) EXPECTED=$OPTARG ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
JOBS=${JOBS:-8}
MAKE_ARGS=(-j "JOBS=$JOBS")
[ -n "${CXX:-}" ] && MAKE_ARGS+=("CXX=$CXX")

WORK=$(mktemp -d)
if [ $KEEP -eq 1 ]; then echo "check-openbench: working in $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi
failed=0
fail() {
  echo "check-openbench: FAILED: $*" >&2
  failed=1
}

# The source as an archive of it has it: tracked and new files, nothing ignored.
SRC=$WORK/kelvo-src
mkdir -p "$SRC"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$SRC" || { echo "check-openbench: cannot copy the source" >&2; exit 1; }

# OpenBench's reading of a bench output: the lines from the last to the first,
# each with every run of characters other than letters, digits and blanks made
# one blank; the first match of the pattern wins, and its number is the figure.
openbench_figure() {
  # openbench_figure <file> <pattern>
  tac "$1" | sed -E 's/[^a-zA-Z0-9 ]+/ /g' | grep -m1 -ioP "$2" | head -n 1 | grep -oE '[0-9]+' | head -n 1
}
NODES_PATTERN='(\d+\s+nodes)|(nodes\s+\d+)|(nodes searched\s+\d+)'
SPEED_PATTERN='(\d+\s+nps)|(nps\s+\d+)|(nodes second\s+\d+)'

echo "== make -j EXE=$WORK/engines/kelvo-ob"
if ! (cd "$SRC" && make "${MAKE_ARGS[@]}" EXE="$WORK/engines/kelvo-ob") >"$WORK/make.log" 2>&1; then
  tail -n 30 "$WORK/make.log" >&2
  fail "make"
  exit 1
fi
KELVO=$WORK/engines/kelvo-ob
[ -x "$KELVO" ] || { fail "make left no program at $KELVO"; exit 1; }

echo "== kelvo-ob bench (two at once)"
# Standard input is a pipe nobody writes to and that stays open until the
# runs end: a bench that read it would hang until the timeout.
mkfifo "$WORK/input"
exec 3<>"$WORK/input"
pids=()
for run in 1 2; do
  (cd "$WORK/engines" && timeout 60 ./kelvo-ob bench <&3 >"$WORK/bench$run.out" 2>&1
   echo $? >"$WORK/bench$run.status") &
  pids+=($!)
done
wait "${pids[@]}"
exec 3>&-
CONSOLE=$(echo bench | "$KELVO" | sed -n 's/^Nodes: \([0-9]*\)$/\1/p')
echo "console bench: ${CONSOLE:-none}"
[ -n "$CONSOLE" ] || fail "the console bench printed no node count"
for run in 1 2; do
  status=$(cat "$WORK/bench$run.status")
  nodes=$(openbench_figure "$WORK/bench$run.out" "$NODES_PATTERN")
  speed=$(openbench_figure "$WORK/bench$run.out" "$SPEED_PATTERN")
  echo "run $run: exit $status, nodes ${nodes:-none}, speed ${speed:-none}"
  [ "$status" = 0 ] || { fail "bench run $run exited with $status"; cat "$WORK/bench$run.out" >&2; }
  [ -n "$nodes" ] || fail "no node count in run $run"
  [ -n "$speed" ] && [ "$speed" -gt 0 ] || fail "no speed in run $run"
  [ "$nodes" = "$CONSOLE" ] || fail "run $run gave $nodes nodes, the console bench $CONSOLE"
  [ -z "$EXPECTED" ] || [ "$nodes" = "$EXPECTED" ] || fail "run $run gave $nodes nodes, not $EXPECTED"
done

echo "== make SYZYGY=OFF EXE=$WORK/nosyzygy/kelvo"
if ! (cd "$SRC" && make "${MAKE_ARGS[@]}" SYZYGY=OFF EXE="$WORK/nosyzygy/kelvo") >"$WORK/make-nosyzygy.log" 2>&1; then
  tail -n 30 "$WORK/make-nosyzygy.log" >&2
  fail "make SYZYGY=OFF"
else
  NOSYZ=$WORK/nosyzygy/kelvo
  grep -q "Syzygy tables left out" "$WORK/make-nosyzygy.log" || fail "the build did not say it leaves Syzygy out"
  ldd "$NOSYZ" | grep -q fathom && fail "the build without Syzygy links Fathom"
  tables=$ROOT/tests/data/syzygy
  said=$(echo quit | "$NOSYZ" -syzygy "$tables" 2>&1)
  echo "$said" | grep -q "^Syzygy: not available, this build has no Fathom library" ||
    fail "-syzygy in the build without Syzygy: $said"
  said=$(printf 'uci\nsetoption name SyzygyPath value %s\nisready\nquit\n' "$tables" | "$NOSYZ" 2>&1)
  echo "$said" | grep -q "^info string Syzygy: not available" ||
    fail "SyzygyPath in the build without Syzygy: $said"
  nodes=$(cd "$WORK/nosyzygy" && ./kelvo bench </dev/null | sed -n 's/^Nodes searched: \([0-9]*\)$/\1/p')
  [ "$nodes" = "$CONSOLE" ] || fail "the build without Syzygy benches ${nodes:-nothing}, not $CONSOLE"
  echo "without Syzygy: builds, says so, bench $nodes"
fi

if [ $failed -eq 0 ]; then echo "check-openbench: all checks passed"; fi
exit $failed
