// "exclude" and "include": the root moves an analysis (or the next search of
// the same position) leaves out. "exclude MOVE" / "include MOVE" take one
// move out or back, "exclude all" / "include all" every one. The list belongs
// to the position it was given in and lapses once the game's position
// changes. In analysis each command restarts the search on the moves left.
#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/search.h"

namespace {

// The excluded moves (masked) and the key of their position; GameLock held.
struct ExcludedMoves {
  uint64_t key = 0;
  uint32_t count = 0;
  Move moves[256];
};
ExcludedMoves Excluded;

bool IsExcluded(Move masked) {
  for (uint32_t i = 0; i < Excluded.count; i++)
    if (Excluded.moves[i] == masked) return true;
  return false;
}

// The list for board, emptied first when it was given for another position.
void ListFor(const Board &board) {
  if (Excluded.key != board.key) Excluded.count = 0;
  Excluded.key = board.key;
}

// Handles "exclude ..." (exclude true) or "include ...".
bool ChangeExcluded(const CommandLine &command, bool exclude) {
  const Board board = GameHistory.boards[GameHistory.current.load()];
  char word[64] = "";
  if (sscanf(command.rest, "%63s", word) != 1 || board.occupied == 0) {
    ReportError("bad argument", command.text);
    return false;
  }
  ListFor(board);
  MoveList list;
  GenerateLegal(board, list);
  if (strcmp(word, "all") == 0) {
    Excluded.count = 0;
    if (exclude) {
      for (uint32_t i = 0; i < list.count; i++)
        Excluded.moves[Excluded.count++] = list.moves[i].move & MoveBits;
    }
  } else {
    const Move move = ParseMove(board, word) & MoveBits;
    if (move == 0) {
      ReportError("illegal move", command.text);
      return false;
    }
    if (exclude && !IsExcluded(move)) {
      Excluded.moves[Excluded.count++] = move;
    } else if (!exclude) {
      uint32_t kept = 0;
      for (uint32_t i = 0; i < Excluded.count; i++)
        if (Excluded.moves[i] != move) Excluded.moves[kept++] = Excluded.moves[i];
      Excluded.count = kept;
    }
  }
  return XboardState.analyzing.load();
}

}  // namespace

bool CmdExclude(const CommandLine &command, GameHold &) { return ChangeExcluded(command, true); }

bool CmdInclude(const CommandLine &command, GameHold &) { return ChangeExcluded(command, false); }

bool ApplyExcludedMoves(const Board &board, SearchLimits &limits) {
  ListFor(board);
  if (Excluded.count == 0) return true;
  MoveList list;
  GenerateLegal(board, list);
  limits.rootMoveCount = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move move = list.moves[i].move & MoveBits;
    if (!IsExcluded(move)) limits.rootMoves[limits.rootMoveCount++] = move;
  }
  return limits.rootMoveCount != 0;
}
