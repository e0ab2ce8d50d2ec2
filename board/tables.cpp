/*
 * Produces the pseudo-random numbers, hash keys and attack lookups that the board code reads.
 * Steps, rays, masks and multipliers are built at compile time into AttackTables, with pointers
 * into two shared slider arrays; InitAttackTables later fills those arrays by walking rays for
 * each blocker pattern, then derives the pair tables and, from them, the castling paths. InitKeys
 * draws from the one generator state that Random64 advances, so seeding must come first and the
 * order of draws decides which number each key gets. PositionKey needs those keys in place.
 */
#include "board/tables.h"

namespace {

// ---------------------------------------------------------------------------
// MT19937-64 (Matsumoto and Nishimura), seeded by array.

constexpr int MtSize = 312;
constexpr int MtMiddle = 156;
constexpr uint64_t MtMatrix = 0xB5026F5AA96619E9ull;
constexpr uint64_t MtUpper = 0xFFFFFFFF80000000ull;
constexpr uint64_t MtLower = 0x7FFFFFFFull;

struct MersenneTwister {
  uint64_t state[MtSize];
  int index;  // MtSize + 1: never seeded
};
MersenneTwister twister = {{0}, MtSize + 1};

// Leaves index at MtSize, which makes the next Random64 call regenerate the block before it hands
// out a word.
void SeedSingle(uint64_t seed) {
  twister.state[0] = seed;
  for (int i = 1; i < MtSize; ++i) {
    const uint64_t prev = twister.state[i - 1];
    twister.state[i] = 6364136223846793005ull * (prev ^ (prev >> 62)) + uint64_t(i);
  }
  twister.index = MtSize;
}

void SeedByArray(const uint64_t *key, int length) {
  uint64_t *mt = twister.state;
  SeedSingle(19650218ull);
  int i = 1, j = 0;
  // Runs for the longer of state and key, so every word of both is used; a short key is reused in
  // turn through j. The key must hold at least one word.
  for (int k = MtSize > length ? MtSize : length; k; --k) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 3935559000370003845ull)) + key[j] + uint64_t(j);
    ++i;
    ++j;
    // mt[0] takes the last word so that mt[i - 1] still means the preceding word when i restarts
    // at 1.
    if (i >= MtSize) {
      mt[0] = mt[MtSize - 1];
      i = 1;
    }
    if (j >= length) j = 0;
  }
  for (int k = MtSize - 1; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 2862933555777941757ull)) - uint64_t(i);
    ++i;
    if (i >= MtSize) {
      mt[0] = mt[MtSize - 1];
      i = 1;
    }
  }
  // Guarantees a non-zero state; an all-zero one would reproduce itself and yield only zeros.
  mt[0] = 1ull << 63;
}

// Replaces all 312 words in place. The order matters: the first loop mixes in old words 156 places
// ahead, the second reaches back to words this pass has already replaced, and the last word wraps
// round to the new mt[0].
void Regenerate() {
  uint64_t *mt = twister.state;
  auto twist = [](uint64_t upper, uint64_t lower) {
    const uint64_t x = (upper & MtUpper) | (lower & MtLower);
    return (x >> 1) ^ ((x & 1) ? MtMatrix : 0);
  };
  int i = 0;
  for (; i < MtSize - MtMiddle; ++i) mt[i] = mt[i + MtMiddle] ^ twist(mt[i], mt[i + 1]);
  for (; i < MtSize - 1; ++i) mt[i] = mt[i + (MtMiddle - MtSize)] ^ twist(mt[i], mt[i + 1]);
  mt[MtSize - 1] = mt[MtMiddle - 1] ^ twist(mt[MtSize - 1], mt[0]);
  twister.index = 0;
}

// ---------------------------------------------------------------------------
// Constant tables, evaluated at compile time.

constexpr bool OnBoard(int rank, int file) {
  return rank >= 0 && rank < 8 && file >= 0 && file < 8;
}

