// Move ordering: static exchange evaluation, move scoring with the passed-pawn
// and check flags, best-move selection, the stable sort, killers and history.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/board.h"

// Exchange values by piece type (Pawn .. King, NoPiece 0); index 7 unused.
extern const int32_t ExchangeValue[8];

// Score bands written by ScoreMoves (higher is tried first).
constexpr int32_t HashMoveScore = 0x7FFFFFFF;
constexpr int32_t GoodCaptureBase = 2147400000;  // + See for See >= 0, See - base below 0
constexpr int32_t Killer1Score = 2147300002;
constexpr int32_t Killer2Score = 2147300000;
// Castling: below the killers, above every history score (which stays below
// 2147200000).
constexpr int32_t CastleScore = 2147200001;
// Marker for an entry PickBest has already handed out.
constexpr int32_t PickedScore = -2147483647;

// Killers: two masked quiet moves per ply 0..128.
constexpr int KillerPlies = 129;

// The killer and history tables of one searching thread. History tables are
// indexed [moving piece 0..5][side 0..1][to square 0..63]. Only the thread
// that owns the tables writes them; single-word atomics let the console read
// them while a search runs.
struct OrderingTables {
  std::atomic<Move> killer1[KillerPlies];
  std::atomic<Move> killer2[KillerPlies];
  std::atomic<int32_t> historyScore[6][2][64];
  std::atomic<int32_t> historyTried[6][2][64];
  std::atomic<int32_t> historyCuts[6][2][64];
};

// Each search worker (search/threads.h) has its own tables; the routines
// below work on the tables they are given.

inline int32_t HistoryScoreOf(const OrderingTables &t, int side, Move move) {
  return t.historyScore[MovePiece(move)][side][MoveTo(move)].load(std::memory_order_relaxed);
}
inline int32_t HistoryTriedOf(const OrderingTables &t, int side, Move move) {
  return t.historyTried[MovePiece(move)][side][MoveTo(move)].load(std::memory_order_relaxed);
}
inline int32_t HistoryCutsOf(const OrderingTables &t, int side, Move move) {
  return t.historyCuts[MovePiece(move)][side][MoveTo(move)].load(std::memory_order_relaxed);
}

// A quiet move captures nothing and promotes to nothing (castling is not one:
// its captured field is 0).
inline bool MoveIsQuiet(Move move) {
  return MoveCaptured(move) == NoPiece && MovePromotion(move) == NoPiece;
}

// Material balance of the exchange that move starts on its to square, for the
// side to move in board. Only reads board.
int See(const Board &board, Move move);

// Flags (MoveFlagPassed, MoveFlagCheck) and ordering scores for every entry.
// hashMove is masked or 0; ply selects the killers.
void ScoreMoves(const OrderingTables &tables, const Board &board, MoveList &list, int ply,
                Move hashMove);

// Highest-scored entry not yet taken (the later one on equal scores), marked
// PickedScore; returns its flagged move, or 0 when none is left.
Move PickBest(MoveList &list);

// Stable sort by score, highest first.
void SortMoves(MoveList &list);

// History and killer updates for quiet moves (side = side to move at the node).
void CountTried(OrderingTables &tables, int side, Move move);
void RecordCutoff(OrderingTables &tables, int side, Move move, int ply, int depth);
void PenaliseQuiet(OrderingTables &tables, int side, Move move);

// Empty killers; history scores and cut-offs 0, tries 1.
void ResetKillers(OrderingTables &tables);
void ResetHistory(OrderingTables &tables);
