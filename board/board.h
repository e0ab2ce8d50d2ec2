// Position record, packed move word, material signature and move buffer.
// Every subsystem reads these types directly; a Board is a plain value that
// is copied whole and a move is made on the copy (nothing is ever unmade).
#pragma once

#include <cstdint>

// Squares: rank * 8 + file, a1 = 0 .. h8 = 63.
enum : uint8_t {
  A1,
  B1,
  C1,
  D1,
  E1,
  F1,
  G1,
  H1,
  A2,
  B2,
  C2,
  D2,
  E2,
  F2,
  G2,
  H2,
  A3,
  B3,
  C3,
  D3,
  E3,
  F3,
  G3,
  H3,
  A4,
  B4,
  C4,
  D4,
  E4,
  F4,
  G4,
  H4,
  A5,
  B5,
  C5,
  D5,
  E5,
  F5,
  G5,
  H5,
  A6,
  B6,
  C6,
  D6,
  E6,
  F6,
  G6,
  H6,
  A7,
  B7,
  C7,
  D7,
  E7,
  F7,
  G7,
  H7,
  A8,
  B8,
  C8,
  D8,
  E8,
  F8,
  G8,
  H8
};

enum : uint8_t { White = 0, Black = 1 };

enum : uint8_t { Pawn = 0, Knight = 1, Bishop = 2, Rook = 3, Queen = 4, King = 5, NoPiece = 6 };

// Castling right bits. Right i (bit 1 << i) belongs to colour i / 2; an even
// i is the king side (the rook on the h-side of the king, ending on f1/f8
// with the king on g1/g8), an odd i the queen side (rook to d1/d8, king to
// c1/c8).
enum : uint8_t { WhiteKingSide = 1, WhiteQueenSide = 2, BlackKingSide = 4, BlackQueenSide = 8 };

typedef uint32_t Move;
typedef uint32_t MaterialSignature;

struct Board {
  uint64_t occupied;
  uint64_t colour[2];
  uint64_t pieces[6];
  uint64_t key;
  MaterialSignature material[2];
  uint8_t mailbox[64];
  uint8_t kingSquare[2];
  uint8_t epSquare;
  uint8_t castling;
  uint8_t fifty;
  uint8_t nullMoveMade;
  uint8_t side;
  uint8_t xside;
  // Square of the rook of each castling right (index as the right's bit
  // number); meaningful while the right is held. Standard chess has h1, a1,
  // h8, a8; a Chess960 set-up may have any back-rank files.
  uint8_t castleRook[4];
  // Rights (bits as in castling) whose king or rook stands off the standard
  // squares (king on e1/e8, rook in its corner): their castling takes the
  // general path. Meaningful for held rights only.
  uint8_t chess960Rights;
};

// Special move words (the same for both colours).
constexpr Move CastleKingSide = 0x00201C00u;
constexpr Move CastleQueenSide = 0x00401C00u;
constexpr Move NullMove = 0;

// Ordering flags set in scored list entries; MoveBits masks them off.
constexpr Move MoveFlagPassed = 1u << 27;
constexpr Move MoveFlagCheck = 1u << 28;
constexpr Move MoveBits = 0x07FFFFFFu;

// Field access for the packed move word.
inline uint32_t MoveTo(Move m) { return m & 63; }
inline uint32_t MoveCaptured(Move m) { return (m >> 6) & 7; }
inline uint32_t MovePiece(Move m) { return (m >> 9) & 7; }
inline uint32_t MoveFrom(Move m) { return (m >> 12) & 63; }
inline uint32_t MovePromotion(Move m) { return (m >> 18) & 7; }
inline uint32_t MoveEpVictim(Move m) { return (m >> 21) & 63; }
inline bool MoveIsCastle(Move m) { return MovePiece(m) == 6; }

// Builds an ordinary move from its fields.
inline Move MakeMoveWord(uint32_t from, uint32_t to, uint32_t piece, uint32_t captured,
                         uint32_t promotion, uint32_t epVictim = 0) {
  return to | captured << 6 | piece << 9 | from << 12 | promotion << 18 | epVictim << 21;
}

// Count of piece type t (Pawn..Queen) in a material signature.
inline uint32_t MaterialCount(MaterialSignature s, uint32_t t) { return (s >> (6 * t)) & 63; }
inline MaterialSignature MaterialUnit(uint32_t t) { return 1u << (6 * t); }

struct ScoredMove {
  Move move;
  int32_t score;
};

struct MoveList {
  ScoredMove moves[256];
  uint32_t count;
};

extern const Board InitialBoard;
extern const Board EmptyBoard;

inline int SquareFile(int sq) { return sq & 7; }
inline int SquareRank(int sq) { return sq >> 3; }
