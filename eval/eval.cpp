// Static evaluation. One pass over the Board, in a fixed order: counts,
// bitbase shortcut, material, phase, first lazy exit, side-to-move bonus,
// piece-square and proximity terms, second lazy exit, pawn structure and
// piece placement (ending with the third lazy exit), mobility, king safety,
// scaling by material, and the result for the side to move.
#include "eval/eval.h"

#include "board/tables.h"
#include "egtb/egtb.h"

// All tables below are laid out as diagrams with rank 8 in the first row
// (see TableEntry): a White piece on s reads entry s ^ 56, a Black one entry s.

const int32_t KingTable[2][64] = {
    {
        // middlegame
        -40, -40, -40, -40, -40, -40, -40, -40,  // 8
        -40, -40, -40, -40, -40, -40, -40, -40,  // 7
        -40, -40, -40, -40, -40, -40, -40, -40,  // 6
        -40, -40, -40, -40, -40, -40, -40, -40,  // 5
        -40, -40, -40, -40, -40, -40, -40, -40,  // 4
        -40, -40, -40, -40, -40, -40, -40, -40,  // 3
        10,  10,  -20, -35, -35, -25, 10,  10,   // 2
        0,   20,  5,   -35, -30, -10, 20,  0,    // 1
    },
    {
        // endgame
        -72, -48, -36, -24, -24, -36, -48, -72,  // 8
        -48, -24, -12, 0,   0,   -12, -24, -48,  // 7
        -36, -12, 0,   12,  12,  0,   -12, -36,  // 6
        -24, 0,   12,  24,  24,  12,  0,   -24,  // 5
        -24, 0,   12,  24,  24,  12,  0,   -24,  // 4
        -36, -12, 0,   12,  12,  0,   -12, -36,  // 3
        -48, -24, -12, 0,   0,   -12, -24, -48,  // 2
        -72, -48, -36, -24, -24, -36, -48, -72,  // 1
    },
};

const int32_t PawnTable[2][64] = {
    {
        // middlegame
        0,   0,   0,  0, 0, 0,  0,   0,    // 8
        -17, -5,  1,  8, 8, 1,  -5,  -17,  // 7
        -18, -6,  0,  7, 7, 0,  -6,  -18,  // 6
        -19, -7,  -1, 6, 6, -1, -7,  -19,  // 5
        -21, -9,  -3, 4, 4, -3, -9,  -21,  // 4
        -22, -10, -4, 3, 3, -4, -10, -22,  // 3
        -23, -11, -5, 2, 2, -5, -11, -23,  // 2
        0,   0,   0,  0, 0, 0,  0,   0,    // 1
    },
    {
        // endgame
        0,  0,  0,   0,   0,   0,   0,  0,   // 8
        -2, -4, -6,  -8,  -8,  -6,  -4, -2,  // 7
        -4, -6, -8,  -10, -10, -8,  -6, -4,  // 6
        -5, -7, -9,  -11, -11, -9,  -7, -5,  // 5
        -6, -8, -10, -12, -12, -10, -8, -6,  // 4
        -7, -9, -11, -13, -13, -11, -9, -7,  // 3
        -7, -9, -11, -13, -13, -11, -9, -7,  // 2
        0,  0,  0,   0,   0,   0,   0,  0,   // 1
    },
};

const int32_t KnightTable[2][64] = {
    {
        // middlegame
        -135, -25, -15, -10, -10, -15, -25, -135,  // 8
        -20,  -10, 0,   5,   5,   0,   -10, -20,   // 7
        -5,   5,   15,  20,  20,  15,  5,   -5,    // 6
        -5,   5,   15,  20,  20,  15,  5,   -5,    // 5
        -10,  0,   10,  15,  15,  10,  0,   -10,   // 4
        -20,  -10, 0,   5,   5,   0,   -10, -20,   // 3
        -35,  -25, -15, -10, -10, -15, -25, -35,   // 2
        -50,  -40, -30, -25, -25, -30, -40, -50,   // 1
    },
    {
        // endgame
        -40, -30, -20, -15, -15, -20, -30, -40,  // 8
        -30, -20, -10, -5,  -5,  -10, -20, -30,  // 7
        -20, -10, 0,   5,   5,   0,   -10, -20,  // 6
        -15, -5,  5,   10,  10,  5,   -5,  -15,  // 5
        -15, -5,  5,   10,  10,  5,   -5,  -15,  // 4
        -20, -10, 0,   5,   5,   0,   -10, -20,  // 3
        -30, -20, -10, -5,  -5,  -10, -20, -30,  // 2
        -40, -30, -20, -15, -15, -20, -30, -40,  // 1
    },
};

