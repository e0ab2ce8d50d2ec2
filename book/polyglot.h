// Polyglot opening books (.bin), the format most GUIs and engines read.
//
// A book is a sequence of 16-byte entries sorted by key, every field
// big-endian: key (8 bytes, the position's Polyglot key), move (2), weight
// (2), learn (4, unused here). A position has one entry per book move. The
// move packs to file (bits 0-2), to rank (3-5), from file (6-8), from rank
// (9-11) and the promotion piece (12-14: 0 none, 1 knight, 2 bishop, 3 rook,
// 4 queen); castling is written as the king taking its own rook (e1h1, e1a1,
// e8h8, e8a8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "board/board.h"

constexpr size_t PolyglotEntrySize = 16;
constexpr size_t PolyglotRandomCount = 781;
extern const uint64_t PolyglotRandom[PolyglotRandomCount];

struct PolyglotEntry {
  uint64_t key;
  uint16_t move;
  uint16_t weight;
  uint32_t learn;
};

// Reads an entry from bytes[0..15] / writes one into them.
PolyglotEntry DecodePolyglotEntry(const uint8_t *bytes);
void EncodePolyglotEntry(const PolyglotEntry &entry, uint8_t *bytes);

// The Polyglot key of board: pieces, castling rights, the en-passant file
// (only when a pawn of the side to move stands beside the pawn that has just
// advanced two squares) and the side to move.
uint64_t PolyglotKey(const Board &board);

// The Polyglot move word of a legal move of board (castling as king takes rook).
uint16_t PolyglotMove(const Board &board, Move move);

// The book moves of board in the open Polyglot book of count entries: the
// legal moves its entries name, with their weights, at most max of them.
// Entries whose move is not legal in the position are left out. Returns the
// number found.
struct PolyglotChoice {
  Move move;
  uint32_t weight;
};
uint32_t FindPolyglotMoves(FILE *file, int64_t count, const Board &board, PolyglotChoice *choices,
                           uint32_t max);

// Whether the first entries of the open file read as a Polyglot book:
// keys in order, moves with real squares and promotions.
bool LooksLikePolyglot(FILE *file, int64_t size);
