// Runs single searches for the annotator: a search thread with limits that
// print nothing and play no move, waited for here; the results are read back
// from the transposition table.
#include "annotate/search.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/locks.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/pv.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

namespace {

// Set by a signal handler, which may run on any thread.
std::atomic<int> Interrupted(0);

// The search's score (side to move; mates as Infinity - plies) in the
// annotator's convention.
int32_t FromSearchScore(int32_t score) {
  if (score >= MateBound) return AnnotateMate - (Infinity - score);
  if (score <= -MateBound) return -(AnnotateMate - (Infinity + score));
  return score;
}

}  // namespace

bool BeginAnnotationRun(AnnotationRunState &state, uint32_t hashBytes) {
  if (Search.running) StopSearch();
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    state.current = GameHistory.current.load();
    state.plyCounter = GameHistory.plyCounter.load();
    state.searchRoot = GameHistory.searchRoot.load();
    state.savedBoards = new Board[state.current + 1];
    std::memcpy(state.savedBoards, GameHistory.boards, sizeof(Board) * (state.current + 1));
  }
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
}

void NewAnnotationGame() {
  ClearHash();
  ResetHistory(MainWorker().tables);
  ResetKillers(MainWorker().tables);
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
  SearchLimits search;
  search.post = false;
  search.playsMove = false;
  if (limits.depth > 0) {
    SetInfiniteTime();
    search.depth = limits.depth;
  } else {
    search.depth = MaxSearchDepth;
    search.moveTimeMs = limits.moveTimeMs;
  }
  if (Interrupted) return result;
  StartSearch(NewSearchJob(board, search));
  // An interrupt that came while the search started is seen here.
  if (Interrupted) Search.running = false;
  WaitForSearchThreads();
  if (Interrupted) return result;

  HashEntry entry;
  if (!LookupHash(board.key, &entry)) return result;
  result.found = true;
  result.best = HashEntryMove(entry) & MoveBits;
  result.score = FromSearchScore(entry.score);
  result.depth = entry.depth;
  FormatPV(board, result.pv);
  return result;
}

void InterruptAnalysis() {
  Interrupted = 1;
  Search.running.store(false, std::memory_order_relaxed);
}

bool AnalysisInterrupted() { return Interrupted != 0; }

void ClearAnalysisInterrupt() { Interrupted = 0; }
