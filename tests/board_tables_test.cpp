// Random generator, keys, slider tables and square-pair tables.
#include <cstdint>

#include "board_fixture.h"

namespace {

// Reference slider attacks by walking rays square by square.
uint64_t WalkAttacks(int square, uint64_t occupancy, bool diagonal) {
  // Each step is a rank change followed by a file change.
  static const int diagonalSteps[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  static const int straightSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const int(*steps)[2] = diagonal ? diagonalSteps : straightSteps;
  uint64_t result = 0;
  for (int d = 0; d < 4; ++d) {
    // The walk starts one step away, so the slider's own square is not in the result. Keeping rank
    // and file apart ends a ray at the board's side; adding to the square number alone would carry
    // h1 on to a2.
    int rank = square / 8 + steps[d][0], file = square % 8 + steps[d][1];
    while (rank >= 0 && rank < 8 && file >= 0 && file < 8) {
      result |= 1ull << (rank * 8 + file);
      // The test comes after the square is added, so the first occupied square counts as attacked,
      // whichever side owns it. From a1 with a piece on a4, the file gives a2, a3 and a4.
      if (occupancy >> (rank * 8 + file) & 1) break;
      rank += steps[d][0];
      file += steps[d][1];
    }
  }
  return result;
}

// The 64-bit literal is needed because squares run up to 63. Repeated squares do no harm.
uint64_t Squares(std::initializer_list<int> squares) {
  uint64_t b = 0;
  for (int s : squares) b |= 1ull << s;
  return b;
}

}  // namespace

TEST(BoardTables, RandomGeneratorAndKeysAreBitExact) {
  InitRandom();
  // These two values return below as the first two keys, because InitRandom restarts the same
  // sequence.
  EXPECT_EQ(Random64(), 0x64D79B552A559D7Full);
  EXPECT_EQ(Random64(), 0x44A572665A6EE240ull);

  // The 836 draws: first ep key, then the twelve piece keys of a1, ... and the
  // castle keys last.
  InitRandom();
  // InitKeys draws from the generator's current state, so it must directly follow the reseeding.
  // Each of the 64 squares takes 13 draws and the castle keys take 4, which makes 836.
  InitKeys();
  EXPECT_EQ(ZobristKeys.epKeys[A1], 0x64D79B552A559D7Full);
  EXPECT_EQ(ZobristKeys.pieceKeys[White][Pawn][A1], 0x44A572665A6EE240ull);
  EXPECT_EQ(ZobristKeys.castleKeys[0][0], 0x33376166D9064FE8ull);
  EXPECT_EQ(ZobristKeys.pieceKeys[Black][King][H8], 0x1119E4C257CCF7FBull);

  // The draw order: re-drawing by hand from a fresh seed reproduces every key.
  InitRandom();
  for (int s = 0; s < 64; ++s) {
    ASSERT_EQ(Random64(), ZobristKeys.epKeys[s]) << s;
    for (int c = 0; c < 2; ++c)
      for (int t = 0; t < 6; ++t) ASSERT_EQ(Random64(), ZobristKeys.pieceKeys[c][t][s]);
  }
  // These draws continue the sequence where the square loop stopped, after 832 numbers, so a
  // single extra or missing draw above would shift all four.
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(Random64(), ZobristKeys.castleKeys[c][k]);
}

// Every occupancy subset of every mask, bishop and rook, against the ray walk.
TEST(BoardTables, SliderLookupsMatchRayWalkForEverySubset) {
  InitTestTables();
  for (int kind = 0; kind < 2; ++kind) {
    const bool diagonal = kind == 0;
    uint64_t entries = 0;
    for (int s = 0; s < 64; ++s) {
      const uint64_t mask = diagonal ? AttackTables.bishopMask[s] : AttackTables.rookMask[s];
      const uint64_t rays = diagonal ? AttackTables.bishopRays[s] : AttackTables.rookRays[s];
      // With an empty board the walk runs to the edges, which is what the ray tables must hold.
      ASSERT_EQ(rays, WalkAttacks(s, 0, diagonal)) << s;
      // The mask is the rays without their edge squares.
      const uint64_t edges = diagonal ? 0xFF818181818181FFull : 0;
      // One fixed border works only for bishops. A rook on a1 needs a2 to a7 in its mask although
      // they lie on the border, so rook masks are checked in the next test.
      if (diagonal) {
        ASSERT_EQ(mask, rays & ~edges) << s;
      }
      const uint32_t shift = diagonal ? AttackTables.bishopShift[s] : AttackTables.rookShift[s];
      // Each square owns two to the power of its index width in table slots: a width of 6 means a
      // shift of 58 and 64 slots. The sum over all squares must equal the declared table size.
      entries += 1ull << (64 - shift);
      // Carry-rippler enumeration of every subset of the mask.
      uint64_t subset = 0;
      do {
        const uint64_t got = diagonal ? BishopAttacks(s, subset) : RookAttacks(s, subset);
        ASSERT_EQ(got, WalkAttacks(s, subset, diagonal))
            << (diagonal ? "bishop" : "rook") << " square " << s << " subset " << subset;
        // Squares outside the mask never change the answer.
        const uint64_t noise = ~mask & ~(1ull << s) & 0x5A5A5A5A5A5A5A5Aull;
        // The extra pieces stand only off the mask and off the slider's own square, so the lookup
        // has to discard them before it forms its index.
        ASSERT_EQ(got,
                  diagonal ? BishopAttacks(s, subset | noise) : RookAttacks(s, subset | noise));
        // Subtracting the mask carries through the bits outside it and gives the next subset. For
        // mask 1010 the order is 0000, 0010, 1000, 1010 and then 0000 again. Zero is both the
        // first subset and the end signal, which is why the loop tests at the bottom.
        subset = (subset - mask) & mask;
      } while (subset);
    }
    EXPECT_EQ(entries, diagonal ? uint64_t(BishopTableSize) : uint64_t(RookTableSize));
  }
}

TEST(BoardTables, RookMaskExcludesEdgesAndNarrowedSquaresKeepListedMultipliers) {
  InitTestTables();
  struct Case {
    int square;
    uint64_t bishopMagic, rookMagic;
    uint32_t bishopWidth, rookWidth, rookMaskBits;
  };
  // On A8, B8, C8 and H8 the rook index is one bit narrower than the mask. A8 has 12 mask bits, so
  // 4096 subsets, but only 2048 slots. Subsets must share slots, which works only if those sharing
  // one have equal attacks. Changing a multiplier or a width alone can break that.
  const Case cases[] = {
      {A1, 0x0002020202020200ull, 0x0080001020400080ull, 6, 12, 12},
      {B1, 0x0002020202020000ull, 0x0040001000200040ull, 5, 11, 11},
      {H1, 0x0000104104104000ull, 0x0080002040800100ull, 6, 12, 12},
      {D4, 0x0000404004010200ull, 0x0000080080100080ull, 9, 10, 10},
      {A8, 0x0000104104104000ull, 0x00FFFCDDFCED714Aull, 6, 11, 12},
      {B8, 0x0000002082082000ull, 0x007FFCDDFCED714Aull, 5, 10, 11},
      {C8, 0x0000000020841000ull, 0x003FFFCDFFD88096ull, 5, 10, 11},
      {D8, 0x0000000000208800ull, 0x0000040810002101ull, 5, 11, 11},
      {E8, 0x0000000010020200ull, 0x0001000204080011ull, 5, 11, 11},
      {F8, 0x0000000404080200ull, 0x0001000204000801ull, 5, 11, 11},
      {G8, 0x0000040404040400ull, 0x0001000082000401ull, 5, 11, 11},
      {H8, 0x0002020202020200ull, 0x0001FFFAABFAD1A2ull, 6, 11, 12},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AttackTables.bishopMagic[c.square], c.bishopMagic) << c.square;
    EXPECT_EQ(AttackTables.rookMagic[c.square], c.rookMagic) << c.square;
    EXPECT_EQ(64 - AttackTables.bishopShift[c.square], c.bishopWidth) << c.square;
    EXPECT_EQ(64 - AttackTables.rookShift[c.square], c.rookWidth) << c.square;
    EXPECT_EQ(uint32_t(PopCount(AttackTables.rookMask[c.square])), c.rookMaskBits) << c.square;
  }
  // Rook masks: the rank and file without the square and the far edge squares.
  EXPECT_EQ(AttackTables.rookMask[A1], 0x000101010101017Eull);
  // The byte 76 is b4, c4, e4, f4 and g4; the 08 bytes are d2, d3, d5, d6 and d7. That makes the
  // 10 mask bits listed for D4 above.
  EXPECT_EQ(AttackTables.rookMask[D4], 0x0008080876080800ull);
}

