// Set-up shared by the test files: the process-wide tables built once, and
// boards read from FEN text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/fen.h"
#include "board/tables.h"

// Keys, attack tables and distances, built once per test program in start-up
// order (thread-safe: the first caller builds them, the others wait).
inline void InitTestTables() {
  static const bool built = [] {
    InitRandom();
    InitKeys();
    InitAttackTables();
    InitDistance();
    return true;
  }();
  (void)built;
}

// Board from FEN text, with the tables built first; the test fails when the
// text is rejected.
inline Board FenBoard(const std::string &fen) {
  InitTestTables();
  Board board;
  uint32_t ply = 0;
  EXPECT_TRUE(ParseFenBoard(fen.c_str(), board, ply)) << fen;
  return board;
}
