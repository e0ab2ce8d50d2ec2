// "position startpos|fen <fen> [moves <move>...]": the game record from its
// first position and its moves, so that the search's repetition test and the
// fifty-move rule see the whole game. The command is checked whole before
// anything changes: a refused FEN, an unknown word, an illegal move or more
// moves than the record holds leave the previous position as it was.
#include <mutex>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "game/game.h"
#include "protocol/uci/uci.h"

namespace {

// A FEN record's en-passant square that no pawn of the side to move can
// take on is dropped, as make-move never sets one: the position then has the
// key it has when reached by its moves.
void DropIdleEnPassant(Board &board) {
  if (!board.epSquare) return;
  const uint64_t takers = AttackTables.pawnAttacks[board.xside][board.epSquare] &
                          board.pieces[Pawn] & board.colour[board.side];
  if (!takers) board.epSquare = 0;
}

}  // namespace

bool CmdUciPosition(const CommandLine &command) {
  const std::vector<std::string> words(command.words.begin() + 1, command.words.end());
  size_t i = 0;

  // The first position.
  Board start;
  uint32_t plyCounter = 2;
  if (i < words.size() && words[i] == "startpos") {
    start = InitialBoard;
    i++;
  } else if (i < words.size() && words[i] == "fen") {
    std::string fen;
    for (i++; i < words.size() && words[i] != "moves"; i++) {
      if (!fen.empty()) fen += ' ';
      fen += words[i];
    }
    char reason[FenReasonSize] = "";
    if (!ParseFenBoard(fen.c_str(), start, plyCounter, reason)) {
      UciInfo("position refused: illegal FEN (%s): %s", reason, fen.c_str());
      return true;
    }
    DropIdleEnPassant(start);
    start.key = PositionKey(start);
  } else {
    UciInfo("position refused: startpos or fen expected");
    return true;
  }

  // The moves, each legal in the position before it.
  if (i < words.size() && words[i] != "moves") {
    UciInfo("position refused: moves expected, not %s", words[i].c_str());
    return true;
  }
  const size_t first = i + 1;
  const size_t count = words.size() > first ? words.size() - first : 0;
  if (count > GameHistorySize - 1) {
    UciInfo("position refused: %zu moves, the game record holds %u", count, GameHistorySize - 1);
    return true;
  }
  std::vector<Move> moves;
  moves.reserve(count);
  Board board = start;
  for (size_t m = first; m < words.size(); m++) {
    const Move move = FindUciMove(board, words[m]);
    if (move == 0) {
      UciInfo("position refused: illegal move %s (move %zu)", words[m].c_str(), m - first + 1);
      return true;
    }
    MakeMove(board, move);
    moves.push_back(move);
  }

  // The new game record, once no search reads the old one.
  StopUciGo();
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  GameHistory.boards[0] = start;
  GameHistory.current = 0;
  GameHistory.plyCounter = plyCounter;
  for (const Move move : moves) PlayMove(move);
  // A position that does not continue the last one starts a new game.
  if (start.key != UciSession.startKey || moves.size() < UciSession.moveCount) {
    UciSession.bookMisses = 0;
  }
  UciSession.startKey = start.key;
  UciSession.moveCount = static_cast<uint32_t>(moves.size());
  return true;
}
