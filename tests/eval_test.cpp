// Evaluation: hand-worked scores per term family, the lazy exits, the final
// scaling, colour symmetry over many positions, and the two attack-count
// methods against each other.
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "harness.h"
#include "tests/test_support.h"

namespace {

// Ranks flipped, colours and side to move exchanged.
Board Mirror(const Board &b) {
  Board m = b;
  m.occupied = __builtin_bswap64(b.occupied);
  m.colour[White] = __builtin_bswap64(b.colour[Black]);
  m.colour[Black] = __builtin_bswap64(b.colour[White]);
  for (int t = 0; t < 6; ++t) m.pieces[t] = __builtin_bswap64(b.pieces[t]);
  for (int s = 0; s < 64; ++s) m.mailbox[s] = b.mailbox[s ^ 56];
  m.kingSquare[White] = b.kingSquare[Black] ^ 56;
  m.kingSquare[Black] = b.kingSquare[White] ^ 56;
  m.material[White] = b.material[Black];
  m.material[Black] = b.material[White];
  m.side = b.xside;
  m.xside = b.side;
  m.epSquare = b.epSquare ? b.epSquare ^ 56 : 0;
  m.castling = ((b.castling & 3) << 2) | ((b.castling >> 2) & 3);
  return m;
}

constexpr int32_t FullLower = -32000;
constexpr int32_t FullUpper = 32000;

// ---------------------------------------------------------------------------
// Whole scores worked out by hand.

struct FullCase {
  const char *fen;
  int32_t score;
  const char *why;
};

TEST(EvaluateTest, HandWorkedWholeScores) {
  const FullCase cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 10,
       "start position: only the side-to-move bonus differs"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", 10,
       "start position, black to move"},
      // KR-K: material 550 / -50, bonus 5, king e1 -24, rook a1 -6 (bottom row),
      // black king e8 -24, rook open file +25, mobility 4 x 16 and 4 x 5.
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 668, "king and rook against king, white to move"},
      {"4k3/8/8/8/8/8/8/R3K3 b - - 0 1", -658, "king and rook against king, black to move"},
      // KP-KP, equal signatures: material 0; totals -19 and -24 before the
      // pawn-ending scaling, which gives -19 - 9 = -28 and -24 - 12 = -36.
      {"4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1", 8, "pawn ending: truncation of -19 / 2 to -9"},
      {"4k3/4p3/8/8/8/8/4P3/4K3 b - - 0 1", 8, "pawn ending, black to move"},
      // One rook each: totals 64 and 59, cut by a quarter to 48 and 45.
      {"r3k3/8/8/8/8/8/8/R3K3 w - - 0 1", 3, "one rook each"},
      {"r3k3/8/8/8/8/8/8/R3K3 b - - 0 1", 3, "one rook each, black to move"},
      // One queen each: 73 - 58 and 68 - 58 (king safety, weight 75, f3/f6
      // attacked), then cut by a quarter: 15 - 3 = 12 and 10 - 2 = 8.
      {"q3k3/8/8/8/8/8/8/Q3K3 w - - 0 1", 4, "one queen each"},
  };
  for (const FullCase &c : cases) {
    const Board board = FenBoard(c.fen);
    EXPECT_EQ(Evaluate(board, FullLower, FullUpper), c.score) << c.why << ": " << c.fen;
  }
}

// ---------------------------------------------------------------------------
// Material, phase, side to move, piece-square tables and proximity.

