// Search speed: the six benchmark positions searched to fixed depth, each
// from empty search memory, on a search thread as the "bench" command does.
// Prints the node count and time of each position and the nodes per second
// over all of them. Built and run by tools/search-bench.sh.
//
//   search_bench [depth offset]   depth = the "bench" depth + offset (default 0)
#include <cstdio>
#include <cstdlib>

#include "board/fen.h"
#include "board/tables.h"
#include "console/bench.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

int main(int argc, char **argv) {
  int offset = argc > 1 ? atoi(argv[1]) : 0;
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  AllocateHash(64u << 20);
  ResetProtocolState();
  XboardState.engineSide = NoSide;
  XboardState.post = false;

  uint64_t totalNodes = 0;
  uint32_t totalMs = 0;
  for (int i = 0; i < BenchPositionCount; i++) {
    Board board = EmptyBoard;
    uint32_t plyCounter = 2;
    if (!ParseFenBoard(BenchPositions[i].fen, board, plyCounter)) return 1;
    board.key = BenchKey;
    GameHistory.boards[0] = board;
    GameHistory.current = 0;
    GameHistory.searchRoot = 0;
    StopSearch();
    ClearSearchMemory();
    Search.infinite = true;
    int depth = BenchPositions[i].depth - 3 + offset;
    uint64_t t0 = NowMs();
    StartSearch(NewSearchJob(board, depth));
    WaitForSearchThreads();
    uint32_t ms = (uint32_t)(NowMs() - t0);
    uint64_t nodes = MainWorker().nodes.load();
    printf("position %d depth %2d nodes %10llu time %6u ms\n", i + 1, depth,
           (unsigned long long)nodes, ms);
    totalNodes += nodes;
    totalMs += ms;
  }
  printf("total nodes %llu time %u ms nps %llu\n", (unsigned long long)totalNodes, totalMs,
         (unsigned long long)(totalMs ? totalNodes * 1000 / totalMs : 0));
  return 0;
}
