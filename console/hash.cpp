// Console commands on the transposition table: "hash <n> [unit]" and
// "hashinfo" / "hashentry".
#include "search/hash.h"

#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "board/notation.h"
#include "console/console.h"
#include "game/game.h"
#include "search/search.h"

void CmdHash(const CommandLine &command) {
  uint32_t bytes = 0;
  const int parsed = ParseHashRequest(command.rest, &bytes);
  if (parsed == HashRequestMissing) {
    ReportError("missing parameter", command.text);
    return;
  }
  if (parsed == HashRequestTooLarge) {
    ReportError("bad argument", command.text);
    return;
  }
  if (parsed == HashRequestBadUnit) {
    ReportError("unknown unit", command.text);
    return;
  }
  if (bytes < 64) {
    ReportError("please allocate at least 64 bytes", command.text);
    return;
  }
  // Freeing the slots under a running search or perft would pull the memory
  // from under it.
  if (!TablesMayBeReplaced(Search.running.load())) {
    ReportError("command not legal now", command.text);
    return;
  }
  if (!AllocateHash(bytes)) {
    // The old table stays in use; say how large it is.
    char detail[2200];
    snprintf(detail, sizeof detail, "%.2047s", command.text);
    detail[strcspn(detail, "\r\n")] = '\0';
    const size_t used = strlen(detail);
    snprintf(detail + used, sizeof detail - used, " (the table of %u KB is kept)",
             (uint32_t)((uint64_t)hashTable.count * sizeof(HashEntry) / 1024));
    ReportError("could not allocate memory", detail);
  }
}

void CmdHashInfo(const CommandLine &) {
  const Board board = CurrentBoard();
  HashEntry entry;
  if (!LookupHash(board.key, &entry)) {
    Print("No entry found.\n");
    return;
  }
  char san[16];
  MoveToSan(board, HashEntryMove(entry), san);
  Print("Depth   %d\nScore   %d\nBound   %s\nMove    %s\n\n", entry.depth, entry.score,
        BoundName(HashEntryBound(entry)), san);
}