TEST(EvaluateTest, MaterialAndPlacementMiddlegame) {
  // White: K e1, Q d1, R a7, N a1, B c1, P d4 h3. Black: K g8, Q d8, R h8,
  // N b8, B e7, P a6 b7 g7. Eight pieces with queens: middlegame, k = 11
  // (pawn 99, knight 391). Material 2789 and 2888. White placement: king -30,
  // pawns 4 - 22 with proximity 6 + 4, knight a1 -50, bishop c1 -9, rook a7 20.
  // Black placement: king 20, pawns -22 - 11 - 11 with proximity 4 + 2 + 2,
  // knight b8 -40, bishop e7 0, rook h8 -6.
  const char *fen = "1n1q2kr/Rp2b1p1/p7/8/3P4/7P/8/N1BQK3 w - - 0 1";
  Board board = FenBoard(fen);
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  EXPECT_FALSE(context.endgame);
  EXPECT_EQ(context.pieceCount, 8);
  EXPECT_EQ(context.total[White], 2789 + 10 - 77);
  EXPECT_EQ(context.total[Black], 2888 - 62);

  // Rearmost pawns: White d4 and h3, Black a6, b7 and g7; guards read none.
  const int32_t whiteRear[10] = {7, 7, 7, 7, 3, 7, 7, 7, 2, 7};
  const int32_t blackRear[10] = {0, 5, 6, 0, 0, 0, 0, 6, 0, 0};
  for (int f = 0; f < 10; ++f) {
    EXPECT_EQ(context.rearmost[White][f], whiteRear[f]) << "white file index " << f;
    EXPECT_EQ(context.rearmost[Black][f], blackRear[f]) << "black file index " << f;
  }

  board = FenBoard("1n1q2kr/Rp2b1p1/p7/8/3P4/7P/8/N1BQK3 b - - 0 1");
  EvaluateMaterialAndPlacement(board, context);
  EXPECT_EQ(context.total[White], 2789 - 77);
  EXPECT_EQ(context.total[Black], 2888 + 10 - 62);
}

TEST(EvaluateTest, MaterialFormulaAndPhase) {
  struct Case {
    const char *fen;
    bool endgame;
    int32_t pieceCount;
    bool checkTotals;
    int32_t white;  // totals after material, side to move and placement
    int32_t black;
    const char *why;
  };
  const Case cases[] = {
      // k = 3 x 142 / 100 = 4. White 800 + 50 (two bishops) - 50 (no pawn),
      // Black 384 - 50. Kings -24, bishops c1 and f1 -9 each, knight b8 reads
      // the mirrored b1 entry, -30.
      {"1n2k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", true, 3, true, 800 + 5 - 24 - 18, 334 - 24 - 30,
       "two bishops against a knight, no pawns"},
      // Equal signatures: material 0 for both.
      {"r1b1k2r/8/8/8/8/8/8/R1B1K2R w - - 0 1", true, 6, true, 5 - 24 - 6 - 9 - 6, -24 - 6 - 9 - 6,
       "six pieces without queens: endgame"},
      // k = 8: knight 388. Middlegame king -30, rook -6, knight b1/b8 -40,
      // bishop c8 -9; the knights are seven squares from the enemy king.
      {"rnb1k3/8/8/8/8/8/8/RNQ1K3 w - - 0 1", false, 6, true,
       600 + 388 + 1200 - 50 + 10 - 30 - 6 - 40, 600 + 388 + 400 - 50 - 30 - 6 - 40 - 9,
       "six pieces with a queen: middlegame"},
      {"rnb1k3/8/8/8/8/8/8/1NQ1K3 w - - 0 1", true, 5, false, 0, 0,
       "five pieces with a queen: endgame"},
      {"rnb1kbn1/8/8/8/8/8/8/RNB1KBN1 w - - 0 1", false, 10, false, 0, 0,
       "ten pieces without queens: middlegame"},
      {"rnb1kb2/8/8/8/8/8/8/RNB1KBN1 w - - 0 1", true, 9, false, 0, 0,
       "nine pieces without queens: endgame"},
  };
  for (const Case &c : cases) {
    const Board board = FenBoard(c.fen);
    EvalContext context;
    EvaluateMaterialAndPlacement(board, context);
    EXPECT_EQ(context.pieceCount, c.pieceCount) << c.why;
    EXPECT_EQ(context.endgame, c.endgame) << c.why;
    if (c.checkTotals) {
      EXPECT_EQ(context.total[White], c.white) << c.why;
      EXPECT_EQ(context.total[Black], c.black) << c.why;
    }
  }
}

