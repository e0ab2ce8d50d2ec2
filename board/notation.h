// Move text: coordinate notation, SAN, and the move reader.
#pragma once

#include "board/board.h"

// Coordinate text (e2e4, e7e8q, e1g1, "null"); buffer of at least 8 chars.
void MoveToText(const Board &board, Move move, char *buffer);
// SAN (Nf3, exd8=N, O-O, "Null"), pin-aware disambiguation, no check signs.
void MoveToSan(const Board &board, Move move, char *buffer);
// The legal move whose coordinate, SAN, SAN-without-pin-filter or long text
// is a prefix of the input; 0 when none matches.
Move ParseMove(const Board &board, const char *text);
// 0 when the move is legal in the board, 1 otherwise (or when it is empty).
int CheckMoveLegal(const Board &board, Move move);