const int32_t BishopTable[2][64] = {
    {
        // middlegame
        -8,  -8, -6, -4, -4, -6, -8, -8,   // 8
        -8,  0,  -2, 0,  0,  -2, 0,  -8,   // 7
        -6,  -2, 4,  2,  2,  4,  -2, -6,   // 6
        -4,  0,  2,  8,  8,  2,  0,  -4,   // 5
        -4,  0,  2,  8,  8,  2,  0,  -4,   // 4
        -6,  -2, 4,  2,  2,  4,  -2, -6,   // 3
        -8,  0,  -2, 0,  0,  -2, 0,  -8,   // 2
        -18, -6, -9, -6, -6, -9, -6, -18,  // 1
    },
    {
        // endgame
        -18, -12, -9, -6, -6, -9, -12, -18,  // 8
        -12, -6,  -3, 0,  0,  -3, -6,  -12,  // 7
        -9,  -3,  0,  3,  3,  0,  -3,  -9,   // 6
        -6,  0,   3,  6,  6,  3,  0,   -6,   // 5
        -6,  0,   3,  6,  6,  3,  0,   -6,   // 4
        -9,  -3,  0,  3,  3,  0,  -3,  -9,   // 3
        -12, -6,  -3, 0,  0,  -3, -6,  -12,  // 2
        -18, -12, -9, -6, -6, -9, -12, -18,  // 1
    },
};

const int32_t RookTable[64] = {
    10, 12, 14, 16, 16, 14, 12, 10,  // 8
    20, 22, 24, 26, 26, 24, 22, 20,  // 7
    -6, -3, 0,  3,  3,  0,  -3, -6,  // 6
    -6, -3, 0,  3,  3,  0,  -3, -6,  // 5
    -6, -3, 0,  3,  3,  0,  -3, -6,  // 4
    -6, -3, 0,  3,  3,  0,  -3, -6,  // 3
    -6, -3, 0,  3,  3,  0,  -3, -6,  // 2
    -6, -3, 3,  6,  6,  3,  -3, -6,  // 1
};

// [exit][middlegame, endgame]
const int32_t LazyMargin[3][2] = {{300, 300}, {150, 300}, {100, 50}};

const int32_t BackwardPenalty[64] = {
    0, 0, 0,  0,  0,  0,  0, 0,  // 8
    6, 8, 10, 15, 15, 10, 8, 6,  // 7
    6, 8, 10, 15, 15, 10, 8, 6,  // 6
    6, 8, 10, 20, 20, 10, 8, 6,  // 5
    6, 8, 15, 20, 20, 15, 8, 6,  // 4
    4, 6, 15, 20, 20, 15, 6, 4,  // 3
    2, 4, 8,  10, 10, 8,  4, 2,  // 2
    0, 0, 0,  0,  0,  0,  0, 0,  // 1
};

const int32_t PawnStructureWeight[2] = {100, 100};
const int32_t PassedPawnWeight[2] = {75, 100};

const int32_t KingDangerBase[64] = {
    4, 4, 4, 4, 4, 4, 4, 4,  // 8
    4, 4, 4, 4, 4, 4, 4, 4,  // 7
    4, 4, 4, 4, 4, 4, 4, 4,  // 6
    4, 4, 4, 4, 4, 4, 4, 4,  // 5
    4, 4, 4, 4, 4, 4, 4, 4,  // 4
    4, 3, 3, 3, 3, 3, 3, 4,  // 3
    0, 0, 1, 1, 1, 1, 0, 0,  // 2
    0, 0, 0, 0, 0, 0, 0, 0,  // 1
};

const int32_t ShelterBonus[10] = {-75, -50, -25, 0, 0, 5, 10, 15, 20, 25};