// ---------------------------------------------------------------------------
// Pawn structure and passed pawns.

struct PawnCase {
  const char *fen;
  int32_t structure[2];
  int32_t passed[2];
  const char *why;
};

TEST(EvaluateTest, PawnStructureAndPassedPawns) {
  const PawnCase cases[] = {
      {"4k3/8/8/8/4P3/4P3/4P3/4K3 w - - 0 1",
       {-75, 0},
       {52 + 37 + 28, 0},
       "three pawns on a file: two doubled, all isolated, all passed"},
      {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1",
       {-15, 0},
       {40, 0},
       "a-pawn isolated (the file left of a is empty); passed, d = 4"},
      {"k7/8/5P2/3P4/4P3/8/8/4K3 w - - 0 1",
       {-20, 0},
       {64 + 164 + 115, 0},
       "e4 backward behind d5 and f6; d5 doubled bonus with e4 one rank behind"},
      {"k7/8/5P2/8/3PP3/8/8/4K3 w - - 0 1",
       {0, 0},
       {61 + 64 + 115, 0},
       "with d4 level with e4 nothing is backward, and level pawns do not double"},
      {"8/4P3/3P4/8/8/8/8/k3K3 w - - 0 1",
       {-15, 0},
       {308 + 121, 0},
       "e7 passed, doubled by d6 (154 x 2); d6 backward (15)"},
      {"4k3/8/1p6/P7/8/8/8/4K3 w - - 0 1",
       {-15, -15},
       {18, 9},
       "a5 half-passed and weak (73 / 4); b6 half-passed and weak (37 / 4)"},
      {"4k3/8/1p6/P7/1P6/8/8/4K3 w - - 0 1",
       {-8, -15},
       {36, 0},
       "a5 half-passed, not weak (73 / 2); b4 backward (8)"},
      {"k7/8/3P4/1P6/2P5/8/8/4K3 w - - 0 1",
       {-15, 0},
       {58 + 152 + 109, 0},
       "c4 backward: its own square on the diagram (15), not the mirrored one (10)"},
      {"4k3/8/8/2p5/1p6/3p4/8/K7 w - - 0 1",
       {0, -15},
       {0, 58 + 152 + 109},
       "black c5 backward: the mirrored square c4 (15)"},
  };
  for (const PawnCase &c : cases) {
    const Board board = FenBoard(c.fen);
    EvalContext context;
    EvaluateMaterialAndPlacement(board, context);
    int32_t lazy = 0;
    EvaluatePawnsAndPieces(board, context, FullLower, FullUpper, &lazy);
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(context.structure[side], c.structure[side]) << c.why << " side " << side;
      EXPECT_EQ(context.passed[side], c.passed[side]) << c.why << " side " << side;
    }
  }
}

// The weighted sums of the pawn step for the two phases: structure at 100
// percent, passed pawns at 75 percent in the middlegame and 100 in the endgame.
TEST(EvaluateTest, PassedPawnWeightByPhase) {
  struct Case {
    const char *fen;
    int32_t whiteDelta;
  };
  const Case cases[] = {
      {"8/4P3/3P4/8/8/8/8/k3K3 w - - 0 1", -15 + 429},
      {"2qnn3/4P3/3P4/8/8/7Q/6NN/k6K w - - 0 1", -15 + 429 * 75 / 100},
  };
  for (const Case &c : cases) {
    const Board board = FenBoard(c.fen);
    EvalContext context;
    EvaluateMaterialAndPlacement(board, context);
    const int32_t before = context.total[White];
    int32_t lazy = 0;
    EvaluatePawnsAndPieces(board, context, FullLower, FullUpper, &lazy);
    EXPECT_EQ(context.passed[White], 429) << c.fen;
    EXPECT_EQ(context.total[White] - before, c.whiteDelta) << c.fen;
  }
}

