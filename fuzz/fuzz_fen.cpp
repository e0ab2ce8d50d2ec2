// FEN reading and edit mode. The first line is read as FEN; an accepted
// position must be sound and must survive writing and reading again. The
// other lines are edit-mode lines applied to that position (or to the start
// position); a position edit mode accepts must be sound as well.
#include <cstdint>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = FuzzLines(data, size);
  if (lines.empty()) return 0;

  Board board = InitialBoard;
  uint32_t ply = 2;
  if (ParseFenBoard(lines[0].c_str(), board, ply)) {
    if (!BoardIsOk(board)) abort();
    char fen[256];
    BoardToFenPly(board, ply, fen);
    Board again = EmptyBoard;
    uint32_t plyAgain = 0;
    if (!ParseFenBoard(fen, again, plyAgain)) abort();
    char fenAgain[256];
    BoardToFenPly(again, plyAgain, fenAgain);
    if (strcmp(fen, fenAgain) != 0) abort();
  } else {
    board = InitialBoard;
    ply = 2;
  }

  EditSession session;
  session.board = &board;
  session.plyCounter = ply;
  session.colour = White;
  session.onGameRecord = false;
  for (size_t i = 1; i < lines.size(); i++) {
    if (!EditLine(session, lines[i].c_str())) break;
  }
  if (EditFinishBoard(session) && !BoardIsOk(board)) abort();
  return 0;
}
