#!/bin/bash
# Engine matches for testing a change, played by fastchess over UCI.
#
#   tools/sprt.sh sprt [options] [NEW [BASE]]
#       An SPRT of NEW against BASE: games in pairs (each opening once with
#       each colour) until the test accepts H1 (NEW is at least ELO1 stronger)
#       or H0 (NEW is not ELO0 stronger), or the game limit is reached.
#       Defaults: NEW the work tree, BASE the commit HEAD.
#   tools/sprt.sh gauntlet [options] [BUILD]
#       A fixed number of games of BUILD (default: the work tree) against an
#       engine from Debian (default /usr/games/glaurung, package glaurung),
#       reported as Elo with its error.
#
# A build is a commit (anything git names: HEAD, main, HEAD~3, a1b2c3d) or
# "worktree", the work tree as it stands with its uncommitted changes. Each
# build is made in a folder of its own under the work folder from an archive
# of its source (git archive for a commit, the tracked and new files for the
# work tree); a commit's build is kept and reused.
#
# Options:
#   -t TC       time control in fastchess's form, moves/seconds+increment
#               (default 8+0.08)
#   -e ELO0     lower bound of the SPRT (default 0)
#   -E ELO1     upper bound of the SPRT (default 5)
#   -a ALPHA    -b BETA   error rates (default 0.05 each)
#   -n GAMES    the most games of an SPRT (default 40000); the games of a
#               gauntlet (default 200); even numbers
#   -c N        games played at once (default: the number of cores)
#   -H MB       hash per engine (default 16)
#   -O NAME=VAL an option for every Kelvo build of the match, repeatable
#               (-O Profile=modern tests the modern profile)
#   -o CMD      opponent of a gauntlet (default /usr/games/glaurung)
#   -p FILE     openings, one FEN a line (default tests/data/openings/8moves-4000.epd;
#               the full 34,700 of ../shared/data/openings for long runs, as
#               PGN with a .pgn name)
#   -w DIR      work folder (default build/sprt)
#
# fastchess is not packaged by Debian. The script takes it from FASTCHESS
# (a path to the program) or from PATH. To get it, build it from its source
# (https://github.com/Disservin/fastchess, a C++17 project with a plain
# Makefile): clone it outside this repository, run "make -j" there, and put
# the program on PATH or name it in FASTCHESS.
#
# Everything fastchess writes (the running results, each 20 games, and the
# verdict) goes to the terminal and to <work folder>/<name>.log, the games to
# <work folder>/<name>.pgn. Exit status: 0 when the match ran to its end, 1
# when it could not be played, 2 on wrong use.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

MODE=${1:-}
case $MODE in
  sprt | gauntlet) shift ;;
  -h | --help | help) usage ;;
  *) echo "sprt.sh: say sprt or gauntlet first" >&2; usage ;;
esac

