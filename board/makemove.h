// Making a move on a Board in place (copy-make: nothing is ever unmade).
#pragma once

#include "board/board.h"

// Applies a legal move, a castling word or NullMove; keeps every field of the
// Board consistent and updates the key incrementally.
void MakeMove(Board &board, Move move);

// True when every structural invariant of the Board holds (bitboards, mailbox,
// king squares, material words, side/xside).
bool BoardIsOk(const Board &board);