TEST(BoardTables, LookupExamples) {
  InitTestTables();
  EXPECT_EQ(RookAttacks(A1, 0), 0x01010101010101FEull);
  EXPECT_EQ(RookAttacks(A1, Squares({A4, D1})), Squares({A2, A3, A4, B1, C1, D1}));
  EXPECT_EQ(BishopAttacks(D4, 0), AttackTables.bishopRays[D4]);
  // Each half of the queen lookup must ignore blockers that lie only on the other half's lines: d6
  // matters to the rook part, f6 and b2 to the bishop part.
  EXPECT_EQ(QueenAttacks(D4, Squares({D6, F6, B2})),
            BishopAttacks(D4, Squares({F6, B2})) | RookAttacks(D4, Squares({D6})));
  // Step tables: no wrap across the a- and h-files, empty pawn rows at the ends.
  EXPECT_EQ(AttackTables.pawnAttacks[White][A2], Squares({B3}));
  EXPECT_EQ(AttackTables.pawnAttacks[White][H2], Squares({G3}));
  EXPECT_EQ(AttackTables.pawnAttacks[Black][E5], Squares({D4, F4}));
  EXPECT_EQ(AttackTables.pawnAttacks[White][E8], 0u);
  EXPECT_EQ(AttackTables.pawnAttacks[Black][E1], 0u);
  EXPECT_EQ(AttackTables.knightAttacks[H1], Squares({F2, G3}));
  EXPECT_EQ(AttackTables.knightAttacks[A8], Squares({B6, C7}));
  EXPECT_EQ(AttackTables.kingAttacks[A1], Squares({A2, B1, B2}));
  EXPECT_EQ(AttackTables.kingAttacks[H8], Squares({G8, G7, H7}));
  for (int s = 0; s < 64; ++s) EXPECT_EQ(AttackTables.bitMask[s], 1ull << s);
}

