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
#   -u         Kelvo speaks UCI, through Debian's polyglot adapter (xboard
#              -fUCI); the adapter's log of the UCI traffic is polyglot.log
#   -l FILE    start positions, one FEN a line: the jobs take consecutive
#              slices of the file, and each position is played twice, the
#              engines changing colours (GAMES must then be even)
#   -o DIR     keep everything here (default: a fresh temporary directory)
#
# Every job leaves in its directory the PGN of its games (games.pgn), xboard's
# debug log with all engine traffic (debug.log) and xboard's own output. From
# the debug log the report also gives Kelvo's time use per job.
#
# Abnormal ends: a game that did not end on the board (time forfeit, illegal
# move claimed by xboard, false claim, lost connection to an engine), an error
# or illegal-move line from Kelvo in the debug log (in UCI mode also one in the
# adapter's log, or a refusal of a UCI command), a job whose xboard did not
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
UCI=0
POSITIONS=""
OUT=""

while getopts "k:a:e:n:j:t:i:pul:o:h" opt; do
  case $opt in
    k) KELVO=$OPTARG ;;
    a) KELVO_ARGS=$OPTARG ;;
    e) OPPONENT=$OPTARG ;;
    n) GAMES=$OPTARG ;;
    j) JOBS=$OPTARG ;;
    t) TC=$OPTARG ;;
    i) INC=$OPTARG ;;
    p) PONDER=1 ;;
    u) UCI=1 ;;
    l) POSITIONS=$OPTARG ;;
    o) OUT=$OPTARG ;;
    *) sed -n '2,32p' "$0"; exit 2 ;;
  esac
done

XBOARD=/usr/games/xboard
TOOLS=("$XBOARD" /usr/bin/Xvfb)
[ "$UCI" = 1 ] && TOOLS+=(/usr/games/polyglot)
for tool in "${TOOLS[@]}"; do
  if [ ! -x "$tool" ]; then
    echo "missing $tool (Debian packages xboard, xvfb and, for -u, polyglot)" >&2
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
  # UCI: xboard starts the adapter, which starts Kelvo and logs what they say.
  local uci=()
  if [ "$UCI" = 1 ]; then
    uci=(-fUCI -adapterCommand
         "/usr/games/polyglot -noini -ec \"%fcp\" -ed \"%fd\" -log true -lf \"$dir/polyglot.log\"")
  fi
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
    -autoCallFlag true $ponder "${uci[@]}" "${positions[@]}" > "$dir/xboard.out" 2> "$dir/xboard.err"
  echo $? > "$dir/xboard.status"
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}

echo "match: $JOBS x $GAMES games, $TC + $INC s, pondering $([ "$PONDER" = 1 ] && echo on || echo off), Kelvo$([ "$UCI" = 1 ] && echo " (UCI)")${KELVO_ARGS:+ $KELVO_ARGS} against $OPPONENT${POSITIONS:+, start positions from $POSITIONS}"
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
  # Kelvo's time use, from the debug log's millisecond stamps: for each of its
  # moves the time from the opponent's move (or "go") to its "move" line,
  # against the clock xboard had just sent ("time", centiseconds) and the
  # increment of the "level" line. A move that took more than the clock
  # allowed is abnormal (xboard would flag it).
  if [ -f "$dir/debug.log" ]; then
    timeuse=$(awk '
      / >first : level / { for (i = 1; i <= NF; i++) if ($i == "level") inc = $(i + 3) }
      / >first : time / { for (i = 1; i <= NF; i++) if ($i == "time") clock = $(i + 1) * 10 }
      / >first : (usermove|go)/ { start = $1 + 0; thinking = 1 }
      / <first : move / && thinking {
        think = $1 - start; thinking = 0; moves++; total += think
        if (clock > 0) { share += think / clock; shares++ }
        if (think > longest) { longest = think; longestClock = clock }
        if (clock > 0 && think > clock) over++
        if (moves == 1) firstClock = clock
        lastClock = clock
      }
      END {
        printf "%d moves, increment %s s, thinking %d ms in all, on average %.1f%% of the clock,", moves, inc, total, shares ? 100 * share / shares : 0
        printf " longest %d ms with %d ms on the clock, clock %d ms at the first move and %d ms at the last", longest, longestClock, firstClock, lastClock
        printf "; over the clock: %d\n", over
      }' "$dir/debug.log")
    echo "job $job: Kelvo's time use: $timeuse"
    case "$timeuse" in
      *"over the clock: 0") ;;
      *) echo "job $job: ABNORMAL Kelvo took more than its clock allowed"; abnormal=$((abnormal + 1)) ;;
    esac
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
  # In UCI mode the same from the adapter's log, and every refusal Kelvo
  # answered the adapter's commands with.
  if [ -f "$dir/polyglot.log" ]; then
    complaints=$(grep -aE 'Engine->Adapter: (Illegal|Error|info string .*(refused|unknown|ignored|not supported))' "$dir/polyglot.log")
    if [ -n "$complaints" ]; then
      echo "job $job: ABNORMAL UCI lines from Kelvo:"
      echo "$complaints" | head -n 10
      abnormal=$((abnormal + $(echo "$complaints" | wc -l)))
    fi
  fi
done

echo "xboard's count: $xboard_wins wins, $xboard_draws draws, $xboard_losses losses in $xboard_games games"
echo "Kelvo: $wins wins, $draws draws, $losses losses in $played games; abnormal ends: $abnormal"
[ "$abnormal" = 0 ] && [ "$played" -gt 0 ]
