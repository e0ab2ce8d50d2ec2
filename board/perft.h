// Perft and divide: leaf counts of the legal move tree.
#pragma once

#include <cstdint>

#include "board/board.h"

// Heap job handed to the perft thread (allocated by the caller with new,
// freed by the thread).
struct PerftJob {
  Board board;
  uint32_t depth;
};

// Makes move on its copy of board and returns the leaf count below it at the
// remaining depth (the last ply is bulk-counted).
uint64_t Perft(Move move, int depth, Board board);
// Leaf count of board itself at depth (depth >= 1).
uint64_t PerftCount(const Board &board, int depth);
// Prints one line per root move: coordinate text and its count.
void Divide(int depth, Board board);
