// The principal variation as text, rebuilt from the transposition table.
#include "search/pv.h"

#include <cstring>

#include "base/output.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "search/hash.h"

namespace {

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
    // Fifty moves, or a repetition within the printed line, ends it.
    if (b.fifty == 100) break;
    bool repeated = false;
    for (int back = 4; back <= plies; back += 2) {
      if (keys[plies - back] == b.key) repeated = true;
    }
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
