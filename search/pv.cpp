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
#include "search/search.h"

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

// The stored score of a position's successor on a mate line: the mate one
// ply nearer, for the other side (stored scores count from their node); 0
// for a score that is no mate.
int32_t NextMateScore(int32_t score) {
  if (score >= MateBound) return -(score + 1);
  if (score <= -MateBound) return -(score - 1);
  return 0;
}

// A mate line whose next position the table lacks goes on with the move
// to a position whose entry holds the mate one ply nearer (the entries of a
// mating tree outlive the ones of its line); 0 when there is none. expected
// is the mate score the position itself would store.
Move MateContinuation(const Board &board, int32_t expected) {
  const int32_t next = NextMateScore(expected);
  if (next == 0) return 0;
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    Board child = board;
    MakeMove(child, list.moves[i].move);
    HashEntry entry;
    if (LookupHash(child.key, &entry) && entry.score == next) return list.moves[i].move & MoveBits;
    // A mated position has no entry of its own: the mate itself.
    if (next == -Infinity && Checkers(child) != 0) {
      MoveList replies;
      GenerateLegal(child, replies);
      if (replies.count == 0) return list.moves[i].move & MoveBits;
    }
  }
  return 0;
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
  // The stored score of the position the line has reached (0: unknown).
  int32_t expected = first == 0 ? entry.score : 0;
  Move next = first != 0 ? first & MoveBits : HashEntryMove(entry) & MoveBits;
  for (;;) {
    // The stored move, if it is a legal one here (a damaged entry ends the line).
    const Move move = next;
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
    // So does the first position the table lacks, unless the line is a
    // mate that the entries below it still show.
    expected = NextMateScore(expected);
    if (LookupHash(b.key, &entry)) {
      next = HashEntryMove(entry) & MoveBits;
      expected = entry.score;
    } else {
      next = MateContinuation(b, expected);
      if (next == 0) break;
    }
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
