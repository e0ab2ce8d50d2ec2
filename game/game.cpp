#include "game/game.h"

#include <cstring>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"

GameHistoryRecord GameHistory;
std::recursive_mutex GameLock;

const char *const ResultWhiteMates = "1-0 {White mates}\n";
const char *const ResultBlackMates = "0-1 {Black mates}\n";
const char *const ResultStalemate = "1/2-1/2 {Stalemate}\n";
const char *const ResultFiftyMoves = "1/2-1/2 {Draw by fifty moves}\n";
const char *const ResultInsufficient = "1/2-1/2 {Insufficient material}\n";
const char *const ResultRepetition = "1/2-1/2 {Draw by repetition}\n";

namespace {

// "Illegal Move: <text>" in red, for a move the position does not allow.
void ReportIllegalMove(const char *text) {
  OutputLine out;
  LineColour(out, Red);
  LineAppend(out, "Illegal Move: %s\n", text);
  LineResetColour(out);
  PrintLine(out);
}

}  // namespace

bool ThirdOccurrence(uint64_t key, uint32_t newest) {
  int found = 0;
  // The signed cast lets a newest below 4 start negative and skip the loop instead of wrapping.
  // With newest 8 it visits 4, 2 and 0, and the second match settles it.
  for (int i = (int)newest - 4; i >= 0; i -= 2) {
    if (GameHistory.boards[i].key == key && ++found == 2) return true;
  }
  return false;
}

void NewGame() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  GameHistory.boards[0] = InitialBoard;
  GameHistory.current = 0;
  GameHistory.plyCounter = 2;
}

// The last usable index is 2047, so this turns false once current reaches it.
bool GameRecordHasRoom() { return GameHistory.current.load() + 1 < GameHistorySize; }

int PlayMove(Move move) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  const uint32_t current = GameHistory.current.load();
  Board scratch = GameHistory.boards[current];
  char text[16];

  // A rejected position has no pieces: nothing can be played on it.
  if (scratch.occupied == 0) {
    MoveToText(scratch, move, text);
    ReportIllegalMove(text);
    return 1;
  }

  MoveList list;
  GenerateLegal(scratch, list);
  if (move == NullMove) {
    if (InCheck(scratch)) {
      ReportIllegalMove("Null");
      return 1;
    }
  } else {
    bool legal = false;
    for (uint32_t i = 0; i < list.count && !legal; i++) legal = list.moves[i].move == move;
    if (!legal) {
      MoveToText(scratch, move, text);
      ReportIllegalMove(text);
      return 1;
    }
  }

  // The record holds GameHistorySize positions; a move that would need one
  // more is refused rather than written past the end.
  if (current + 1 >= GameHistorySize) {
    MoveToText(scratch, move, text);
    ReportError("game record full", text);
    return 1;
  }

  char san[16];
  MoveToSan(scratch, move, san);
  MakeMove(scratch, move);
  // The position is complete before the index that publishes it moves on.
  GameHistory.boards[current + 1] = scratch;
  GameHistory.current = current + 1;
  GameHistory.plyCounter++;

  LogPrint(LogEvents, "Played move %s  (%u)\n", san, move);
  // The new position's FEN, counted from the record's ply counter.
  char fen[136];
  BoardToFenPly(GameHistory.boards[current + 1], GameHistory.plyCounter.load(), fen);
  LogPrint(LogEvents, "%s", fen);
  return 0;
}

void TakeBack(uint32_t n) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  // Both counters are unsigned: an n above current would wrap to a huge index into boards.
  GameHistory.current -= n;
  GameHistory.plyCounter -= n;
}

bool CheckGameEnd(char *text) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  const uint32_t current = GameHistory.current.load();
  const Board board = GameHistory.boards[current];
  text[0] = '\0';
  // A rejected position (no pieces) is no game: nothing to claim.
  if (board.occupied == 0) return false;
  MoveList list;
  GenerateLegal(board, list);
  const char *result = nullptr;

  // Having no legal move is tested first, so a mate delivered as the fifty-move count reaches 100
  // is a win, not a draw.
  if (list.count == 0) {
    if (InCheck(board)) {
      result = board.side == White ? ResultBlackMates : ResultWhiteMates;
    } else {
      result = ResultStalemate;
    }
  } else if (board.fifty == 100) {
    result = ResultFiftyMoves;
  } else if (InsufficientMaterial(board)) {
    result = ResultInsufficient;
  } else if (ThirdOccurrence(board.key, current)) {
    result = ResultRepetition;
  }

  text[0] = '\0';
  if (!result) return false;
  strcpy(text, result);
  return true;
}

Board CurrentBoard() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  return GameHistory.boards[GameHistory.current.load()];
}
