// Legal move generators. Each resets list.count to 0, appends legal moves in
// a fixed order (the order is observable: divide, console listings and move
// ordering ties depend on it) and never touches the score fields.
#pragma once

#include <cstdint>

#include "board/board.h"

// Every legal move; hands over to GenerateEvasions when in check.
void GenerateLegal(const Board &board, MoveList &list);
// Every legal move of a side in check; checkers = the enemy pieces giving check.
void GenerateEvasions(const Board &board, MoveList &list, uint64_t checkers);
// Legal captures, en-passant captures and promotions (side to move not in check).
void GenerateCaptures(const Board &board, MoveList &list);
// As GenerateCaptures plus piece moves that give direct check.
void GenerateCapturesAndChecks(const Board &board, MoveList &list);

// Own pieces pinned to the own king of the side to move.
uint64_t PinnedPieces(const Board &board);
