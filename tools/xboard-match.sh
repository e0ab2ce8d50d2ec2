#!/bin/bash
# Headless XBoard match: the real XBoard GUI drives Kelvo against another
# engine from Debian (fairymax by default) under Xvfb, and the script reports
# Kelvo's wins, draws and losses and every abnormal end of a game.
#
# Usage: tools/xboard-match.sh [options]
#   -k PATH    kelvo binary (default: build/kelvo under the source tree)
#   -a ARGS    command-line arguments for Kelvo (default: none)
#   -e CMD     opponent command (default: /usr/games/fairymax)
#   -n GAMES   games per match job (default: 2; colours alternate)
#   -j JOBS    match jobs run side by side, each with its own Xvfb (default: 1)
#   -t TC      base time, xboard's -tc form (default: 0:10)
#   -i INC     increment in seconds (default: 0.1)
#   -p         pondering on for both engines (default: off, -xponder)
#   -l FILE    start positions, one FEN a line: the jobs take consecutive
#              slices of the file, and each position is played twice, the
#              engines changing colours (GAMES must then be even)
#   -o DIR     keep everything here (default: a fresh temporary directory)
#
# Every job leaves in its directory the PGN of its games (games.pgn), xboard's
# debug log with all engine traffic (debug.log) and xboard's own output.
#
# Abnormal ends: a game that did not end on the board (time forfeit, illegal
# move claimed by xboard, false claim, lost connection to an engine), an error
# or illegal-move line from Kelvo in the debug log, a job whose xboard did not
# finish in time (an engine that stopped answering), and games missing from the
# PGN. Exit status: 0 when every game ended normally, 1 otherwise, 2 on a
# set-up problem.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
KELVO="$ROOT/build/kelvo"
KELVO_ARGS=""
OPPONENT=/usr/games/fairymax
GAMES=2
JOBS=1
TC=0:10
INC=0.1
PONDER=0
POSITIONS=""
OUT=""

while getopts "k:a:e:n:j:t:i:pl:o:h" opt; do
  case $opt in
    k) KELVO=$OPTARG ;;
    a) KELVO_ARGS=$OPTARG ;;
    e) OPPONENT=$OPTARG ;;
    n) GAMES=$OPTARG ;;
    j) JOBS=$OPTARG ;;
    t) TC=$OPTARG ;;
    i) INC=$OPTARG ;;
    p) PONDER=1 ;;
    l) POSITIONS=$OPTARG ;;
    o) OUT=$OPTARG ;;
    *) sed -n '2,28p' "$0"; exit 2 ;;
  esac
done

XBOARD=/usr/games/xboard
for tool in "$XBOARD" /usr/bin/Xvfb; do
  if [ ! -x "$tool" ]; then
    echo "missing $tool (Debian packages xboard and xvfb)" >&2
    exit 2
  fi
done
if [ ! -x "$KELVO" ]; then
  echo "no kelvo binary at $KELVO (use -k)" >&2
  exit 2
fi
KELVO=$(cd "$(dirname "$KELVO")" && pwd)/$(basename "$KELVO")
[ -n "$OUT" ] || OUT=$(mktemp -d /tmp/kelvo-match.XXXXXX)
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
if [ -n "$POSITIONS" ]; then
  if [ $((GAMES % 2)) -ne 0 ]; then
    echo "-l needs an even number of games per job" >&2
    exit 2
  fi
  needed=$((JOBS * GAMES / 2))
  if [ "$(grep -c . "$POSITIONS")" -lt "$needed" ]; then
    echo "$POSITIONS has fewer than the $needed positions the match needs" >&2
    exit 2
  fi
fi

# Seconds a job may take: each game at most both clocks plus a margin, with
# the whole game's increments; a hung engine is caught by -autoCallFlag long
# before that.
base_seconds() {
  local tc=$1
  case $tc in
    *:*) echo $(( ${tc%%:*} * 60 + 10#${tc##*:} )) ;;
    *) echo $(( tc * 60 )) ;;
  esac
}
BASE=$(base_seconds "$TC")
JOB_LIMIT=$(( GAMES * (2 * BASE + 60 + 30) + 30 ))

run_job() {
  local job=$1 dir="$OUT/job$1"
  mkdir -p "$dir/home"
  # Each job has its own X display; -displayfd picks a free number.
  exec 3> "$dir/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 > "$dir/xvfb.log" 2>&1 &
  local xvfb=$!
  exec 3>&-
  local display="" waited=0
  while [ -z "$display" ] && [ $waited -lt 100 ]; do
    sleep 0.1
    display=$(head -n1 "$dir/display" 2>/dev/null)
    waited=$((waited + 1))
  done
  if [ -z "$display" ]; then
    echo "job $job: Xvfb did not start" > "$dir/setup-error"
    kill "$xvfb" 2>/dev/null
    return
  fi
  local ponder=-xponder
  [ "$PONDER" = 1 ] && ponder="-ponder"
  # This job's slice of the start positions, each played twice.
  local positions=()
  if [ -n "$POSITIONS" ]; then
    grep . "$POSITIONS" | sed -n "$(( (job - 1) * GAMES / 2 + 1 )),$(( job * GAMES / 2 ))p" \
      > "$dir/positions.fen"
    positions=(-lpf "$dir/positions.fen" -lpi -2)
  fi
  # Own HOME so that no ~/.xboardrc changes the match; Debian's system-wide
  # settings (sounds, adapter) are overridden on the command line.
  HOME="$dir/home" DISPLAY=":$display" timeout -k 10 "$JOB_LIMIT" "$XBOARD" -noGUI \
    -popupExitMessage false -saveSettingsOnExit false -soundProgram "" \
    -fcp "$KELVO${KELVO_ARGS:+ $KELVO_ARGS}" -fd "$dir" -fn Kelvo -scp "$OPPONENT" -sd "$dir" \
    -sn Opponent -mg "$GAMES" -tc "$TC" -inc "$INC" -matchPause 1000 \
    -sgf "$dir/games.pgn" -debug -nameOfDebugFile "$dir/debug.log" \
    -autoCallFlag true $ponder "${positions[@]}" > "$dir/xboard.out" 2> "$dir/xboard.err"
  echo $? > "$dir/xboard.status"
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}

