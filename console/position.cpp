// Console commands that show or transform the current position: "d", "fen",
// "hashkey", and the symmetry transforms "sym" and "symcolor" that test the
// evaluation.
#include "game/position.h"

#include <cinttypes>
#include <mutex>

#include "base/output.h"
#include "board/fen.h"
#include "console/console.h"
#include "game/game.h"
#include "search/search.h"

namespace {

// Castling bits 1, 2 (white) and 4, 8 (black) exchanged.
uint8_t SwapCastling(uint8_t castling) {
  return static_cast<uint8_t>(((castling & 3) << 2) | ((castling >> 2) & 3));
}

}  // namespace

bool PositionForCommand(const char *word, Board *board) {
  *board = CurrentBoard();
  if (board->occupied != 0) return true;
  ReportError("command not legal now", word);
  return false;
}

void CmdShowBoard(const CommandLine &) { PrintBoard(CurrentBoard()); }

void CmdFen(const CommandLine &) { PrintFen(CurrentBoard()); }

void CmdHashKey(const CommandLine &) {
  OutputLine out;
  LineAppend(out, "hashkey ");
  LineAppend(out, "%016" PRIX64, CurrentBoard().key);
  LineAppend(out, "\n");
  PrintLine(out);
}

Board MirrorBoard(const Board &board) {
  Board m = board;
  m.occupied = __builtin_bswap64(board.occupied);
  for (int t = Pawn; t <= King; ++t) m.pieces[t] = __builtin_bswap64(board.pieces[t]);
  m.colour[White] = __builtin_bswap64(board.colour[Black]);
  m.colour[Black] = __builtin_bswap64(board.colour[White]);
  for (int s = 0; s < 64; ++s) m.mailbox[s] = board.mailbox[s ^ 56];
  m.kingSquare[White] = board.kingSquare[Black] ^ 56;
  m.kingSquare[Black] = board.kingSquare[White] ^ 56;
  m.material[White] = board.material[Black];
  m.material[Black] = board.material[White];
  m.castling = SwapCastling(board.castling);
  for (int right = 0; right < 4; ++right) m.castleRook[right] = board.castleRook[right ^ 2] ^ 56;
  m.chess960Rights = SwapCastling(board.chess960Rights);
  m.epSquare = board.epSquare ? board.epSquare ^ 56 : 0;
  m.side = board.xside;
  m.xside = board.side;
  m.nullMoveMade = 0;
  return m;
}

Board SwapColours(const Board &board) {
  Board m = board;
  m.colour[White] = board.colour[Black];
  m.colour[Black] = board.colour[White];
  m.kingSquare[White] = board.kingSquare[Black];
  m.kingSquare[Black] = board.kingSquare[White];
  m.material[White] = board.material[Black];
  m.material[Black] = board.material[White];
  m.side = board.xside;
  m.xside = board.side;
  m.castling = SwapCastling(board.castling);
  for (int right = 0; right < 4; ++right) m.castleRook[right] = board.castleRook[right ^ 2];
  m.chess960Rights = SwapCastling(board.chess960Rights);
  return m;
}

// Both transforms rewrite the current position in place. They take GameLock
// for that read-modify-write so that it cannot interleave with a search
// thread appending its move to the record, and they are refused while a
// search runs (pondering, analysis, the engine's own search): it reads the
// record's positions as the game that led to its root.
namespace {

bool RefusedWhileSearching(const char *word) {
  if (!SearchThreadsActive()) return false;
  ReportError("command not legal now", word);
  return true;
}

}  // namespace

void CmdSym(const CommandLine &) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  if (RefusedWhileSearching("sym")) return;
  Board &current = GameHistory.boards[GameHistory.current];
  current = MirrorBoard(current);
}

void CmdSymColor(const CommandLine &) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  if (RefusedWhileSearching("symcolor")) return;
  Board &current = GameHistory.boards[GameHistory.current];
  if (current.pieces[Pawn]) {
    Print("Pawns on board, cannot do symmetry on color\n");
    return;
  }
  current = SwapColours(current);
}