TC=8+0.08
ELO0=0
ELO1=5
ALPHA=0.05
BETA=0.05
GAMES=""
CONCURRENCY=$(nproc 2>/dev/null || echo 2)
HASH=16
OPPONENT=/usr/games/glaurung
OPENINGS=$ROOT/tests/data/openings/8moves-4000.epd
WORK=$ROOT/build/sprt
EXTRA_OPTIONS=()
while getopts "t:e:E:a:b:n:c:H:O:o:p:w:h" opt; do
  case $opt in
    t) TC=$OPTARG ;;
    e) ELO0=$OPTARG ;;
    E) ELO1=$OPTARG ;;
    a) ALPHA=$OPTARG ;;
    b) BETA=$OPTARG ;;
    n) GAMES=$OPTARG ;;
    c) CONCURRENCY=$OPTARG ;;
    H) HASH=$OPTARG ;;
    O)
      case $OPTARG in
        ?*=*) EXTRA_OPTIONS+=("option.$OPTARG") ;;
        *) echo "sprt.sh: -O takes NAME=VALUE, not $OPTARG" >&2; exit 2 ;;
      esac ;;
    o) OPPONENT=$OPTARG ;;
    p) OPENINGS=$OPTARG ;;
    w) WORK=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ "$MODE" = sprt ]; then
  NEW=${1:-worktree}
  BASE=${2:-HEAD}
  [ $# -le 2 ] || usage
  GAMES=${GAMES:-40000}
else
  NEW=${1:-worktree}
  [ $# -le 1 ] || usage
  GAMES=${GAMES:-200}
fi
case $GAMES in
  *[!0-9]* | "" | 0) echo "sprt.sh: the games must be a positive even number, not $GAMES" >&2; exit 2 ;;
esac
if [ $((GAMES % 2)) -ne 0 ]; then
  echo "sprt.sh: the games must be even (each opening is played with both colours)" >&2
  exit 2
fi

FASTCHESS=${FASTCHESS:-$(command -v fastchess || true)}
if [ -z "$FASTCHESS" ] || [ ! -x "$FASTCHESS" ]; then
  echo "sprt.sh: fastchess not found: put it on PATH or give its path in FASTCHESS" >&2
  echo "  (not in Debian; build it from https://github.com/Disservin/fastchess with make -j)" >&2
  exit 1
fi
[ -r "$OPENINGS" ] || { echo "sprt.sh: cannot read the openings $OPENINGS" >&2; exit 1; }
# Paths the user gave stay good in the work folder the match runs in.
OPENINGS=$(realpath -s "$OPENINGS")
FASTCHESS=$(realpath -s "$FASTCHESS")
case $OPPONENT in */*) OPPONENT=$(realpath -s "$OPPONENT") ;; esac
case $OPENINGS in
  *.pgn) FORMAT=pgn ;;
  *) FORMAT=epd ;;
esac
mkdir -p "$WORK" || exit 1
WORK=$(cd "$WORK" && pwd)

# build <commit or worktree>: prints the path of the program; the build's
# output goes to a log beside it.
build() {
  local what=$1 dir src
  if [ "$what" = worktree ]; then
    dir=$WORK/worktree
    src=$dir/src
    rm -rf "$src"
    mkdir -p "$src"
    # The files keep their times, so the build folder beside compiles again
    # only what changed since the last run.
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$src" || return 1
  else
    local sha
    sha=$(git -C "$ROOT" rev-parse --verify --quiet "$what^{commit}") ||
      { echo "sprt.sh: no commit $what" >&2; return 1; }
    dir=$WORK/${sha:0:12}
    src=$dir/src
    if [ ! -x "$dir/kelvo" ]; then
      rm -rf "$src"
      mkdir -p "$src"
      git -C "$ROOT" archive "$sha" | tar -xf - -C "$src" || return 1
    fi
  fi
  if [ "$what" = worktree ] || [ ! -x "$dir/kelvo" ]; then
    echo "sprt.sh: building $what in $dir" >&2
    # CMake directly, so that commits from before the Makefile build too.
    if ! { cmake -S "$src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF &&
      cmake --build "$dir/build" --target kelvo --parallel "$CONCURRENCY"; } >"$dir/build.log" 2>&1; then
      tail -n 20 "$dir/build.log" >&2
      echo "sprt.sh: building $what failed (log: $dir/build.log)" >&2
      return 1
    fi
    cp "$dir/build/kelvo" "$dir/kelvo" || return 1
  fi
  echo "$dir/kelvo"
}

# describe <commit or worktree>: a short name for the engine in the games.
describe() {
  if [ "$1" = worktree ]; then
    echo "kelvo-worktree"
  else
    echo "kelvo-$(git -C "$ROOT" rev-parse --short "$1^{commit}")"
  fi
}

# What of fastchess's output reaches the terminal: the running results and
# the verdict, and the games that ended abnormally; the log keeps everything,
# including fastchess's warnings on the engines' principal variations (four
# lines each), which are only counted here.
shown() {
  grep --line-buffered -v -E '^(Started game|(Warning|Info|Infos|Position|Moves);)' |
    grep --line-buffered -v -E '^Finished game .*\{((White|Black) mates|Draw by|(White|Black) wins by adjudication)' ||
    true
}

NEW_BIN=$(build "$NEW") || exit 1
# fastchess keeps its state (config.json) in the folder it runs in.
cd "$WORK" || exit 1
NEW_NAME=$(describe "$NEW")
KELVO_OPTIONS=(option.Hash="$HASH" option.Threads=1 option.OwnBook=false "${EXTRA_OPTIONS[@]}")
COMMON=(-each proto=uci tc="$TC" timemargin=250
        -openings file="$OPENINGS" format="$FORMAT" order=random
        -repeat -rounds $((GAMES / 2)) -concurrency "$CONCURRENCY"
        -recover -variant standard -ratinginterval 20)

if [ "$MODE" = sprt ]; then
  BASE_BIN=$(build "$BASE") || exit 1
  BASE_NAME=$(describe "$BASE")
  if [ "$NEW_NAME" = "$BASE_NAME" ]; then BASE_NAME=$BASE_NAME-base; fi
  NAME=sprt-$NEW_NAME-vs-$BASE_NAME
  echo "SPRT $NEW_NAME against $BASE_NAME: tc $TC, elo0 $ELO0, elo1 $ELO1," \
       "alpha $ALPHA, beta $BETA, at most $GAMES games, $CONCURRENCY at once"
  "$FASTCHESS" \
    -engine cmd="$NEW_BIN" name="$NEW_NAME" "${KELVO_OPTIONS[@]}" \
    -engine cmd="$BASE_BIN" name="$BASE_NAME" "${KELVO_OPTIONS[@]}" \
    "${COMMON[@]}" \
    -sprt elo0="$ELO0" elo1="$ELO1" alpha="$ALPHA" beta="$BETA" \
    -pgnout file="$WORK/$NAME.pgn" 2>&1 | tee "$WORK/$NAME.log" | shown
else
  [ -x "$OPPONENT" ] || command -v "$OPPONENT" >/dev/null ||
    { echo "sprt.sh: no opponent $OPPONENT (apt-get install glaurung)" >&2; exit 1; }
  OPPONENT_NAME=$(basename "$OPPONENT")
  NAME=gauntlet-$NEW_NAME-vs-$OPPONENT_NAME
  echo "$GAMES games of $NEW_NAME against $OPPONENT_NAME: tc $TC, $CONCURRENCY at once"
  "$FASTCHESS" \
    -engine cmd="$NEW_BIN" name="$NEW_NAME" "${KELVO_OPTIONS[@]}" \
    -engine cmd="$OPPONENT" name="$OPPONENT_NAME" option.Hash="$HASH" option.Threads=1 \
    "${COMMON[@]}" \
    -pgnout file="$WORK/$NAME.pgn" 2>&1 | tee "$WORK/$NAME.log" | shown
fi
status=${PIPESTATUS[0]}
warnings=$(grep -c '^Warning;' "$WORK/$NAME.log")
[ "$warnings" -eq 0 ] || echo "fastchess warned $warnings times (the lines are in the log)"
echo "log: $WORK/$NAME.log, games: $WORK/$NAME.pgn"
exit $((status == 0 ? 0 : 1))
