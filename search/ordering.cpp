/*
 * Ranks the moves of a search node and keeps the statistics behind that ranking. ScoreMoves writes
 * flags and a score into each list entry: captures and promotions are valued by See, which plays
 * out the exchange on the target square, quiet moves by killers or history. PickBest or SortMoves
 * then turns scores into an order. RecordCutoff and PenaliseQuiet adjust the history that later
 * ScoreMoves calls read. All scores share one int32 scale split into bands, so the ageing limits
 * must agree with the band constants.
 */
#include "search/ordering.h"

#include <algorithm>
#include <cstdio>

#include "base/output.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "game/game.h"

// The king's 10000 makes See reject a king recapture on a square that is still attacked. Knight
// takes a pawn guarded by the king, with our rook behind: the balance runs 110, -270, 9730, and
// the upper bound returns 110.
const int32_t ExchangeValue[8] = {110, 380, 400, 600, 1200, 10000, 0, 0};

namespace {

constexpr uint64_t FileA = 0x0101010101010101ULL;
constexpr uint64_t FileH = 0x8080808080808080ULL;

inline uint64_t Bit(int square) { return 1ULL << square; }

// Doubling the shift covers a whole file: a bit on square 56 becomes 56 and 48, then 56 to 32,
// then 56 to 0 in steps of 8.
inline uint64_t FillSouth(uint64_t b) {
  b |= b >> 8;
  b |= b >> 16;
  b |= b >> 32;
  return b;
}
inline uint64_t FillNorth(uint64_t b) {
  b |= b << 8;
  b |= b << 16;
  b |= b << 32;
  return b;
}

// Pawns of the side to move with no enemy pawn ahead on their own or a
// neighbouring file and no own pawn ahead on their file.
__attribute__((always_inline)) inline uint64_t PassedPawns(const Board &board) {
  const uint64_t white = board.pieces[Pawn] & board.colour[White];
  const uint64_t black = board.pieces[Pawn] & board.colour[Black];
  if (board.side == White) {
    // A black pawn on d5 gives d5, c4 and e4, filled down to the first rank, so a white pawn on c4
    // is stopped and one on c5 is not. The file masks drop pawns whose diagonal shift would wrap
    // round the board edge.
    const uint64_t front = FillSouth(black | ((black & ~FileA) >> 9) | ((black & ~FileH) >> 7));
    const uint64_t behind = FillSouth(white >> 8);
    return white & ~front & ~behind;
  }
  const uint64_t front = FillNorth(white | ((white & ~FileA) << 7) | ((white & ~FileH) << 9));
  const uint64_t behind = FillNorth(black << 8);
  return black & ~front & ~behind;
}

// Squares from which a piece of each type of the side to move attacks the
// enemy king, with the occupancy before the move (direct checks only).
struct CheckSquares {
  uint64_t byPiece[8];
};

__attribute__((always_inline)) inline CheckSquares DirectCheckSquares(const Board &board) {
  CheckSquares c;
  const int k = board.kingSquare[board.xside];
  const uint64_t diagonal = BishopAttacks(k, board.occupied);
  const uint64_t straight = RookAttacks(k, board.occupied);
  // The lookup runs outwards from the king, so it takes the enemy's pawn row: the squares an enemy
  // pawn on k would attack are those from which our pawn attacks k.
  c.byPiece[Pawn] = AttackTables.pawnAttacks[board.xside][k];
  c.byPiece[Knight] = AttackTables.knightAttacks[k];
  c.byPiece[Bishop] = diagonal;
  c.byPiece[Rook] = straight;
  c.byPiece[Queen] = diagonal | straight;
  c.byPiece[King] = 0;
  c.byPiece[6] = 0;  // castling
  c.byPiece[7] = 0;
  return c;
}

// Takes the least valuable attacker of colour c off the square (pawn first,
// lowest square first among equals) and returns its value.
struct Exchange {
  const Board &board;
  int to;
  uint64_t occ;
  // Pieces that the slider lookup after a queen's departure must not bring back as attackers.
  uint64_t used;
  uint64_t attackers;

  int TakeLeast(int c) {
    const uint64_t mine = attackers & board.colour[c];
    for (int t = Pawn; t <= King; t++) {
      const uint64_t candidates = mine & board.pieces[t];
      if (!candidates) continue;
      const uint64_t bit = Bit(LowestSquare(candidates));
      attackers &= ~bit;
      if (t == Pawn || t == Bishop || t == Rook) {
        // No new lookup is needed here: See left these pieces out of occ, so whatever stands
        // behind them is already in attackers.
        used |= bit;
      } else if (t == Queen) {
        // Whatever stood behind the queen joins the exchange.
        occ &= ~bit;
        used |= bit;
        const uint64_t diagonal = board.pieces[Bishop] | board.pieces[Queen];
        const uint64_t straight = board.pieces[Rook] | board.pieces[Queen];
        attackers =
            (attackers | (BishopAttacks(to, occ) & diagonal) | (RookAttacks(to, occ) & straight)) &
            ~used;
      }
      return ExchangeValue[t];
    }
    return 0;
  }
};

// An update is a separate Load and Store, not one atomic step, so a second writing thread could
// lose counts.
inline void Store(std::atomic<int32_t> &cell, int32_t value) {
  cell.store(value, std::memory_order_relaxed);
}
inline int32_t Load(const std::atomic<int32_t> &cell) {
  return cell.load(std::memory_order_relaxed);
}

// Divides every entry of a history table by 16384 (rounding towards zero).
void AgeTable(std::atomic<int32_t> (&table)[6][2][64]) {
  for (auto &byPiece : table)
    for (auto &bySide : byPiece)
      for (auto &cell : bySide) Store(cell, Load(cell) / 16384);
}

}  // namespace