// ---------------------------------------------------------------------------
// Rooks and bishops: the part of the pawn step's change that is not the
// weighted pawn sums.

struct PieceCase {
  const char *fen;
  int32_t delta[2];
  const char *why;
};

void ExpectPieceTerms(const PieceCase &c) {
  const Board board = FenBoard(c.fen);
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  const int32_t before[2] = {context.total[White], context.total[Black]};
  int32_t lazy = 0;
  EvaluatePawnsAndPieces(board, context, FullLower, FullUpper, &lazy);
  const int phase = context.endgame ? 1 : 0;
  for (int side = 0; side < 2; ++side) {
    const int32_t pawns = context.structure[side] * PawnStructureWeight[phase] / 100 +
                          context.passed[side] * PassedPawnWeight[phase] / 100;
    EXPECT_EQ(context.total[side] - before[side] - pawns, c.delta[side])
        << c.why << " side " << side << ": " << c.fen;
  }
}

TEST(EvaluateTest, RookFiles) {
  const PieceCase cases[] = {
      {"8/k7/8/8/8/8/8/4RK2 w - - 0 1", {25, 0}, "open file, back rank"},
      {"4R3/k7/8/8/8/8/8/5K2 w - - 0 1", {18, 0}, "open file, far rank: 25 - 7"},
      {"k7/8/8/8/4P3/8/8/4RK2 w - - 0 1", {0, 0}, "own pawn in front: nothing"},
      {"k7/8/4p3/8/8/8/8/4RK2 w - - 0 1", {15, 0}, "half-open file"},
      {"k7/8/8/4R3/4P3/8/8/5K2 w - - 0 1", {21, 0}, "own pawn behind the rook: 25 - 4"},
      {"8/8/8/8/8/8/K7/4r2k w - - 0 1", {0, 18}, "black rook on white's back rank: 25 - 7"},
      {"4rk2/8/8/8/8/8/8/K7 w - - 0 1", {0, 25}, "black rook on its back rank"},
      {"1nqn2k1/8/8/8/8/8/8/1NQNR1K1 w - - 0 1",
       {40, 0},
       "middlegame: enemy king two files away adds 15"},
      {"1nqn3k/8/8/8/8/8/8/1NQNR1K1 w - - 0 1",
       {25, 0},
       "middlegame: enemy king three files away adds nothing"},
  };
  for (const PieceCase &c : cases) ExpectPieceTerms(c);
}

TEST(EvaluateTest, BishopPatterns) {
  const PieceCase cases[] = {
      {"4k3/Bp6/8/8/8/8/8/4K3 w - - 0 1", {-50, 0}, "white bishop a7 trapped by b7"},
      {"4k3/6pB/8/8/8/8/8/4K3 w - - 0 1", {-50, 0}, "white bishop h7 trapped by g7"},
      {"4k3/8/8/8/8/8/bP6/4K3 w - - 0 1", {0, -50}, "black bishop a2 trapped by b2"},
      {"4k3/8/8/8/8/8/6Pb/4K3 w - - 0 1", {0, -50}, "black bishop h2 trapped by g2"},
      {"1nqnk3/3pp3/3bb3/8/8/3BB3/3PP3/1NQNK3 w - - 0 1",
       {-50, -50},
       "middlegame: bishops in front of their d- and e-pawns"},
      {"1n1nk3/3pp3/3bb3/8/8/3BB3/3PP3/1N1NK3 w - - 0 1",
       {0, 0},
       "the same in the endgame: no penalty"},
      // Pairs a3/a4, c3/c4 (white on dark, black on light) and f3/f4 (white
      // light, black dark); white bishop e2 on a light square: 5 x 2 - 5 x 1.
      {"4k3/8/8/8/p1p2p2/P1P2P2/4B3/4K3 w - - 0 1", {5, 0}, "blocked pawns by colour"},
  };
  for (const PieceCase &c : cases) ExpectPieceTerms(c);

  const Board board = FenBoard("4k3/8/8/8/p1p2p2/P1P2P2/4B3/4K3 w - - 0 1");
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  int32_t lazy = 0;
  EvaluatePawnsAndPieces(board, context, FullLower, FullUpper, &lazy);
  EXPECT_EQ(context.blocked[White][0], 2);  // dark
  EXPECT_EQ(context.blocked[White][1], 1);  // light
  EXPECT_EQ(context.blocked[Black][0], 1);
  EXPECT_EQ(context.blocked[Black][1], 2);
}

