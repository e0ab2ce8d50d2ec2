#!/bin/bash
# Headless XBoard match: the real XBoard GUI drives Kelvo against another
# engine from Debian (fairymax by default) under Xvfb, and the script reports
# Kelvo's wins, draws and losses and every abnormal end of a game.
#
# Usage: tools/xboard-match.sh [options]
#   -k PATH    kelvo binary (default: the release build of this checkout, made
#              in $KELVO_BENCH_BUILD, by default build/bench)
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
# PGN. Each is laid at someone's door: Kelvo's ("ABNORMAL") unless the opponent
# caused it ("OPPONENT'S FAULT": it lost on time, by an illegal move or a
# false claim, XBoard named the second program, or it crashed and XBoard ended
# because of it). The opponent runs through a wrapper that records how it
# exited, with address-space randomisation off where setarch allows. A job
# spoilt by the opponent alone is played again, up to three attempts.
# Exit status: 0 when no abnormal end was Kelvo's, 1 otherwise, 2 on a set-up
# problem.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
KELVO=""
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
    *) sed -n '2,39p' "$0"; exit 2 ;;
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
if [ -z "$KELVO" ]; then
  # shellcheck source=tools/build-tool.sh
  source "$ROOT/tools/build-tool.sh"
  KELVO=${KELVO_BENCH_BUILD:-$ROOT/build/bench}/kelvo
  build_targets "$(dirname "$KELVO")" kelvo || { echo "building kelvo failed" >&2; exit 2; }
fi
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

# The opponent runs through a small wrapper in the job's folder that records
# how it ended (opponent.exits: one exit status a start), so that the report
# can tell an opponent's crash from an abnormal end of Kelvo's. Debian's
# fairymax 5.0b crashes in about half of its starts when address-space
# randomisation is on, so the opponent runs with it off where setarch allows.
NORANDOM=()
if setarch "$(uname -m)" -R true 2>/dev/null; then NORANDOM=(setarch "$(uname -m)" -R); fi
write_opponent_wrapper() {
  local dir=$1
  {
    echo '#!/bin/bash'
    echo "trap 'kill -INT \$pid 2>/dev/null' INT"
    echo "trap 'kill -TERM \$pid 2>/dev/null' TERM"
    # The explicit redirection keeps standard input for the background job.
    echo "${NORANDOM[*]} $OPPONENT <&0 &"
    echo 'pid=$!'
    echo 'while :; do wait "$pid"; status=$?; kill -0 "$pid" 2>/dev/null || break; done'
    echo "echo \"\$status\" >> '$dir/opponent.exits'"
    echo 'exit "$status"'
  } > "$dir/opponent.sh"
  chmod +x "$dir/opponent.sh"
}

# Did the opponent crash in this job? A signal other than the ones a GUI ends
# an engine with (HUP, INT, KILL, TERM), or an exit through abort(). Prints
# the first such status.
opponent_crash() {
  local status
  [ -f "$1/opponent.exits" ] || return 1
  while read -r status; do
    case $status in
      129 | 130 | 137 | 143) ;;
      1[3-9][0-9] | 2[0-9][0-9]) echo "$status"; return 0 ;;
    esac
  done < "$1/opponent.exits"
  return 1
}

run_job() {
  local job=$1 dir="$OUT/job$1"
  rm -rf "$dir"
  mkdir -p "$dir/home"
  write_opponent_wrapper "$dir"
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
    -fcp "$KELVO${KELVO_ARGS:+ $KELVO_ARGS}" -fd "$dir" -fn Kelvo -scp "$dir/opponent.sh" -sd "$dir" \
    -sn Opponent -mg "$GAMES" -tc "$TC" -inc "$INC" -matchPause 1000 \
    -sgf "$dir/games.pgn" -debug -nameOfDebugFile "$dir/debug.log" \
    -autoCallFlag true $ponder "${uci[@]}" "${positions[@]}" > "$dir/xboard.out" 2> "$dir/xboard.err"
  echo $? > "$dir/xboard.status"
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}

echo "match: $JOBS x $GAMES games, $TC + $INC s, pondering $([ "$PONDER" = 1 ] && echo on || echo off), Kelvo$([ "$UCI" = 1 ] && echo " (UCI)")${KELVO_ARGS:+ $KELVO_ARGS} against $OPPONENT${POSITIONS:+, start positions from $POSITIONS}"
echo "output: $OUT"
MAX_ATTEMPTS=3
for job in $(seq 1 "$JOBS"); do
  run_job "$job" &
  sleep 0.2
