// Console commands "quies" and "qsearch".
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/tables.h"
#include "console/console.h"
#include "game/game.h"
#include "search/alphabeta.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

// "quies" / "qsearch": the first quiescence ply on the current position, run
// on the main thread. The search is marked running and infinite meanwhile so
// that the stop check lets the main thread go on.
void CmdQuies(const CommandLine &) {
  Board board;
  if (!PositionForCommand("qsearch", &board)) return;
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    if (Search.running) {
      Print("Quies cannot be done when a search is already running\n");
      return;
    }
    Search.running = true;
  }
  SetInfiniteTime();
  MainWorker().aborted = false;
  Search.nodeLimit = 0;
  int32_t s = QuiesceEntry(MainWorker(), board, -Infinity, Infinity, 1, Checkers(board));
  Print("qsearch = %d\n", s);
  SetFiniteClock();
  Search.running = false;
}
