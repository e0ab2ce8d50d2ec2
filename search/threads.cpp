/*
 * Sets how many threads search, runs the helper threads beside the main search and adds up the
 * counters of them all. StartHelpers fills one worker record per helper, publishes their number in
 * Workers.helpers and then creates the threads, each running HelperDeepening on its own record.
 * StopHelpers raises the shared stop flag and joins them, which must happen before the next
 * StartHelpers rewrites the records. The totals read the same records while the threads count.
 */
#include "search/threads.h"

#include <sched.h>
#include <unistd.h>

#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "search/search.h"

WorkerPool Workers = {};

namespace {

// Stack of a helper thread. An alpha-beta frame and a quiescence frame take
// about 2.5 KB each (a Board and a MoveList apiece), so the deepest line,
// MaxPly plies, needs well under 1 MB; 4 MB leave room for the sanitizer
// builds and keep 255 helpers within a 32-bit address space.
constexpr size_t HelperThreadStack = 4u << 20;

const char *const OutOfRange = "thread count must be 1 to 256";
const char *const NotANumber = "thread count is not a number";

void *HelperThreadBody(void *arg) {
  HelperDeepening(*static_cast<SearchWorker *>(arg));
  return nullptr;
}

}  // namespace

// Returns null on success, otherwise a constant message that the caller must not free; a refused
// count leaves the setting unchanged.
const char *SetSearchThreads(int32_t n) {
  if (n < 1 || n > MaxSearchThreads) return OutOfRange;
  Settings.threads = n;
  return nullptr;
}

const char *SetSearchThreadsFromText(const char *text) {
  int64_t n = 0;
  switch (ReadWholeNumber(text, 1, MaxSearchThreads, &n)) {
    case NumberOk:
      return SetSearchThreads(static_cast<int32_t>(n));
    case NumberOutOfRange:
      return OutOfRange;
    default:
      return NotANumber;
  }
}

namespace {

// One counter of the main search and its running helpers, added up.
uint64_t SumOverWorkers(std::atomic<uint64_t> SearchWorker::*counter) {
  uint64_t total = (MainWorker().*counter).load(std::memory_order_relaxed);
  const int32_t helpers = Workers.helpers.load(std::memory_order_acquire);
  for (int32_t i = 1; i <= helpers; i++)
    total += (Workers.worker[i].*counter).load(std::memory_order_relaxed);
  return total;
}

}  // namespace

uint64_t SearchTbHits() { return SumOverWorkers(&SearchWorker::tbHits); }

uint64_t SearchNodes() { return SumOverWorkers(&SearchWorker::nodes); }

int32_t AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because a process may be confined to fewer processors than are
  // online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return 1;
  return n < MaxSearchThreads ? (int32_t)n : MaxSearchThreads;
}

void StartHelpers(const Board &root, int32_t depthLimit, const SearchLimits &limits) {
  int32_t threads = limits.threads;
  // Without this, a search with one thread would still add the previous search's helpers to its
  // totals.
  Workers.helpers.store(0, std::memory_order_release);
  if (threads <= 1) return;
  if (threads > MaxSearchThreads) threads = MaxSearchThreads;
  const int32_t processors = AvailableProcessors();
  // With 8 threads set and 4 processors, threads becomes 4: the main search and helpers 1 to 3.
  if (threads > processors) {
    LogPrint(LogTrace, "searching on %d threads, the processors available (%d set)\n",
             (int)processors, (int)threads);
    threads = processors;
    if (threads <= 1) return;
  }
  const int32_t helpers = threads - 1;
  // StopHelpers leaves the flag set, so it must be cleared before a new helper can read it.
  Workers.stop.store(false);
  for (int32_t i = 1; i <= helpers; i++) {
    SearchWorker &h = Workers.worker[i];
    h.nodes.store(0, std::memory_order_relaxed);
    h.aborted.store(false, std::memory_order_relaxed);
    h.index = i;
    h.depthLimit = depthLimit;
    h.root = root;
    h.limits = limits;
    h.tbHits.store(0, std::memory_order_relaxed);
    h.started = false;
  }
  Workers.helpers.store(helpers, std::memory_order_release);
  for (int32_t i = 1; i <= helpers; i++) {
    SearchWorker &h = Workers.worker[i];
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    pthread_attr_setstacksize(&attr, HelperThreadStack);
    h.started = pthread_create(&h.thread, &attr, HelperThreadBody, &h) == 0;
    pthread_attr_destroy(&attr);
    if (!h.started) {
      LogPrint(LogInput, "could not start helper thread %d\n", (int)h.index);
      // The helpers already running carry on. The remaining records stay counted but add zero, and
      // started is false, so StopHelpers does not join them.
      break;
    }
  }
}

void StopHelpers() {
  Workers.stop.store(true);
  const int32_t helpers = Workers.helpers.load(std::memory_order_acquire);
  for (int32_t i = 1; i <= helpers; i++) {
    SearchWorker &h = Workers.worker[i];
    if (!h.started) continue;
    pthread_join(h.thread, nullptr);
    h.started = false;
  }
}
