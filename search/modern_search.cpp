#include "search/modern_search.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "eval/modern_eval.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/modern_timeman.h"
#include "search/ordering.h"
#include "search/threads.h"
#include "search/timeman.h"

namespace {

// --- Tuning constants ------------------------------------------------------

// History values stay within +-HistoryMax (the gravity of the update).
constexpr int32_t HistoryMax = 16384;
// Reverse futility: the static score beats beta by this much per ply.
constexpr int32_t ReverseFutilityMargin = 75;
constexpr int32_t ReverseFutilityDepth = 8;
// Razoring: the static score is this far below alpha (base and per ply).
constexpr int32_t RazorBase = 200;
constexpr int32_t RazorPerPly = 200;
constexpr int32_t RazorDepth = 3;
// Null move: from this depth, reduced by NullBase + depth / NullDivisor and
// by up to NullEvalMax more for a static score far above beta.
constexpr int32_t NullMinDepth = 3;
constexpr int32_t NullBase = 3;
constexpr int32_t NullDivisor = 3;
constexpr int32_t NullEvalStep = 200;
constexpr int32_t NullEvalMax = 3;
// Futility of quiet moves: margin base and per ply of the reduced depth.
constexpr int32_t FutilityBase = 100;
constexpr int32_t FutilityPerPly = 90;
constexpr int32_t FutilityDepth = 8;
// SEE pruning: quiet moves losing more than QuietSeeMargin x depth^2,
// captures losing more than CaptureSeeMargin x depth.
constexpr int32_t QuietSeeMargin = 25;
constexpr int32_t CaptureSeeMargin = 100;
constexpr int32_t SeePruneDepth = 8;
// History pruning: a quiet move with history below -HistoryPruneMargin x
// depth near the horizon.
constexpr int32_t HistoryPruneMargin = 3000;
constexpr int32_t HistoryPruneDepth = 4;
// History divisor of the late-move reduction.
constexpr int32_t HistoryReductionDivisor = 6000;
// Singular extensions: from this depth, with a table entry at most
// SingularDepthSlack shallower; margin per ply below the table score.
constexpr int32_t SingularMinDepth = 7;
constexpr int32_t SingularDepthSlack = 3;
constexpr int32_t SingularMarginPerPly = 2;
constexpr int32_t DoubleExtensionMargin = 25;
constexpr int32_t DoubleExtensionMax = 6;
// Internal iterative reduction: from this depth without a table move.
constexpr int32_t IirMinDepth = 4;
// Quiescence: delta margin over the captured piece.
constexpr int32_t DeltaMargin = 150;
// Aspiration window: from this depth, half-width at first.
constexpr int32_t AspirationDepth = 5;
constexpr int32_t AspirationDelta = 12;
// Late fifty-move counters: table cutoffs are not trusted this close to a draw.
constexpr uint8_t FiftyTrustLimit = 90;

// Stack of a worker thread (the main worker runs on the search thread).
constexpr size_t WorkerStack = 8u << 20;
// The root move being searched is told once the search has run this long.
constexpr uint64_t CurrentMoveAfterMs = 1000;

constexpr int32_t NoEval = -Infinity - 1;

// Thousand times the natural logarithm of 0..63 (0 for 0): the reduction
// table is computed on integers so that every build gets the same table.
constexpr int32_t LogMilli[64] = {
    0,    0,    693,  1099, 1386, 1609, 1792, 1946, 2079, 2197, 2303, 2398, 2485, 2565, 2639, 2708,
    2773, 2833, 2890, 2944, 2996, 3045, 3091, 3135, 3178, 3219, 3258, 3296, 3332, 3367, 3401, 3434,
    3466, 3497, 3526, 3555, 3584, 3611, 3638, 3664, 3689, 3714, 3738, 3761, 3784, 3807, 3829, 3850,
    3871, 3892, 3912, 3932, 3951, 3970, 3989, 4007, 4025, 4043, 4060, 4078, 4094, 4111, 4127, 4143};

// Reduction of the late-move search at depth d for move number m:
// 0.75 + ln d x ln m / 2.25, rounded down.
int32_t ReductionTable[64][64];

struct ReductionInit {
  ReductionInit() {
    for (int d = 0; d < 64; d++)
      for (int m = 0; m < 64; m++)
        ReductionTable[d][m] = d && m ? (750 + LogMilli[d] * LogMilli[m] / 2250) / 1000 : 0;
  }
} reductionInit;

inline int32_t Reduction(int32_t depth, int32_t moveCount) {
  return ReductionTable[std::min(depth, 63)][std::min(moveCount, 63)];
}

// --- Move classes and table indices ----------------------------------------

inline bool IsQuietMove(Move m) { return MoveIsCastle(m) || MoveIsQuiet(m); }
inline bool IsCapture(Move m) { return !MoveIsCastle(m) && MoveCaptured(m) != NoPiece; }
inline bool IsPromotion(Move m) { return !MoveIsCastle(m) && MovePromotion(m) != NoPiece; }

// Piece-and-destination index: piece types 0..5, castling (two kinds) after them.
constexpr int PieceToCount = 7 * 64;
inline int PieceTo(Move m) {
  return MoveIsCastle(m) ? 6 * 64 + (int)MoveEpVictim(m) : (int)MovePiece(m) * 64 + (int)MoveTo(m);
}
// Origin-and-destination index of a quiet move; castling after the 4096.
constexpr int FromToCount = 64 * 64 + 4;
inline int FromTo(Move m) {
  return MoveIsCastle(m) ? 64 * 64 + (int)MoveEpVictim(m) : (int)MoveFrom(m) * 64 + (int)MoveTo(m);
}

inline void Gravity(int16_t &entry, int32_t bonus) {
  const int32_t b = std::max(-HistoryMax, std::min(HistoryMax, bonus));
  entry = (int16_t)(entry + b - entry * std::abs(b) / HistoryMax);
}

inline int32_t HistoryBonus(int32_t depth) {
  return std::min(1600, 16 * depth * depth + 64 * depth);
}

inline uint32_t OfficersOf(MaterialSignature s) {
  return MaterialCount(s, Knight) + MaterialCount(s, Bishop) + MaterialCount(s, Rook) +
         MaterialCount(s, Queen);
}

// --- Workers ---------------------------------------------------------------

struct Frame {
  int32_t staticEval;
  Move move;    // the move made from this ply (0 for a pass)
  int pieceTo;  // its PieceTo index, -1 for a pass or none
  Move excluded;
  Move killers[2];
  int32_t doubleExtensions;
};

// Offset of ply 0 in a worker's stack, so that a node can look four plies back.
constexpr int StackOffset = 4;

struct RootMove {
  Move move;
  int32_t score;
};

struct Worker {
  int32_t index;  // 0: the main search
  std::atomic<uint64_t> ownNodes;
  std::atomic<uint64_t> ownTbHits;
  std::atomic<bool> started;
  bool stopped;
  int32_t rootDepth;
  int32_t selDepth;
  int32_t historyPlies;
  int32_t depthLimit;
  Board root;
  RootMove rootMoves[256];
  uint32_t rootCount;
  pthread_t thread;
  uint64_t keys[GameHistorySize + MaxPly + 8];
  uint64_t *pathKeys;
  Frame stack[MaxPly + StackOffset + 4];
  int16_t history[2][FromToCount];
  int16_t captureHistory[6][64][8];
  int16_t counterHistory[PieceToCount][PieceToCount];
  int16_t followHistory[PieceToCount][PieceToCount];
  Move counterMoves[2][PieceToCount];
};

// Workers, made on first use (the main worker is worker 0).
Worker *ModernWorkers[MaxSearchThreads];
int32_t WorkerCount = 0;
std::mutex WorkerMutex;
std::atomic<bool> WorkersStop{false};
std::atomic<int32_t> ActiveWorkers{0};
// Limits of the running search, set before any worker starts.
uint64_t NodeLimit = 0;
const SearchLimits *Limits = nullptr;

void ClearWorker(Worker &w) {
  memset(w.history, 0, sizeof w.history);
  memset(w.captureHistory, 0, sizeof w.captureHistory);
  memset(w.counterHistory, 0, sizeof w.counterHistory);
  memset(w.followHistory, 0, sizeof w.followHistory);
  memset(w.counterMoves, 0, sizeof w.counterMoves);
  for (Frame &f : w.stack) f.killers[0] = f.killers[1] = 0;
}

Worker &WorkerAt(int32_t i) {
  std::lock_guard<std::mutex> guard(WorkerMutex);
  while (WorkerCount <= i) {
    Worker *w = new Worker();
    w->index = WorkerCount;
    ClearWorker(*w);
    ModernWorkers[WorkerCount++] = w;
  }
  return *ModernWorkers[i];
}

// A count of the whole search: the main worker's, kept in the shared worker
// record, and each helper's own.
template <std::atomic<uint64_t> SearchWorker::*shared, std::atomic<uint64_t> Worker::*own>
uint64_t SearchTotal() {
  uint64_t total = (MainWorker().*shared).load(std::memory_order_relaxed);
  const int32_t active = ActiveWorkers.load(std::memory_order_acquire);
  for (int32_t i = 1; i < active; i++)
    total += (ModernWorkers[i]->*own).load(std::memory_order_relaxed);
  return total;
}

uint64_t TotalNodes() { return SearchTotal<&SearchWorker::nodes, &Worker::ownNodes>(); }

// One node of worker w: count it and, every 1024 nodes, decide whether the
// search must stop. The main worker stops for the search clock, a cleared
// running flag and the node limit; the others when told to. Depth 1 of the
// main worker always ends, so that a move is searched.
inline bool CountNode(Worker &w) {
  if (w.stopped) return true;
  if (w.index == 0) {
    const uint64_t n = MainWorker().nodes.load(std::memory_order_relaxed) + 1;
    MainWorker().nodes.store(n, std::memory_order_relaxed);
    if (w.rootDepth <= 1) return false;
    if (NodeLimit != 0 && n >= NodeLimit) return w.stopped = true;
    if ((n & 1023) != 0) return false;
    if (!Search.running.load(std::memory_order_relaxed) || TimeUp() ||
        (NodeLimit != 0 && TotalNodes() >= NodeLimit))
      w.stopped = true;
    return w.stopped;
  }
  const uint64_t n = w.ownNodes.load(std::memory_order_relaxed) + 1;
  w.ownNodes.store(n, std::memory_order_relaxed);
  if ((n & 1023) != 0) return false;
  if (WorkersStop.load(std::memory_order_relaxed) ||
      !Search.running.load(std::memory_order_relaxed) ||
      (NodeLimit != 0 && TotalNodes() >= NodeLimit))
    w.stopped = true;
  return w.stopped;
}

uint64_t TotalTbHits() { return SearchTotal<&SearchWorker::tbHits, &Worker::ownTbHits>(); }

// A tablebase probe of worker w answered.
inline void CountTbHit(Worker &w) {
  std::atomic<uint64_t> &hits = w.index == 0 ? MainWorker().tbHits : w.ownTbHits;
  hits.store(hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

inline void NoteSelDepth(Worker &w, int32_t ply) {
  if (w.index == 0 && ply > Search.selDepth.load(std::memory_order_relaxed))
    Search.selDepth.store(ply, std::memory_order_relaxed);
}

inline bool Probe(const Worker &w, uint64_t key, HashEntry *entry) {
  return w.index == 0 ? ProbeHash(key, entry) : ProbeHashSlots(key, entry);
}

// --- Move ordering ---------------------------------------------------------

constexpr int32_t TableMoveScore = 1 << 30;
constexpr int32_t GoodCaptureScore = 1 << 28;
constexpr int32_t KillerScore = 1 << 27;
constexpr int32_t BadCaptureScore = -(1 << 28);

inline int32_t QuietHistory(const Worker &w, const Frame *ss, int side, Move m) {
  const int pt = PieceTo(m);
  int32_t score = w.history[side][FromTo(m)];
  if (ss[-1].pieceTo >= 0) score += w.counterHistory[ss[-1].pieceTo][pt];
  if (ss[-2].pieceTo >= 0) score += w.followHistory[ss[-2].pieceTo][pt];
  return score;
}

inline int16_t &CaptureEntry(Worker &w, Move m) {
  const uint32_t captured = MoveCaptured(m) == NoPiece ? 6 : MoveCaptured(m);
  return w.captureHistory[MovePiece(m)][MoveTo(m)][captured];
}

// Scores every move of list; see[i] receives the exchange value of captures
// and promotions (0 for quiet moves).
void ScoreList(Worker &w, const Board &board, MoveList &list, Move ttMove, const Frame *ss,
               int32_t *see) {
  const int side = board.side;
  const Move counter = ss[-1].pieceTo >= 0 ? w.counterMoves[side][ss[-1].pieceTo] : 0;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move m = list.moves[i].move;
    int32_t s;
    see[i] = 0;
    if (m == ttMove) {
      s = TableMoveScore;
      if (!IsQuietMove(m)) see[i] = See(board, m);
    } else if (!IsQuietMove(m)) {
      see[i] = See(board, m);
      const int32_t victim = IsCapture(m) ? ExchangeValue[MoveCaptured(m)] : 0;
      const int32_t promo = IsPromotion(m) ? ExchangeValue[MovePromotion(m)] : 0;
      s = (see[i] >= 0 ? GoodCaptureScore : BadCaptureScore) + 16 * (victim + promo) +
          CaptureEntry(w, m);
    } else if (m == ss->killers[0]) {
      s = KillerScore + 2;
    } else if (m == ss->killers[1]) {
      s = KillerScore + 1;
    } else if (m == counter) {
      s = KillerScore;
    } else {
      s = QuietHistory(w, ss, side, m);
    }
    list.moves[i].score = s;
  }
}

// Index of the highest-scored entry from start on, swapped to start.
inline void PickNext(MoveList &list, int32_t *see, uint32_t start) {
  uint32_t best = start;
  for (uint32_t i = start + 1; i < list.count; i++)
    if (list.moves[i].score > list.moves[best].score) best = i;
  if (best != start) {
    std::swap(list.moves[best], list.moves[start]);
    std::swap(see[best], see[start]);
  }
}

// --- Quiescence ------------------------------------------------------------

int32_t Quiesce(Worker &w, const Board &board, int32_t alpha, int32_t beta, int32_t ply,
                bool pvNode) {
  if (CountNode(w)) return 0;
  NoteSelDepth(w, ply);
  if (ply >= MaxPly) return ModernEvaluate(board);
  if (InsufficientMaterial(board)) return 0;
  HashEntry entry;
  Move ttMove = 0;
  bool ttHit = Probe(w, board.key, &entry);
  if (ttHit) {
    ttMove = HashEntryMove(entry) & MoveBits;
    const int32_t s = ScoreFromHash(entry.score, ply);
    const int bound = HashEntryBound(entry);
    if (!pvNode && (bound == BoundExact || (bound == BoundLower && s >= beta) ||
                    (bound == BoundUpper && s <= alpha)))
      return s;
  }
  const uint64_t checkers = Checkers(board);
  MoveList list;
  int32_t best, stand = 0;
  if (checkers) {
    GenerateEvasions(board, list, checkers);
    if (list.count == 0) return ply - Infinity;
    best = -Infinity;
  } else {
    stand = ModernEvaluate(board);
    if (stand >= beta) return stand;
    if (stand > alpha) alpha = stand;
    best = stand;
    GenerateCaptures(board, list);
  }
  const int32_t alpha0 = alpha;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move m = list.moves[i].move;
    int32_t s;
    if (m == ttMove) {
      s = TableMoveScore;
    } else if (!IsQuietMove(m)) {
      const int32_t victim = IsCapture(m) ? ExchangeValue[MoveCaptured(m)] : 0;
      const int32_t promo = IsPromotion(m) ? ExchangeValue[MovePromotion(m)] : 0;
      s = GoodCaptureScore + 16 * (victim + promo) - (int32_t)MovePiece(m);
    } else {
      s = 0;
    }
    list.moves[i].score = s;
  }
  int32_t see[256];
  Move bestMove = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    PickNext(list, see, i);
    const Move m = list.moves[i].move;
    if (!checkers) {
      if (!IsPromotion(m) && stand + ExchangeValue[MoveCaptured(m)] + DeltaMargin <= alpha)
        continue;
      if (See(board, m) < 0) continue;
    }
    Board child = board;
    MakeMove(child, m);
    const int32_t value = -Quiesce(w, child, -beta, -alpha, ply + 1, pvNode);
    if (w.stopped) return 0;
    if (value > best) {
      best = value;
      if (value > alpha) {
        bestMove = m;
        if (value >= beta) break;
        alpha = value;
      }
    }
  }
  if (bestMove && !(ttHit && entry.depth > 0)) {
    const int bound = best >= beta ? BoundLower : best > alpha0 ? BoundExact : BoundUpper;
    StoreHash(board.key, bestMove, ScoreToHash(best, ply), 0, bound);
  }
  return best;
}

