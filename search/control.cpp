// The search's control: jobs, the search and iteration threads, starting and
// stopping a search, the stop check, and the search thread's body from its
// start checks to the move decision.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/movegen.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/modern_search.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

SearchStatus Search = {};

namespace {

const SearchHooks NoHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};
std::atomic<const SearchHooks *> Hooks{&NoHooks};

// Stack of search and iteration threads: the recursion keeps one Board and
// one MoveList per ply, up to MaxPly plies of alpha-beta and quiescence.
constexpr size_t SearchThreadStack = 16u << 20;

// Number carried by the error line of a search that finds no move of its own
// in the table; interfaces and logs match the line with it.
constexpr int NoStoredMoveErrorCode = 364;

// Set in every search thread: a search thread that waits for the others
// does not wait for itself.
thread_local bool isSearchThread = false;
// In a search thread: the searching threads of its search (the count a
// search it starts itself inherits).
thread_local int32_t searchThreadCount = 1;

// Search threads are detached; they are counted so that StopSearch (and a
// benchmark) can wait until every one has finished its move decision.
void SearchThreadEnded() {
  std::lock_guard<std::mutex> guard(Search.threadMutex);
  Search.activeThreads--;
  Search.threadEnded.notify_all();
}

void *SearchThreadBody(void *arg) {
  isSearchThread = true;
  RunSearch(static_cast<SearchJob *>(arg));
  SearchThreadEnded();
  return nullptr;
}

void *IterationThreadBody(void *arg) {
  IterationBody(static_cast<SearchJob *>(arg));
  return nullptr;
}

// Tries to start a search thread before giving up, and the wait between tries
// (100 ms in all).
constexpr int SearchThreadStartRetries = 50;
constexpr useconds_t SearchThreadRetryMicroseconds = 2000;

// Starts a thread with the search stack size; false when it could not be made.
bool StartThread(pthread_t *thread, void *(*body)(void *), void *arg, bool detached) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, SearchThreadStack);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

// Third occurrence at the start of a search: the game's current position
// against the positions before the search root. Read under GameLock, since
// the command loop may be appending a move meanwhile.
bool GameRepeatedThrice() {
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  const uint64_t key = GameHistory.boards[GameHistory.current.load()].key;
  return ThirdOccurrence(key, GameHistory.searchRoot.load());
}

// Whether the search of root decides the game's move now (GameLock held).
bool OwnsMove(const SearchLimits &limits, const Board &root) {
  const SearchHooks &hooks = CurrentSearchHooks();
  return limits.playsMove && hooks.ownsMove && hooks.ownsMove(root);
}

void PlayDecidedMove(Move move) {
  const SearchHooks &hooks = CurrentSearchHooks();
  if (hooks.playMove) hooks.playMove(move);
}

// The searching threads of a job whose limits ask for threads (0 = as set).
int32_t JobThreads(int32_t threads) {
  if (threads <= 0) threads = isSearchThread ? searchThreadCount : Settings.threads;
  return std::min(std::max(threads, 1), MaxSearchThreads);
}

}  // namespace

const SearchHooks &CurrentSearchHooks() { return *Hooks.load(std::memory_order_acquire); }

void InstallSearchHooks(const SearchHooks *hooks) {
  Hooks.store(hooks ? hooks : &NoHooks, std::memory_order_release);
}

SearchJob *NewSearchJob(const Board &board, int32_t depth, int32_t alpha, int32_t beta) {
  SearchJob *job = new SearchJob;
  job->board = board;
  job->depth = depth;
  job->alpha = alpha;
  job->beta = beta;
  job->limits.depth = depth;
  job->limits.threads = JobThreads(0);
  return job;
}

SearchJob *NewSearchJob(const Board &board, const SearchLimits &limits) {
  SearchJob *job = NewSearchJob(board, limits.depth);
  job->limits = limits;
  job->limits.threads = JobThreads(limits.threads);
  return job;
}

SearchJob *NewIterationJob(const Board &board, int32_t depth, const SearchLimits &limits) {
  SearchJob *job = NewSearchJob(board, depth, -Infinity, Infinity);
  job->limits = limits;
  job->limits.depth = depth;
  return job;
}

// ---------------------------------------------------------------------------
// Threads

void StartSearch(SearchJob *job) {
  {
    std::lock_guard<std::mutex> guard(Search.threadMutex);
    Search.activeThreads++;
  }
  Search.searchThread.fetch_add(1);
  pthread_t thread;
  // The search thread before this one may have said it ended and still hold
  // its stack for a moment while it exits: when the system refuses the new
  // thread (no room for its stack), try again for a short while.
  bool started = StartThread(&thread, SearchThreadBody, job, true);
  for (int tries = 0; !started && tries < SearchThreadStartRetries; tries++) {
    usleep(SearchThreadRetryMicroseconds);
    started = StartThread(&thread, SearchThreadBody, job, true);
  }
  if (!started) {
    LogPrint(LogInput, "could not start a search thread\n");
    ReportError("cannot start thread", "search");
    delete job;
    SearchThreadEnded();
  }
}

