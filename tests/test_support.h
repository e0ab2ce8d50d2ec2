// Set-up shared by the test files: the process-wide tables built once,
// boards read from FEN text or reached by moves, moves read from text, and a
// board made the game record's only position.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>

#include "base/locks.h"
#include "board/board.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "board/tables.h"
#include "game/game.h"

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

// The move a coordinate or SAN text names; the test fails when none does.
inline Move ParsedMove(const Board &board, const char *text) {
  const Move move = ParseMove(board, text);
  EXPECT_NE(move, 0u) << text;
  return move;
}

// Position after blank-separated coordinate or SAN moves from the start; the
// test fails at the first move that is not legal there.
inline Board BoardAfter(const std::string &moves) {
  Board board = InitialBoard;
  std::istringstream in(moves);
  std::string word;
  while (in >> word) {
    Move move = ParseMove(board, word.c_str());
    EXPECT_NE(move, 0u) << "fixture move " << word << " in " << moves;
    if (move == 0) break;
    MakeMove(board, move);
  }
  return board;
}

// Makes board the game's only position (ply counter 2), the root of the next
// search.
inline void SetGame(const Board &board) {
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  GameHistory.boards[0] = board;
  GameHistory.current = 0;
  GameHistory.plyCounter = 2;
  GameHistory.searchRoot = 0;
}
