// The search hooks of XBoard mode: the thinking output, whether a search owns
// the game's move, the engine's move, and the fail-low time extension.
#include <mutex>

#include "base/output.h"
#include "board/notation.h"
#include "board/tables.h"
#include "console/console.h"
#include "game/game.h"
#include "protocol/xboard/announce.h"
#include "protocol/xboard/clock.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/pv.h"
#include "search/search.h"

namespace {

// The thinking output's score colours.
Colour ScoreColour(int32_t score, bool bold) {
  if (score < 0) return bold ? BoldRed : Red;
  if (score == 0) return bold ? BoldBlue : Blue;
  return bold ? BoldGreen : Green;
}

// "(Nf6) " or "(Nf6+) " while searching on the opponent's time.
void AppendPonderPart(OutputLine &out, const Board &root) {
  if (!XboardState.ponderEnabled.load()) return;
  Board current = CurrentBoard();
  if (current.xside != XboardState.engineSide.load()) return;
  char san[16];
  MoveToSan(current, Search.ponderMove.load(), san);
  LineAppend(out, Checkers(root) ? "(%s+) " : "(%s) ", san);
}

// One line of thinking output; final marks the line of a completed iteration.
// post is asked at every line: "nopost" silences a running iteration. The
// line is composed whole and written with one call, so that a reply from the
// command thread (a "pong") can never land inside it.
void PrintThinking(const ThinkingLine &line) {
  if (!XboardState.post.load()) return;
  const Board &root = *line.root;
  const int32_t depth = line.depth, score = line.score;
  const bool final = line.final;
  uint32_t centiseconds = line.elapsedMs / 10;
  OutputLine out;
  if (final) LineColour(out, Bold);
  LineAppend(out, "%d ", depth);
  LineColour(out, ScoreColour(score, final));
  LineAppend(out, "%d ", ThinkingScore(score));
  if (final)
    LineColour(out, Bold);
  else
    LineResetColour(out);
  LineAppend(out, "%u ", centiseconds);
  LineAppend(out, "%llu", static_cast<unsigned long long>(line.nodes));
  LineAppend(out, " ");
  AppendPonderPart(out, root);
  char pv[256];
  FormatLinePV(root, line.move, pv, true);
  if (pv[0]) LineAppend(out, "%s", pv);
  LineAppend(out, "\n");
  if (final) LineResetColour(out);
  PrintLine(out);
}

// The game's current position with the engine to move (GameLock held).
bool EngineMovesIn(const Board &root) {
  const Board &current = GameHistory.boards[GameHistory.current.load()];
  return root.key == current.key && current.side == XboardState.engineSide.load();
}

void PlaySearchedMove(Move move) { AnnounceMove(move, false); }

void ExtendTime() {
  StartClock();
  ComputeTimeAllotment();
}

const SearchHooks XboardHooks = {PrintThinking, EngineMovesIn, PlaySearchedMove, ExtendTime,
                                 nullptr};

// After a benchmark: thinking output on, the engine plays Black, no depth
// limit, the opponent not a computer; after "bench2" no fixed move time.
void BenchmarkEnded(bool timed) {
  XboardState.post = true;
  XboardState.engineSide = Black;
  XboardClock.depthLimit = 0;
  XboardState.opponentIsComputer = false;
  if (timed) XboardClock.moveTimeMs = 0;
}

// A console command put up a new position, as "setboard" does.
void PositionSetUp() {
  XboardState.opponentIsComputer = false;
  StartClock();
}

const ConsoleHooks XboardConsoleHooks = {BenchmarkEnded, PositionSetUp};

}  // namespace

int32_t ThinkingScore(int32_t score) {
  // A side mated at ply p scores p - Infinity: the winner's mates lie at odd
  // plies, mate in n moves at ply 2n - 1; the loser is mated at ply 2n.
  if (score >= MateBound) return XboardMateScore + (Infinity - score + 1) / 2;
  if (score <= -MateBound) return -(XboardMateScore + (Infinity + score) / 2);
  return score;
}

void InstallXboardSearchHooks() {
  InstallSearchHooks(&XboardHooks);
  InstallConsoleHooks(&XboardConsoleHooks);
}