done
wait

# analyse_job <job>: prints the job's report lines and sets the job's counts
# (J_WINS J_DRAWS J_LOSSES J_PLAYED J_KELVO J_OPPONENT and xboard's J_XW J_XL
# J_XD). Every abnormal end is counted as Kelvo's fault (J_KELVO, marked
# ABNORMAL) unless the opponent is the one to blame (J_OPPONENT, marked
# OPPONENT'S FAULT): the opponent lost the game on time, by an illegal move or
# a false claim, XBoard named the second program, or the opponent crashed and
# XBoard ended because of it.
analyse_job() {
  local job=$1 dir="$OUT/job$1"
  J_WINS=0 J_DRAWS=0 J_LOSSES=0 J_PLAYED=0 J_KELVO=0 J_OPPONENT=0 J_XW=0 J_XL=0 J_XD=0
  if [ -f "$dir/setup-error" ]; then
    cat "$dir/setup-error"
    J_KELVO=1
    return
  fi
  local crash="" crashed=0
  if crash=$(opponent_crash "$dir"); then
    crashed=1
    echo "job $job: the opponent crashed (exit status $crash$([ "$crash" -gt 128 ] && echo ", signal $((crash - 128))"))"
  fi
  # An end that either side may have caused: the opponent's when it crashed.
  blame() {  # blame <text>
    if [ "$crashed" = 1 ]; then
      echo "job $job: OPPONENT'S FAULT $1"
      J_OPPONENT=$((J_OPPONENT + 1))
    else
      echo "job $job: ABNORMAL $1"
      J_KELVO=$((J_KELVO + 1))
    fi
  }
  local status
  status=$(cat "$dir/xboard.status" 2>/dev/null || echo missing)
  if [ "$status" != 0 ]; then
    blame "xboard ended with status $status (124: did not finish in ${JOB_LIMIT}s)"
  fi
  # One line per saved game: Kelvo's colour, the result and its comment.
  local games=""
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
  fi
  local count=0 side result comment score note
  while IFS=$'\t' read -r side result comment; do
    [ -n "$side" ] || continue
    count=$((count + 1))
    case "$side/$result" in
      white/1-0 | black/0-1) J_WINS=$((J_WINS + 1)); score=win ;;
      white/0-1 | black/1-0) J_LOSSES=$((J_LOSSES + 1)); score=loss ;;
      */1/2-1/2) J_DRAWS=$((J_DRAWS + 1)); score=draw ;;
      *) score=unfinished ;;
    esac
    note=""
    case "$comment" in
      *"second chess program"*) note=opponent ;;
      *"first chess program"*) note=kelvo ;;
      *"on time"* | *orfeit* | *nvalid* | *llegal* | *rror* | *"False"* | *"xboard exit"*)
        # The side that lost the game caused its end.
        if [ "$score" = win ]; then note=opponent; else note=kelvo; fi ;;
    esac
    if [ "$score" = unfinished ] && [ -z "$note" ]; then
      if [ "$crashed" = 1 ]; then note=opponent; else note=kelvo; fi
    fi
    case $note in
      opponent) note=" OPPONENT'S FAULT"; J_OPPONENT=$((J_OPPONENT + 1)) ;;
      kelvo) note=" ABNORMAL"; J_KELVO=$((J_KELVO + 1)) ;;
    esac
    echo "job $job game $count: Kelvo $side, $result ($score) $comment$note"
  done <<< "$games"
  J_PLAYED=$count
  # XBoard's own count, from the first engine's (Kelvo's) side: wins-losses-draws.
  local final
  final=$(grep -ahoE 'final score [0-9]+-[0-9]+-[0-9]+' "$dir/xboard.err" "$dir/xboard.out" 2>/dev/null | tail -n1)
  if [ -n "$final" ]; then
    echo "job $job: xboard: $final (Kelvo's wins-losses-draws)"
    IFS=- read -r J_XW J_XL J_XD <<< "${final#final score }"
  else
    blame "xboard printed no final score"
  fi
  if [ "$count" -lt "$GAMES" ]; then
    # XBoard saves neither a game without moves nor one identical to the one
    # before it; such a game cannot be checked here, so it counts as abnormal.
    if [ "$crashed" = 1 ]; then
      echo "job $job: OPPONENT'S FAULT only $count of $GAMES games in the PGN (XBoard ended after the opponent's crash)"
      J_OPPONENT=$((J_OPPONENT + GAMES - count))
    else
      echo "job $job: ABNORMAL only $count of $GAMES games in the PGN (unchecked games)"
      J_KELVO=$((J_KELVO + GAMES - count))
    fi
  fi
  # Kelvo's time use, from the debug log's millisecond stamps: for each of its
  # moves the time from the opponent's move (or "go") to its "move" line,
  # against the clock xboard had just sent ("time", centiseconds) and the
  # increment of the "level" line. A move that took more than the clock
  # allowed is abnormal (xboard would flag it).
  if [ -f "$dir/debug.log" ]; then
    local timeuse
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
      *) echo "job $job: ABNORMAL Kelvo took more than its clock allowed"; J_KELVO=$((J_KELVO + 1)) ;;
    esac
  fi
  # Error and illegal-move lines Kelvo itself sent to xboard.
  local complaints
  if [ -f "$dir/debug.log" ]; then
    complaints=$(grep -aE '^[0-9]+ <first *: *(Illegal|Error|tellusererror)' "$dir/debug.log")
    if [ -n "$complaints" ]; then
      echo "job $job: ABNORMAL lines from Kelvo:"
      echo "$complaints" | head -n 10
      J_KELVO=$((J_KELVO + $(echo "$complaints" | wc -l)))
    fi
  fi
  # In UCI mode the same from the adapter's log, and every refusal Kelvo
  # answered the adapter's commands with.
  if [ -f "$dir/polyglot.log" ]; then
    complaints=$(grep -aE 'Engine->Adapter: (Illegal|Error|info string .*(refused|unknown|ignored|not supported))' "$dir/polyglot.log")
    if [ -n "$complaints" ]; then
      echo "job $job: ABNORMAL UCI lines from Kelvo:"
      echo "$complaints" | head -n 10
      J_KELVO=$((J_KELVO + $(echo "$complaints" | wc -l)))
    fi
  fi
}

