// The position readers and writers that work on the game record, and the
// console commands that show the current position.
#include <cstdio>
#include <cstring>

#include "board/fen.h"
#include "protocol/game.h"
#include "protocol/output.h"

void ParseFen(const char *text) {
  GameHistory.current = 0;
  GameHistory.plyCounter = 0;
  uint32_t plyCounter = 0;
  // The result is not used: refused text leaves EmptyBoard in slot 0, which is then the current
  // board.
  ParseFenBoard(text, GameHistory.boards[0], plyCounter);
  GameHistory.plyCounter = plyCounter;
}

EditSession EditBegin() {
  // The copy must come before current is reset, or the index of the position to edit would be
  // lost. Slot 0 is edited in place, so its old board is gone.
  GameHistory.boards[0] = GameHistory.boards[GameHistory.current.load()];
  GameHistory.current = 0;
  return EditSession{&GameHistory.boards[0], GameHistory.plyCounter.load(), White, true};
}

bool EditFinish(EditSession &session) {
  const bool accepted = EditFinishBoard(session);
  // Stored even when the position was refused.
  if (session.onGameRecord) GameHistory.plyCounter = session.plyCounter;
  return accepted;
}

void EditPosition() {
  EditSession session = EditBegin();
  char line[2048];
  // End of input finishes the edit just as "." does.
  while (fgets(line, sizeof line, stdin))
    if (!EditLine(session, line)) break;
  EditFinish(session);
}

void BoardToFen(const Board &board, char *buffer) {
  // A Board holds no move number, so the game's is used whichever board is passed.
  BoardToFenPly(board, GameHistory.plyCounter.load(), buffer);
}

void PrintFen(const Board &board) {
  char fen[136];
  BoardToFen(board, fen);
  Print("%s", fen);
}

void LogFen(const Board &board) {
  char fen[136];
  BoardToFen(board, fen);
  LogPrint(LogBlue, "%s", fen);
}

void CmdShowBoard(const char *) { PrintBoard(CurrentBoard()); }

void CmdFen(const char *) { PrintFen(CurrentBoard()); }

void CmdHashKey(const char *) {
  Print("hashkey ");
  PrintKey(CurrentBoard().key);
  Print("\n");
}
