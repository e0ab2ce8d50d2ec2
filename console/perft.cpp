// Console commands "perft" and "divide", and the detached perft thread.
#include "board/perft.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/output.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "console/console.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"

namespace {

// The line without its line end, for error messages.
void StripLineEnd(const char *line, char *out, size_t size) {
  snprintf(out, size, "%s", line);
  size_t n = strlen(out);
  while (n && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = '\0';
}

// The depth of a "perft N" or "divide N" line; without one,
// the line is reported as missing its parameter.
bool ReadDepth(const CommandLine &command, int &depth) {
  if (sscanf(command.rest, "%d", &depth) == 1) return true;
  char text[2048];
  StripLineEnd(command.text, text, sizeof text);
  ReportError("missing parameter", text);
  return false;
}

}  // namespace

void *PerftThread(void *argument) {
  PerftJob *job = static_cast<PerftJob *>(argument);
  const Board board = job->board;
  const int depth = int(job->depth);
  delete job;

  const uint64_t start = NowMs();
  MoveList list;
  GenerateLegal(board, list);
  uint64_t total = 0;
  for (uint32_t i = 0; i < list.count; ++i) total += Perft(list.moves[i].move, depth - 1, board);
  const uint32_t elapsed = (uint32_t)(NowMs() - start);

  // One block, so that nothing the command thread prints meanwhile lands
  // inside it.
  Print("\nPerft %d\nTime: %d ms\nLeaf Nodes: %llu\n", depth, int(elapsed),
        static_cast<unsigned long long>(total));
  return nullptr;
}

void StartPerft(PerftJob *job) {
  // The table clear and the node-counter reset happen here, on the command
  // thread, before the counting thread exists: done from the detached thread
  // they would race with a "hash" resize or a search started meanwhile. Under
  // GameLock no search thread can be deciding on its move; a search that is
  // still running keeps its table and its node count.
  {
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    if (!Search.running.load()) {
      ClearHash();
      MainWorker().nodes = 0;
    }
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, PerftThread, job) != 0) {
    delete job;
    ReportError("cannot start thread", "perft");
    return;
  }
  pthread_detach(thread);
}

void CmdPerft(const CommandLine &command) {
  int depth;
  if (!ReadDepth(command, depth)) return;
  Board board;
  if (!PositionForCommand("perft", &board)) return;
  if (depth <= 1) {
    MoveList list;
    GenerateLegal(board, list);
    Print("%u legal moves\n", list.count);
    return;
  }
  StartPerft(new PerftJob{board, uint32_t(depth)});
}

void CmdDivide(const CommandLine &command) {
  int depth;
  if (!ReadDepth(command, depth)) return;
  Board board;
  if (!PositionForCommand("divide", &board)) return;
  if (depth <= 1) {
    MoveList list;
    GenerateLegal(board, list);
    char text[16];
    for (uint32_t i = 0; i < list.count; ++i) {
      MoveToText(board, list.moves[i].move, text);
      Print("%s\n", text);
    }
    return;
  }
  Divide(depth, board);
}