wins=0
draws=0
losses=0
abnormal=0
opponent_faults=0
played=0
xboard_wins=0
xboard_losses=0
xboard_draws=0
xboard_games=0
for job in $(seq 1 "$JOBS"); do
  # A job that the opponent spoilt, with nothing held against Kelvo, is played
  # again (at most MAX_ATTEMPTS times in all); its earlier attempts are
  # reported and then set aside.
  attempt=1
  report=$(analyse_job "$job"; echo "counts $J_WINS $J_DRAWS $J_LOSSES $J_PLAYED $J_KELVO $J_OPPONENT $J_XW $J_XL $J_XD")
  while :; do
    read -r _ J_WINS J_DRAWS J_LOSSES J_PLAYED J_KELVO J_OPPONENT J_XW J_XL J_XD <<< "$(tail -n1 <<< "$report")"
    [ "$J_KELVO" = 0 ] && [ "$J_OPPONENT" -gt 0 ] && [ "$attempt" -lt "$MAX_ATTEMPTS" ] || break
    sed '$d' <<< "$report"
    echo "job $job: attempt $attempt set aside (the opponent's fault); playing the job again"
    opponent_faults=$((opponent_faults + J_OPPONENT))
    mv "$OUT/job$job" "$OUT/job$job.attempt$attempt"
    attempt=$((attempt + 1))
    run_job "$job"
    report=$(analyse_job "$job"; echo "counts $J_WINS $J_DRAWS $J_LOSSES $J_PLAYED $J_KELVO $J_OPPONENT $J_XW $J_XL $J_XD")
  done
  sed '$d' <<< "$report"
  wins=$((wins + J_WINS))
  draws=$((draws + J_DRAWS))
  losses=$((losses + J_LOSSES))
  played=$((played + J_PLAYED))
  abnormal=$((abnormal + J_KELVO))
  opponent_faults=$((opponent_faults + J_OPPONENT))
  xboard_wins=$((xboard_wins + J_XW))
  xboard_losses=$((xboard_losses + J_XL))
  xboard_draws=$((xboard_draws + J_XD))
  xboard_games=$((xboard_games + J_XW + J_XL + J_XD))
done

echo "xboard's count: $xboard_wins wins, $xboard_draws draws, $xboard_losses losses in $xboard_games games"
echo "the opponent's faults: $opponent_faults (its crashes, forfeits and the games they cost; not counted against Kelvo)"
echo "Kelvo: $wins wins, $draws draws, $losses losses in $played games; abnormal ends: $abnormal"
# Kelvo's record must be clean; a match that the opponent alone spoilt
# passes, with the opponent's faults in the report.
[ "$abnormal" = 0 ] && { [ "$played" -gt 0 ] || [ "$opponent_faults" -gt 0 ]; }