// 0, 2, 3, 6, 12, 18, 25, 37, then 50 + 25 * (index - 8) up to 575 at 29,
// and 600 from 30 on.
const int32_t KingAttackPenalty[50] = {
    0,   2,   3,   6,   12,  18,  25,  37,  50,  75,  100, 125, 150, 175, 200, 225, 250,
    275, 300, 325, 350, 375, 400, 425, 450, 475, 500, 525, 550, 575, 600, 600, 600, 600,
    600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600,
};

const int32_t KingSafetyWeight[2] = {100, 75};

namespace {

constexpr uint64_t FileA = 0x0101010101010101ull;
constexpr uint64_t FileH = FileA << 7;

// Square colour index: 0 dark (file + rank even, a1), 1 light.
inline int SquareColour(int sq) { return (SquareFile(sq) + SquareRank(sq)) & 1; }

inline bool Has(uint64_t set, int sq) { return (set >> sq) & 1; }

// Score for the side to move from the two totals.
inline int32_t SideScore(const Board &board, const EvalContext &context) {
  return board.side == White ? context.total[White] - context.total[Black]
                             : context.total[Black] - context.total[White];
}

// Largest score a lazy exit returns: one below the mate range (31872 and up).
constexpr int32_t LazyMateLimit = 31871;

// A lazy exit: returns true with *result = upper or lower when the score so
// far, widened by the margin, lies outside the window.
inline bool LazyExit(const Board &board, const EvalContext &context, int32_t margin, int32_t lower,
                     int32_t upper, int32_t *result) {
  const int32_t s = SideScore(board, context);
  // A static score is never a mate: when the window lies in the mate range the
  // bound returned is kept just outside it, so that the search does not take
  // (and store) it as a mate score.
  if (s - margin >= upper) {
    *result = upper < -LazyMateLimit ? -LazyMateLimit : upper;
    return true;
  }
  if (s + margin <= lower) {
    *result = lower > LazyMateLimit ? LazyMateLimit : lower;
    return true;
  }
  return false;
}

// Piece counts from the material signatures.
void CountPieces(const Board &board, EvalContext &context) {
  context.pieceCount = 0;
  for (int c = 0; c < 2; ++c) {
    for (int t = Pawn; t <= Queen; ++t) {
      context.counts[c][t] = static_cast<int32_t>(MaterialCount(board.material[c], t));
      if (t != Pawn) context.pieceCount += context.counts[c][t];
    }
  }
}

// Material starts both totals. Equal signatures give 0 for both.
void AddMaterial(const Board &board, EvalContext &context) {
  if (board.material[White] == board.material[Black]) {
    context.total[White] = 0;
    context.total[Black] = 0;
    return;
  }
  const int32_t k = context.pieceCount * 142 / 100;
  const int32_t pawnValue = 110 - k;
  const int32_t knightValue = 380 + k;
  for (int c = 0; c < 2; ++c) {
    const int32_t *n = context.counts[c];
    int32_t material = n[Pawn] * pawnValue + n[Knight] * knightValue + n[Bishop] * 400 +
                       n[Rook] * 600 + n[Queen] * 1200;
    if (n[Bishop] >= 2) material += 50;
    if (n[Pawn] == 0) material -= 50;
    context.total[c] = material;
  }
}

// Phase: endgame with at most five pieces, or at most nine and no queens.
void SetPhase(EvalContext &context) {
  const bool queens = context.counts[White][Queen] + context.counts[Black][Queen] > 0;
  context.endgame = context.pieceCount <= 5 || (context.pieceCount <= 9 && !queens);
}

// The side to move's bonus.
void AddSideToMove(const Board &board, EvalContext &context) {
  context.total[board.side] += context.endgame ? 5 : 10;
}

// Piece-square tables, proximity of pawns and knights to the enemy
// king (middlegame), and the rearmost pawn of each side on each file.
void AddPieceSquares(const Board &board, EvalContext &context) {
  const int phase = context.endgame ? 1 : 0;
  for (int c = 0; c < 2; ++c) {
    int32_t sum = TableEntry(KingTable[phase], c, board.kingSquare[c]);
    const uint64_t own = board.colour[c];
    const int enemyKing = board.kingSquare[c ^ 1];
    const int32_t *enemyDistance = AttackTables.distance[enemyKing];

    int32_t *rear = context.rearmost[c];
    for (int f = 0; f < 10; ++f) rear[f] = RearmostNone[c];
    for (uint64_t b = own & board.pieces[Pawn]; b; b = ClearLowest(b)) {
      const int sq = LowestSquare(b);
      sum += TableEntry(PawnTable[phase], c, sq);
      if (!context.endgame) sum += 14 - 2 * enemyDistance[sq];
      const int r = SquareRank(sq);
      int32_t &entry = rear[SquareFile(sq) + 1];
      if (c == White ? r < entry : r > entry) entry = r;
    }
    for (uint64_t b = own & board.pieces[Knight]; b; b = ClearLowest(b)) {
      const int sq = LowestSquare(b);
      sum += TableEntry(KnightTable[phase], c, sq);
      if (!context.endgame) sum += 14 - 2 * enemyDistance[sq];
    }
    for (uint64_t b = own & board.pieces[Bishop]; b; b = ClearLowest(b)) {
      sum += TableEntry(BishopTable[phase], c, LowestSquare(b));
    }
    for (uint64_t b = own & board.pieces[Rook]; b; b = ClearLowest(b)) {
      sum += TableEntry(RookTable, c, LowestSquare(b));
    }
    context.total[c] += sum;
  }
}

// Pawn rules for one pawn of side c on sq.
template <int c>
void ScorePawn(const Board &board, EvalContext &context, int sq) {
  const int f = SquareFile(sq) + 1;  // index into rearmost
  const int r = SquareRank(sq);
  const int32_t *own = context.rearmost[c];
  const int32_t *opp = context.rearmost[c ^ 1];
  const int front = c == White ? sq + 8 : sq - 8;
  // "a in front of b" along side c's direction of travel.
  auto ahead = [](int32_t a, int32_t b) { return c == White ? a > b : a < b; };

  if (Has(board.pieces[Pawn], front)) context.blocked[c][SquareColour(sq)]++;

  bool weak = false;
  if (own[f] != r) {  // another pawn of ours stands behind on this file
    context.structure[c] -= 15;
    weak = true;
  }
  const bool isolated = own[f - 1] == RearmostNone[c] && own[f + 1] == RearmostNone[c];
  if (isolated) {
    context.structure[c] -= 15;
    weak = true;
  } else if (ahead(own[f - 1], r) && ahead(own[f + 1], r)) {
    // "None" compares as in front, so a missing neighbour counts as well.
    context.structure[c] -= TableEntry(BackwardPenalty, c, sq);
    weak = true;
  }

  // A file is clear when the opponent's rearmost pawn there is not in front
  // of this pawn (the opponent's "none" is never in front).
  const bool clearLeft = !ahead(opp[f - 1], r);
  const bool clearHere = !ahead(opp[f], r);
  const bool clearRight = !ahead(opp[f + 1], r);
  const int32_t k = c == White ? r : 7 - r;
  if (clearLeft && clearHere && clearRight) {
    const int promotion = c == White ? sq | 56 : sq & 7;
    const int32_t d = AttackTables.distance[board.kingSquare[c ^ 1]][promotion];
    int32_t bonus = 3 * k * k + 3 * d + 25;
    const int32_t behind = c == White ? r - 1 : r + 1;
    if (own[f - 1] == behind || own[f + 1] == behind) bonus *= 2;
    context.passed[c] += bonus;
  } else if (clearHere && clearLeft != clearRight) {
    context.passed[c] += (3 * k * k + 25) / (weak ? 4 : 2);
  }
}

// Rook on a file free of own pawns in front of it.
template <int c>
void ScoreRook(const Board &board, EvalContext &context, int sq) {
  const int file = SquareFile(sq);
  const int r = SquareRank(sq);
  const int32_t ownRear = context.rearmost[c][file + 1];
  const bool ownBehind = c == White ? ownRear < r : ownRear > r;
  if (ownRear != RearmostNone[c] && !ownBehind) return;
  const int32_t q = c == White ? r : 7 - r;
  if (!context.endgame) {
    const int kingFile = SquareFile(board.kingSquare[c ^ 1]);
    const int gap = file > kingFile ? file - kingFile : kingFile - file;
    if (gap <= 2) context.total[c] += 15;
  }
  const bool open = context.rearmost[c ^ 1][file + 1] == RearmostNone[c ^ 1];
  context.total[c] += open ? 25 - q : 15 - q;
}

// Bishop patterns and the blocked-pawn colour term.
template <int c>
void ScoreBishop(const Board &board, EvalContext &context, int sq) {
  const uint64_t pawns = board.pieces[Pawn];
  if (c == White) {
    const uint64_t theirs = pawns & board.colour[Black];
    if (sq == A7 && Has(theirs, B7)) context.total[White] -= 50;
    if (sq == H7 && Has(theirs, G7)) context.total[White] -= 50;
    if (!context.endgame) {
      const uint64_t ours = pawns & board.colour[White];
      if (sq == D3 && Has(ours, D2)) context.total[White] -= 25;
      if (sq == E3 && Has(ours, E2)) context.total[White] -= 25;
    }
  } else {
    const uint64_t theirs = pawns & board.colour[White];
    if (sq == A2 && Has(theirs, B2)) context.total[Black] -= 50;
    if (sq == H2 && Has(theirs, G2)) context.total[Black] -= 50;
    if (!context.endgame) {
      const uint64_t ours = pawns & board.colour[Black];
      if (sq == D6 && Has(ours, D7)) context.total[Black] -= 25;
      if (sq == E6 && Has(ours, E7)) context.total[Black] -= 25;
    }
  }
  const int colour = SquareColour(sq);
  context.total[c] += 5 * context.blocked[c ^ 1][colour] - 5 * context.blocked[c][colour];
}

// Adds the mobility term from filled attack counts.
void AddMobility(EvalContext &context, const int32_t sum[2]) {
  context.total[White] += 4 * sum[White];
  context.total[Black] += 4 * sum[Black];
}

// Records one attack set of side c into the counts.
inline void AddAttacks(int32_t *counts, uint64_t set) {
  for (; set; set = ClearLowest(set)) counts[LowestSquare(set)]++;
}

template <bool kScan>
int32_t EvaluatePass(const Board &board, int32_t lower, int32_t upper) {
  EvalContext context;
  int32_t lazy;

  // Counts.
  CountPieces(board, context);

  // Very small endings: the bitbase answer, unchanged, when it has one.
  if (Bitbases.loaded.load(std::memory_order_relaxed) &&
      context.counts[White][Pawn] + context.counts[Black][Pawn] + context.pieceCount < 4) {
    const int32_t answer = ProbeBitbases(board);
    if (answer != BitbaseNoAnswer) return answer;
  }

  // Material, then the phase.
  AddMaterial(board, context);
  SetPhase(context);
  const int phase = context.endgame ? 1 : 0;

  // First lazy exit, on material alone.
  if (LazyExit(board, context, LazyMargin[0][phase], lower, upper, &lazy)) return lazy;

  // Side to move, then the piece-square and proximity pass.
  AddSideToMove(board, context);
  AddPieceSquares(board, context);

  // Second lazy exit.
  if (LazyExit(board, context, LazyMargin[1][phase], lower, upper, &lazy)) return lazy;

  // Pawn structure, rooks and bishops, ending with the third lazy exit.
  if (EvaluatePawnsAndPieces(board, context, lower, upper, &lazy)) return lazy;

  // Attack maps and mobility.
  if (kScan) {
    EvaluateMobilityByScan(board, context);
  } else {
    EvaluateMobility(board, context);
  }

  // King safety, in the middlegame or while a queen is on the board.
  if (!context.endgame || context.counts[White][Queen] + context.counts[Black][Queen] > 0) {
    EvaluateKingSafety(board, context);
  }

  // Scaling by material, each total on its own, truncating toward zero.
  if (context.pieceCount == 0) {
    for (int c = 0; c < 2; ++c) context.total[c] += context.total[c] / 2;
  } else if (context.pieceCount == 2) {
    if (context.counts[White][Rook] == 1 && context.counts[Black][Rook] == 1) {
      for (int c = 0; c < 2; ++c) context.total[c] -= context.total[c] / 4;
    }
    if (context.counts[White][Queen] == 1 && context.counts[Black][Queen] == 1) {
      for (int c = 0; c < 2; ++c) context.total[c] -= context.total[c] / 4;
    }
  }

  // The score for the side to move.
  return SideScore(board, context);
}

}  // namespace

