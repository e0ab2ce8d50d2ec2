#!/bin/bash
# Makes tests/data/syzygy-probes.txt again: random legal positions of every
# 3- and 4-man material in the test tables (tests/data/syzygy), each probed
# with Debian's fathom command-line prober (package "fathom"). The positions
# come from a fixed seed, so the file only changes when the generator or the
# prober does.
#
#   bash tools/make-syzygy-fixture.sh [build dir]    (default: build/x86-64)
set -eu
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build/x86-64}
if [ ! -x /usr/games/fathom ]; then
  echo "make-syzygy-fixture: /usr/games/fathom missing (apt-get install fathom)" >&2
  exit 1
fi
KELVO_SYZYGY_PROBES_OUT="$ROOT/tests/data/syzygy-probes.txt" \
  "$BUILD/tests/kelvo_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='SyzygyTb.DISABLED_WriteProbeTable'
echo "make-syzygy-fixture: $(grep -vc '^#' "$ROOT/tests/data/syzygy-probes.txt") positions"
