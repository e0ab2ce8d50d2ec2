// Iterative deepening: the main search's iterations with the fail-low
// extension, the helpers' iterations, and the root loop every worker runs
// once per iteration.
#include <algorithm>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/movegen.h"
#include "egtb/syzygy.h"
#include "game/game.h"
#include "search/alphabeta.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

namespace {

// A root score that drops by more than this below the previous iteration's
// gets one more iteration when the time is up (a fail low).
constexpr int32_t FailLowMargin = 50;

// Hands one root line to the thinking hook, when the limits ask for output.
void ReportThinking(const SearchLimits &limits, const Board &root, int32_t depth, int32_t score,
                    bool final) {
  if (!limits.post) return;
  const SearchHooks &hooks = CurrentSearchHooks();
  if (!hooks.thinking) return;
  const ThinkingLine line = {&root,
                             depth,
                             score,
                             final,
                             (uint32_t)(NowMs() - Search.startTime.load()),
                             SearchNodes(),
                             Search.selDepth.load()};
  hooks.thinking(line);
}

// Keys of the line from the game's first position for worker: the game
// record's positions before the search root, then the search path from the
// root on, so that pathKeys[i] for i < 0 is the game position i plies before
// the root. Returns pathKeys (inside keys, which holds GameHistorySize +
// MaxPly + 1 keys) and sets the worker's historyPlies. Read under GameLock:
// console commands may rewrite a position meanwhile.
uint64_t *LoadGameKeys(SearchWorker &worker, uint64_t *keys) {
  uint32_t root;
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    root = GameHistory.searchRoot.load();
    if (root >= GameHistorySize) root = GameHistorySize - 1;
    for (uint32_t i = 0; i < root; i++) keys[i] = GameHistory.boards[i].key;
  }
  worker.historyPlies.store((int32_t)root, std::memory_order_relaxed);
  return keys + root;
}

// The root loop of one iteration of depth on board with the window alpha to
// beta, for any worker: the first move with the full window, the others with
// a zero window first. Returns the best score; the caller tests the worker's
// aborted flag. Two switches tell the workers apart:
// - the main search owns the results: its root list leaves out what the
//   Syzygy root probe rejects, and every improvement goes to the root store
//   (the root cache included) and to the thinking output;
// - a helper searches its root moves after the first in an order of its own
//   (rotated by its index), so that helpers work on different root moves at a
//   time; what it finds reaches the main search through the table entries of
//   the positions below the root.
int32_t SearchRoot(SearchWorker &worker, const Board &board, int32_t depth, int32_t alpha,
                   int32_t beta, uint64_t *pathKeys, const SearchLimits &limits) {
  const bool ownsResults = worker.index == 0;
  // The root list, scored and sorted once.
  MoveList list;
  GenerateLegal(board, list);
  if (ownsResults) FilterSyzygyRootMoves(board, list);
  HashEntry entry;
  Move hashMove = LookupHash(board.key, &entry) ? (HashEntryMove(entry) & MoveBits) : 0;
  ScoreMoves(worker.tables, board, list, 0, hashMove);
  SortMoves(list);
  if (!ownsResults && list.count > 2) {
    const uint32_t shift = (uint32_t)(worker.index - 1) % (list.count - 1);
    std::rotate(list.moves + 1, list.moves + 1 + shift, list.moves + list.count);
  }
  pathKeys[0] = board.key;
  // Principal variation search over the root moves.
  int32_t best = -Infinity;
  Move bestMove = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    int32_t m = std::max(alpha, best);
    int32_t value;
    if (i == 0 || m + 1 == beta) {
      value = -AlphaBeta(worker, move, -beta, -m, depth - 1, 1, pathKeys, board);
    } else {
      value = -AlphaBeta(worker, move, -m - 1, -m, depth - 1, 1, pathKeys, board);
      if (!worker.aborted.load(std::memory_order_relaxed) && m < value && value < beta)
        value = -AlphaBeta(worker, move, -beta, -value + 1, depth - 1, 1, pathKeys, board);
    }
    if (worker.aborted.load(std::memory_order_relaxed)) return best;
    if (value > best) {
      bestMove = move & MoveBits;
      best = value;
      if (!ownsResults) continue;
      // A lower bound that lands in the root cache: the best move so far
      // survives an iteration that is cut off.
      StoreRootHash(board.key, bestMove, -Infinity, -Infinity + 1, value, depth);
      ReportThinking(limits, board, depth, value, false);
      if (value >= beta) {
        StoreRootHash(board.key, bestMove, alpha, beta, value, depth);
        break;
      }
    }
  }
  if (ownsResults) StoreRootHash(board.key, bestMove, alpha, beta, best, depth);
  return best;
}

}  // namespace

