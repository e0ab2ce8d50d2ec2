// The principal variation as text, rebuilt from the transposition table.
#include "search/pv.h"

#include <cstring>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "game/game.h"
#include "search/hash.h"

namespace {

// The game positions before board when board is the search root of the game
// record (GameLock taken): a line that comes back to one of them is a draw
// by repetition, as the search scores it. count 0 otherwise.
uint32_t GameKeysBefore(const Board &board, uint64_t *keys) {
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  uint32_t root = GameHistory.searchRoot.load();
  if (root >= GameHistorySize || GameHistory.boards[root].key != board.key) return 0;
  for (uint32_t i = 0; i < root; i++) keys[i] = GameHistory.boards[i].key;
  return root;
}

// The stored line from board, in SAN (with check and mate signs) or in
// coordinate notation (without); first, when not 0, is the line's first move
// whatever the table holds for board.
void WritePV(const Board &board, char *buffer, bool san, Move first = 0) {
  constexpr int Limit = 255;
  buffer[0] = 0;
  if (board.occupied == 0) return;
  HashEntry entry;
  if (first == 0 && !LookupHash(board.key, &entry)) return;
  Board b = board;
  uint64_t keys[Limit + 1];
  static thread_local uint64_t gameKeys[GameHistorySize];
  const uint32_t gamePlies = GameKeysBefore(board, gameKeys);
  int plies = 0, count = 0;
  for (;;) {
    // The stored move, if it is a legal one here (a damaged entry ends the line).
    Move move = plies == 0 && first != 0 ? first & MoveBits : HashEntryMove(entry) & MoveBits;
    if (CheckMoveLegal(b, move) != 0) break;
    char text[32];
    if (san) {
      MoveToSan(b, move, text);
    } else {
      MoveToText(b, move, text);
    }
    int length = (int)strlen(text);
    if (count + length > Limit) break;
    memcpy(buffer + count, text, length + 1);
    count += length;
    // Play it, remembering the position for the repetition test.
    keys[plies++] = b.key;
    MakeMove(b, move);
    MoveList list;
    GenerateLegal(b, list);
    bool inCheck = Checkers(b) != 0;
    // Mate or stalemate ends the line.
    if (list.count == 0) {
      if (san && inCheck && count + 1 <= Limit) memcpy(buffer + count, "#", 2);
      break;
    }
    // A check sign.
    if (san && inCheck) {
      if (count + 1 > Limit) break;
      memcpy(buffer + count++, "+", 2);
    }
    // Fifty moves, or a repetition within the printed line or of a game
    // position before it, ends it.
    if (b.fifty == 100) break;
    bool repeated = false;
    for (int back = 4; back <= plies; back += 2) {
      if (keys[plies - back] == b.key) repeated = true;
    }
    for (uint32_t i = 0; i < gamePlies && !repeated; i++) repeated = gameKeys[i] == b.key;
    if (repeated) break;
    // So does the first position the table lacks.
    if (!LookupHash(b.key, &entry)) break;
    if (count + 1 > Limit) break;
    memcpy(buffer + count++, " ", 2);
  }
}

}  // namespace

void FormatPV(const Board &board, char *buffer) { WritePV(board, buffer, true); }

void FormatCoordinatePV(const Board &board, char *buffer) { WritePV(board, buffer, false); }

void FormatLinePV(const Board &board, Move first, char *buffer, bool san) {
  WritePV(board, buffer, san, first);
}

void PrintPV(const Board &board) {
  char buffer[256];
  FormatPV(board, buffer);
  if (buffer[0]) Print("%s", buffer);
}