void EvaluateMaterialAndPlacement(const Board &board, EvalContext &context) {
  CountPieces(board, context);
  AddMaterial(board, context);
  SetPhase(context);
  AddSideToMove(board, context);
  AddPieceSquares(board, context);
}

bool EvaluatePawnsAndPieces(const Board &board, EvalContext &context, int32_t lower, int32_t upper,
                            int32_t *lazyScore) {
  const int phase = context.endgame ? 1 : 0;
  for (int c = 0; c < 2; ++c) {
    context.blocked[c][0] = context.blocked[c][1] = 0;
    context.structure[c] = 0;
    context.passed[c] = 0;
  }

  // Every pawn, White's first; the blocked counts are complete before any
  // bishop is scored.
  for (uint64_t b = board.pieces[Pawn] & board.colour[White]; b; b = ClearLowest(b)) {
    ScorePawn<White>(board, context, LowestSquare(b));
  }
  for (uint64_t b = board.pieces[Pawn] & board.colour[Black]; b; b = ClearLowest(b)) {
    ScorePawn<Black>(board, context, LowestSquare(b));
  }
  // Rooks, then bishops.
  for (uint64_t b = board.pieces[Rook] & board.colour[White]; b; b = ClearLowest(b)) {
    ScoreRook<White>(board, context, LowestSquare(b));
  }
  for (uint64_t b = board.pieces[Rook] & board.colour[Black]; b; b = ClearLowest(b)) {
    ScoreRook<Black>(board, context, LowestSquare(b));
  }
  for (uint64_t b = board.pieces[Bishop] & board.colour[White]; b; b = ClearLowest(b)) {
    ScoreBishop<White>(board, context, LowestSquare(b));
  }
  for (uint64_t b = board.pieces[Bishop] & board.colour[Black]; b; b = ClearLowest(b)) {
    ScoreBishop<Black>(board, context, LowestSquare(b));
  }
  // Weighted pawn sums, each product divided on its own.
  for (int c = 0; c < 2; ++c) {
    context.total[c] += context.structure[c] * PawnStructureWeight[phase] / 100 +
                        context.passed[c] * PassedPawnWeight[phase] / 100;
  }
  // Third lazy exit.
  return LazyExit(board, context, LazyMargin[2][phase], lower, upper, lazyScore);
}