// --- Alpha-beta ------------------------------------------------------------

int32_t NodeSearch(Worker &w, const Board &board, int32_t alpha, int32_t beta, int32_t depth,
                   int32_t ply, bool cutNode, bool pvNode) {
  if (depth <= 0) return Quiesce(w, board, alpha, beta, ply, pvNode);
  if (CountNode(w)) return 0;
  NoteSelDepth(w, ply);
  Frame *ss = w.stack + ply + StackOffset;
  const uint64_t key = board.key;
  const uint64_t checkers = Checkers(board);
  const bool inCheck = checkers != 0;
  const Move excluded = ss->excluded;
  // Draws by rule: fifty moves (unless mated on the hundredth ply), a
  // repetition on the line or against the game, too little material.
  if (board.fifty >= 100) {
    if (!inCheck) return 0;
    MoveList evasions;
    GenerateEvasions(board, evasions, checkers);
    return evasions.count ? 0 : ply - Infinity;
  }
  const int32_t earliest = std::max(-w.historyPlies, ply - (int32_t)board.fifty);
  for (int32_t i = ply - 4; i >= earliest; i -= 2)
    if (w.pathKeys[i] == key) return 0;
  w.pathKeys[ply] = key;
  if (InsufficientMaterial(board)) return 0;
  if (ply >= MaxPly) return ModernEvaluate(board);
  // Mate-distance pruning: no line from here beats a mate already nearer.
  alpha = std::max(alpha, ply - Infinity);
  beta = std::min(beta, Infinity - ply - 1);
  if (alpha >= beta) return alpha;

  // Transposition table.
  HashEntry entry;
  Move ttMove = 0;
  int32_t ttScore = 0, ttDepth = -1, ttBound = BoundUpper;
  const bool ttHit = Probe(w, key, &entry);
  if (ttHit) {
    ttMove = HashEntryMove(entry) & MoveBits;
    ttScore = ScoreFromHash(entry.score, ply);
    ttDepth = entry.depth;
    ttBound = HashEntryBound(entry);
    if (!pvNode && !excluded && ttDepth >= depth && board.fifty < FiftyTrustLimit &&
        (ttBound == BoundExact || (ttBound == BoundLower && ttScore >= beta) ||
         (ttBound == BoundUpper && ttScore <= alpha)))
      return ttScore;
  }
  // Tablebases.
  if (!excluded && depth >= 3) {
    int32_t lower, upper;
    if (ProbeGaviota(board, ply, &lower, &upper)) {
      CountTbHit(w);
      if (lower == upper) return lower;
      if (lower >= beta) return lower;
      if (upper <= alpha) return upper;
    }
  }
  if (!excluded && Syzygy.largest.load(std::memory_order_relaxed) && board.fifty == 0 &&
      (int32_t)PopCount(board.occupied) <=
          Settings.syzygyProbeLimit.load(std::memory_order_relaxed)) {
    int32_t score;
    Move tableMove = ttMove;
    if (ProbeSyzygy(board, ply, &score, &tableMove)) {
      CountTbHit(w);
      StoreHash(key, tableMove & MoveBits, ScoreToHash(score, ply), depth, BoundExact);
      return score;
    }
  }

  // Static evaluation, sharpened by the table score where its bound allows.
  int32_t eval;
  if (inCheck) {
    ss->staticEval = eval = NoEval;
  } else {
    ss->staticEval = eval = ModernEvaluate(board);
    if (ttHit && ttScore > -MateBound && ttScore < MateBound &&
        (ttBound == BoundExact || (ttBound == BoundLower && ttScore > eval) ||
         (ttBound == BoundUpper && ttScore < eval)))
      eval = ttScore;
  }
  const bool improving =
      !inCheck && ((ss[-2].staticEval != NoEval && ss->staticEval > ss[-2].staticEval) ||
                   (ss[-2].staticEval == NoEval && ss[-4].staticEval != NoEval &&
                    ss->staticEval > ss[-4].staticEval));
  const int side = board.side;
  const bool hasOfficers = OfficersOf(board.material[side]) > 0;
  ss[1].killers[0] = ss[1].killers[1] = 0;

  if (!pvNode && !inCheck && !excluded) {
    // Reverse futility: far enough above beta to stand.
    if (depth <= ReverseFutilityDepth && eval < MateBound &&
        eval - ReverseFutilityMargin * (depth - (improving ? 1 : 0)) >= beta)
      return eval;
    // Razoring: far below alpha, the captures decide.
    if (depth <= RazorDepth && eval + RazorBase + RazorPerPly * depth <= alpha) {
      const int32_t value = Quiesce(w, board, alpha, alpha + 1, ply, false);
      if (w.stopped) return 0;
      if (value <= alpha) return value;
    }
    // Null move.
    if (depth >= NullMinDepth && eval >= beta && ss->staticEval >= beta && ss[-1].move != 0 &&
        hasOfficers && beta < MateBound) {
      const int32_t r =
          NullBase + depth / NullDivisor + std::min((eval - beta) / NullEvalStep, NullEvalMax);
      Board child = board;
      MakeMove(child, NullMove);
      ss->move = 0;
      ss->pieceTo = -1;
      ss[1].doubleExtensions = ss->doubleExtensions;
      const int32_t value =
          -NodeSearch(w, child, -beta, -beta + 1, depth - r, ply + 1, !cutNode, false);
      if (w.stopped) return 0;
      if (value >= beta) return value >= MateBound ? beta : value;
    }
  }
  // Internal iterative reduction: no table move to start from.
  if (depth >= IirMinDepth && !ttMove && (pvNode || cutNode)) depth--;

  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0) return inCheck ? ply - Infinity : 0;
  int32_t see[256];
  ScoreList(w, board, list, ttMove, ss, see);

  const int32_t alpha0 = alpha;
  int32_t best = -Infinity;
  Move bestMove = 0, highMove = 0;
  int32_t moveCount = 0;
  Move quiets[64], captures[32];
  int32_t quietCount = 0, captureCount = 0;
  bool skipQuiets = false;
  const int32_t lmpLimit = (3 + depth * depth) / (improving ? 1 : 2);
  const Move counter = ss[-1].pieceTo >= 0 ? w.counterMoves[side][ss[-1].pieceTo] : 0;

  for (uint32_t i = 0; i < list.count; i++) {
    PickNext(list, see, i);
    const Move m = list.moves[i].move;
    if (m == excluded) continue;
    const bool quiet = IsQuietMove(m);
    if (quiet && skipQuiets) continue;
    moveCount++;
    Board child = board;
    MakeMove(child, m);
    const bool givesCheck = Checkers(child) != 0;
    const int32_t hist = quiet ? QuietHistory(w, ss, side, m) : CaptureEntry(w, m);

    // Shallow pruning, once a line that is not mated is in hand.
    if (best > -MateBound && hasOfficers) {
      if (quiet && !givesCheck) {
        const int32_t lmrDepth = std::max(depth - 1 - Reduction(depth, moveCount), 0);
        if (moveCount >= lmpLimit) {
          skipQuiets = true;
          continue;
        }
        if (!inCheck && lmrDepth <= FutilityDepth &&
            ss->staticEval + FutilityBase + FutilityPerPly * lmrDepth <= alpha) {
          skipQuiets = true;
          continue;
        }
        if (lmrDepth < HistoryPruneDepth && hist < -HistoryPruneMargin * depth) continue;
        if (lmrDepth <= SeePruneDepth && See(board, m) < -QuietSeeMargin * lmrDepth * lmrDepth)
          continue;
      } else if (!quiet && depth <= SeePruneDepth && see[i] < -CaptureSeeMargin * depth) {
        continue;
      }
    }

    // Extensions.
    int32_t extension = 0;
    if (ply < 2 * w.rootDepth) {
      if (depth >= SingularMinDepth && m == ttMove && !excluded && ttBound != BoundUpper &&
          ttDepth >= depth - SingularDepthSlack && ttScore > -MateBound && ttScore < MateBound) {
        const int32_t singularBeta = ttScore - SingularMarginPerPly * depth;
        ss->excluded = m;
        const int32_t value = NodeSearch(w, board, singularBeta - 1, singularBeta, (depth - 1) / 2,
                                         ply, cutNode, false);
        ss->excluded = 0;
        if (w.stopped) return 0;
        if (value < singularBeta) {
          extension = 1;
          if (!pvNode && value < singularBeta - DoubleExtensionMargin &&
              ss->doubleExtensions < DoubleExtensionMax)
            extension = 2;
        } else if (singularBeta >= beta) {
          return singularBeta;
        } else if (ttScore >= beta) {
          extension = -1;
        }
      } else if (givesCheck) {
        extension = 1;
      }
    }
    const int32_t newDepth = depth - 1 + extension;
    ss->move = m;
    ss->pieceTo = PieceTo(m);
    ss[1].doubleExtensions = ss->doubleExtensions + (extension == 2 ? 1 : 0);
    ss[1].excluded = 0;

    int32_t value = -Infinity;
    if (depth >= 2 && moveCount > 1 + (pvNode ? 1 : 0) && (quiet || see[i] < 0)) {
      int32_t r = Reduction(depth, moveCount);
      if (quiet) {
        if (!improving) r++;
        if (pvNode) r--;
        if (cutNode) r++;
        if (givesCheck) r--;
        if (m == ss->killers[0] || m == ss->killers[1] || m == counter) r--;
        r -= hist / HistoryReductionDivisor;
      } else {
        r--;
        if (cutNode) r++;
      }
      const int32_t reduced = std::max(1, std::min(newDepth - r, newDepth));
      value = -NodeSearch(w, child, -alpha - 1, -alpha, reduced, ply + 1, true, false);
      if (!w.stopped && value > alpha && reduced < newDepth)
        value = -NodeSearch(w, child, -alpha - 1, -alpha, newDepth, ply + 1, !cutNode, false);
    } else if (!pvNode || moveCount > 1) {
      value = -NodeSearch(w, child, -alpha - 1, -alpha, newDepth, ply + 1, !cutNode, false);
    }
    if (!w.stopped && pvNode && (moveCount == 1 || (value > alpha && value < beta)))
      value = -NodeSearch(w, child, -beta, -alpha, newDepth, ply + 1, false, true);
    if (w.stopped) return 0;

    if (value > best) {
      best = value;
      highMove = m;
      if (value > alpha) {
        bestMove = m;
        if (value >= beta) break;
        alpha = value;
      }
    }
    if (m != bestMove) {
      if (quiet && quietCount < 64)
        quiets[quietCount++] = m;
      else if (!quiet && captureCount < 32)
        captures[captureCount++] = m;
    }
  }
  if (moveCount == 0) return excluded ? alpha : inCheck ? ply - Infinity : 0;

  // History: the move that cut off gains, the moves tried before it lose.
  if (best >= beta) {
    const int32_t bonus = HistoryBonus(depth);
    if (IsQuietMove(bestMove)) {
      const int pt = PieceTo(bestMove);
      Gravity(w.history[side][FromTo(bestMove)], bonus);
      if (ss[-1].pieceTo >= 0) Gravity(w.counterHistory[ss[-1].pieceTo][pt], bonus);
      if (ss[-2].pieceTo >= 0) Gravity(w.followHistory[ss[-2].pieceTo][pt], bonus);
      if (ss->killers[0] != bestMove) {
        ss->killers[1] = ss->killers[0];
        ss->killers[0] = bestMove;
      }
      if (ss[-1].pieceTo >= 0) w.counterMoves[side][ss[-1].pieceTo] = bestMove;
      for (int32_t q = 0; q < quietCount; q++) {
        const Move other = quiets[q];
        const int opt = PieceTo(other);
        Gravity(w.history[side][FromTo(other)], -bonus);
        if (ss[-1].pieceTo >= 0) Gravity(w.counterHistory[ss[-1].pieceTo][opt], -bonus);
        if (ss[-2].pieceTo >= 0) Gravity(w.followHistory[ss[-2].pieceTo][opt], -bonus);
      }
    } else {
      Gravity(CaptureEntry(w, bestMove), bonus);
    }
    for (int32_t c = 0; c < captureCount; c++) Gravity(CaptureEntry(w, captures[c]), -bonus);
  }
  if (!excluded) {
    const int bound = best >= beta ? BoundLower : best > alpha0 ? BoundExact : BoundUpper;
    const Move stored = bestMove ? bestMove : ttMove ? ttMove : highMove;
    StoreHash(key, stored, ScoreToHash(best, ply), depth, bound);
  }
  return best;
}