int See(const Board &board, Move move) {
  // A castling word has no exchange: the king lands on a square the enemy
  // does not attack.
  if (MoveIsCastle(move)) return 0;
  const int to = MoveTo(move), from = MoveFrom(move);
  int gain = ExchangeValue[MoveCaptured(move)];
  int onTarget = ExchangeValue[MovePiece(move)];
  const int us = board.side, them = board.xside;

  Exchange x{board, to, board.occupied & ~Bit(from), Bit(from), 0};
  if (MovePiece(move) == Pawn) {
    if (MoveEpVictim(move) != 0) {
      // The victim does not stand on the target square, so it is removed separately to open the
      // lines through its own square.
      x.occ &= ~Bit(MoveEpVictim(move));
      x.used |= Bit(MoveEpVictim(move));
      gain = ExchangeValue[Pawn];
    } else if (MovePromotion(move) != NoPiece) {
      // A queen promotion without capture gains 1200 - 110 = 1090; if the queen is then taken,
      // 1090 - 1200 = -110 remains, the lost pawn.
      gain += ExchangeValue[MovePromotion(move)] - ExchangeValue[Pawn];
      onTarget = ExchangeValue[MovePromotion(move)];
    }
  }

  // Bishops and rooks on the square's lines and the pawns attacking it are
  // left out of the occupancy, so batteries behind them count at once.
  const uint64_t whitePawns = board.pieces[Pawn] & board.colour[White];
  const uint64_t blackPawns = board.pieces[Pawn] & board.colour[Black];
  const uint64_t pawnAttackers = (blackPawns & AttackTables.pawnAttacks[White][to]) |
                                 (whitePawns & AttackTables.pawnAttacks[Black][to]);
  x.occ &= ~(board.pieces[Bishop] & AttackTables.bishopRays[to]);
  x.occ &= ~(board.pieces[Rook] & AttackTables.rookRays[to]);
  x.occ &= ~pawnAttackers;

  const uint64_t diagonal = board.pieces[Bishop] | board.pieces[Queen];
  const uint64_t straight = board.pieces[Rook] | board.pieces[Queen];
  x.attackers = ((BishopAttacks(to, x.occ) & diagonal) | (RookAttacks(to, x.occ) & straight) |
                 (AttackTables.knightAttacks[to] & board.pieces[Knight]) |
                 (AttackTables.kingAttacks[to] & board.pieces[King]) | pawnAttackers) &
                ~x.used;

  // Swap loop with bounds: either side may stop capturing at any turn.
  int balance = gain, upper = gain, lower = -32000;
  // After our capture the enemy may stop, which caps the result at upper; after the enemy's
  // capture we may stop, which raises lower. Rook takes a pawn guarded once, with nothing behind
  // the rook: 110, then 110 - 600 = -490, returned because we have no attacker left.
  for (;;) {
    if (!(x.attackers & board.colour[them])) return std::min(std::max(balance, lower), upper);
    balance -= onTarget;
    if (balance >= upper) return upper;
    lower = std::max(lower, balance);
    onTarget = x.TakeLeast(them);

    if (!(x.attackers & board.colour[us])) return std::min(std::max(balance, lower), upper);
    balance += onTarget;
    if (balance < lower) return lower;
    upper = std::min(upper, balance);
    onTarget = x.TakeLeast(us);

    // No clamp to lower is needed, since a balance below it has already returned.
    if (!(x.attackers & board.colour[them])) return std::min(balance, upper);
  }
}

namespace {

// Inlined into both entry points, so that the main search's copy addresses its
// tables directly.
__attribute__((always_inline)) inline void ScoreMovesWith(const OrderingTables &t,
                                                          const Board &board, MoveList &list,
                                                          int ply, Move hashMove) {
  const uint64_t passed = PassedPawns(board);
  const CheckSquares checks = DirectCheckSquares(board);
  const Move k1 = t.killer1[ply].load(std::memory_order_relaxed);
  const Move k2 = t.killer2[ply].load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < list.count; i++) {
    // The hash move and killers are compared without flags, so the bare word is kept apart from
    // the flagged one.
    const Move move = list.moves[i].move & MoveBits;
    Move flagged = move;
    if (Bit(MoveFrom(move)) & passed && !MoveIsCastle(move)) flagged |= MoveFlagPassed;
    if (Bit(MoveTo(move)) & checks.byPiece[MovePiece(move)]) flagged |= MoveFlagCheck;
    list.moves[i].move = flagged;

    int32_t score;
    if (move == hashMove) {
      score = HashMoveScore;
    } else if (MoveIsCastle(move)) {
      // Castling: after the killers, before every other quiet move; it never
      // enters the history or killer tables.
      score = CastleScore;
    } else if (!MoveIsQuiet(move)) {
      // An even exchange scores 2147400000, above both killers. One of -490 scores -2147400490,
      // below every history score, so losing captures come after the quiet moves.
      const int s = See(board, move);
      score = s >= 0 ? s + GoodCaptureBase : s - GoodCaptureBase;
    } else if (move == k1) {
      score = Killer1Score;
    } else if (move == k2) {
      score = Killer2Score;
    } else {
      score = Load(t.historyScore[MovePiece(move)][board.side][MoveTo(move)]);
    }
    list.moves[i].score = score;
  }
}

}  // namespace

