// Shared set-up for the board tests: tables built once, FEN to Board, move
// lists as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/fen.h"
#include "board/notation.h"
#include "board/tables.h"

// Keys and attack tables, built once per test binary in start-up order.
inline void InitBoardTables() {
  static const bool built = [] {
    InitRandom();
    InitKeys();
    InitAttackTables();
    InitDistance();
    return true;
  }();
  (void)built;
}

// Board from FEN text; the test fails when the text is rejected.
inline Board FenBoard(const char *fen) {
  InitBoardTables();
  Board board;
  uint32_t ply = 0;
  EXPECT_TRUE(ParseFenBoard(fen, board, ply)) << fen;
  return board;
}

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

// The six standard perft positions with their leaf counts for depths 1..6.
struct PerftRow {
  std::string fen;
  std::vector<uint64_t> counts;
};
std::vector<PerftRow> ReadPerftRows();