// --- Root ------------------------------------------------------------------

// One root line: line number of lines, whose first move is move (its
// continuation comes from the table).
void Report(const SearchHooks &hooks, const SearchLimits &limits, const Board &root, int32_t depth,
            int32_t score, bool final, Move move, int32_t number = 1, int32_t lines = 1) {
  if (!limits.post || !hooks.thinking) return;
  ThinkingLine line = {};
  line.root = &root;
  line.depth = depth;
  line.score = score;
  line.final = final;
  line.elapsedMs = static_cast<uint32_t>(NowMs() - Search.startTime.load());
  line.nodes = TotalNodes();
  line.selDepth = Search.selDepth.load();
  line.multiPv = number;
  line.lines = lines;
  line.move = move;
  line.tbHits = TotalTbHits();
  hooks.thinking(line);
}

// One root search of worker w in the window over the root moves from first
// on (the moves before it are the lines a MultiPV iteration has already
// found); those moves are left ordered best first. Returns the best score (a
// bound outside the window). The first line of the main worker owns the
// root store and, when it is the only line, reports every improvement.
int32_t RootSearch(Worker &w, int32_t alpha, int32_t beta, int32_t depth, uint32_t first,
                   const SearchLimits *limits, const SearchHooks *hooks) {
  const Board &board = w.root;
  Frame *ss = w.stack + StackOffset;
  ss->excluded = 0;
  ss->doubleExtensions = 0;
  ss->staticEval = Checkers(board) ? NoEval : ModernEvaluate(board);
  ss[1].killers[0] = ss[1].killers[1] = 0;
  w.pathKeys[0] = board.key;
  const int32_t alpha0 = alpha;
  int32_t best = -Infinity;
  Move bestMove = 0;
  const bool ownsRoot = w.index == 0 && first == 0;
  const bool reportsImprovements = ownsRoot && limits->multiPv <= 1;
  const bool tellsMoves = w.index == 0 && limits->post && hooks->currentMove;
  for (uint32_t i = first; i < w.rootCount; i++) w.rootMoves[i].score = -Infinity;
  for (uint32_t i = first; i < w.rootCount; i++) {
    const Move m = w.rootMoves[i].move;
    if (tellsMoves && NowMs() - Search.startTime.load() >= CurrentMoveAfterMs)
      hooks->currentMove(board, depth, m, (int32_t)i + 1);
    // The move's number among the moves of this search (0 for the first).
    const uint32_t n = i - first;
    Board child = board;
    MakeMove(child, m);
    const bool givesCheck = Checkers(child) != 0;
    const int32_t newDepth = depth - 1 + (givesCheck ? 1 : 0);
    ss->move = m;
    ss->pieceTo = PieceTo(m);
    ss[1].doubleExtensions = 0;
    ss[1].excluded = 0;
    int32_t value = -Infinity;
    if (n > 0) {
      int32_t r = 0;
      if (depth >= 3 && n >= 3 && IsQuietMove(m) && !givesCheck) r = Reduction(depth, n + 1) - 1;
      const int32_t reduced = std::max(1, newDepth - std::max(r, 0));
      value = -NodeSearch(w, child, -alpha - 1, -alpha, reduced, 1, true, false);
      if (!w.stopped && value > alpha && reduced < newDepth)
        value = -NodeSearch(w, child, -alpha - 1, -alpha, newDepth, 1, false, false);
    }
    if (!w.stopped && (n == 0 || (value > alpha && value < beta)))
      value = -NodeSearch(w, child, -beta, -alpha, newDepth, 1, false, true);
    if (w.stopped) break;
    if (value > best) {
      best = value;
      if (value > alpha) {
        bestMove = m;
        w.rootMoves[i].score = value;
        if (ownsRoot) {
          // The move the search would now play, and its line (a fail high
          // shows its bound: the move stands whatever the re-search finds).
          StoreRootHash(board.key, bestMove, -Infinity, -Infinity + 1, value, depth);
          if (reportsImprovements) Report(*hooks, *limits, board, depth, value, false, bestMove);
        }
        if (value >= beta) break;
        alpha = value;
      }
    }
  }
  // Best first; the moves that did not raise alpha keep their order.
  std::stable_sort(w.rootMoves + first, w.rootMoves + w.rootCount,
                   [](const RootMove &a, const RootMove &b) { return a.score > b.score; });
  if (!w.stopped && first == 0) {
    if (w.index == 0) {
      if (bestMove) StoreRootHash(board.key, bestMove, alpha0, beta, best, depth);
    } else if (bestMove) {
      const int bound = best >= beta ? BoundLower : best > alpha0 ? BoundExact : BoundUpper;
      StoreHash(board.key, bestMove, ScoreToHash(best, 0), depth, bound);
    }
  }
  return best;
}

