// Static evaluation of the modern profile: material, piece-square tables,
// mobility, pawn structure and passed pawns, rooks and bishops, king safety
// and threats, each term a middle-game and an end-game weight, blended by
// the material left on the board (tapered).
#pragma once

#include <cstdint>

#include "board/board.h"

// A middle-game and an end-game weight.
struct EvalPair {
  int32_t mg;
  int32_t eg;
};

// Every weight of the evaluation. The record is a plain array of pairs, so a
// tuner may walk it as ModernWeightCount pairs (ModernWeightPairs).
struct ModernWeightTable {
  EvalPair material[5];         // pawn .. queen
  EvalPair pieceSquare[6][64];  // [piece][square], White's view, a1 = 0
  EvalPair mobility[4][28];     // knight, bishop, rook, queen by safe squares reached
  EvalPair passed[8];           // passed pawn by relative rank
  EvalPair passedFreePath;      // nothing in front of the passed pawn, per relative rank
  EvalPair passedKingDistance;  // (enemy king - own king) distance to the stop square, by rank
  EvalPair doubled;
  EvalPair isolated;
  EvalPair backward;
  EvalPair connected[8];  // phalanx or defended pawn by relative rank
  EvalPair bishopPair;
  EvalPair rookOpenFile;
  EvalPair rookHalfOpenFile;
  EvalPair rookSeventh;
  EvalPair threatByPawn;    // a pawn attacks an enemy piece
  EvalPair threatByMinor;   // a knight or bishop attacks a rook or queen
  EvalPair threatByRook;    // a rook attacks a queen
  EvalPair hanging;         // an enemy piece attacked and not defended
  EvalPair kingShelter;     // own pawn in front of the king (file of the king and beside)
  EvalPair kingOpenFile;    // no own pawn on a file at the king
  EvalPair kingAttackUnit;  // per squared attack unit / 16
  EvalPair tempo;
};

constexpr int ModernWeightCount = sizeof(ModernWeightTable) / sizeof(EvalPair);
static_assert(sizeof(ModernWeightTable) % sizeof(EvalPair) == 0, "a table of pairs");

// The weights in use (the tuner changes them in place).
extern ModernWeightTable ModernWeights;

inline EvalPair *ModernWeightPairs() { return reinterpret_cast<EvalPair *>(&ModernWeights); }

// Phase of a position: 0 (bare kings and pawns) .. ModernPhaseMax (all pieces).
constexpr int32_t ModernPhaseMax = 24;
int32_t ModernPhase(const Board &board);

// Score of the position for the side to move.
int32_t ModernEvaluate(const Board &board);

// The middle-game and end-game totals (White's view) before blending and
// scaling, and the end-game scale in 1/64 (64 = none): for the tuner.
void ModernEvaluateParts(const Board &board, int32_t *mg, int32_t *eg, int32_t *scale);
// The same with another weight table (the tuner's threads each hold one).
void ModernEvaluatePartsWith(const ModernWeightTable &w, const Board &board, int32_t *mg,
                             int32_t *eg, int32_t *scale);
