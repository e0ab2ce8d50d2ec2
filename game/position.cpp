/*
 * Makes a FEN record or an edit session the game record's first position, and writes FEN text
 * numbered by the record's ply counter. Nothing here takes GameLock itself.
 */
#include "game/position.h"

#include <cstdio>

#include "base/output.h"
#include "game/game.h"

bool ParseFen(const char *text, char *reason) {
  GameHistory.current = 0;
  GameHistory.plyCounter = 0;
  uint32_t plyCounter = 0;
  const bool accepted = ParseFenBoard(text, GameHistory.boards[0], plyCounter, reason);
  GameHistory.plyCounter = plyCounter;
  return accepted;
}

EditSession EditBegin() {
  GameHistory.boards[0] = GameHistory.boards[GameHistory.current.load()];
  GameHistory.current = 0;
  // The session points into the record, so edits change boards[0] directly.
  return EditSession{&GameHistory.boards[0], GameHistory.plyCounter.load(), White, true};
}

bool EditFinish(EditSession &session, char *reason) {
  const bool accepted = EditFinishBoard(session, reason);
  // A session on a board outside the record leaves the game's counter alone.
  if (session.onGameRecord) GameHistory.plyCounter = session.plyCounter;
  return accepted;
}

void BoardToFen(const Board &board, char *buffer) {
  // The move number follows the game, not the board passed: counter 7 gives move 3.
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
  LogPrint(LogEvents, "%s", fen);
}