void EvaluateMobility(const Board &board, EvalContext &context) {
  const uint64_t occupied = board.occupied;
  int32_t sum[2];
  for (int c = 0; c < 2; ++c) {
    int32_t *counts = context.attacks[c];
    for (int q = 0; q < 64; ++q) counts[q] = 0;
    const uint64_t own = board.colour[c];
    int32_t total = 0;

    // Pawns: the two capture directions as whole sets.
    const uint64_t pawns = own & board.pieces[Pawn];
    const uint64_t left = c == White ? (pawns & ~FileA) << 7 : (pawns & ~FileA) >> 9;
    const uint64_t right = c == White ? (pawns & ~FileH) << 9 : (pawns & ~FileH) >> 7;
    AddAttacks(counts, left);
    AddAttacks(counts, right);
    total += PopCount(left) + PopCount(right);

    for (uint64_t b = own & board.pieces[Knight]; b; b = ClearLowest(b)) {
      const uint64_t set = AttackTables.knightAttacks[LowestSquare(b)];
      AddAttacks(counts, set);
      total += PopCount(set);
    }
    for (uint64_t b = own & (board.pieces[Bishop] | board.pieces[Queen]); b; b = ClearLowest(b)) {
      const uint64_t set = BishopAttacks(LowestSquare(b), occupied);
      AddAttacks(counts, set);
      total += PopCount(set);
    }
    for (uint64_t b = own & (board.pieces[Rook] | board.pieces[Queen]); b; b = ClearLowest(b)) {
      const uint64_t set = RookAttacks(LowestSquare(b), occupied);
      AddAttacks(counts, set);
      total += PopCount(set);
    }
    // The king square field is only meaningful while the king is on the board
    // (an empty position keeps its default squares).
    if (own & board.pieces[King]) {
      const uint64_t king = AttackTables.kingAttacks[board.kingSquare[c]];
      AddAttacks(counts, king);
      total += PopCount(king);
    }
    sum[c] = total;
  }
  AddMobility(context, sum);
}

