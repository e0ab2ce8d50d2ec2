// Shared set-up for the board tests: move lists as text and the perft
// positions; tables and FEN boards come from the common test support.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/fen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "tests/test_support.h"

// Coordinate texts of a list, blank-separated, in list order.
inline std::string ListText(const Board &board, const MoveList &list) {
  std::string out;
  char text[16];
  for (uint32_t i = 0; i < list.count; ++i) {
    MoveToText(board, list.moves[i].move, text);
    if (i) out += ' ';
    out += text;
  }
  return out;
}

// Perft rows of an EPD file of tests/data, each a position and its leaf
// counts from depth 1 on (by default the six standard positions, depths 1..6).
struct PerftRow {
  std::string fen;
  std::vector<uint64_t> counts;
};
std::vector<PerftRow> ReadPerftRows(const char *file = "perft-standard.epd");
