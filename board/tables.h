// Random generator, Zobrist keys and attack tables. Everything here is built
// once at start-up (InitRandom, InitKeys, InitAttackTables, InitDistance, in
// that order) and read without locks afterwards; only the random generator
// keeps running state, advanced by the FEN reader and edit mode.
#pragma once

#include <cstdint>

#include "board/board.h"

// Position hash keys. There is no side-to-move key: make-move complements the
// whole key once per move.
struct ZobristKeyTables {
  uint64_t epKeys[64];           // by en-passant target square
  uint64_t pieceKeys[2][6][64];  // [colour][piece type][square]
  uint64_t castleKeys[2][2];     // [colour][0 = king-side, 1 = queen-side]
  // Key of castling right i (bit number) by its rook's file: the standard
  // rook files (h for the king side, a for the queen side) hold castleKeys,
  // so every standard position keeps its key; the other files have keys of
  // their own, taken from a separate generator that leaves Random64's
  // sequence alone.
  uint64_t castleRookKeys[4][8];
};
extern ZobristKeyTables ZobristKeys;

// Per-square data of one slider lookup, packed so that a lookup touches one
// cache line.
struct SliderMagic {
  uint64_t mask;          // relevant occupancy (rays without the edge squares)
  uint64_t magic;         // multiplier
  const uint64_t *table;  // the square's segment of the shared attack array
  uint32_t shift;         // 64 - index width
};

struct AttackTableSet {
  uint64_t bitMask[64];
  uint64_t pawnAttacks[2][64];  // squares a pawn of [colour] on [square] attacks
  uint64_t knightAttacks[64];
  uint64_t kingAttacks[64];
  uint64_t bishopRays[64];  // empty-board reach, the square itself excluded
  uint64_t rookRays[64];
  uint64_t bishopMask[64];
  uint64_t rookMask[64];
  uint64_t bishopMagic[64];
  uint64_t rookMagic[64];
  uint32_t bishopShift[64];
  uint32_t rookShift[64];
  SliderMagic bishopSlider[64];  // the same mask/magic/shift plus segment pointer
  SliderMagic rookSlider[64];
  uint64_t between[64][64];  // squares strictly between two aligned squares
  uint64_t line[64][64];     // the whole edge-to-edge line through two aligned squares
  int32_t distance[64][64];  // king distance
  // Castling of a colour with its king and rook on the given back-rank files
  // (the rook's file decides the side): squares that must be empty besides
  // the king and that rook, and the squares the king crosses and its target
  // (its own square only when it is the target), none of which may be
  // attacked once the rook has left.
  struct CastlingPath {
    uint64_t mustBeEmpty;
    uint64_t kingPath;
  } castlingPaths[2][8][8];  // [colour][king file][rook file]
};
extern AttackTableSet AttackTables;

// Segment sizes of the shared slider attack arrays.
constexpr int BishopTableSize = 5248;
constexpr int RookTableSize = 96256;

// Seeds MT19937-64 by array with {0x12345, 0x23456, 0x34567, 0x45678}.
void InitRandom();
// Next 64-bit output of the generator (self-seeds with 5489 if never seeded).
uint64_t Random64();
// Draws the 836 keys in their fixed order, then the castling keys of the
// non-standard rook files from their own generator.
void InitKeys();
// Fills the slider attack arrays, then between, line and the castling paths.
void InitAttackTables();
// Fills distance.
void InitDistance();

// The key make-move gives a position reached from the initial one: its piece,
// castling and en-passant terms against the initial position's, complemented
// when Black is to move. A position read from a FEN record gets a drawn key
// instead; this one lets such a position meet the same position reached by
// moves (transposition table, book, repetitions).
uint64_t PositionKey(const Board &board);

// Key term of castling right i held with its rook on rookSquare.
inline uint64_t CastleRightKey(int right, int rookSquare) {
  return ZobristKeys.castleRookKeys[right][rookSquare & 7];
}

// ((relevant occupancy x magic) mod 2^64) >> shift. Every shift is 52 or more,
// so on i386 only the upper half of the product is formed, from three 32-bit
// multiplies, which gives the same index without a 64-bit shift.
inline uint32_t MagicIndex(const SliderMagic &m, uint64_t occupancy) {
  const uint64_t relevant = occupancy & m.mask;
#if defined(__i386__)
  const uint32_t low = uint32_t(relevant), high = uint32_t(relevant >> 32);
  const uint32_t magicLow = uint32_t(m.magic), magicHigh = uint32_t(m.magic >> 32);
  const uint32_t upper =
      uint32_t((uint64_t(low) * magicLow) >> 32) + low * magicHigh + high * magicLow;
  return upper >> (m.shift - 32);
#else
  return uint32_t((relevant * m.magic) >> m.shift);
#endif
}

inline uint64_t BishopAttacks(int square, uint64_t occupancy) {
  const SliderMagic &m = AttackTables.bishopSlider[square];
  return m.table[MagicIndex(m, occupancy)];
}
inline uint64_t RookAttacks(int square, uint64_t occupancy) {
  const SliderMagic &m = AttackTables.rookSlider[square];
  return m.table[MagicIndex(m, occupancy)];
}
inline uint64_t QueenAttacks(int square, uint64_t occupancy) {
  return BishopAttacks(square, occupancy) | RookAttacks(square, occupancy);
}
// Squares a knight, bishop, rook or queen (any other kind reads as a queen)
// on square attacks over occupancy.
inline uint64_t PieceAttacks(int piece, int square, uint64_t occupancy) {
  switch (piece) {
    case Knight:
      return AttackTables.knightAttacks[square];
    case Bishop:
      return BishopAttacks(square, occupancy);
    case Rook:
      return RookAttacks(square, occupancy);
    default:
      return QueenAttacks(square, occupancy);
  }
}

inline int PopCount(uint64_t b) { return __builtin_popcountll(b); }
// Index of the lowest set bit (b not 0). On i386 the 64-bit builtin becomes a
// library call, so the two halves are scanned with the 32-bit instruction.
inline int LowestSquare(uint64_t b) {
#if defined(__i386__)
  const uint32_t low = uint32_t(b);
  return low ? __builtin_ctz(low) : 32 + __builtin_ctz(uint32_t(b >> 32));
#else
  return __builtin_ctzll(b);
#endif
}
inline uint64_t ClearLowest(uint64_t b) { return b & (b - 1); }

// Pieces of colour `by` that attack `square` with the given occupancy.
inline uint64_t AttackersOf(const Board &board, int square, int by, uint64_t occupancy) {
  const uint64_t them = board.colour[by];
  const uint64_t diagonal = board.pieces[Bishop] | board.pieces[Queen];
  const uint64_t straight = board.pieces[Rook] | board.pieces[Queen];
  return them & ((AttackTables.pawnAttacks[by ^ 1][square] & board.pieces[Pawn]) |
                 (AttackTables.knightAttacks[square] & board.pieces[Knight]) |
                 (AttackTables.kingAttacks[square] & board.pieces[King]) |
                 (BishopAttacks(square, occupancy) & diagonal) |
                 (RookAttacks(square, occupancy) & straight));
}

// Enemy pieces giving check to the side to move.
inline uint64_t Checkers(const Board &board) {
  return AttackersOf(board, board.kingSquare[board.side], board.xside, board.occupied);
}
inline bool InCheck(const Board &board) { return Checkers(board) != 0; }