void IterativeDeepening(const Board &board, int32_t depthLimit, const SearchLimits &limits) {
  // A new search: table generation, node counter, killers and history.
  SearchWorker &main = MainWorker();
  Search.startTime = NowMs();
  NewSearchGeneration();
  ResetKillers(main.tables);
  ResetHistory(main.tables);
  main.nodes = 0;
  Search.iterationDepth = 1;
  int32_t prevScore = -Infinity;
  bool failLow = false;
  StartHelpers(board, depthLimit, limits.threads);
  bool reported = false;
  // One iteration thread per depth; depth 1 whatever the time or a stop.
  while (Search.iterationDepth.load() <= depthLimit) {
    if (Search.iterationDepth.load() > 1 &&
        (!Search.running.load() || TimeUp() || NodeLimitReached()))
      break;
    RunIteration(NewIterationJob(board, Search.iterationDepth.load(), limits), &reported);
    HashEntry entry;
    if (LookupHash(board.key, &entry)) {
      failLow = entry.score + FailLowMargin < prevScore;
      prevScore = entry.score;
    }
    Search.iterationDepth.fetch_add(1);
  }
  // Fail-low extension: a score that dropped by more than half a pawn gets
  // one more iteration.
  if (failLow && Search.running.load() && TimeUp()) {
    const SearchHooks &hooks = CurrentSearchHooks();
    if (limits.moveTimeMs != 0) {
      Search.endTime = NowMs() + limits.moveTimeMs;
    } else if (hooks.extendTime) {
      hooks.extendTime();
    }
    LogPrint(LogGreen, "extending time - fail low\n");
    RunIteration(NewIterationJob(board, Search.iterationDepth.load(), limits), &reported);
  }
  StopHelpers();
}

void IterationBody(SearchJob *job) {
  // Take over the job; a new iteration clears the stop flag and the
  // selective depth.
  SearchWorker &main = MainWorker();
  Board board = job->board;
  int32_t depth = job->depth, alpha = job->alpha, beta = job->beta;
  const SearchLimits limits = job->limits;
  delete job;
  main.aborted.store(false, std::memory_order_relaxed);
  Search.firstIteration.store(depth <= 1, std::memory_order_relaxed);
  Search.selDepth.store(0, std::memory_order_relaxed);
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint64_t *pathKeys = LoadGameKeys(main, keys);
  const int32_t best = SearchRoot(main, board, depth, alpha, beta, pathKeys, limits);
  if (main.aborted.load(std::memory_order_relaxed)) return;
  Search.firstIteration.store(false, std::memory_order_relaxed);
  ReportThinking(limits, board, depth, best, true);
}

void HelperDeepening(SearchWorker &helper) {
  ResetKillers(helper.tables);
  ResetHistory(helper.tables);
  // The positions below the root stay as they are while the search runs, so
  // the keys are read once.
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint64_t *pathKeys = LoadGameKeys(helper, keys);
  const Board board = helper.root;
  const SearchLimits noOutput;
  // Depths: each iteration one deeper than the helper's last, and at least
  // one ply ahead of the main search's, so that the main search finds the
  // next iteration's subtrees in the table; up to one beyond the depth limit,
  // so that the main search's last iteration has helpers too.
  int32_t depth = 1;
  for (;;) {
    depth = std::max(depth, Search.iterationDepth.load() + 1);
    if (depth > helper.depthLimit + 1) break;
    SearchRoot(helper, board, depth, -Infinity, Infinity, pathKeys, noOutput);
    if (helper.aborted.load(std::memory_order_relaxed)) break;
    depth++;
  }
}
