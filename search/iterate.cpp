// Iterative deepening: the main search's iterations with the fail-low
// extension, the helpers' iterations, and the root loop every worker runs
// once per iteration.
#include <algorithm>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/movegen.h"
#include "board/tables.h"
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
// The root move being searched is told once the search has run this long.
constexpr uint64_t CurrentMoveAfterMs = 1000;

// Hands one root line to the thinking hook, when the limits ask for output:
// line number of lines, whose first move is move.
void ReportThinking(const SearchLimits &limits, const Board &root, int32_t depth, int32_t score,
                    bool final, int32_t number, int32_t lines, Move move) {
  if (!limits.post) return;
  const SearchHooks &hooks = CurrentSearchHooks();
  if (!hooks.thinking) return;
  const ThinkingLine line = {&root,
                             depth,
                             score,
                             final,
                             (uint32_t)(NowMs() - Search.startTime.load()),
                             SearchNodes(),
                             Search.selDepth.load(),
                             number,
                             lines,
                             move,
                             SearchTbHits()};
  hooks.thinking(line);
}

// The root moves worker searches on board: the legal moves the search's root
// filter leaves; for the main search of a single line, those the Syzygy root
// probe keeps (unless it would keep none of the filter's); then less the skip
// moves (the lines an iteration has already found).
void RootMoves(const SearchWorker &worker, const Board &board, const Move *skip, uint32_t skipCount,
               MoveList &list) {
  FilteredRootMoves(board, worker.limits, worker.index == 0, list);
  if (skipCount != 0) FilterMoveList(list, skip, skipCount, false);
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
// a zero window first, over the root moves less the skip moves. Returns the
// best score and sets *bestMove (0 when there was no move); the caller tests
// the worker's aborted flag. Two switches tell the workers apart:
// - the main search owns the results: its root list leaves out what the
//   Syzygy root probe rejects, and every improvement of its first line goes
//   to the root store (the root cache included) and, with a single line, to
//   the thinking output;
// - a helper searches its root moves after the first in an order of its own
//   (rotated by its index), so that helpers work on different root moves at a
//   time; what it finds reaches the main search through the table entries of
//   the positions below the root.
int32_t SearchRoot(SearchWorker &worker, const Board &board, int32_t depth, int32_t alpha,
                   int32_t beta, uint64_t *pathKeys, const Move *skip, uint32_t skipCount,
                   Move *bestMoveOut) {
  const bool ownsResults = worker.index == 0 && skipCount == 0;
  const bool reportsImprovements = ownsResults && worker.limits.multiPv <= 1;
  // The root list, scored and sorted once.
  MoveList list;
  RootMoves(worker, board, skip, skipCount, list);
  HashEntry entry;
  Move hashMove = LookupHash(board.key, &entry) ? (HashEntryMove(entry) & MoveBits) : 0;
  ScoreMoves(worker.tables, board, list, 0, hashMove);
  SortMoves(list);
  if (worker.index != 0 && list.count > 2) {
    const uint32_t shift = (uint32_t)(worker.index - 1) % (list.count - 1);
    std::rotate(list.moves + 1, list.moves + 1 + shift, list.moves + list.count);
  }
  pathKeys[0] = board.key;
  // Principal variation search over the root moves.
  int32_t best = -Infinity;
  Move bestMove = 0;
  const SearchHooks &hooks = CurrentSearchHooks();
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    if (worker.index == 0 && hooks.currentMove && worker.limits.post &&
        NowMs() - Search.startTime.load() >= CurrentMoveAfterMs)
      hooks.currentMove(board, depth, move & MoveBits, (int32_t)(skipCount + i + 1));
    int32_t m = std::max(alpha, best);
    int32_t value;
    if (i == 0 || m + 1 == beta) {
      value = -AlphaBeta(worker, move, -beta, -m, depth - 1, 1, pathKeys, board);
    } else {
      value = -AlphaBeta(worker, move, -m - 1, -m, depth - 1, 1, pathKeys, board);
      if (!worker.aborted.load(std::memory_order_relaxed) && m < value && value < beta)
        value = -AlphaBeta(worker, move, -beta, -value + 1, depth - 1, 1, pathKeys, board);
    }
    if (worker.aborted.load(std::memory_order_relaxed)) {
      *bestMoveOut = bestMove;
      return best;
    }
    if (value > best) {
      bestMove = move & MoveBits;
      best = value;
      if (!ownsResults) continue;
      // A lower bound that lands in the root cache: the best move so far
      // survives an iteration that is cut off.
      StoreRootHash(board.key, bestMove, -Infinity, -Infinity + 1, value, depth);
      if (reportsImprovements)
        ReportThinking(worker.limits, board, depth, value, false, 1, 1, bestMove);
      if (value >= beta) {
        StoreRootHash(board.key, bestMove, alpha, beta, value, depth);
        break;
      }
    }
  }
  if (ownsResults) StoreRootHash(board.key, bestMove, alpha, beta, best, depth);
  *bestMoveOut = bestMove;
  return best;
}

}  // namespace