void EvaluateMobilityByScan(const Board &board, EvalContext &context) {
  const uint64_t occupied = board.occupied;
  const uint64_t diagonal = board.pieces[Bishop] | board.pieces[Queen];
  const uint64_t straight = board.pieces[Rook] | board.pieces[Queen];
  const uint64_t whitePawns = board.pieces[Pawn] & board.colour[White];
  const uint64_t blackPawns = board.pieces[Pawn] & board.colour[Black];
  int32_t sum[2] = {0, 0};
  for (int q = 0; q < 64; ++q) {
    const uint64_t attackers = (BishopAttacks(q, occupied) & diagonal) |
                               (RookAttacks(q, occupied) & straight) |
                               (AttackTables.knightAttacks[q] & board.pieces[Knight]) |
                               (AttackTables.kingAttacks[q] & board.pieces[King]) |
                               (AttackTables.pawnAttacks[Black][q] & whitePawns) |
                               (AttackTables.pawnAttacks[White][q] & blackPawns);
    context.attacks[White][q] = PopCount(attackers & board.colour[White]);
    context.attacks[Black][q] = PopCount(attackers & board.colour[Black]);
    sum[White] += context.attacks[White][q];
    sum[Black] += context.attacks[Black][q];
  }
  AddMobility(context, sum);
}

