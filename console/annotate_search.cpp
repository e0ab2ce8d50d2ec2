// Runs single searches for the annotator on the engine's present search
// interface, the way the benchmarks do: the search thread is started from
// here and waited for, with thinking output off and no side played so that
// the search announces nothing, and the results are read back from the
// transposition table.
#include "console/annotate_search.h"

#include <cstring>
#include <mutex>

#include "protocol/game.h"
#include "protocol/locks.h"
#include "protocol/xboard.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/timeman.h"

namespace {

// The search's score (side to move; mates as Infinity - plies) in the
// annotator's convention.
int32_t FromSearchScore(int32_t score) {
  if (score >= MateBound) return AnnotateMate - (Infinity - score);
  if (score <= -MateBound) return -(AnnotateMate - (Infinity + score));
  return score;
}

}  // namespace

bool BeginAnnotationRun(AnnotationRunState &state, uint32_t hashBytes) {
  if (SearchState.running) StopSearch();
  state.post = ProtocolState.post.load();
  state.engineSide = ProtocolState.engineSide.load();
  state.ponderEnabled = ProtocolState.ponderEnabled.load();
  state.depthLimit = TimeControl.depthLimit.load();
  state.moveTime = TimeControl.moveTime.load();
  state.myTime = TimeControl.myTime.load();
  state.movesPerControl = TimeControl.movesPerControl.load();
  state.increment = TimeControl.increment.load();
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    state.current = GameHistory.current.load();
    state.plyCounter = GameHistory.plyCounter.load();
    state.searchRoot = GameHistory.searchRoot.load();
    state.savedBoards = new Board[state.current + 1];
    std::memcpy(state.savedBoards, GameHistory.boards, sizeof(Board) * (state.current + 1));
  }
  ProtocolState.post = false;
  ProtocolState.engineSide = NoSide;
  ProtocolState.ponderEnabled = false;
  SearchState.expectedPonderKey = NoPonderKey;
  if (hashBytes != 0 && !AllocateHash(hashBytes)) return false;
  return true;
}

void EndAnnotationRun(AnnotationRunState &state) {
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    if (state.savedBoards) {
      std::memcpy(GameHistory.boards, state.savedBoards, sizeof(Board) * (state.current + 1));
      delete[] state.savedBoards;
      state.savedBoards = nullptr;
    }
    GameHistory.current = state.current;
    GameHistory.plyCounter = state.plyCounter;
    GameHistory.searchRoot = state.searchRoot;
  }
  ProtocolState.post = state.post;
  ProtocolState.engineSide = state.engineSide;
  ProtocolState.ponderEnabled = state.ponderEnabled;
  TimeControl.depthLimit = state.depthLimit;
  TimeControl.moveTime = state.moveTime;
  TimeControl.myTime = state.myTime;
  TimeControl.movesPerControl = state.movesPerControl;
  TimeControl.increment = state.increment;
}

void NewAnnotationGame() {
  ClearHash();
  ResetHistory();
  ResetKillers();
}

AnnotationSearch AnalysePosition(const Board *positions, uint32_t count,
                                 const AnnotationLimits &limits) {
  AnnotationSearch result = {};
  if (count == 0) return result;
  // The game record holds the positions the repetition test looks back
  // through; the searched one is its current position and the search root.
  // Longer games keep their latest positions: nothing before the last
  // capture or pawn move can repeat anyway.
  if (count > GameHistorySize) {
    positions += count - GameHistorySize;
    count = GameHistorySize;
  }
  const Board &board = positions[count - 1];
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    std::memcpy(GameHistory.boards, positions, sizeof(Board) * count);
    GameHistory.current = count - 1;
    GameHistory.plyCounter = count + 1;
    GameHistory.searchRoot = count - 1;
  }
  SearchJob *job;
  if (limits.depth > 0) {
    SetInfiniteTime();
    job = NewSearchJob(board, limits.depth);
  } else {
    // The allotment rule gives a fiftieth of the clock to a move when
    // nothing else is set, and the fail-low extension uses the same rule
    // again: a clock of 50 times the move time makes both exactly the move
    // time, to the millisecond.
    TimeControl.depthLimit = 0;
    TimeControl.moveTime = 0;
    TimeControl.movesPerControl = 0;
    TimeControl.increment = 0;
    TimeControl.myTime = limits.moveTimeMs * 50;
    SetFiniteTime();
    StartClock();
    ComputeTimeAllotment();
    job = NewSearchJob(board, MaxSearchDepth);
  }
  StartSearchThread(job);
  WaitForSearchThreads();

  HashEntry entry;
  if (!LookupHash(board.key, &entry)) return result;
  result.found = true;
  result.best = HashEntryMove(entry) & MoveBits;
  result.score = FromSearchScore(entry.score);
  result.depth = entry.depth;
  FormatPV(board, result.pv);
  return result;
}