// ---------------------------------------------------------------------------
// Attack counts and mobility.

TEST(EvaluateTest, StartPositionAttackCounts) {
  const Board board = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  const int32_t before[2] = {context.total[White], context.total[Black]};
  EvaluateMobility(board, context);
  // Pawns 14, knights 6, bishops 4, rooks 4, queen 5, king 5.
  EXPECT_EQ(context.total[White] - before[White], 4 * 38);
  EXPECT_EQ(context.total[Black] - before[Black], 4 * 38);
  struct Count {
    int square;
    int32_t white;
    int32_t black;
  };
  const Count counts[] = {
      {C3, 3, 0},  // b2, d2 pawns and the b1 knight
      {D2, 4, 0},  // knight, bishop, queen, king on their own pawn
      {E2, 4, 0},  // knight, bishop, queen, king
      {D1, 1, 0},  // the king (the queen does not attack her own square)
      {A1, 0, 0}, {F6, 0, 3}, {E4, 0, 0},
  };
  for (const Count &c : counts) {
    EXPECT_EQ(context.attacks[White][c.square], c.white) << "square " << c.square;
    EXPECT_EQ(context.attacks[Black][c.square], c.black) << "square " << c.square;
  }
}

TEST(EvaluateTest, SlidersStopAtTheFirstPiece) {
  // Rook a1 with knights on a4 and d1; black queen h8 on the empty long
  // diagonal; the two kings share g4.
  const Board board = FenBoard("7q/8/8/7k/N7/5K2/8/R2N4 w - - 0 1");
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  EvaluateMobility(board, context);
  EXPECT_EQ(context.attacks[White][A4], 1);  // the rook, up to its own knight
  EXPECT_EQ(context.attacks[White][A5], 0);  // not through it
  EXPECT_EQ(context.attacks[White][D1], 1);  // the rook reaches the d1 knight
  EXPECT_EQ(context.attacks[White][E1], 0);  // but not beyond
  EXPECT_EQ(context.attacks[White][B2], 2);  // both knights
  EXPECT_EQ(context.attacks[Black][A1], 1);  // queen h8 down the empty diagonal
  EXPECT_EQ(context.attacks[Black][G4], 1);  // black king
  EXPECT_EQ(context.attacks[White][G4], 1);  // white king
}

// ---------------------------------------------------------------------------
// King safety.

struct SafetyCase {
  const char *fen;
  int side;
  int32_t delta;
  const char *why;
};

TEST(EvaluateTest, KingShelterAndDanger) {
  const SafetyCase cases[] = {
      {"rnbqk3/pppp4/8/8/8/8/PP3PPP/RN1Q2K1 w - - 0 1", White, 10,
       "middlegame, three pawns around g1: shelter 6"},
      {"rnbqk3/pppp4/8/8/8/8/PP6/RN1Q2K1 w - - 0 1", White, -75, "middlegame, no shelter"},
      {"k7/8/8/8/8/8/5PPP/1Q4K1 w - - 0 1", White, 7, "endgame with a queen: 10 x 75 / 100"},
      {"k7/8/8/8/8/8/8/1Q4K1 w - - 0 1", White, -56, "endgame with a queen, no shelter"},
      // b7, b8 each add 4 - 1, shelter square b6 adds 2: danger 8 (50);
      // (-75 - 50) x 75 / 100 = -93.75, truncated to -93.
      {"k7/8/8/8/8/8/5PPP/1Q4K1 w - - 0 1", Black, -93, "queen on the b-file near a8"},
  };
  for (const SafetyCase &c : cases) {
    const Board board = FenBoard(c.fen);
    EvalContext context;
    EvaluateMaterialAndPlacement(board, context);
    EvaluateMobility(board, context);
    const int32_t before = context.total[c.side];
    EvaluateKingSafety(board, context);
    EXPECT_EQ(context.total[c.side] - before, c.delta) << c.why << ": " << c.fen;
  }
}