void ScoreMoves(const OrderingTables &tables, const Board &board, MoveList &list, int ply,
                Move hashMove) {
  ScoreMovesWith(tables, board, list, ply, hashMove);
}

Move PickBest(MoveList &list) {
  // One above the marker, so entries already taken cannot qualify.
  int32_t best = PickedScore + 1;
  int chosen = -1;
  for (uint32_t i = 0; i < list.count; i++) {
    if (list.moves[i].score >= best) {
      best = list.moves[i].score;
      chosen = (int)i;
    }
  }
  if (chosen < 0 || list.moves[chosen].move == 0) return 0;
  list.moves[chosen].score = PickedScore;
  return list.moves[chosen].move;
}

void SortMoves(MoveList &list) {
  for (uint32_t n = list.count; n > 1; n--) {
    for (uint32_t i = 0; i + 1 < n; i++) {
      // The strict comparison leaves equal scores in list order, which keeps the sort stable.
      if (list.moves[i].score < list.moves[i + 1].score) {
        const ScoredMove t = list.moves[i];
        list.moves[i] = list.moves[i + 1];
        list.moves[i + 1] = t;
      }
    }
  }
}

void CountTried(OrderingTables &t, int side, Move move) {
  // This also turns castling away, for which the six piece rows of the tables have no place.
  if (!MoveIsQuiet(move)) return;
  std::atomic<int32_t> &cell = t.historyTried[MovePiece(move)][side][MoveTo(move)];
  const int32_t value = Load(cell) + 1;
  Store(cell, value);
  // Ageing at the int32 maximum keeps the next increment from overflowing. Both tables are divided
  // together so that cut-offs stay roughly in proportion to tries.
  if (value >= 2147483647) {
    AgeTable(t.historyTried);
    AgeTable(t.historyCuts);
  }
}

void RecordCutoff(OrderingTables &t, int side, Move move, int ply, int depth) {
  if (!MoveIsQuiet(move)) return;
  const Move masked = move & MoveBits;
  // Without this test a repeated killer would fill both slots. A move found in the second slot
  // changes places with the first.
  if (t.killer1[ply].load(std::memory_order_relaxed) != masked) {
    t.killer2[ply].store(t.killer1[ply].load(std::memory_order_relaxed), std::memory_order_relaxed);
    t.killer1[ply].store(masked, std::memory_order_relaxed);
  }
  const int piece = MovePiece(move), to = MoveTo(move);
  const int64_t value = (int64_t)Load(t.historyScore[piece][side][to]) + (int64_t)depth * depth;
  Store(t.historyScore[piece][side][to], (int32_t)value);
  Store(t.historyCuts[piece][side][to], Load(t.historyCuts[piece][side][to]) + 1);
  // Ageing starts just below CastleScore, so history cannot overtake castling; 2147200000 becomes
  // 131054. The sum is narrowed before this test, so depth * depth must fit in the remaining room
  // up to the int32 maximum, which holds for depths up to 532.
  if (value >= 2147200000) AgeTable(t.historyScore);
}

void PenaliseQuiet(OrderingTables &t, int side, Move move) {
  if (!MoveIsQuiet(move)) return;
  std::atomic<int32_t> &cell = t.historyScore[MovePiece(move)][side][MoveTo(move)];
  const int32_t value = Load(cell) - 1;
  Store(cell, value);
  // Keeps history above the best losing capture, which scores -2147400001. Ageing turns
  // -2147400000 into -131066, and scores within 16383 of zero all become 0.
  if (value <= -2147400000) AgeTable(t.historyScore);
}

void ResetKillers(OrderingTables &t) {
  for (int i = 0; i < KillerPlies; i++) {
    t.killer1[i].store(0, std::memory_order_relaxed);
    t.killer2[i].store(0, std::memory_order_relaxed);
  }
}

// Leaves the killers alone; emptying the tables completely takes ResetKillers as well.
void ResetHistory(OrderingTables &t) {
  for (int p = 0; p < 6; p++)
    for (int c = 0; c < 2; c++)
      for (int s = 0; s < 64; s++) {
        Store(t.historyScore[p][c][s], 0);
        Store(t.historyTried[p][c][s], 1);
        Store(t.historyCuts[p][c][s], 0);
      }
}