// The root list of worker w: the legal moves the search's root filter
// (searchmoves, exclude) leaves; for a single line with no more men than
// SyzygyProbeLimit, those the Syzygy root probe keeps (unless it would keep
// none of the filter's); the table move first, then captures by value, then
// the rest.
void SetUpRoot(Worker &w, const Board &board, const SearchLimits &limits) {
  w.root = board;
  MoveList list;
  FilteredRootMoves(board, limits, true, list);
  HashEntry entry;
  const Move ttMove = LookupHash(board.key, &entry) ? (HashEntryMove(entry) & MoveBits) : 0;
  int32_t see[256];
  ScoreList(w, board, list, ttMove, w.stack + StackOffset, see);
  w.rootCount = list.count;
  for (uint32_t i = 0; i < list.count; i++) {
    PickNext(list, see, i);
    w.rootMoves[i].move = list.moves[i].move;
    w.rootMoves[i].score = -Infinity;
  }
}

// Keys of the game before the root (read under GameLock) and the frames
// before ply 0.
void SetUpLine(Worker &w) {
  uint32_t root;
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    root = GameHistory.searchRoot.load();
    if (root >= GameHistorySize) root = GameHistorySize - 1;
    for (uint32_t i = 0; i < root; i++) w.keys[i] = GameHistory.boards[i].key;
  }
  w.pathKeys = w.keys + root;
  w.historyPlies = (int32_t)root;
  for (int i = 0; i < StackOffset + 4 + MaxPly; i++) {
    Frame &f = w.stack[i];
    f.staticEval = NoEval;
    f.move = 1;  // "not a pass": the root may try a null move below it
    f.pieceTo = -1;
    f.excluded = 0;
    f.doubleExtensions = 0;
  }
}

