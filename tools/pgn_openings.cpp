// Start positions for engine matches: the position after the first <plies>
// plies of every game of a PGN file that lasts that long, one FEN line each,
// each position once, in the order of the games. Built and run by
// tools/smp-match.sh.
//
//   pgn_openings <pgn file> <plies> [count]   at most count positions (default all)
#include <cstdio>
#include <cstdlib>
#include <set>

#include "board/fen.h"
#include "board/tables.h"
#include "book/book.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pgn_openings <pgn file> <plies> [count]\n");
    return 2;
  }
  const int plies = atoi(argv[2]);
  const long count = argc > 3 ? atol(argv[3]) : -1;
  FILE *file = fopen(argv[1], "r");
  if (!file || plies < 1) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  FILE *quiet = fopen("/dev/null", "w");
  PgnReader reader;
  ResetPgnReader(reader, file, plies, quiet);
  std::set<uint64_t> seen;
  long written = 0;
  BookRecord sample;
  while ((count < 0 || written < count) && ReadPgnPosition(reader, sample)) {
    if (reader.ply != plies || !seen.insert(reader.board.key).second) continue;
    char fen[160];
    BoardToFenPly(reader.board, 2 + plies, fen);
    fputs(fen, stdout);
    written++;
  }
  fclose(file);
  fclose(quiet);
  return written > 0 ? 0 : 1;
}
