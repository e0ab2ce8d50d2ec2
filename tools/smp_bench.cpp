// Multi-threaded search figures over the six benchmark positions, each
// searched from empty search memory on a search thread as the engine
// searches (a 64 MB table). Built and run by tools/smp-bench.sh.
//
//   smp_bench nps <milliseconds> <threads...>
//       every position searched for that long on each thread count: nodes
//       (all threads), time, nodes per second and its ratio to the first
//       thread count given, and the main search's own nodes per second
//   smp_bench depth <depth offset> <runs> <threads...>
//       every position searched to its "bench" depth + offset, runs times on
//       each thread count: the mean time to complete that depth per position
//       and in total, and the speed-up against the first thread count given;
//       the main search's nodes to that depth and their ratio likewise
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/fen.h"
#include "board/tables.h"
#include "console/bench.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

namespace {

// Puts up benchmark position i as the game and empties the search memory.
Board SetUp(int i) {
  Board board = EmptyBoard;
  uint32_t plyCounter = 2;
  if (!ParseFenBoard(BenchPositions[i].fen, board, plyCounter)) exit(1);
  board.key = BenchKey;
  GameHistory.boards[0] = board;
  GameHistory.current = 0;
  GameHistory.searchRoot = 0;
  StopSearch();
  ClearSearchMemory();
  return board;
}

// Runs one search and returns its milliseconds.
uint32_t TimedSearch(const Board &board, int32_t depth, int32_t threads, uint32_t timeMs) {
  SearchLimits limits;
  limits.depth = depth;
  limits.post = false;
  limits.playsMove = false;
  limits.threads = threads;
  const uint64_t t0 = NowMs();
  if (timeMs) {
    Search.infinite = false;
    Search.endTime = t0 + timeMs;
  } else {
    Search.infinite = true;
  }
  StartSearch(NewSearchJob(board, limits));
  WaitForSearchThreads();
  return (uint32_t)(NowMs() - t0);
}

int Nps(uint32_t timeMs, const std::vector<int> &threads) {
  double first = 0;
  for (int n : threads) {
    uint64_t nodes = 0, mainNodes = 0;
    uint64_t ms = 0;
    for (int i = 0; i < BenchPositionCount; i++) {
      const Board board = SetUp(i);
      ms += TimedSearch(board, MaxSearchDepth, n, timeMs);
      nodes += SearchNodes();
      mainNodes += MainWorker().nodes.load();
    }
    const double nps = ms ? (double)nodes * 1000.0 / (double)ms : 0;
    const double mainNps = ms ? (double)mainNodes * 1000.0 / (double)ms : 0;
    if (first == 0) first = nps;
    printf(
        "nps threads %3d nodes %12llu time %6llu ms nps %10.0f ratio %5.2f (%.2f per thread);"
        " main search's nps %.0f\n",
        n, (unsigned long long)nodes, (unsigned long long)ms, nps, nps / first, nps / first / n,
        mainNps);
    fflush(stdout);
  }
  return 0;
}

int Depth(int offset, int runs, const std::vector<int> &threads) {
  std::vector<double> base(BenchPositionCount, 0);
  double baseTotal = 0, baseMainNodes = 0;
  for (int n : threads) {
    std::vector<double> mean(BenchPositionCount, 0);
    double total = 0, logRatio = 0, mainNodes = 0;
    printf("depth threads %3d:", n);
    for (int i = 0; i < BenchPositionCount; i++) {
      const int32_t depth = BenchPositions[i].depth - 3 + offset;
      uint64_t ms = 0;
      for (int r = 0; r < runs; r++) {
        const Board board = SetUp(i);
        ms += TimedSearch(board, depth, n, 0);
        mainNodes += (double)MainWorker().nodes.load() / runs;
        HashEntry entry;
        if (!LookupHash(board.key, &entry) || entry.depth != depth) {
          printf("\nposition %d: no result of depth %d\n", i + 1, depth);
          return 1;
        }
      }
      mean[i] = (double)ms / runs;
      total += mean[i];
      if (base[i] == 0) base[i] = mean[i];
      logRatio += std::log(base[i] / std::max(mean[i], 1.0));
      printf(" %d:%.0f", depth, mean[i]);
    }
    if (baseTotal == 0) baseTotal = total;
    if (baseMainNodes == 0) baseMainNodes = mainNodes;
    printf(
        " ms | total %.0f ms, speed-up %.2f (total), %.2f (geometric mean); main search's"
        " nodes %.0f (%.2f)\n",
        total, baseTotal / total, std::exp(logRatio / BenchPositionCount), mainNodes,
        baseMainNodes / mainNodes);
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: smp_bench nps <ms> <threads...> | depth <offset> <runs> <threads...>\n");
    return 2;
  }
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  AllocateHash(64u << 20);
  ResetProtocolState();
  XboardState.engineSide = NoSide;
  XboardState.post = false;
  // No hooks: a fail low at the end of the time gets no fresh allotment.
  InstallSearchHooks(nullptr);
  const bool nps = strcmp(argv[1], "nps") == 0;
  const int first = nps ? 3 : 4;
  std::vector<int> threads;
  for (int i = first; i < argc; i++) threads.push_back(atoi(argv[i]));
  if (threads.empty()) return 2;
  if (nps) return Nps((uint32_t)atoi(argv[2]), threads);
  return Depth(atoi(argv[2]), atoi(argv[3]), threads);
}