constexpr int DiagonalSteps[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr int StraightSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// Plain ray walk: each direction up to the edge or the first occupied square
// (included). Builds the slider arrays and serves as their reference.
constexpr uint64_t WalkRays(int square, uint64_t occupancy, const int (*steps)[2]) {
  uint64_t result = 0;
  for (int d = 0; d < 4; ++d) {
    int rank = square / 8 + steps[d][0], file = square % 8 + steps[d][1];
    while (OnBoard(rank, file)) {
      const int s = rank * 8 + file;
      result |= 1ull << s;
      // Tested after the bit is set, so the first blocker counts as attacked whatever its colour.
      if (occupancy >> s & 1) break;
      rank += steps[d][0];
      file += steps[d][1];
    }
  }
  return result;
}

// Rays without the last square of each direction.
constexpr uint64_t RelevantMask(int square, const int (*steps)[2]) {
  uint64_t result = 0;
  for (int d = 0; d < 4; ++d) {
    int rank = square / 8 + steps[d][0], file = square % 8 + steps[d][1];
    // Looks one step ahead to leave out the last square: a blocker there changes nothing, since
    // the ray ends anyway. A rook on a1 keeps a2-a7 and b1-g1, 12 bits.
    while (OnBoard(rank + steps[d][0], file + steps[d][1])) {
      result |= 1ull << (rank * 8 + file);
      rank += steps[d][0];
      file += steps[d][1];
    }
  }
  return result;
}

constexpr uint64_t StepSet(int square, const int (*steps)[2], int count) {
  uint64_t result = 0;
  for (int d = 0; d < count; ++d) {
    const int rank = square / 8 + steps[d][0], file = square % 8 + steps[d][1];
    if (OnBoard(rank, file)) result |= 1ull << (rank * 8 + file);
  }
  return result;
}

constexpr int KnightSteps[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                   {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr int KingSteps[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                 {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr int WhitePawnSteps[2][2] = {{1, -1}, {1, 1}};
constexpr int BlackPawnSteps[2][2] = {{-1, -1}, {-1, 1}};

// Index widths (64 - shift), a1 first.
constexpr uint8_t BishopWidth[64] = {
    6, 5, 5, 5, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5, 7, 9, 9, 7, 5, 5,
    5, 5, 7, 9, 9, 7, 5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 6};
constexpr uint8_t RookWidth[64] = {12, 11, 11, 11, 11, 11, 11, 12, 11, 10, 10, 10, 10, 10, 10, 11,
                                   11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 10, 10, 10, 10, 11,
                                   11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 10, 10, 10, 10, 11,
                                   11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 11, 11, 11, 11, 11};

// Multipliers, a1 first. The rank-8 rook values fold a8, b8, c8 and h8 into
// one index bit fewer than their masks hold.
constexpr uint64_t BishopMagics[64] = {
    0x0002020202020200ull, 0x0002020202020000ull, 0x0008080844904005ull, 0x0084410020080004ull,
    0x2001104018A08410ull, 0x0001100804802002ull, 0x0022009084110008ull, 0x0000104104104000ull,
    0x000140530A4C0103ull, 0x0000088118020040ull, 0x8800110C008A0080ull, 0x8000082A00218000ull,
    0x0002040420020802ull, 0x0043024820040090ull, 0x0084310088208880ull, 0x00000202090C1300ull,
    0x884214101A160401ull, 0x1009081001010400ull, 0x0010402204084202ull, 0x4A0800A402102440ull,
    0x0884000A00940008ull, 0x0912006022100200ull, 0x0411044200822000ull, 0x0002012101092100ull,
    0x00A0840808080800ull, 0x0204022004080801ull, 0x1118020001020200ull, 0x0000404004010200ull,
    0x0020840000802000ull, 0x400C410002100229ull, 0x0084050004014168ull, 0xA084002001011120ull,
    0xA028030800102043ull, 0x1004040500021002ull, 0x058A441000020222ull, 0x0201010801210040ull,
    0x380C040400011100ull, 0x0020044104088081ull, 0x323C080081065C00ull, 0x102200C31101C400ull,
    0x2004040240210823ull, 0x000408A828040400ull, 0x0305040201081201ull, 0x40090D4010400200ull,
    0x0010080101001010ull, 0x2814008492000900ull, 0x8002580124040508ull, 0x0802008101008208ull,
    0x40110818020A20C2ull, 0x8100560201200008ull, 0x0084014E10900801ull, 0x0C068448420E0102ull,
    0x00880C1031108402ull, 0x8020840810010B40ull, 0x0104088818008000ull, 0x8930020801182001ull,
    0x0000104104104000ull, 0x0000002082082000ull, 0x0000000020841000ull, 0x0000000000208800ull,
    0x0000000010020200ull, 0x0000000404080200ull, 0x0000040404040400ull, 0x0002020202020200ull,
};
constexpr uint64_t RookMagics[64] = {
    0x0080001020400080ull, 0x0040001000200040ull, 0x2080081000842000ull, 0x0200044110200A00ull,
    0x0680080042800400ull, 0x0280040001800200ull, 0x8080008002000100ull, 0x0080002040800100ull,
    0x0031802240008000ull, 0x2480802000400080ull, 0x4012004022001080ull, 0x0202004200100821ull,
    0x0202002012000408ull, 0x4806002810220004ull, 0x3004002124085002ull, 0x0012000100804422ull,
    0x1000208000804000ull, 0x2000828020034010ull, 0x0030410011002004ull, 0x8008010100201000ull,
    0x4008010005008910ull, 0x2011010002040008ull, 0x0000040002813008ull, 0x0008020000841267ull,
    0x2000400080008020ull, 0x0010004040002002ull, 0xE0C0100080200080ull, 0x0000080080100080ull,
    0x2028080100100500ull, 0x0412008080040002ull, 0x004500050002000Cull, 0x8040005200088C01ull,
    0x0000400020800081ull, 0x8080200080804000ull, 0x0000200088801000ull, 0x2120100021000900ull,
    0x0020040080800800ull, 0x4000800200800400ull, 0x0044614804001210ull, 0x0028004082000401ull,
    0x640A748040028001ull, 0x0840004081050022ull, 0x8090040800A0A000ull, 0x0100100021010008ull,
    0x00020004100A0020ull, 0x2012044010080120ull, 0x0100011082040028ull, 0x1406008420420001ull,
    0x0041298010400180ull, 0x8040002000500040ull, 0x0012001044802200ull, 0x0000100080080080ull,
    0x8400080004008080ull, 0x0002000400028080ull, 0x8016002184280200ull, 0x2080408100540A00ull,
    0x00FFFCDDFCED714Aull, 0x007FFCDDFCED714Aull, 0x003FFFCDFFD88096ull, 0x0000040810002101ull,
    0x0001000204080011ull, 0x0001000204000801ull, 0x0001000082000401ull, 0x0001FFFAABFAD1A2ull,
};

// Segments lie back to back in square order, each 1 << width entries long. The bishop widths give
// 4 x 64 + 44 x 32 + 12 x 128 + 4 x 512 = 5248, so changing a width means changing the table size
// as well. Lookups read 0 until InitAttackTables has run.
uint64_t bishopAttackArray[BishopTableSize];
uint64_t rookAttackArray[RookTableSize];

// Leaves between, line, distance and castlingPaths zero; the start-up functions fill them.
constexpr AttackTableSet MakeConstantTables() {
  AttackTableSet t{};
  int bishopOffset = 0, rookOffset = 0;
  for (int s = 0; s < 64; ++s) {
    t.bitMask[s] = 1ull << s;
    t.pawnAttacks[White][s] = s < 56 ? StepSet(s, WhitePawnSteps, 2) : 0;
    t.pawnAttacks[Black][s] = s >= 8 ? StepSet(s, BlackPawnSteps, 2) : 0;
    t.knightAttacks[s] = StepSet(s, KnightSteps, 8);
    t.kingAttacks[s] = StepSet(s, KingSteps, 8);
    t.bishopRays[s] = WalkRays(s, 0, DiagonalSteps);
    t.rookRays[s] = WalkRays(s, 0, StraightSteps);
    t.bishopMask[s] = RelevantMask(s, DiagonalSteps);
    t.rookMask[s] = RelevantMask(s, StraightSteps);
    t.bishopMagic[s] = BishopMagics[s];
    t.rookMagic[s] = RookMagics[s];
    t.bishopShift[s] = 64 - BishopWidth[s];
    t.rookShift[s] = 64 - RookWidth[s];
    // The arrays' addresses are constants even though their contents come later, so the pointers
    // can be set here. Rook segments start at 0 for a1, 4096 for b1 and 6144 for c1.
    t.bishopSlider[s] = {t.bishopMask[s], t.bishopMagic[s], bishopAttackArray + bishopOffset,
                         t.bishopShift[s]};
    t.rookSlider[s] = {t.rookMask[s], t.rookMagic[s], rookAttackArray + rookOffset, t.rookShift[s]};
    bishopOffset += 1 << BishopWidth[s];
    rookOffset += 1 << RookWidth[s];
  }
  return t;
}

// de Bruijn bit scan used while listing mask bits.
constexpr uint64_t DeBruijn = 0x07EDD5E59A4E28C2ull;
constexpr int DeBruijnIndex[64] = {63, 0,  58, 1,  59, 47, 53, 2,  60, 39, 48, 27, 54, 33, 42, 3,
                                   61, 51, 37, 40, 49, 18, 28, 20, 55, 30, 34, 11, 43, 14, 22, 4,
                                   62, 57, 46, 52, 38, 26, 32, 41, 50, 36, 17, 19, 29, 10, 13, 21,
                                   56, 45, 25, 31, 35, 16, 9,  12, 44, 24, 15, 8,  23, 7,  6,  5};
// Isolating the lowest bit turns the multiplication into a left shift of the constant, whose top
// six bits differ for each of the 64 shifts. Zero would return 63 just like the top bit, so b must
// not be 0.
int BitScan(uint64_t b) { return DeBruijnIndex[((b & (0 - b)) * DeBruijn) >> 58]; }

void FillSlider(const SliderMagic &m, int square, const int (*steps)[2]) {
  int bits[12];
  int n = 0;
  for (uint64_t b = m.mask; b; b &= b - 1) bits[n++] = BitScan(b);
  uint64_t *segment = const_cast<uint64_t *>(m.table);
  // Counts through every blocker pattern of the mask: bit k of j decides whether square bits[k] is
  // occupied, so j = 5 puts blockers on bits[0] and bits[2].
  for (uint32_t j = 0; j < (1u << n); ++j) {
    uint64_t subset = 0;
    for (int k = 0; k < n; ++k)
      if (j >> k & 1) subset |= 1ull << bits[k];
    // The index must agree with MagicIndex. Patterns may share an entry only when their attacks
    // are equal, as the later write replaces the earlier; for a rook on a8, 4096 patterns go into
    // 2048 entries.
    segment[(subset * m.magic) >> m.shift] = WalkRays(square, subset, steps);
  }
}

int Abs(int x) { return x < 0 ? -x : x; }

}  // namespace

ZobristKeyTables ZobristKeys;
// Constant-initialised: the step, ray, mask and magic data exist before start-up.
AttackTableSet AttackTables = MakeConstantTables();

void InitRandom() {
  static const uint64_t seed[4] = {0x12345, 0x23456, 0x34567, 0x45678};
  SeedByArray(seed, 4);
}

uint64_t Random64() {
  // MtSize means the block is used up or freshly seeded, MtSize + 1 that no seed was ever set;
  // SeedSingle turns the second into the first. The state has no lock, so calls from different
  // threads must not overlap.
  if (twister.index >= MtSize) {
    if (twister.index == MtSize + 1) SeedSingle(5489);
    Regenerate();
  }
  uint64_t x = twister.state[twister.index++];
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71D67FFFEDA60000ull;
  x ^= (x << 37) & 0xFFF7EEE000000000ull;
  x ^= x >> 43;
  return x;
}

void InitKeys() {
  // Each square takes 13 draws: en passant, six White pieces, six Black. With the four castling
  // keys that makes 64 x 13 + 4 = 836. Swapping the loops would hand the same numbers to different
  // keys.
  for (int s = 0; s < 64; ++s) {
    ZobristKeys.epKeys[s] = Random64();
    for (int c = White; c <= Black; ++c)
      for (int t = Pawn; t <= King; ++t) ZobristKeys.pieceKeys[c][t][s] = Random64();
  }
  ZobristKeys.castleKeys[0][0] = Random64();
  ZobristKeys.castleKeys[0][1] = Random64();
  ZobristKeys.castleKeys[1][0] = Random64();
  ZobristKeys.castleKeys[1][1] = Random64();
  // SplitMix64 from a fixed seed: the keys of rights whose rook stands on a
  // non-standard file.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // right >> 1 is the colour and right & 1 the side, so right 3 is Black's queen side. The
  // standard file draws a value too and is then overwritten, so each right uses up eight draws.
  for (int right = 0; right < 4; ++right) {
    for (int file = 0; file < 8; ++file) {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      ZobristKeys.castleRookKeys[right][file] = z ^ (z >> 31);
    }
    const int standardFile = (right & 1) ? 0 : 7;
    ZobristKeys.castleRookKeys[right][standardFile] = ZobristKeys.castleKeys[right >> 1][right & 1];
  }
}

void InitAttackTables() {
  for (int s = 0; s < 64; ++s) FillSlider(AttackTables.bishopSlider[s], s, DiagonalSteps);
  for (int s = 0; s < 64; ++s) FillSlider(AttackTables.rookSlider[s], s, StraightSteps);

  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      uint64_t between = 0, line = 0;
      const int fileDiff = SquareFile(b) - SquareFile(a), rankDiff = SquareRank(b) - SquareRank(a);
      const bool sameRank = rankDiff == 0, sameFile = fileDiff == 0;
      const bool sameDiagonal = Abs(fileDiff) == Abs(rankDiff);
      // Unaligned pairs, and a square paired with itself, keep 0 in both tables.
      if (a != b && (sameRank || sameFile || sameDiagonal)) {
        const int high = a > b ? a : b;
        const uint64_t ends = 1ull << a | 1ull << b;
        // The distance in square numbers between neighbours on the line; a diagonal takes 9 when
        // the file rises with the rank, else 7. For c1 (2) and f4 (29) the smear adds 20, 11 and 2
        // in turn, leaving e3 and d2 between.
        int step;
        if (sameRank)
          step = 1;
        else if (sameFile)
          step = 8;
        else
          step = SquareFile(high) > SquareFile(a == high ? b : a) ? 9 : 7;
        // Smear the higher square's bit downward until both ends are covered.
        uint64_t smear = 1ull << high;
        while ((smear & ends) != ends) smear |= smear >> step;
        // Adjacent squares give 0. For line, each ray set lacks its own square and the two sets
        // share no square off the common line, so their intersection misses only the two ends,
        // which are added back.
        between = smear & ~ends;
        if (sameRank || sameFile)
          line = (AttackTables.rookRays[a] & AttackTables.rookRays[b]) | ends;
        else
          line = (AttackTables.bishopRays[a] & AttackTables.bishopRays[b]) | ends;
      }
      AttackTables.between[a][b] = between;
      AttackTables.line[a][b] = line;
    }
  }

  for (int colour = White; colour <= Black; ++colour) {
    const int base = colour == White ? 0 : 56;
    for (int kingFile = 0; kingFile < 8; ++kingFile) {
      for (int rookFile = 0; rookFile < 8; ++rookFile) {
        AttackTableSet::CastlingPath &path = AttackTables.castlingPaths[colour][kingFile][rookFile];
        path = {0, 0};
        if (rookFile == kingFile) continue;
        const bool kingSide = rookFile > kingFile;
        const int king = base + kingFile, rook = base + rookFile;
        const int kingTo = base + (kingSide ? 6 : 2), rookTo = base + (kingSide ? 5 : 3);
        const uint64_t both = 1ull << king | 1ull << rook;
        const uint64_t kingSpan = AttackTables.between[king][kingTo] | 1ull << kingTo;
        const uint64_t rookSpan = AttackTables.between[rook][rookTo] | 1ull << rookTo;
        // King and rook may pass each other, so their own squares do not block. For White's king
        // on e1 and rook on a1, b1, c1 and d1 must be empty, while kingPath holds just c1 and d1:
        // an attack on b1 does not matter.
        path.mustBeEmpty = (kingSpan | rookSpan) & ~both;
        // The target is tested even when the king is already there: the
        // rook leaving its square may open a line onto it.
        path.kingPath = (kingSpan & ~(1ull << king)) | 1ull << kingTo;
      }
    }
  }
}

void InitDistance() {
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      const int df = Abs(SquareFile(a) - SquareFile(b)), dr = Abs(SquareRank(a) - SquareRank(b));
      AttackTables.distance[a][b] = df > dr ? df : dr;
    }
}

namespace {

// Piece, castling-right and en-passant key terms of a position.
uint64_t KeyTerms(const Board &board) {
  uint64_t key = 0;
  for (int c = White; c <= Black; ++c) {
    for (int t = Pawn; t <= King; ++t) {
      for (uint64_t b = board.pieces[t] & board.colour[c]; b; b = ClearLowest(b))
        key ^= ZobristKeys.pieceKeys[c][t][LowestSquare(b)];
    }
  }
  // Only rights still held are hashed, so the castleRook entry of a lost right has no effect on
  // the key.
  for (int right = 0; right < 4; ++right)
    if (board.castling & (1 << right)) key ^= CastleRightKey(right, board.castleRook[right]);
  // 0 stands for no en-passant square; a1 can never be one, so no real target is lost.
  if (board.epSquare) key ^= ZobristKeys.epKeys[board.epSquare];
  return key;
}

}  // namespace

uint64_t PositionKey(const Board &board) {
  // Equal terms cancel, so a board matching InitialBoard gives 0 with White to move. Complementing
  // commutes with XOR, so one ~ at the end equals complementing once per move over an odd number
  // of moves.
  const uint64_t key = KeyTerms(board) ^ KeyTerms(InitialBoard);
  return board.side == Black ? ~key : key;
}