// Scale of the soft time limit, in per cent: more while the best move keeps
// changing, less once it has stayed the same for a few iterations; more when
// the score falls.
uint32_t TimeScale(int32_t stableIterations, int32_t scoreDrop) {
  static const uint32_t Stability[5] = {220, 130, 100, 85, 75};
  const uint32_t s = Stability[std::min(stableIterations, 4)];
  const int32_t drop = std::max(0, std::min(scoreDrop, 60));
  return s * (100 + drop * 5 / 3) / 100;
}

// The root search of one line at depth: the moves from first on, in an
// aspiration window around previous (that line's score at the depth before)
// that widens until the score falls inside it. Returns the line's score.
int32_t AspirationSearch(Worker &w, int32_t depth, uint32_t first, int32_t previous,
                         const SearchLimits *limits, const SearchHooks *hooks) {
  int32_t delta = AspirationDelta;
  int32_t alpha = -Infinity, beta = Infinity;
  if (depth >= AspirationDepth && previous > -MateBound && previous < MateBound) {
    alpha = std::max(previous - delta, -Infinity);
    beta = std::min(previous + delta, Infinity);
  }
  int32_t score;
  for (;;) {
    score = RootSearch(w, alpha, beta, depth, first, limits, hooks);
    if (w.stopped) break;
    if (score <= alpha) {
      beta = (alpha + beta) / 2;
      alpha = std::max(score - delta, -Infinity);
    } else if (score >= beta) {
      beta = std::min(score + delta, Infinity);
    } else {
      break;
    }
    delta += delta / 2;
    if (delta > 600) alpha = -Infinity, beta = Infinity;
  }
  return score;
}

