// Move reading on arbitrary positions. The first line is a FEN (the start
// position when it is rejected), the rest is move text. A move ParseMove
// returns must be legal; every legal move's coordinate and SAN text must read
// back as that same move.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t end = text.find('\n');
  std::string fen = text.substr(0, end);
  std::string moveText = end == std::string::npos ? "" : text.substr(end + 1);
  if (moveText.size() > 2047) moveText.resize(2047);

  Board board = InitialBoard;
  uint32_t ply = 2;
  if (!ParseFenBoard(fen.c_str(), board, ply)) board = InitialBoard;

  Move move = ParseMove(board, moveText.c_str());
  if (move) {
    if (CheckMoveLegal(board, move) != 0) abort();
    Board after = board;
    MakeMove(after, move);
    if (!BoardIsOk(after)) abort();
  }

  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    Move legal = list.moves[i].move;
    char coordinate[16], san[16];
    MoveToText(board, legal, coordinate);
    MoveToSan(board, legal, san);
    if (ParseMove(board, coordinate) != legal) abort();
    if (ParseMove(board, san) != legal) abort();
  }
  return 0;
}
