// Static evaluation: one pass over a Board that adds terms into a White and
// a Black total and returns their difference for the side to move.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/board.h"

// Scratch record of one Evaluate call, shared by its steps.
struct EvalContext {
  int32_t total[2];      // running totals, White and Black
  bool endgame;          // phase flag: every two-valued table is indexed by it
  int32_t pieceCount;    // knights, bishops, rooks and queens of both sides
  int32_t counts[2][5];  // pawns .. queens of each side, from the signatures
  // Rank index (0..7) of the rearmost pawn of each side per file, file f at
  // index f + 1 with one guard file on each side. "None" is RearmostNone[X]:
  // rank 8 for White and rank 1 for Black, squares a pawn of that side never
  // stands on, so "none" compares as "in front of every pawn of that side".
  int32_t rearmost[2][10];
  int32_t blocked[2][2];   // blocked pawns per side and square colour (0 dark, 1 light)
  int32_t structure[2];    // weak-pawn penalties
  int32_t passed[2];       // passed and half-passed bonuses
  int32_t attacks[2][64];  // number of pieces of each side attacking each square
};

constexpr int32_t RearmostNone[2] = {7, 0};

// Piece-square tables as printed with rank 8 as the first row: a White piece
// on square s reads entry s ^ 56, a Black piece reads entry s, so both sides
// read their own back rank from the bottom row.
extern const int32_t KingTable[2][64];
extern const int32_t PawnTable[2][64];
extern const int32_t KnightTable[2][64];
extern const int32_t BishopTable[2][64];
extern const int32_t RookTable[64];
extern const int32_t LazyMargin[3][2];
extern const int32_t BackwardPenalty[64];
extern const int32_t PawnStructureWeight[2];
extern const int32_t PassedPawnWeight[2];
extern const int32_t KingDangerBase[64];
extern const int32_t ShelterBonus[10];
extern const int32_t KingAttackPenalty[50];
extern const int32_t KingSafetyWeight[2];

// Entry of a table laid out with rank 8 first for a piece of colour c on square sq.
inline int32_t TableEntry(const int32_t *table, int c, int sq) {
  return table[c == White ? sq ^ 56 : sq];
}

// Score of the position for the side to move. A lazy exit returns exactly
// lower or exactly upper; otherwise the full score, which may lie outside.
// With EvaluationNoise set, the score is then offset as that record says.
int32_t Evaluate(const Board &board, int32_t lower, int32_t upper);

// The offset of the weaker strength levels: every position's score is moved
// by a fixed amount of at most amplitude centipawns either way, drawn from
// its key and the seed (so a position keeps its offset within a search and
// the transposition table stays consistent). Amplitude 0, the default, adds
// nothing. Written by the strength options while no search runs.
struct EvaluationNoiseRecord {
  std::atomic<int32_t> amplitude{0};
  std::atomic<uint64_t> seed{0};
};
extern EvaluationNoiseRecord EvaluationNoise;
// The offset of the position with this key (0 at full strength).
int32_t EvaluationNoiseOffset(uint64_t key);

// The same evaluation with the attack counts found by scanning every square
// for its attackers: the reference the piece-by-piece count is checked against.
int32_t EvaluateByScan(const Board &board, int32_t lower, int32_t upper);

// Steps of the pass, exposed for the tests.
// Counts, material, phase, side-to-move bonus and the piece-square pass
// (without the lazy exits in between).
void EvaluateMaterialAndPlacement(const Board &board, EvalContext &context);
// Pawn structure, passed pawns, rook files and bishops, then the third lazy
// exit: returns true and sets *lazyScore when the exit is taken.
bool EvaluatePawnsAndPieces(const Board &board, EvalContext &context, int32_t lower, int32_t upper,
                            int32_t *lazyScore);
// Attack counts (piece by piece) and the mobility term.
void EvaluateMobility(const Board &board, EvalContext &context);
// Attack counts by scanning all 64 squares, and the mobility term.
void EvaluateMobilityByScan(const Board &board, EvalContext &context);
// King shelter and danger from the attack counts.
void EvaluateKingSafety(const Board &board, EvalContext &context);
