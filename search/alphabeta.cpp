// The principal-variation alpha-beta search and the quiescence search, with
// the pruning and reduction thresholds they use. Both run for one search
// worker: its node counter and stop flag, its repetition look-back and its
// ordering tables.
#include "search/alphabeta.h"

#include <algorithm>

#include "base/settings.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "eval/eval.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/threads.h"

namespace {

// Squares of the second and the seventh rank: a passed pawn moving there is
// one step from promotion.
constexpr uint64_t PromotionApproach = 0x00FF00000000FF00ull;

// The search's pruning and reduction thresholds.

// Null move: tried from this depth on, searched this many plies shallower
// than the node (the pass itself included), only with more than NullMoveMen
// men on the board and more than NullMoveNonPawnPieces pieces other than
// pawns and king for the side to move (zugzwang is rare there).
constexpr int32_t NullMoveMinDepth = 2;
constexpr int32_t NullMoveDepthCut = 4;
constexpr uint32_t NullMoveMen = 5;
constexpr uint32_t NullMoveNonPawnPieces = 1;
// Late moves: the first FullDepthMoves moves of a node are searched to full
// depth; later ones are reduced from ReductionMinDepth on, or pruned below it.
constexpr uint32_t FullDepthMoves = 4;
constexpr int32_t ReductionMinDepth = 3;
// A quiet move tried at most this often has no history worth trusting: it is
// neither reduced nor pruned.
constexpr int32_t HistoryTrustTries = 2;
// A quiet, non-checking move that cut off in fewer than this percentage of
// its tries is reduced by two plies in a zero window.
constexpr int64_t DoubleReductionCutPercent = 5;
// Late quiet moves are not pruned this close to the fifty-move rule, where a
// quiet move may be the only way to avoid the draw.
constexpr uint8_t PruneFiftyLimit = 97;
// The tablebases are probed from this remaining depth on.
constexpr int32_t TablebaseMinDepth = 3;

inline bool Aborted(const SearchWorker &worker) {
  return worker.aborted.load(std::memory_order_relaxed);
}

// One node: count it and, every 1024 nodes, run the stop check; the main
// search checks at every node once its own count reaches the node limit.
inline bool CountNodeAndCheck(SearchWorker &worker) {
  const uint64_t n = worker.nodes.load(std::memory_order_relaxed) + 1;
  worker.nodes.store(n, std::memory_order_relaxed);
  if (worker.index == 0) {
    const uint64_t limit = Search.nodeLimit.load(std::memory_order_relaxed);
    if (limit != 0 && n >= limit) return StopCheck(worker);
  }
  return (n & 1023) == 0 && StopCheck(worker);
}

// A node at this ply: the iteration's selective depth reaches it. The
// selective depth shown is the main search's.
inline void NoteSelDepth(const SearchWorker &worker, int32_t ply) {
  if (worker.index != 0) return;
  if (ply > Search.selDepth.load(std::memory_order_relaxed))
    Search.selDepth.store(ply, std::memory_order_relaxed);
}

// The table probe of a node. Helpers probe the slots only: the root cache
// belongs to the main search, which writes it without a lock.
inline bool ProbeTable(const SearchWorker &worker, uint64_t key, HashEntry *entry) {
  return worker.index == 0 ? ProbeHash(key, entry) : ProbeHashSlots(key, entry);
}

inline void CountTbHit(SearchWorker &worker) {
  worker.tbHits.store(worker.tbHits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Pieces other than pawns and king of a material signature.
inline uint32_t NonPawnPieceCount(MaterialSignature s) {
  return MaterialCount(s, Knight) + MaterialCount(s, Bishop) + MaterialCount(s, Rook) +
         MaterialCount(s, Queen);
}

// Men on the board, kings included.
inline uint32_t MenCount(const Board &board) {
  return NonPawnPieceCount(board.material[White]) + MaterialCount(board.material[White], Pawn) +
         NonPawnPieceCount(board.material[Black]) + MaterialCount(board.material[Black], Pawn) + 2;
}

// ---------------------------------------------------------------------------
// Alpha-beta

// The first steps of every alpha-beta and quiescence node: count it (every
// 1024 nodes the stop check may end the iteration, and then every frame
// returns at once without storing anything) and note the selective depth;
// at the ply limit the node is the static score of the position after the
// move. True when the node ends here, with its value in *score.
inline bool NodeEndsAtEntry(SearchWorker &worker, Move move, int32_t alpha, int32_t beta,
                            int32_t ply, Board &board, int32_t *score) {
  if (CountNodeAndCheck(worker)) {
    *score = 0;
    return true;
  }
  NoteSelDepth(worker, ply);
  if (ply < MaxPly) return false;
  MakeMove(board, move);
  *score = Evaluate(board, alpha, beta);
  return true;
}

}  // namespace

int32_t AlphaBeta(SearchWorker &worker, Move move, int32_t alpha, int32_t beta, int32_t depth,
                  int32_t ply, uint64_t *pathKeys, Board board) {
  int32_t early;
  if (NodeEndsAtEntry(worker, move, alpha, beta, ply, board, &early)) return early;
  // Make the move on this frame's copy of the board.
  MakeMove(board, move);
  const int side = board.side;
  const uint64_t key = board.key;
  // The table probe below is the node's one likely cache miss: start the load
  // now, while the draw tests run.
  if (depth >= 0 && hashTable.count) __builtin_prefetch(&hashTable.slots[key % hashTable.count]);
  // Fifty-move rule: a draw, though a mate on the hundredth ply is still a mate.
  if (board.fifty == 100) {
    uint64_t checkers = Checkers(board);
    if (!checkers) return 0;
    MoveList evasions;
    GenerateEvasions(board, evasions, checkers);
    return evasions.count ? 0 : ply - Infinity;
  }
  // Repetition: one repetition on the line or against the game record is a
  // draw (the opponent can always repeat again).
  const int32_t earliest = -worker.historyPlies.load(std::memory_order_relaxed);
  for (int32_t i = ply - 4; i >= earliest; i -= 2) {
    if (pathKeys[i] == key) return 0;
  }
  // Record this position on the line for the repetition test of deeper nodes.
  pathKeys[ply] = key;
  // Insufficient material: no mate is possible, the game is drawn.
  if (InsufficientMaterial(board)) return 0;
  // Check extension: a side in check gets one ply more, so that forced lines
  // are not cut at the horizon.
  uint64_t checkers = Checkers(board);
  bool extended = false;
  if (checkers) {
    depth++;
    extended = true;
  }
  // Passed-pawn extension: a passed pawn one step from promotion (if the
  // node is not already extended).
  if ((move & MoveFlagPassed) && ((1ull << MoveTo(move)) & PromotionApproach) && !extended) {
    depth++;
    extended = true;
  }
  // Horizon: the quiescence search resolves the captures.
  if (depth < 1) return QuiesceEntry(worker, board, alpha, beta, ply, checkers);
  // Transposition table: the stored move orders first; a stored score deep
  // enough (or a mate score, exact at any depth) may end the node at once.
  Move hashMove = 0;
  HashEntry entry;
  if (ProbeTable(worker, key, &entry)) {
    hashMove = HashEntryMove(entry);
    int32_t stored = entry.score;
    int32_t s = ScoreFromHash(stored, ply);
    int32_t d = entry.depth;
    if (d >= depth || stored >= MateBound || stored <= -MateBound) {
      switch (HashEntryBound(entry)) {
        case BoundExact:
          if (d >= depth || s >= beta) return s;
          break;
        case BoundLower:
          if (s >= beta) return s;
          break;
        case BoundUpper:
          if (s <= alpha) return s;
          break;
      }
    }
  }
  // Gaviota tables: an exact answer, or a bound outside the window, ends the node.
  if (depth >= TablebaseMinDepth) {
    int32_t lower, upper;
    if (ProbeGaviota(board, ply, &lower, &upper)) {
      CountTbHit(worker);
      // An exact answer inside the window is the node's value: searching on
      // to the horizon could only find a longer mate or lose it.
      if (lower == upper) return lower;
      if (lower >= beta) return lower;
      if (upper <= alpha) return upper;
    }
  }
  // Syzygy: win, draw or loss just after a capture or pawn move, for the
  // material Gaviota does not cover; stored as exact.
  if (Syzygy.largest.load(std::memory_order_relaxed) && board.fifty == 0 &&
      PopCount(board.occupied) <= Settings.syzygyProbeLimit.load(std::memory_order_relaxed)) {
    int32_t score;
    Move tableMove = hashMove;
    if (ProbeSyzygy(board, ply, &score, &tableMove)) {
      CountTbHit(worker);
      StoreHash(key, tableMove & MoveBits, ScoreToHash(score, ply), depth, BoundExact);
      return score;
    }
  }
  // Null move: pass; if even that holds beta in a zero window, cut. Not in
  // check, not twice in a row, not near mate scores, not in thin material.
  if (beta == alpha + 1 && !board.nullMoveMade && beta < MateBound && depth >= NullMoveMinDepth &&
      MenCount(board) > NullMoveMen && !checkers &&
      NonPawnPieceCount(board.material[side]) > NullMoveNonPawnPieces) {
    int32_t value = -AlphaBeta(worker, NullMove, -beta, -beta + 1, depth - NullMoveDepthCut,
                               ply + 1, pathKeys, board);
    if (Aborted(worker)) return 0;
    if (value >= beta) return beta;
  }
  // Legal moves: none is mate or stalemate; a single reply is extended and
  // needs no ordering.
  MoveList list;
  if (checkers)
    GenerateEvasions(board, list, checkers);
  else
    GenerateLegal(board, list);
  if (list.count == 0) return checkers ? ply - Infinity : 0;
  const bool single = list.count == 1;
  if (single) {
    if (!extended) {
      depth++;
      extended = true;
    }
  } else {
    ScoreMoves(worker.tables, board, list, ply, hashMove);
  }
  // Move loop: best first by the ordering scores.
  int32_t best = -Infinity;
  Move bestMove = 0;
  uint32_t n = 0;
  const bool nullWindow = beta == alpha + 1;
  for (;;) {
    Move mv;
    if (single) {
      if (n) break;
      mv = list.moves[0].move;
    } else {
      mv = PickBest(list);
      if (!mv) break;
    }
    n++;
    int32_t m = std::max(alpha, best);
    const bool quiet = MoveIsQuiet(mv);
    // History: count every quiet move tried.
    if (quiet) CountTried(worker.tables, side, mv);
    // Late-move reduction: after the first moves, reduce a move by one ply
    // (two for a quiet move that rarely cuts off), unless it is quiet with
    // too little history; near the horizon prune a late quiet move instead.
    int32_t R = 0;
    if (n <= FullDepthMoves) {
      R = 0;
    } else if (depth >= ReductionMinDepth) {
      if (!(quiet && HistoryTriedOf(worker.tables, side, mv) <= HistoryTrustTries)) {
        R = 1;
        if (nullWindow && !checkers && quiet && !(mv & MoveFlagCheck) &&
            (int64_t)HistoryCutsOf(worker.tables, side, mv) * 100 /
                    HistoryTriedOf(worker.tables, side, mv) <
                DoubleReductionCutPercent)
          R = 2;
      }
    } else if (!checkers) {
      // Late-move pruning: only with a real (non-mate) score to fall back on.
      if (quiet && !extended && !(mv & MoveFlagCheck) && nullWindow &&
          HistoryTriedOf(worker.tables, side, mv) > HistoryTrustTries && best >= -(MateBound - 1) &&
          best <= MateBound - 1 && board.fifty < PruneFiftyLimit)
        continue;
    }
    // Principal variation search: the first move with the full window, the
    // others with a zero window first (reduced), re-searched when they beat
    // the best so far, at full depth when a reduced search did.
    int32_t value;
    if (best == -Infinity) {
      value = -AlphaBeta(worker, mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
    } else {
      value = -AlphaBeta(worker, mv, -m - 1, -m, depth - 1 - R, ply + 1, pathKeys, board);
      if (Aborted(worker)) return 0;
      if (value > m) {
        bool done = false;
        if (value < beta) {
          value =
              -AlphaBeta(worker, mv, -beta, -value + 1, depth - 1 - R, ply + 1, pathKeys, board);
          if (Aborted(worker)) return 0;
          done = value <= m;
        }
        if (!done && R > 0)
          value = -AlphaBeta(worker, mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
      }
    }
    if (Aborted(worker)) return 0;
    // A cutoff is stored as a lower bound and rewards the move's history
    // (and penalises the quiet moves tried before it); otherwise the best
    // move so far is kept.
    if (value > best) {
      if (value >= beta) {
        if (quiet) RecordCutoff(worker.tables, side, mv, ply, depth);
        StoreHash(key, mv & MoveBits, ScoreToHash(value, ply), depth, BoundLower);
        if (quiet && !single) {
          Move cut = mv & MoveBits;
          for (uint32_t i = 0; i < list.count; i++) {
            Move other = list.moves[i].move;
            if (list.moves[i].score == PickedScore && MoveIsQuiet(other) &&
                (other & MoveBits) != cut)
              PenaliseQuiet(worker.tables, side, other);
          }
        }
        return value;
      }
      best = value;
      bestMove = mv;
    }
  }
  // Store the result: exact when it raised alpha, an upper bound otherwise.
  StoreHash(key, bestMove & MoveBits, ScoreToHash(best, ply), depth,
            best > alpha ? BoundExact : BoundUpper);
  return best;
}

// ---------------------------------------------------------------------------
// Quiescence

namespace {

// The capture loop shared by both routines once the stand-pat is known.
inline int32_t SearchSortedCaptures(SearchWorker &worker, const Board &board, MoveList &list,
                                    int32_t alpha, int32_t beta, int32_t ply, int32_t best) {
  SortMoves(list);
  for (uint32_t i = 0; i < list.count; i++) {
    if (list.moves[i].score < 0) break;
    int32_t value =
        -Quiesce(worker, list.moves[i].move, -beta, -std::max(alpha, best), ply + 1, board);
    if (Aborted(worker)) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

// In check: every evasion in generation order, no stand-pat.
inline int32_t SearchEvasions(SearchWorker &worker, const Board &board, uint64_t checkers,
                              int32_t alpha, int32_t beta, int32_t ply) {
  MoveList list;
  GenerateEvasions(board, list, checkers);
  if (list.count == 0) return ply - Infinity;
  int32_t best = -Infinity;
  for (uint32_t i = 0; i < list.count; i++) {
    int32_t value =
        -Quiesce(worker, list.moves[i].move, -beta, -std::max(alpha, best), ply + 1, board);
    if (Aborted(worker)) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

}  // namespace

int32_t QuiesceEntry(SearchWorker &worker, const Board &board, int32_t alpha, int32_t beta,
                     int32_t ply, uint64_t checkers) {
  // Ply limit: the static score.
  if (ply >= MaxPly) return Evaluate(board, alpha, beta);
  // In check: every evasion, no stand pat.
  if (checkers) return SearchEvasions(worker, board, checkers, alpha, beta, ply);
  // Stand pat: the static score is a lower bound (the side to move need not
  // capture); then captures and promotions that do not lose material, and
  // checks that do not lose the checking piece, best exchange first.
  int32_t stand = Evaluate(board, alpha, beta);
  if (stand >= beta) return stand;
  MoveList list;
  GenerateCapturesAndChecks(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    int32_t s = See(board, move);
    if (s >= 0) s = MoveIsQuiet(move) ? 100 : s + GoodCaptureBase;
    list.moves[i].score = s;
  }
  return SearchSortedCaptures(worker, board, list, alpha, beta, ply, stand);
}

int32_t Quiesce(SearchWorker &worker, Move move, int32_t alpha, int32_t beta, int32_t ply,
                Board board) {
  int32_t early;
  if (NodeEndsAtEntry(worker, move, alpha, beta, ply, board, &early)) return early;
  // Make the move on this frame's copy.
  MakeMove(board, move);
  uint64_t checkers = Checkers(board);
  // In check: every evasion, no stand pat.
  if (checkers) return SearchEvasions(worker, board, checkers, alpha, beta, ply);
  // Stand pat, then captures and promotions that do not lose material (no
  // checks below the first quiescence ply).
  int32_t stand = Evaluate(board, alpha, beta);
  if (stand >= beta) return stand;
  MoveList list;
  GenerateCaptures(board, list);
  for (uint32_t i = 0; i < list.count; i++) list.moves[i].score = See(board, list.moves[i].move);
  return SearchSortedCaptures(worker, board, list, alpha, beta, ply, stand);
}