TEST(EvaluateTest, KingDangerIsClamped) {
  const Board board = FenBoard("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EvalContext context;
  EvaluateMaterialAndPlacement(board, context);
  context.endgame = false;

  // Heavy attack on every square next to e1: danger far above 49 reads 49.
  memset(context.attacks, 0, sizeof(context.attacks));
  for (int q : {D1, F1, D2, E2, F2}) context.attacks[Black][q] = 20;
  int32_t before = context.total[White];
  EvaluateKingSafety(board, context);
  EXPECT_EQ(context.total[White] - before, -75 - 600);

  // One attacked square with many defenders: a negative danger reads 0.
  memset(context.attacks, 0, sizeof(context.attacks));
  context.attacks[Black][D2] = 1;
  context.attacks[White][D2] = 10;
  before = context.total[White];
  EvaluateKingSafety(board, context);
  EXPECT_EQ(context.total[White] - before, -75);

  // Own defenders of squares the opponent does not attack change nothing.
  memset(context.attacks, 0, sizeof(context.attacks));
  context.attacks[Black][D2] = 2;  // 4 x 2 = 8 -> penalty 50
  context.attacks[White][E2] = 9;
  before = context.total[White];
  EvaluateKingSafety(board, context);
  EXPECT_EQ(context.total[White] - before, -75 - 50);
}

// ---------------------------------------------------------------------------
// Lazy exits: fail-hard, exactly at the bound.

TEST(EvaluateTest, LazyExitsReturnTheBound) {
  // KR-K, white to move: 600 after material, 599 after placement, 624 after
  // the rook term; full score 668.
  const Board board = FenBoard("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  struct Window {
    int32_t lower, upper, expected;
    const char *why;
  };
  const Window windows[] = {
      {-32000, 32000, 668, "full window"},
      {-32000, 300, 300, "first exit: 600 - 300 >= upper"},
      {-32000, 299, 299, "first exit below its edge"},
      {-32000, 650, 668, "no exit fires: the full score lies above the window"},
      {700, 800, 700, "third exit: 624 + 50 <= lower"},
      {900, 950, 900, "first exit: 600 + 300 <= lower"},
      {600, 700, 668, "inside the window"},
      // A window in the mate range never gets a mate score back from a
      // static evaluation: the bound is kept one below the mate range.
      {31900, 31950, 31871, "lower exit in the mate range"},
      {-31950, -31900, -31871, "upper exit in the range of mated scores"},
  };
  for (const Window &w : windows) {
    EXPECT_EQ(Evaluate(board, w.lower, w.upper), w.expected) << w.why;
  }
}

// ---------------------------------------------------------------------------
// Position sets: perft trees and the games of the shared PGN file.

void AddTree(const Board &board, int depth, std::vector<Board> &out) {
  out.push_back(board);
  if (depth == 0) return;
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; ++i) {
    Board child = board;
    MakeMove(child, list.moves[i].move);
    AddTree(child, depth - 1, out);
  }
}

// Replays the SAN moves of every game; stops a game at the first move that
// does not parse.
void AddGames(const std::string &path, std::vector<Board> &out, int *games) {
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::string line;
  Board board = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const Board start = board;
  bool inGame = false;
  bool broken = false;
  *games = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      if (inGame) {
        inGame = false;
      }
      board = start;
      broken = false;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (broken) break;
      if (word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") continue;
      const size_t dot = word.find_last_of('.');
      if (dot != std::string::npos) word = word.substr(dot + 1);
      if (word.empty()) continue;
      const Move move = ParseMove(board, word.c_str());
      if (move == 0) {
        broken = true;
        break;
      }
      if (!inGame) {
        inGame = true;
        ++*games;
      }
      MakeMove(board, move);
      out.push_back(board);
    }
  }
}