TEST(BoardTables, BetweenLineAndDistance) {
  InitTestTables();
  struct Case {
    int a, b;
    uint64_t between, line;
  };
  const uint64_t diagonalA1H8 = 0x8040201008040201ull;
  // The between set leaves out both ends, while the line runs from edge to edge through both
  // squares. Neighbours such as e4 and f5 have nothing between them but still have a line, so an
  // empty between set does not prove that two squares are unaligned. Unaligned pairs and a square
  // paired with itself have neither.
  const Case cases[] = {
      {A1, H8, diagonalA1H8 & ~Squares({A1, H8}), diagonalA1H8},
      {B2, D4, Squares({C3}), diagonalA1H8},
      {A1, B3, 0, 0},
      {A1, A1, 0, 0},
      {A1, D1, Squares({B1, C1}), 0xFFull},
      {H1, A1, Squares({B1, C1, D1, E1, F1, G1}), 0xFFull},
      {E2, E7, Squares({E3, E4, E5, E6}), 0x1010101010101010ull},
      {H1, A8, Squares({G2, F3, E4, D5, C6, B7}), 0x0102040810204080ull},
      {C5, E3, Squares({D4}), Squares({A7, B6, C5, D4, E3, F2, G1})},
      {E4, F5, 0, Squares({B1, C2, D3, E4, F5, G6, H7})},
      {E4, F6, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AttackTables.between[c.a][c.b], c.between) << c.a << "-" << c.b;
    // Both tables must give the same answer with the squares swapped, so callers need not order
    // them.
    EXPECT_EQ(AttackTables.between[c.b][c.a], c.between) << c.b << "-" << c.a;
    EXPECT_EQ(AttackTables.line[c.a][c.b], c.line) << c.a << "-" << c.b;
    EXPECT_EQ(AttackTables.line[c.b][c.a], c.line) << c.b << "-" << c.a;
  }
  // Distance counts king steps, the larger of the file and rank differences: e4 to f6 is 1 file
  // and 2 ranks, so 2.
  EXPECT_EQ(AttackTables.distance[A1][H8], 7);
  EXPECT_EQ(AttackTables.distance[E4][F6], 2);
  EXPECT_EQ(AttackTables.distance[D4][D4], 0);
  EXPECT_EQ(AttackTables.distance[H1][A2], 7);
}