void RunIteration(SearchJob *job, bool *reported) {
  pthread_t thread;
  if (StartThread(&thread, IterationThreadBody, job, false)) {
    pthread_join(thread, nullptr);
    return;
  }
  LogPrint(LogInput, "could not start an iteration thread\n");
  if (!reported || !*reported) ReportError("cannot start thread", "search");
  if (reported) *reported = true;
  // A search thread has the stack an iteration needs; the EPD runner's main
  // thread has ample for it too.
  IterationBody(job);
}

bool SearchThreadsActive() {
  std::lock_guard<std::mutex> guard(Search.threadMutex);
  return Search.activeThreads > 0;
}

void WaitForSearchThreads() {
  const int32_t own = isSearchThread ? 1 : 0;
  std::unique_lock<std::mutex> lock(Search.threadMutex);
  Search.threadEnded.wait(lock, [own] { return Search.activeThreads <= own; });
}

// ---------------------------------------------------------------------------
// Stopping

void StopSearch() {
  Search.stopRequested = true;
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    LogPrint(LogTrace, "Requesting search to stop\n");
    Search.running = false;
  }
  // Also waits for a thread that ended its iterations by itself and is still
  // deciding on its move, and for a ponder search it may have started.
  WaitForSearchThreads();
  Search.stopRequested = false;
}

bool NodeLimitReached() {
  const uint64_t limit = Search.nodeLimit.load(std::memory_order_relaxed);
  return limit != 0 && SearchNodes() >= limit;
}

bool StopCheck(SearchWorker &worker) {
  bool stop;
  if (worker.index == 0) {
    // The main search: the search stopped, its time up or its node limit used
    // up, except during a depth-1 iteration.
    if (Search.firstIteration.load(std::memory_order_relaxed)) return false;
    stop = !Search.running.load(std::memory_order_relaxed) || TimeUp() || NodeLimitReached();
  } else {
    // A helper: told to stop, the search no longer running or the node limit
    // used up; the clock is the main search's alone.
    stop = Workers.stop.load(std::memory_order_relaxed) ||
           !Search.running.load(std::memory_order_relaxed) || NodeLimitReached();
  }
  if (stop) worker.aborted.store(true, std::memory_order_relaxed);
  return stop;
}

bool TablesMayBeReplaced(bool searching) {
  if (searching) return false;
  StopSearch();
  return true;
}

void ClearSearchMemory() {
  ResetHistory(MainWorker().tables);
  ResetKillers(MainWorker().tables);
  ModernClearTables();
  ClearHash();
  LogPrint(LogTrace, "Cleared the hash table, history and killers\n");
}

// ---------------------------------------------------------------------------
// The search thread

void RunSearch(SearchJob *job) {
  // Take over the job.
  Board board = job->board;
  const SearchLimits limits = job->limits;
  int32_t depthLimit = job->depth;
  delete job;
  uint32_t key32 = (uint32_t)board.key;
  searchThreadCount = limits.threads;

  // Mark the search running, unless another one is or a stop is under way.
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    if (Search.running) {
      LogPrint(LogInput, "Bug,stopping search in RunSearch() 0x%X\n", key32);
      return;
    }
    if (!Search.stopRequested) Search.running = true;
  }
  // Limits: the node limit, and a fixed move time on the search clock.
  LogPrint(LogTrace, "Started search thread - 0x%X\n", key32);
  Search.nodeLimit.store(limits.nodes, std::memory_order_relaxed);
  if (limits.moveTimeMs != 0) {
    Search.endTime = NowMs() + limits.moveTimeMs;
    Search.infinite = false;
  }
  // Nothing to search.
  if (board.occupied == 0) {
    Search.running = false;
    return;
  }
  // Final and drawn positions end the search without a move.
  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0 ||
      (!limits.searchesDrawnRoot &&
       (board.fifty == 100 || GameRepeatedThrice() || InsufficientMaterial(board)))) {
    Search.running = false;
    LogPrint(LogTrace, "Quit search thread - 0x%X\n", key32);
    return;
  }
  // Single legal move for the engine: a short search, for the score shown
  // with the move.
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    if (list.count == 1 && depthLimit > ForcedMoveDepth && OwnsMove(limits, board)) {
      LogPrint(LogTrace, "Single legal move: searching %d plies - 0x%X\n", (int)ForcedMoveDepth,
               key32);
      depthLimit = ForcedMoveDepth;
    }
  }
  // The iterations.
  if (Settings.profile.load() == ProfileModern)
    ModernIterativeDeepening(board, depthLimit, limits, CurrentSearchHooks());
  else
    IterativeDeepening(board, depthLimit, limits);
  // Only a search of the game's position with the engine to move plays.
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  if (!OwnsMove(limits, board)) {
    Search.running = false;
    LogPrint(LogTrace, "Quit search thread - 0x%X\n", key32);
    return;
  }
  // The move decision, read back from the table.
  HashEntry entry;
  bool found = LookupHash(board.key, &entry);
  Search.running = false;
  LogPrint(LogTrace, "Making a move now - 0x%X\n", key32);
  if (found) {
    PlayDecidedMove(HashEntryMove(entry) & MoveBits);
  } else {
    Print("Error (no move in hash table): search %d\n", NoStoredMoveErrorCode);
    PlayDecidedMove(list.moves[0].move & MoveBits);
  }
  LogPrint(LogTrace, "Quit search thread - 0x%X\n", key32);
}