void FilteredRootMoves(const Board &board, const SearchLimits &limits, bool probeTables,
                       MoveList &list) {
  GenerateLegal(board, list);
  if (limits.rootMoveCount != 0) FilterMoveList(list, limits.rootMoves, limits.rootMoveCount, true);
  if (probeTables && limits.multiPv <= 1 &&
      PopCount(board.occupied) <= Settings.syzygyProbeLimit.load(std::memory_order_relaxed)) {
    if (limits.rootMoveCount == 0) {
      FilterSyzygyRootMoves(board, list);
    } else {
      MoveList kept = list;
      FilterSyzygyRootMoves(board, kept);
      if (kept.count != 0) list = kept;
    }
  }
}

bool MateGoalReached(const SearchLimits &limits, int32_t depthLimit, int32_t depth, int32_t score,
                     int32_t lastScore) {
  if (limits.mateMoves > 0 && score >= Infinity - (2 * limits.mateMoves - 1)) return true;
  if (depthLimit < MaxSearchDepth || score == 0) return false;
  const int32_t distance = Infinity - (score > 0 ? score : -score);
  return distance <= MaxPly && score == lastScore && depth >= distance;
}

void FilterMoveList(MoveList &list, const Move *listed, uint32_t count, bool keep) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move masked = list.moves[i].move & MoveBits;
    bool found = false;
    for (uint32_t j = 0; j < count && !found; j++) found = listed[j] == masked;
    if (found == keep) list.moves[kept++] = list.moves[i];
  }
  list.count = kept;
}

void IterativeDeepening(const Board &board, int32_t depthLimit, const SearchLimits &limits) {
  // A new search: table generation, node counter, killers and history.
  SearchWorker &main = MainWorker();
  Search.startTime = NowMs();
  NewSearchGeneration();
  ResetKillers(main.tables);
  ResetHistory(main.tables);
  main.nodes = 0;
  main.tbHits = 0;
  Search.iterationDepth = 1;
  int32_t prevScore = -Infinity;
  bool failLow = false;
  // Mate goals: the score of the last completed iteration.
  int32_t lastScore = -Infinity;
  StartHelpers(board, depthLimit, limits);
  bool reported = false;
  // One iteration thread per depth; depth 1 whatever the time or a stop.
  while (Search.iterationDepth.load() <= depthLimit) {
    if (Search.iterationDepth.load() > 1 &&
        (!Search.running.load() || TimeUp() || NodeLimitReached()))
      break;
    RunIteration(NewIterationJob(board, Search.iterationDepth.load(), limits), &reported);
    HashEntry entry;
    const bool stored = LookupHash(board.key, &entry);
    if (stored) {
      failLow = entry.score + FailLowMargin < prevScore;
      prevScore = entry.score;
    }
    const int32_t depth = Search.iterationDepth.fetch_add(1);
    if (!stored || main.aborted.load(std::memory_order_relaxed) || entry.depth != depth) continue;
    if (MateGoalReached(limits, depthLimit, depth, entry.score, lastScore)) break;
    lastScore = entry.score;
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
    LogPrint(LogTrace, "extending time - fail low\n");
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
  main.limits = job->limits;
  const SearchLimits &limits = main.limits;
  delete job;
  main.aborted.store(false, std::memory_order_relaxed);
  Search.firstIteration.store(depth <= 1, std::memory_order_relaxed);
  Search.selDepth.store(0, std::memory_order_relaxed);
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint64_t *pathKeys = LoadGameKeys(main, keys);
  // One line: the plain search. MultiPV: each line a root search of the
  // moves the lines before it did not take, the first one owning the root
  // store; the lines are reported once all are found, best first.
  const int32_t lines = std::min(std::max(limits.multiPv, 1), MaxMultiPv);
  Move found[MaxMultiPv];
  int32_t scores[MaxMultiPv];
  int32_t count = 0;
  while (count < lines) {
    Move move = 0;
    const int32_t score =
        SearchRoot(main, board, depth, alpha, beta, pathKeys, found, (uint32_t)count, &move);
    if (main.aborted.load(std::memory_order_relaxed)) return;
    if (count > 0 && move == 0) break;
    found[count] = move;
    scores[count++] = score;
  }
  Search.firstIteration.store(false, std::memory_order_relaxed);
  for (int32_t i = 0; i < count; i++)
    ReportThinking(limits, board, depth, scores[i], true, i + 1, count, found[i]);
}

void HelperDeepening(SearchWorker &helper) {
  ResetKillers(helper.tables);
  ResetHistory(helper.tables);
  // The positions below the root stay as they are while the search runs, so
  // the keys are read once.
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint64_t *pathKeys = LoadGameKeys(helper, keys);
  const Board board = helper.root;
  // Depths: each iteration one deeper than the helper's last, and at least
  // one ply ahead of the main search's, so that the main search finds the
  // next iteration's subtrees in the table; up to one beyond the depth limit,
  // so that the main search's last iteration has helpers too.
  int32_t depth = 1;
  for (;;) {
    depth = std::max(depth, Search.iterationDepth.load() + 1);
    if (depth > helper.depthLimit + 1) break;
    Move move;
    SearchRoot(helper, board, depth, -Infinity, Infinity, pathKeys, nullptr, 0, &move);
    if (helper.aborted.load(std::memory_order_relaxed)) break;
    depth++;
  }
}
