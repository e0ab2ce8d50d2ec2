#!/bin/bash
# Builds Kelvo for i386 and for x86-64 and runs the whole test suite on both.
# Installs the Debian packages it needs first (quiet; nothing is done when they
# are already there). The x86-64 suite runs last, so the output ends with
# ctest's own summary. Exits non-zero when any step or any test failed.
#
#   bash tools/run-tests.sh                       everything
#   bash tools/run-tests.sh --install-only        only the packages
#   bash tools/run-tests.sh --install-build-deps  only what building the engine needs
#
# KELVO_BUILD_ROOT (default: build/ in the source tree) holds the builds.
set -u
set -o pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${KELVO_BUILD_ROOT:-$ROOT/build}
JOBS=$(nproc 2>/dev/null || echo 2)

# What building the engine needs.
BUILD_PACKAGES=(build-essential g++-multilib cmake ninja-build libgaviotatb-dev gaviotatb libfathom-dev)
# What the test suite needs besides.
TEST_PACKAGES=(
  libgtest-dev
  clang-14 libclang-rt-14-dev
  valgrind
  xboard xvfb xauth fairymax phalanx stockfish glaurung polyglot
  pgn-extract chromium fathom parallel
)

install_packages() {
  local missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null &&
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if [ "${1:-}" = "--install-build-deps" ]; then
  install_packages "${BUILD_PACKAGES[@]}" || { echo "run-tests: package installation failed" >&2; exit 1; }
  exit 0
fi
if ! install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"; then
  echo "run-tests: package installation failed" >&2
  exit 1
fi
[ "${1:-}" = "--install-only" ] && exit 0

GENERATOR=()
if command -v ninja >/dev/null; then GENERATOR=(-G Ninja); fi

# --- i386 Gaviota library -----------------------------------------------------
# The endgame-table code needs the i386 build of the Gaviota library. Its
# packages are fetched with "apt-get download" into a folder of the i386 build
# and unpacked there; this step belongs to the endgame-database subsystem.
# (The place for it: before the i386 configure below.)
bash "$ROOT/tools/fetch-gaviota-i386.sh" "$BUILD_ROOT/i386/gaviota-i386" ||
  { echo "run-tests: fetching the i386 Gaviota library failed" >&2; exit 1; }
# The Syzygy prober Fathom is a shared library only: the i386 program links
# and loads the i386 runtime package, installed through multiarch.
bash "$ROOT/tools/install-fathom-i386.sh" ||
  { echo "run-tests: installing the i386 Fathom library failed" >&2; exit 1; }
# -------------------------------------------------------------------------------

failed=0
step() {
  # step <description> <command...>
  local what=$1
  shift
  echo "== $what"
  if ! "$@"; then
    echo "run-tests: FAILED: $what" >&2
    failed=1
    return 1
  fi
}

configure_and_build() {
  # configure_and_build <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
    cmake --build "$dir" -j "$JOBS"
}

I386=$BUILD_ROOT/i386
X64=$BUILD_ROOT/x86-64
ASAN=$BUILD_ROOT/asan
TSAN=$BUILD_ROOT/tsan

step "build i386" configure_and_build "$I386" -DKELVO_32BIT=ON
step "build x86-64" configure_and_build "$X64" -DKELVO_OTHER_BINARY="$I386/kelvo"
# AddressSanitizer + UndefinedBehaviorSanitizer, built with clang so that the
# same build also holds the libFuzzer programs. It is the debug build too:
# assertions on (the board is checked after every move made), at -O1.
step "build address,undefined + assertions (clang, with the fuzz programs)" \
  configure_and_build "$ASAN" -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DKELVO_FUZZ=ON
step "build thread" configure_and_build "$TSAN" -DKELVO_SANITIZE=thread

# Tests whose length is wall-clock time (timed games under the real XBoard,
# twenty games annotated at a tenth of a second a move, a 30-second
# benchmark): the two release builds run them; the sanitizer builds, which
# would only wait the same seconds again, leave them out.
REAL_TIME='XboardMatch\.|AnnotateProgram\.(TwentyGames|FourJobs)|Client\.Bench2'

run_ctest() {
  # run_ctest <build dir> [ctest options...]
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600 "$@")
}

step "tests i386" run_ctest "$I386"

# Under AddressSanitizer + UndefinedBehaviorSanitizer with assertions on:
# every test except the real-time ones and the test that caps the address space (the sanitizer's
# own shadow memory cannot live under that cap). Valgrind skips itself there.
step "tests address,undefined + assertions" run_ctest "$ASAN" \
  -E "^(HashSizingDeathTest\.|$REAL_TIME)"

# Under ThreadSanitizer: the tests that run searches, pondering, analysis,
# perft threads, searches on several threads, whole protocol sessions (XBoard and UCI) and the console's
# annotation against the program, console commands while a search runs, and
# the line reader.
step "tests thread" run_ctest "$TSAN" \
  -R '^(Session|PonderSession|Stress|SearchTest|SearchConsole|ProtocolCommands|CommandLoop|GameRecordCapacity|ConsoleCommands|HashTest|TimeManager|Terminal|SearchRaces|SearchedMoves|LineReader|AnnotateConsole|SyzygyTest|SyzygyLoad|Uci|UciStart|UciStress|WholeLines|SearchThreads|ThreadedSearch|SearchThreadsProgram|ModernProfile|Profiles/UciProfiles|Profiles/XboardAnalysis)\.'

# One minute of each fuzz program, all at once, on the sanitizer build.
step "fuzz smoke run" env KELVO_FUZZ_BUILD="$ASAN" bash "$ROOT/tools/fuzz.sh" 60 "$BUILD_ROOT/fuzz-smoke"

# Every benchmark and match script once, with its smallest settings, on the
# x86-64 release build.
step "benchmark scripts" bash "$ROOT/tools/bench-smoke.sh" "$X64"
# The program as OpenBench builds and benches it: make from a copy of the
# tree, the command-line bench with the signature node count.
step "OpenBench build and bench" env JOBS="$JOBS" bash "$ROOT/tools/check-openbench.sh" -e 1489591

echo "== tests x86-64"
run_ctest "$X64" || failed=1
exit $failed