// Iterations of one worker. The main worker searches every line of a
// MultiPV search, reports, manages the time and ends the search; the others
// search the first line only and go on until told to stop.
void Iterate(Worker &w, const SearchLimits &limits, const SearchHooks *hooks) {
  SetUpLine(w);
  SetUpRoot(w, w.root, limits);
  w.stopped = false;
  int32_t previous = 0;
  Move previousBest = 0;
  int32_t stable = 0;
  // The lines of each depth (no more than the root moves) and the score of
  // each line after the first at the depth before.
  const uint32_t lines =
      w.index == 0
          ? std::min((uint32_t)std::max(1, std::min(limits.multiPv, MaxMultiPv)), w.rootCount)
          : 1;
  int32_t lineScores[MaxMultiPv] = {};
  // The first line's score at the last completed depth, for the mate rule.
  int32_t lastScore = -Infinity;
  for (int32_t depth = 1; depth <= w.depthLimit; depth++) {
    // Helpers skip some depths so that the threads spread over two depths.
    if (w.index > 0 && depth > 1 && ((depth + w.index) % 3) == 0) continue;
    w.rootDepth = depth;
    if (w.index == 0) {
      Search.iterationDepth.store(depth);
      Search.selDepth.store(0, std::memory_order_relaxed);
    }
    int32_t score = AspirationSearch(w, depth, 0, previous, &limits, hooks);
    if (w.stopped) break;
    if (w.index != 0) {
      previous = score;
      continue;
    }
    for (uint32_t k = 1; k < lines && !w.stopped; k++)
      lineScores[k] = AspirationSearch(w, depth, k, lineScores[k], &limits, hooks);
    if (w.stopped) break;
    if (lines > 1) {
      // Best first: a later line may come out above an earlier one (the
      // table has changed meanwhile); a new first line is the root's result.
      const Move first = w.rootMoves[0].move;
      std::stable_sort(w.rootMoves, w.rootMoves + lines,
                       [](const RootMove &a, const RootMove &b) { return a.score > b.score; });
      for (uint32_t k = 1; k < lines; k++) lineScores[k] = w.rootMoves[k].score;
      score = w.rootMoves[0].score;
      if (w.rootMoves[0].move != first)
        StoreRootHash(w.root.key, w.rootMoves[0].move, -Infinity, Infinity, score, depth);
    }
    // The first line's moves are the root store's (the table completes a
    // mate line from there); the others start with their own move.
    Report(*hooks, limits, w.root, depth, score, true, 0, 1, (int32_t)lines);
    for (uint32_t k = 1; k < lines; k++)
      Report(*hooks, limits, w.root, depth, w.rootMoves[k].score, true, w.rootMoves[k].move,
             (int32_t)k + 1, (int32_t)lines);
    const Move best = w.rootMoves[0].move;
    stable = best == previousBest ? stable + 1 : 0;
    previousBest = best;
    const int32_t drop = depth > 1 ? previous - score : 0;
    previous = score;
    if (MateGoalReached(limits, w.depthLimit, depth, score, lastScore)) break;
    lastScore = score;
    if (!Search.running.load() || TimeUp()) break;
    if (ModernSoftTimeUp(TimeScale(stable, drop))) break;
    // A single root move needs no deep search, unless the root filter left it.
    if (w.rootCount == 1 && limits.rootMoveCount == 0 && depth >= 4 && !Search.infinite.load())
      break;
  }
}