void EvaluateKingSafety(const Board &board, EvalContext &context) {
  const int phase = context.endgame ? 1 : 0;
  for (int c = 0; c < 2; ++c) {
    const int k = board.kingSquare[c];
    const int opp = c ^ 1;
    const uint64_t pawns = board.pieces[Pawn] & board.colour[c];
    const int32_t *mine = context.attacks[c];
    const int32_t *theirs = context.attacks[opp];
    int32_t danger = context.endgame ? 0 : TableEntry(KingDangerBase, c, k);
    int32_t shelter = 0;

    for (uint64_t b = AttackTables.kingAttacks[k]; b; b = ClearLowest(b)) {
      const int q = LowestSquare(b);
      if (Has(pawns, q)) shelter += 2;
      if (theirs[q] > 0) danger += 4 * theirs[q] - mine[q];
    }
    // Shelter squares two ranks in front of a king on its first three ranks.
    const int rank = SquareRank(k);
    const int relative = c == White ? rank : 7 - rank;
    if (relative <= 2) {
      const int shelterRank = c == White ? rank + 2 : rank - 2;
      int centre = SquareFile(k);
      if (centre < 1) centre = 1;
      if (centre > 6) centre = 6;
      for (int file = centre - 1; file <= centre + 1; ++file) {
        const int q = shelterRank * 8 + file;
        if (Has(pawns, q)) shelter += 1;
        if (theirs[q] > 0) danger += 2 * theirs[q] - mine[q];
      }
    }
    if (shelter > 9) shelter = 9;
    if (danger < 0) danger = 0;
    if (danger > 49) danger = 49;
    context.total[c] +=
        (ShelterBonus[shelter] - KingAttackPenalty[danger]) * KingSafetyWeight[phase] / 100;
  }
}

EvaluationNoiseRecord EvaluationNoise;

namespace {

// The offset of board's key: -amplitude .. amplitude, from a mix of the key
// and the seed (the finaliser of splitmix64).
int32_t NoiseOffset(uint64_t key, int32_t amplitude) {
  uint64_t z = key ^ EvaluationNoise.seed.load(std::memory_order_relaxed);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int32_t>(z % (2 * static_cast<uint64_t>(amplitude) + 1)) - amplitude;
}

}  // namespace

int32_t EvaluationNoiseOffset(uint64_t key) {
  const int32_t amplitude = EvaluationNoise.amplitude.load(std::memory_order_relaxed);
  return amplitude == 0 ? 0 : NoiseOffset(key, amplitude);
}

int32_t Evaluate(const Board &board, int32_t lower, int32_t upper) {
  const int32_t amplitude = EvaluationNoise.amplitude.load(std::memory_order_relaxed);
  if (amplitude == 0) return EvaluatePass<false>(board, lower, upper);
  return EvaluatePass<false>(board, lower - amplitude, upper + amplitude) +
         NoiseOffset(board.key, amplitude);
}

int32_t EvaluateByScan(const Board &board, int32_t lower, int32_t upper) {
  return EvaluatePass<true>(board, lower, upper);
}
