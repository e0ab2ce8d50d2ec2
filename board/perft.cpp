/*
 * Counts the leaves of the legal move tree by recursion between Perft and CountBelow, passing the
 * board by value so that no move has to be undone.
 */
#include "board/perft.h"

#include <cstdio>

#include "base/output.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"

namespace {

// Leaf count below a position; the last ply is counted, not made.
uint64_t CountBelow(const Board &board, int depth) {
  MoveList list;
  GenerateLegal(board, list);
  // The list length is already the answer one ply above the leaves.
  if (depth <= 1) return list.count;
  uint64_t total = 0;
  for (uint32_t i = 0; i < list.count; ++i) total += Perft(list.moves[i].move, depth - 1, board);
  return total;
}

}  // namespace

uint64_t Perft(Move move, int depth, Board board) {
  MakeMove(board, move);
  // Depth counts the plies left after move, so Divide(1) prints 1 for each move.
  if (depth <= 0) return 1;
  return CountBelow(board, depth);
}

uint64_t PerftCount(const Board &board, int depth) {
  if (depth <= 0) return 1;
  return CountBelow(board, depth);
}

void Divide(int depth, Board board) {
  MoveList list;
  GenerateLegal(board, list);
  char text[16];
  for (uint32_t i = 0; i < list.count; ++i) {
    // Perft changes its own copy, so board still suits the next move's text.
    MoveToText(board, list.moves[i].move, text);
    const uint64_t count = Perft(list.moves[i].move, depth - 1, board);
    OutputLine out;
    LineAppend(out, "%s ", text);
    LineAppend(out, "%llu", static_cast<unsigned long long>(count));
    LineAppend(out, "\n");
    PrintLine(out);
  }
}
