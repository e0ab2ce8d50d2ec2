// Console commands "quies" and "qsearch".
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/tables.h"
#include "console/console.h"
#include "game/game.h"
#include "search/search.h"
#include "search/timeman.h"

// "quies" / "qsearch": the first quiescence ply on the current position, run
// on the main thread. The search is marked running and infinite meanwhile so
// that the stop check lets the main thread go on.
void CmdQuies(const char *) {
  Board board;
  if (!PositionForCommand("qsearch", &board)) return;
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    if (SearchState.running) {
      Print("Quies cannot be done when a search is already running\n");
      return;
    }
    SearchState.running = true;
  }
  SetInfiniteTime();
  SearchState.aborted = false;
  SearchState.nodeLimit = 0;
  int32_t s = QuiesceEntry(board, -Infinity, Infinity, 1, Checkers(board));
  Print("qsearch = %d\n", s);
  SetFiniteClock();
  SearchState.running = false;
}
