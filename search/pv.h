// The principal variation, rebuilt by following the stored best moves of the
// transposition table from a position.
#pragma once

#include "board/board.h"

// Prints the stored principal variation from board in SAN: at most 255
// characters, "+" after checks, "#" after mate, ends at a stalemate, a
// fifty-move draw, a repetition or the first position the table lacks.
void PrintPV(const Board &board);

// The same line as text (at most 255 characters plus the terminator; buffer
// of at least 256 bytes), for tests and callers that need it as a string.
void FormatPV(const Board &board, char *buffer);
// The same line in coordinate notation (e2e4 e7e5 e1g1 e7e8q), blank
// separated, without check or mate signs; the same buffer rule.
void FormatCoordinatePV(const Board &board, char *buffer);

// The line that starts with first (a legal move of board; 0: the stored one)
// and continues with the stored moves, in SAN (san) or coordinates; the same
// rules and buffer. A MultiPV line's principal variation.
void FormatLinePV(const Board &board, Move first, char *buffer, bool san);
