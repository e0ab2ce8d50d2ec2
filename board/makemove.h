// Making a move on a Board in place (copy-make: nothing is ever unmade).
#pragma once

#include "board/board.h"

// Applies a legal move, a castling word or NullMove; keeps every field of the
// Board consistent and updates the key incrementally.
void MakeMove(Board &board, Move move);

// Key computed from scratch for play from InitialBoard (key 0): XOR of the
// piece keys of every square that differs from the start position, the castle
// keys of every lost right and the en-passant key, complemented when black is
// to move. Used by tests and consistency checks.
uint64_t KeyFromStart(const Board &board);

// True when every structural invariant of the Board holds (bitboards, mailbox,
// king squares, material words, side/xside).
bool BoardIsOk(const Board &board);