echo "match: $JOBS x $GAMES games, $TC + $INC s, pondering $([ "$PONDER" = 1 ] && echo on || echo off), Kelvo${KELVO_ARGS:+ $KELVO_ARGS} against $OPPONENT${POSITIONS:+, start positions from $POSITIONS}"
echo "output: $OUT"
for job in $(seq 1 "$JOBS"); do
  run_job "$job" &
  sleep 0.2
done
wait

wins=0
draws=0
losses=0
abnormal=0
played=0
xboard_wins=0
xboard_losses=0
xboard_draws=0
xboard_games=0
for job in $(seq 1 "$JOBS"); do
  dir="$OUT/job$job"
  if [ -f "$dir/setup-error" ]; then
    cat "$dir/setup-error"
    abnormal=$((abnormal + 1))
    continue
  fi
  status=$(cat "$dir/xboard.status" 2>/dev/null || echo missing)
  if [ "$status" != 0 ]; then
    echo "job $job: ABNORMAL xboard ended with status $status (124: did not finish in ${JOB_LIMIT}s)"
    abnormal=$((abnormal + 1))
  fi
  # One line per saved game: Kelvo's colour, the result and its comment.
  if [ -f "$dir/games.pgn" ]; then
    games=$(awk '
      /^\[White "/ { white = $0; sub(/^\[White "/, "", white); sub(/".*/, "", white) }
      /^\[Black "/ { black = $0; sub(/^\[Black "/, "", black); sub(/".*/, "", black) }
      /^\[Result "/ { result = $0; sub(/^\[Result "/, "", result); sub(/".*/, "", result) }
      /^\[/ { next }
      { text = text " " $0 }
      /(1-0|0-1|1\/2-1\/2|\*)[ \t]*$/ {
        comment = ""
        if (match(text, /\{[^}]*\}[ \t]*(1-0|0-1|1\/2-1\/2|\*)[ \t]*$/)) {
          comment = substr(text, RSTART, RLENGTH)
          sub(/\}[ \t]*(1-0|0-1|1\/2-1\/2|\*)[ \t]*$/, "}", comment)
        }
        side = (white == "Kelvo") ? "white" : "black"
        print side "\t" result "\t" comment
        text = ""
      }' "$dir/games.pgn")
  else
    games=""
  fi
  count=0
  while IFS=$'\t' read -r side result comment; do
    [ -n "$side" ] || continue
    count=$((count + 1))
    case "$side/$result" in
      white/1-0 | black/0-1) wins=$((wins + 1)); score=win ;;
      white/0-1 | black/1-0) losses=$((losses + 1)); score=loss ;;
      */1/2-1/2) draws=$((draws + 1)); score=draw ;;
      *) score=unfinished ;;
    esac
    note=""
    case "$comment" in
      *"on time"* | *orfeit* | *nvalid* | *llegal* | *rror* | *"False"* | *"xboard exit"*)
        note=" ABNORMAL" ;;
    esac
    [ "$score" = unfinished ] && note=" ABNORMAL"
    [ -n "$note" ] && abnormal=$((abnormal + 1))
    echo "job $job game $count: Kelvo $side, $result ($score) $comment$note"
  done <<< "$games"
  played=$((played + count))
  # XBoard's own count, from the first engine's (Kelvo's) side: wins-losses-draws.
  final=$(grep -ahoE 'final score [0-9]+-[0-9]+-[0-9]+' "$dir/xboard.err" "$dir/xboard.out" 2>/dev/null | tail -n1)
  if [ -n "$final" ]; then
    echo "job $job: xboard: $final (Kelvo's wins-losses-draws)"
    IFS=- read -r fw fl fd <<< "${final#final score }"
    xboard_wins=$((xboard_wins + fw))
    xboard_losses=$((xboard_losses + fl))
    xboard_draws=$((xboard_draws + fd))
    xboard_games=$((xboard_games + fw + fl + fd))
  else
    echo "job $job: ABNORMAL xboard printed no final score"
    abnormal=$((abnormal + 1))
  fi
  if [ "$count" -lt "$GAMES" ]; then
    # XBoard saves neither a game without moves nor one identical to the one
    # before it; such a game cannot be checked here, so it counts as abnormal.
    echo "job $job: ABNORMAL only $count of $GAMES games in the PGN (unchecked games)"
    abnormal=$((abnormal + GAMES - count))
  fi
  # Error and illegal-move lines Kelvo itself sent to xboard.
  if [ -f "$dir/debug.log" ]; then
    complaints=$(grep -aE '^[0-9]+ <first *: *(Illegal|Error|tellusererror)' "$dir/debug.log")
    if [ -n "$complaints" ]; then
      echo "job $job: ABNORMAL lines from Kelvo:"
      echo "$complaints" | head -n 10
      abnormal=$((abnormal + $(echo "$complaints" | wc -l)))
    fi
  fi
done

echo "xboard's count: $xboard_wins wins, $xboard_draws draws, $xboard_losses losses in $xboard_games games"
echo "Kelvo: $wins wins, $draws draws, $losses losses in $played games; abnormal ends: $abnormal"
[ "$abnormal" = 0 ] && [ "$played" -gt 0 ]
