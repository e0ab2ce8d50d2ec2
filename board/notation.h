// Move text: coordinate notation, SAN, and the move reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/board.h"

// The variant of the game and how its castling moves are written. Standard
// chess writes the king's two-square step (e1g1); Chess960 under UCI writes
// the king taking its own rook (e1h1), under XBoard O-O and O-O-O. Chess960
// also lets FEN records give castling rights with the king and rooks on any
// back-rank files. Set by the protocols (UCI_Chess960, "variant"), read by
// every thread that writes moves.
enum : uint8_t { StandardChess = 0, Chess960KingTakesRook = 1, Chess960Castles = 2 };
extern std::atomic<uint8_t> ChessVariant;
inline bool IsChess960() { return ChessVariant.load(std::memory_order_relaxed) != StandardChess; }

// Coordinate text (e2e4, e7e8q, "null"; castling as ChessVariant says);
// buffer of at least 8 chars.
void MoveToText(const Board &board, Move move, char *buffer);
// SAN (Nf3, exd8=N, O-O, "Null"), pin-aware disambiguation, no check signs.
void MoveToSan(const Board &board, Move move, char *buffer);
// The legal move whose coordinate, SAN, SAN-without-pin-filter or long text
// is a prefix of the input; 0 when none matches. In Chess960 castling is also
// read as the king taking its rook, and as the king's two-square step when
// king and rook stand on their standard squares.
Move ParseMove(const Board &board, const char *text);
// 0 when the move is legal in the board, 1 otherwise (or when it is empty).
int CheckMoveLegal(const Board &board, Move move);