void *WorkerBody(void *arg) {
  Worker &w = *static_cast<Worker *>(arg);
  Iterate(w, *Limits, nullptr);
  return nullptr;
}

}  // namespace

void ModernClearTables() {
  std::lock_guard<std::mutex> guard(WorkerMutex);
  for (int32_t i = 0; i < WorkerCount; i++) ClearWorker(*ModernWorkers[i]);
}

void ModernIterativeDeepening(const Board &board, int32_t depthLimit, const SearchLimits &limits,
                              const SearchHooks &hooks) {
  Search.startTime = NowMs();
  NewSearchGeneration();
  MainWorker().nodes = 0;
  Search.iterationDepth = 1;
  // The classic helpers are not used: their node counts must not show.
  Workers.helpers.store(0, std::memory_order_release);
  MainWorker().tbHits = 0;
  NodeLimit = limits.nodes;
  Limits = &limits;
  if (limits.moveTimeMs != 0) ModernClock.hardOnly = true;
  const int32_t threads = std::max(1, std::min(limits.threads, MaxSearchThreads));
  Worker &main = WorkerAt(0);
  for (int32_t i = 1; i < threads; i++) WorkerAt(i);
  WorkersStop.store(false);
  for (int32_t i = 0; i < threads; i++) {
    Worker &w = *ModernWorkers[i];
    w.root = board;
    w.depthLimit = i == 0 ? depthLimit : std::min(depthLimit + 1, MaxSearchDepth);
    w.ownNodes.store(0, std::memory_order_relaxed);
    w.ownTbHits.store(0, std::memory_order_relaxed);
    w.rootDepth = 0;
    w.started = false;
  }
  ActiveWorkers.store(threads, std::memory_order_release);
  for (int32_t i = 1; i < threads; i++) {
    Worker &w = *ModernWorkers[i];
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    pthread_attr_setstacksize(&attr, WorkerStack);
    const bool ok = pthread_create(&w.thread, &attr, WorkerBody, &w) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
      LogPrint(LogInput, "could not start search worker %d\n", (int)i);
      break;
    }
    w.started = true;
  }
  Iterate(main, limits, &hooks);
  WorkersStop.store(true);
  uint64_t helperNodes = 0, helperTbHits = 0;
  for (int32_t i = 1; i < threads; i++) {
    Worker &w = *ModernWorkers[i];
    if (w.started) pthread_join(w.thread, nullptr);
    w.started = false;
    helperNodes += w.ownNodes.load(std::memory_order_relaxed);
    helperTbHits += w.ownTbHits.load(std::memory_order_relaxed);
  }
  ActiveWorkers.store(0, std::memory_order_release);
  MainWorker().nodes.store(MainWorker().nodes.load() + helperNodes);
  MainWorker().tbHits.store(MainWorker().tbHits.load() + helperTbHits);
  Limits = nullptr;
}
