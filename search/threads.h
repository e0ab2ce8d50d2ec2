// Multi-threaded search: helper threads that search the same root position
// alongside the main search and share the transposition table with it.
//
// With N searching threads, the search thread starts N - 1 helpers when its
// iterations begin (IterativeDeepening) and stops and joins them before it
// decides on its move, so no helper outlives its search and StopSearch,
// which waits for the search thread, waits for the helpers too.
//
// Each searching thread has a worker record (SearchWorker). A helper has its
// own board copies, node counter, stop flag, game keys for
// the repetition test, and killer and history tables; what it shares with the
// main search is the transposition table, whose slots are single-word atomics
// guarded by their XOR lock, so a slot torn by two writers only reads as a
// miss. A helper neither reads nor writes the root cache, prints nothing and
// plays nothing: the main search's output, time management and move are the
// ones the user sees. Helpers search one ply ahead of the main iteration (or
// further, once they have run ahead of it), each with its root moves after
// the first in an order of its own and with its own killer and history
// tables, so that they do not all search the same tree.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "board/board.h"
#include "search/ordering.h"
#include "search/search.h"

// Most searching threads (main search included) a search may use.
constexpr int32_t MaxSearchThreads = 256;

// Sets the number of searching threads of the searches started from now on
// (the setting Settings.threads: the command-line option -cores, XBoard's
// "cores", UCI's "Threads"). Returns null when n is accepted, or the reason
// it is refused (n below 1 or above MaxSearchThreads; the setting is kept).
// Values above the machine's processor count are accepted; a search then
// runs on as many threads as there are processors (StartHelpers).
const char *SetSearchThreads(int32_t n);

// The same from text: a decimal number, blanks around it allowed. Returns
// null, or the reason the text is refused (the setting is kept).
const char *SetSearchThreadsFromText(const char *text);

// Nodes of the current (or last) search, every thread counted.
uint64_t SearchNodes();
// Tablebase probes of the current (or last) search that answered, every
// thread counted.
uint64_t SearchTbHits();

// One searching thread's record: worker 0 is the main search (the iteration
// threads of the search thread, one at a time), workers 1 .. N - 1 the
// helpers. The recursion takes the worker it runs for. Only the thread that
// runs a worker writes its fields while it searches (nodes, aborted and
// historyPlies are read by others); the starter sets them up before.
struct alignas(64) SearchWorker {
  // Nodes of this worker in the current search: one per AlphaBeta and
  // Quiesce call.
  std::atomic<uint64_t> nodes;
  // Tablebase probes of this worker that answered.
  std::atomic<uint64_t> tbHits;
  // Set by the worker's stop check when it fires: every frame of the worker
  // then returns at once without storing, printing or updating anything.
  // The main search clears it when an iteration starts.
  std::atomic<bool> aborted;
  // 0 for the main search, 1 .. N - 1 for the helpers.
  int32_t index;
  // Game positions before the root that the repetition test looks back
  // through (the search root index, read when the worker's iteration began).
  std::atomic<int32_t> historyPlies;
  // Helpers: the search's depth limit (a helper goes one iteration beyond it),
  // the root, the thread and whether it was started.
  int32_t depthLimit;
  Board root;
  // The search's limits (its root move filter and MultiPV count).
  SearchLimits limits;
  pthread_t thread;
  bool started;
  alignas(64) OrderingTables tables;
};

// Every worker and the helpers' control. The main search is worker[0].
struct WorkerPool {
  // Set to end the helpers' searches; cleared when helpers are started.
  std::atomic<bool> stop;
  // Helpers of the current (or last) search; 0 for a single-threaded one.
  std::atomic<int32_t> helpers;
  SearchWorker worker[MaxSearchThreads];
};
extern WorkerPool Workers;

// The main search's worker.
inline SearchWorker &MainWorker() { return Workers.worker[0]; }

// Processors the engine may run on (its CPU affinity), at least 1.
int32_t AvailableProcessors();

// Starts limits.threads - 1 helpers on root, for a search to depthLimit (on the
// search thread, once the search's table generation, node counter and main
// tables are reset). With threads 1 or less it only records that the search
// has no helpers. More threads than AvailableProcessors are not started: a
// thread without a processor of its own adds no search, only delays, since
// the main search, which keeps the time, and the stop of the helpers then
// wait for processor time (64 threads on 3 processors overran a 10 ms
// allotment by up to 200 ms).
void StartHelpers(const Board &root, int32_t depthLimit, const SearchLimits &limits);

// Tells the helpers to stop and waits until every one has ended.
void StopHelpers();