const std::vector<Board> &PositionSet() {
  static std::vector<Board> positions;
  static int games = 0;
  if (!positions.empty()) return positions;
  InitTestTables();
  std::ifstream epd(std::string(KELVO_TEST_DATA) + "/perft-standard.epd");
  std::string line;
  while (std::getline(epd, line)) {
    const std::string fen = line.substr(0, line.find(';'));
    Board board = FenBoard(fen.c_str());
    AddTree(board, 2, positions);
  }
  AddGames(std::string(KELVO_TEST_DATA) + "/games-small.pgn", positions, &games);
  EXPECT_GT(games, 400);
  return positions;
}

TEST(EvaluateTest, ColourMirrorGivesTheSameScore) {
  const std::vector<Board> &positions = PositionSet();
  ASSERT_GE(positions.size(), 1000u);
  int failures = 0;
  for (const Board &board : positions) {
    const Board mirror = Mirror(board);
    ASSERT_TRUE(BoardIsOk(mirror));
    const int32_t a = Evaluate(board, FullLower, FullUpper);
    const int32_t b = Evaluate(mirror, FullLower, FullUpper);
    if (a != b && ++failures <= 5) {
      char fen[160];
      BoardToFenPly(board, 2, fen);
      ADD_FAILURE() << "score " << a << " but mirror " << b << " for " << fen;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The piece-by-piece attack count against the square scan: the same counts,
// the same scores for the full window and for narrow windows; a narrow window
// gives the full score or exactly one of its bounds.
TEST(EvaluateTest, AttackCountMethodsAgree) {
  std::vector<Board> positions = PositionSet();
  // The empty position (what a rejected FEN leaves behind) has no kings.
  positions.push_back(EmptyBoard);
  int failures = 0;
  for (const Board &board : positions) {
    EvalContext fast, scan;
    EvaluateMaterialAndPlacement(board, fast);
    scan = fast;
    EvaluateMobility(board, fast);
    EvaluateMobilityByScan(board, scan);
    bool same = memcmp(fast.attacks, scan.attacks, sizeof(fast.attacks)) == 0 &&
                fast.total[White] == scan.total[White] && fast.total[Black] == scan.total[Black];
    const int32_t full = Evaluate(board, FullLower, FullUpper);
    same = same && full == EvaluateByScan(board, FullLower, FullUpper);
    for (int32_t offset : {-200, -40, 0, 40, 200}) {
      const int32_t lower = full + offset - 20;
      const int32_t upper = full + offset + 20;
      const int32_t narrow = Evaluate(board, lower, upper);
      same = same && narrow == EvaluateByScan(board, lower, upper);
      same = same && (narrow == full || narrow == lower || narrow == upper);
    }
    if (!same && ++failures <= 5) {
      char fen[160];
      BoardToFenPly(board, 2, fen);
      ADD_FAILURE() << "methods or windows disagree for " << fen;
    }
  }
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// The console command.

TEST(EvaluateTest, EvalCommandPrintsTheFullWindowScore) {
  KelvoOptions options;
  const KelvoResult result = RunKelvo(options,
                                      "eval\n"
                                      "setboard 4k3/8/8/8/8/8/8/R3K3 b - - 0 1\n"
                                      "eval\n"
                                      "quit\n");
  EXPECT_EQ(result.exitStatus, 0);
  const size_t start = result.output.find("eval 10\n");
  ASSERT_NE(start, std::string::npos) << result.output;
  EXPECT_NE(result.output.find("eval -658\n", start), std::string::npos) << result.output;
}

}  // namespace
