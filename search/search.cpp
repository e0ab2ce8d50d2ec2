#include "search/search.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "eval/eval.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/modern_search.h"
#include "search/ordering.h"
#include "search/threads.h"
#include "search/timeman.h"

struct SearchState SearchState = {};

namespace {

const SearchHooks NoHooks = {nullptr, nullptr, nullptr, nullptr};
std::atomic<const SearchHooks *> Hooks{&NoHooks};

inline const SearchHooks &CurrentHooks() { return *Hooks.load(std::memory_order_acquire); }

// Stack of search and iteration threads: the recursion keeps one Board and
// one MoveList per ply, up to MaxPly plies of alpha-beta and quiescence.
constexpr size_t SearchThreadStack = 16u << 20;

// Squares of the second and the seventh rank: a passed pawn moving there is
// one step from promotion.
constexpr uint64_t PromotionApproach = 0x00FF00000000FF00ull;

// The search's pruning and reduction thresholds.

// Null move: tried from this depth on, searched this many plies shallower
// than the node (the pass itself included), only with more than NullMoveMen
// men on the board and more than one officer for the side to move (zugzwang
// is rare there).
constexpr int32_t NullMoveMinDepth = 2;
constexpr int32_t NullMoveDepthCut = 4;
constexpr uint32_t NullMoveMen = 5;
constexpr uint32_t NullMoveOfficers = 1;
// Late moves: the first FullDepthMoves moves of a node are searched to full
// depth; later ones are reduced from ReductionMinDepth on, or pruned below it.
constexpr uint32_t FullDepthMoves = 4;
constexpr int32_t ReductionMinDepth = 3;
// A quiet move tried at most this often has no history worth trusting: it is
// neither reduced nor pruned.
constexpr int32_t HistoryTrustTries = 2;
// A quiet, non-checking move that cut off in fewer than this percentage of
// its tries is reduced by two plies in a zero window.
constexpr int64_t DoubleReductionCutPercent = 5;
// Late quiet moves are not pruned this close to the fifty-move rule, where a
// quiet move may be the only way to avoid the draw.
constexpr uint8_t PruneFiftyLimit = 97;
// The tablebases are probed from this remaining depth on.
constexpr int32_t TablebaseMinDepth = 3;
// A root score that drops by more than this below the previous iteration's
// gets one more iteration when the time is up (a fail low).
constexpr int32_t FailLowMargin = 50;

// Set in every search thread: a search thread that waits for the others
// does not wait for itself.
thread_local bool isSearchThread = false;
// In a search thread: the searching threads of its search (the count a
// search it starts itself inherits).
thread_local int32_t searchThreadCount = 1;
// In a helper thread: its record.
thread_local SearchHelper *currentHelper = nullptr;

// Search threads are detached; they are counted so that StopSearch (and a
// benchmark) can wait until every one has finished its move decision.
void SearchThreadEnded() {
  std::lock_guard<std::mutex> guard(SearchState.threadMutex);
  SearchState.activeThreads--;
  SearchState.threadEnded.notify_all();
}

inline bool Aborted() { return SearchState.aborted.load(std::memory_order_relaxed); }

// One node: count it and, every 1024 nodes, run the stop check.
inline bool CountNodeAndCheck() {
  uint64_t n = SearchState.nodes.load(std::memory_order_relaxed) + 1;
  SearchState.nodes.store(n, std::memory_order_relaxed);
  const uint64_t limit = SearchState.nodeLimit.load(std::memory_order_relaxed);
  if (limit != 0 && n >= limit) return StopCheck();
  return (n & 1023) == 0 && StopCheck();
}

// A node at this ply: the iteration's selective depth reaches it.
inline void NoteSelDepth(int32_t ply) {
  if (ply > SearchState.selDepth.load(std::memory_order_relaxed))
    SearchState.selDepth.store(ply, std::memory_order_relaxed);
}

// The node limit of the running search is used up (by all its threads).
inline bool NodeLimitReached() {
  const uint64_t limit = SearchState.nodeLimit.load(std::memory_order_relaxed);
  return limit != 0 && SearchNodes() >= limit;
}

// What a searching thread counts its nodes on, notices a stop with, looks
// back through for repetitions and orders its moves with: the alpha-beta and
// quiescence routines are templates over it. The main search (the iteration
// threads of the search thread) uses the process-wide records, exactly as a
// single-threaded search does.
struct MainThread {
  static bool CountNodeAndCheck() { return ::CountNodeAndCheck(); }
  static void NoteSelDepth(int32_t ply) { ::NoteSelDepth(ply); }
  static bool Aborted() { return ::Aborted(); }
  static int32_t HistoryPlies() { return SearchState.historyPlies.load(std::memory_order_relaxed); }
  static bool ProbeHash(uint64_t key, HashEntry *entry) { return ::ProbeHash(key, entry); }
  static void ScoreMoves(const Board &board, MoveList &list, int ply, Move hashMove) {
    ::ScoreMoves(board, list, ply, hashMove);
  }
  static void CountTried(int side, Move move) { ::CountTried(side, move); }
  static int32_t HistoryTriedOf(int side, Move move) { return ::HistoryTriedOf(side, move); }
  static int32_t HistoryCutsOf(int side, Move move) { return ::HistoryCutsOf(side, move); }
  static void RecordCutoff(int side, Move move, int ply, int depth) {
    ::RecordCutoff(side, move, ply, depth);
  }
  static void PenaliseQuiet(int side, Move move) { ::PenaliseQuiet(side, move); }
};

// A helper thread uses its own record. It stops when the helpers are told to,
// the search is no longer running or the node limit is used up; the clock is
// the main search's alone. It probes the table's slots only: the root cache
// belongs to the main search, which writes it without a lock.
struct HelperThread {
  static bool CountNodeAndCheck() {
    SearchHelper &h = *currentHelper;
    const uint64_t n = h.nodes.load(std::memory_order_relaxed) + 1;
    h.nodes.store(n, std::memory_order_relaxed);
    if ((n & 1023) != 0) return false;
    if (!SearchHelpers.stop.load(std::memory_order_relaxed) &&
        SearchState.running.load(std::memory_order_relaxed) && !NodeLimitReached())
      return false;
    h.aborted.store(true, std::memory_order_relaxed);
    return true;
  }
  // The selective depth shown is the main search's.
  static void NoteSelDepth(int32_t) {}
  static bool Aborted() { return currentHelper->aborted.load(std::memory_order_relaxed); }
  static int32_t HistoryPlies() { return currentHelper->historyPlies; }
  static bool ProbeHash(uint64_t key, HashEntry *entry) { return ProbeHashSlots(key, entry); }
  static void ScoreMoves(const Board &board, MoveList &list, int ply, Move hashMove) {
    ::ScoreMoves(currentHelper->tables, board, list, ply, hashMove);
  }
  static void CountTried(int side, Move move) { ::CountTried(currentHelper->tables, side, move); }
  static int32_t HistoryTriedOf(int side, Move move) {
    return ::HistoryTriedOf(currentHelper->tables, side, move);
  }
  static int32_t HistoryCutsOf(int side, Move move) {
    return ::HistoryCutsOf(currentHelper->tables, side, move);
  }
  static void RecordCutoff(int side, Move move, int ply, int depth) {
    ::RecordCutoff(currentHelper->tables, side, move, ply, depth);
  }
  static void PenaliseQuiet(int side, Move move) {
    ::PenaliseQuiet(currentHelper->tables, side, move);
  }
};

template <class T>
int32_t AlphaBetaOn(Move move, int32_t alpha, int32_t beta, int32_t depth, int32_t ply,
                    uint64_t *pathKeys, Board board);
template <class T>
int32_t QuiesceEntryOn(const Board &board, int32_t alpha, int32_t beta, int32_t ply,
                       uint64_t checkers);
template <class T>
int32_t QuiesceOn(Move move, int32_t alpha, int32_t beta, int32_t ply, Board board);

// Pieces other than pawns and king of a material signature.
inline uint32_t OfficerCount(MaterialSignature s) {
  return MaterialCount(s, Knight) + MaterialCount(s, Bishop) + MaterialCount(s, Rook) +
         MaterialCount(s, Queen);
}

// Men on the board, kings included.
inline uint32_t MenCount(const Board &board) {
  return OfficerCount(board.material[White]) + MaterialCount(board.material[White], Pawn) +
         OfficerCount(board.material[Black]) + MaterialCount(board.material[Black], Pawn) + 2;
}

void *SearchThreadBody(void *arg) {
  isSearchThread = true;
  SearchStart(static_cast<SearchJob *>(arg));
  SearchThreadEnded();
  return nullptr;
}

void *IterationThreadBody(void *arg) {
  RootIteration(static_cast<SearchJob *>(arg));
  return nullptr;
}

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

// Hands one root line to the thinking hook, when the limits ask for output.
void ReportThinking(const SearchLimits &limits, const Board &root, int32_t depth, int32_t score,
                    bool final) {
  if (!limits.post) return;
  const SearchHooks &hooks = CurrentHooks();
  if (!hooks.thinking) return;
  const ThinkingLine line = {&root,
                             depth,
                             score,
                             final,
                             NowMs() - SearchState.startTime.load(),
                             SearchNodes(),
                             SearchState.selDepth.load()};
  hooks.thinking(line);
}

// Whether the search of root decides the game's move now (GameLock held).
bool OwnsMove(const SearchLimits &limits, const Board &root) {
  const SearchHooks &hooks = CurrentHooks();
  return limits.playsMove && hooks.ownsMove && hooks.ownsMove(root);
}

void PlayDecidedMove(Move move) {
  const SearchHooks &hooks = CurrentHooks();
  if (hooks.playMove) hooks.playMove(move);
}

}  // namespace

namespace {

// The searching threads of a job whose limits ask for threads (0 = as set).
int32_t JobThreads(int32_t threads) {
  if (threads <= 0) threads = isSearchThread ? searchThreadCount : Settings.threads;
  return std::min(std::max(threads, 1), MaxSearchThreads);
}

}  // namespace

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

void InstallSearchHooks(const SearchHooks *hooks) {
  Hooks.store(hooks ? hooks : &NoHooks, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Search thread and control

void StartSearchThread(SearchJob *job) {
  {
    std::lock_guard<std::mutex> guard(SearchState.threadMutex);
    SearchState.activeThreads++;
  }
  SearchState.searchThread.fetch_add(1);
  pthread_t thread;
  if (!StartThread(&thread, SearchThreadBody, job, true)) {
    LogPrint(LogRed, "could not start a search thread\n");
    ReportError("cannot start thread", "search");
    delete job;
    SearchThreadEnded();
  }
}

bool SearchThreadsActive() {
  std::lock_guard<std::mutex> guard(SearchState.threadMutex);
  return SearchState.activeThreads > 0;
}

void WaitForSearchThreads() {
  const int32_t own = isSearchThread ? 1 : 0;
  std::unique_lock<std::mutex> lock(SearchState.threadMutex);
  SearchState.threadEnded.wait(lock, [own] { return SearchState.activeThreads <= own; });
}

void StopSearch() {
  SearchState.stopRequested = true;
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    LogPrint(LogGreen, "Requesting search to stop\n");
    SearchState.running = false;
  }
  // Also waits for a thread that ended its iterations by itself and is still
  // deciding on its move, and for a ponder search it may have started.
  WaitForSearchThreads();
  SearchState.stopRequested = false;
}

bool StopCheck() {
  if (SearchState.firstIteration.load(std::memory_order_relaxed)) return false;
  if (!SearchState.running.load(std::memory_order_relaxed) || TimeUp() || NodeLimitReached()) {
    SearchState.aborted.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void SearchStart(SearchJob *job) {
  // 1. Take over the job.
  Board board = job->board;
  const SearchLimits limits = job->limits;
  int32_t depthLimit = job->depth;
  delete job;
  uint32_t key32 = (uint32_t)board.key;
  searchThreadCount = limits.threads;

  // 2. Mark the search running, unless another one is or a stop is under way.
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    if (SearchState.running) {
      LogPrint(LogRed, "Bug,stopping search in SearchStart() 0x%X\n", key32);
      return;
    }
    if (!SearchState.stopRequested) SearchState.running = true;
  }
  // 3.
  LogPrint(LogGreen, "Started search thread - 0x%X\n", key32);
  SearchState.nodeLimit.store(limits.nodes, std::memory_order_relaxed);
  if (limits.moveTimeMs != 0) {
    SearchState.endTime = NowMs() + limits.moveTimeMs;
    SearchState.infinite = false;
  }
  // 4. Nothing to search.
  if (board.occupied == 0) {
    SearchState.running = false;
    return;
  }
  // 5. Final and drawn positions end the search without a move.
  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0 ||
      (!limits.searchesDrawnRoot &&
       (board.fifty == 100 || GameRepeatedThrice() || InsufficientMaterial(board)))) {
    SearchState.running = false;
    LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
    return;
  }
  // 6. A single legal move for the engine is played without searching.
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    if (list.count == 1 && OwnsMove(limits, board)) {
      SearchState.running = false;
      LogPrint(LogGreen, "Making singular move from search thread %0xX\n", key32);
      PlayDecidedMove(list.moves[0].move);
      LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
      return;
    }
  }
  // 7.
  if (Settings.profile.load() == ProfileModern)
    ModernIterativeDeepening(board, depthLimit, limits, CurrentHooks());
  else
    IterativeDeepening(board, depthLimit, limits);
  // 8. Only a search of the game's position with the engine to move plays.
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  if (!OwnsMove(limits, board)) {
    SearchState.running = false;
    LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
    return;
  }
  // 9. The move decision, read back from the table.
  HashEntry entry;
  bool found = LookupHash(board.key, &entry);
  SearchState.running = false;
  LogPrint(LogGreen, "Making a move now - 0x%X\n", key32);
  if (found) {
    PlayDecidedMove(HashEntryMove(entry) & MoveBits);
  } else {
    Print("Error (no move in hash table): search %d\n", 364);
    PlayDecidedMove(list.moves[0].move & MoveBits);
  }
  // 10.
  LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
}

// ---------------------------------------------------------------------------
// Iterative deepening and root search

SearchJob *IterationJob(const Board &board, int32_t depth, const SearchLimits &limits) {
  SearchJob *job = NewSearchJob(board, depth, -Infinity, Infinity);
  job->limits = limits;
  job->limits.depth = depth;
  return job;
}

namespace {

// RunRootIteration for one search: the error is printed the first time only
// (reported tells whether it has been).
void RunIteration(SearchJob *job, bool &reported) {
  pthread_t thread;
  if (StartThread(&thread, IterationThreadBody, job, false)) {
    pthread_join(thread, nullptr);
    return;
  }
  LogPrint(LogRed, "could not start an iteration thread\n");
  if (!reported) ReportError("cannot start thread", "search");
  reported = true;
  // A search thread has the stack an iteration needs; the EPD runner's main
  // thread has ample for it too.
  RootIteration(job);
}

}  // namespace

void RunRootIteration(SearchJob *job) {
  bool reported = false;
  RunIteration(job, reported);
}

void IterativeDeepening(const Board &board, int32_t depthLimit, const SearchLimits &limits) {
  // 1.
  SearchState.startTime = NowMs();
  NewSearchGeneration();
  ResetKillers();
  ResetHistory();
  SearchState.nodes = 0;
  SearchState.iterationDepth = 1;
  int32_t prevScore = -Infinity;
  bool failLow = false;
  StartHelpers(board, depthLimit, limits.threads);
  bool reported = false;
  // 2. One iteration thread per depth; depth 1 whatever the time or a stop.
  while (SearchState.iterationDepth.load() <= depthLimit) {
    if (SearchState.iterationDepth.load() > 1 &&
        (!SearchState.running.load() || TimeUp() || NodeLimitReached()))
      break;
    RunIteration(IterationJob(board, SearchState.iterationDepth.load(), limits), reported);
    HashEntry entry;
    if (LookupHash(board.key, &entry)) {
      failLow = entry.score + FailLowMargin < prevScore;
      prevScore = entry.score;
    }
    SearchState.iterationDepth.fetch_add(1);
  }
  // 3. A score that dropped by more than half a pawn gets one more iteration.
  if (failLow && SearchState.running.load() && TimeUp()) {
    const SearchHooks &hooks = CurrentHooks();
    if (limits.moveTimeMs != 0) {
      SearchState.endTime = NowMs() + limits.moveTimeMs;
    } else if (hooks.extendTime) {
      hooks.extendTime();
    }
    LogPrint(LogGreen, "extending time - fail low\n");
    RunIteration(IterationJob(board, SearchState.iterationDepth.load(), limits), reported);
  }
  StopHelpers();
}

void RootIteration(SearchJob *job) {
  // 1.
  Board board = job->board;
  int32_t depth = job->depth, alpha = job->alpha, beta = job->beta;
  const SearchLimits limits = job->limits;
  delete job;
  SearchState.aborted.store(false, std::memory_order_relaxed);
  SearchState.firstIteration.store(depth <= 1, std::memory_order_relaxed);
  SearchState.selDepth.store(0, std::memory_order_relaxed);

  // Keys of the line from the game's first position: the game record's
  // positions before the search root, then the search path from the root on,
  // so that pathKeys[i] for i < 0 is the game position i plies before the root.
  // Read under GameLock: console commands may rewrite a position meanwhile.
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint32_t root;
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    root = GameHistory.searchRoot.load();
    if (root >= GameHistorySize) root = GameHistorySize - 1;
    for (uint32_t i = 0; i < root; i++) keys[i] = GameHistory.boards[i].key;
  }
  uint64_t *pathKeys = keys + root;
  SearchState.historyPlies.store((int32_t)root, std::memory_order_relaxed);

  // 2. The root list, scored and sorted once.
  MoveList list;
  GenerateLegal(board, list);
  FilterSyzygyRootMoves(board, list);
  HashEntry entry;
  Move hashMove = LookupHash(board.key, &entry) ? (HashEntryMove(entry) & MoveBits) : 0;
  ScoreMoves(board, list, 0, hashMove);
  SortMoves(list);
  // 3.
  pathKeys[0] = board.key;

  // 4. First move with the full window, the others with a zero window first.
  int32_t best = -Infinity;
  Move bestMove = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    int32_t m = std::max(alpha, best);
    int32_t value;
    if (i == 0 || m + 1 == beta) {
      value = -AlphaBeta(move, -beta, -m, depth - 1, 1, pathKeys, board);
    } else {
      value = -AlphaBeta(move, -m - 1, -m, depth - 1, 1, pathKeys, board);
      if (!Aborted() && m < value && value < beta)
        value = -AlphaBeta(move, -beta, -value + 1, depth - 1, 1, pathKeys, board);
    }
    if (Aborted()) return;
    if (value > best) {
      bestMove = move & MoveBits;
      best = value;
      // A lower bound that lands in the root cache: the best move so far
      // survives an iteration that is cut off.
      StoreRootHash(board.key, bestMove, -Infinity, -Infinity + 1, value, depth);
      ReportThinking(limits, board, depth, value, false);
      if (value >= beta) {
        StoreRootHash(board.key, bestMove, alpha, beta, value, depth);
        break;
      }
    }
  }
  // 5.
  StoreRootHash(board.key, bestMove, alpha, beta, best, depth);
  SearchState.firstIteration.store(false, std::memory_order_relaxed);
  // 6.
  ReportThinking(limits, board, depth, best, true);
}

namespace {

// The stored line from board, in SAN (with check and mate signs) or in
// coordinate notation (without).
void WritePV(const Board &board, char *buffer, bool san) {
  constexpr int Limit = 255;
  buffer[0] = 0;
  if (board.occupied == 0) return;
  HashEntry entry;
  if (!LookupHash(board.key, &entry)) return;
  Board b = board;
  uint64_t keys[Limit + 1];
  int plies = 0, count = 0;
  for (;;) {
    // a. The stored move, if it is a legal one here (a damaged entry ends the line).
    Move move = HashEntryMove(entry) & MoveBits;
    if (CheckMoveLegal(b, move) != 0) break;
    char text[32];
    if (san) {
      MoveToSan(b, move, text);
    } else {
      MoveToText(b, move, text);
    }
    int length = (int)strlen(text);
    if (count + length > Limit) break;
    memcpy(buffer + count, text, length + 1);
    count += length;
    // b.
    keys[plies++] = b.key;
    MakeMove(b, move);
    MoveList list;
    GenerateLegal(b, list);
    bool inCheck = Checkers(b) != 0;
    // c. Mate or stalemate.
    if (list.count == 0) {
      if (san && inCheck && count + 1 <= Limit) memcpy(buffer + count, "#", 2);
      break;
    }
    // d.
    if (san && inCheck) {
      if (count + 1 > Limit) break;
      memcpy(buffer + count++, "+", 2);
    }
    // e. Fifty moves, or a repetition within the printed line.
    if (b.fifty == 100) break;
    bool repeated = false;
    for (int back = 4; back <= plies; back += 2) {
      if (keys[plies - back] == b.key) repeated = true;
    }
    if (repeated) break;
    // f.
    if (!LookupHash(b.key, &entry)) break;
    if (count + 1 > Limit) break;
    memcpy(buffer + count++, " ", 2);
  }
}

}  // namespace

void FormatPV(const Board &board, char *buffer) { WritePV(board, buffer, true); }

void FormatCoordinatePV(const Board &board, char *buffer) { WritePV(board, buffer, false); }

void PrintPV(const Board &board) {
  char buffer[256];
  FormatPV(board, buffer);
  if (buffer[0]) Print("%s", buffer);
}

// ---------------------------------------------------------------------------
// Alpha-beta

namespace {

template <class T>
int32_t AlphaBetaOn(Move move, int32_t alpha, int32_t beta, int32_t depth, int32_t ply,
                    uint64_t *pathKeys, Board board) {
  // Count the node; every 1024 nodes the stop check may end the iteration,
  // and then every frame returns at once without storing anything.
  if (T::CountNodeAndCheck()) return 0;
  T::NoteSelDepth(ply);
  // Ply limit: the static score of the position after the move.
  if (ply >= MaxPly) {
    MakeMove(board, move);
    return Evaluate(board, alpha, beta);
  }
  // Make the move on this frame's copy of the board.
  MakeMove(board, move);
  const int side = board.side;
  const uint64_t key = board.key;
  // The table probe below is the node's one likely cache miss: start the load
  // now, while the draw tests run.
  if (depth >= 0 && hashTable.count) __builtin_prefetch(&hashTable.slots[key % hashTable.count]);
  // Fifty-move rule: a draw, though a mate on the hundredth ply is still a mate.
  if (board.fifty == 100) {
    uint64_t checkers = Checkers(board);
    if (!checkers) return 0;
    MoveList evasions;
    GenerateEvasions(board, evasions, checkers);
    return evasions.count ? 0 : ply - Infinity;
  }
  // Repetition: one repetition on the line or against the game record is a
  // draw (the opponent can always repeat again).
  const int32_t earliest = -T::HistoryPlies();
  for (int32_t i = ply - 4; i >= earliest; i -= 2) {
    if (pathKeys[i] == key) return 0;
  }
  // Record this position on the line for the repetition test of deeper nodes.
  pathKeys[ply] = key;
  // Insufficient material: no mate is possible, the game is drawn.
  if (InsufficientMaterial(board)) return 0;
  // Check extension: a side in check gets one ply more, so that forced lines
  // are not cut at the horizon.
  uint64_t checkers = Checkers(board);
  bool extended = false;
  if (checkers) {
    depth++;
    extended = true;
  }
  // Passed-pawn extension: a passed pawn one step from promotion (if the
  // node is not already extended).
  if ((move & MoveFlagPassed) && ((1ull << MoveTo(move)) & PromotionApproach) && !extended) {
    depth++;
    extended = true;
  }
  // Horizon: the quiescence search resolves the captures.
  if (depth < 1) return QuiesceEntryOn<T>(board, alpha, beta, ply, checkers);
  // Transposition table: the stored move orders first; a stored score deep
  // enough (or a mate score, exact at any depth) may end the node at once.
  Move hashMove = 0;
  HashEntry entry;
  if (T::ProbeHash(key, &entry)) {
    hashMove = HashEntryMove(entry);
    int32_t stored = entry.score;
    int32_t s = ScoreFromHash(stored, ply);
    int32_t d = entry.depth;
    if (d >= depth || stored >= MateBound || stored <= -MateBound) {
      switch (HashEntryBound(entry)) {
        case BoundExact:
          if (d >= depth || s >= beta) return s;
          break;
        case BoundLower:
          if (s >= beta) return s;
          break;
        case BoundUpper:
          if (s <= alpha) return s;
          break;
      }
    }
  }
  // Tablebases: an exact answer, or a bound outside the window, ends the node.
  if (depth >= TablebaseMinDepth) {
    int32_t lower, upper;
    if (ProbeTablebases(board, ply, &lower, &upper)) {
      // An exact answer inside the window is the node's value: searching on
      // to the horizon could only find a longer mate or lose it.
      if (lower == upper) return lower;
      if (lower >= beta) return lower;
      if (upper <= alpha) return upper;
    }
  }
  // Syzygy: win, draw or loss just after a capture or pawn move, for the
  // material Gaviota does not cover; stored as exact.
  if (Syzygy.largest.load(std::memory_order_relaxed) && board.fifty == 0) {
    int32_t score;
    Move tableMove = hashMove;
    if (ProbeSyzygy(board, ply, &score, &tableMove)) {
      StoreHash(key, tableMove & MoveBits, ScoreToHash(score, ply), depth, BoundExact);
      return score;
    }
  }
  // Null move: pass; if even that holds beta in a zero window, cut. Not in
  // check, not twice in a row, not near mate scores, not in thin material.
  if (beta == alpha + 1 && !board.nullMoveMade && beta < MateBound && depth >= NullMoveMinDepth &&
      MenCount(board) > NullMoveMen && !checkers &&
      OfficerCount(board.material[side]) > NullMoveOfficers) {
    int32_t value = -AlphaBetaOn<T>(NullMove, -beta, -beta + 1, depth - NullMoveDepthCut, ply + 1,
                                    pathKeys, board);
    if (T::Aborted()) return 0;
    if (value >= beta) return beta;
  }
  // Legal moves: none is mate or stalemate; a single reply is extended and
  // needs no ordering.
  MoveList list;
  if (checkers)
    GenerateEvasions(board, list, checkers);
  else
    GenerateLegal(board, list);
  if (list.count == 0) return checkers ? ply - Infinity : 0;
  const bool single = list.count == 1;
  if (single) {
    if (!extended) {
      depth++;
      extended = true;
    }
  } else {
    T::ScoreMoves(board, list, ply, hashMove);
  }
  // Move loop: best first by the ordering scores.
  int32_t best = -Infinity;
  Move bestMove = 0;
  uint32_t n = 0;
  const bool nullWindow = beta == alpha + 1;
  for (;;) {
    Move mv;
    if (single) {
      if (n) break;
      mv = list.moves[0].move;
    } else {
      mv = PickBest(list);
      if (!mv) break;
    }
    n++;
    int32_t m = std::max(alpha, best);
    const bool quiet = MoveIsQuiet(mv);
    // History: count every quiet move tried.
    if (quiet) T::CountTried(side, mv);
    // Late-move reduction: after the first moves, reduce a move by one ply
    // (two for a quiet move that rarely cuts off), unless it is quiet with
    // too little history; near the horizon prune a late quiet move instead.
    int32_t R = 0;
    if (n <= FullDepthMoves) {
      R = 0;
    } else if (depth >= ReductionMinDepth) {
      if (!(quiet && T::HistoryTriedOf(side, mv) <= HistoryTrustTries)) {
        R = 1;
        if (nullWindow && !checkers && quiet && !(mv & MoveFlagCheck) &&
            (int64_t)T::HistoryCutsOf(side, mv) * 100 / T::HistoryTriedOf(side, mv) <
                DoubleReductionCutPercent)
          R = 2;
      }
    } else if (!checkers) {
      // Late-move pruning: only with a real (non-mate) score to fall back on.
      if (quiet && !extended && !(mv & MoveFlagCheck) && nullWindow &&
          T::HistoryTriedOf(side, mv) > HistoryTrustTries && best >= -(MateBound - 1) &&
          best <= MateBound - 1 && board.fifty < PruneFiftyLimit)
        continue;
    }
    // Principal variation search: the first move with the full window, the
    // others with a zero window first (reduced), re-searched when they beat
    // the best so far, at full depth when a reduced search did.
    int32_t value;
    if (best == -Infinity) {
      value = -AlphaBetaOn<T>(mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
    } else {
      value = -AlphaBetaOn<T>(mv, -m - 1, -m, depth - 1 - R, ply + 1, pathKeys, board);
      if (T::Aborted()) return 0;
      if (value > m) {
        bool done = false;
        if (value < beta) {
          value = -AlphaBetaOn<T>(mv, -beta, -value + 1, depth - 1 - R, ply + 1, pathKeys, board);
          if (T::Aborted()) return 0;
          done = value <= m;
        }
        if (!done && R > 0)
          value = -AlphaBetaOn<T>(mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
      }
    }
    if (T::Aborted()) return 0;
    // A cutoff is stored as a lower bound and rewards the move's history
    // (and penalises the quiet moves tried before it); otherwise the best
    // move so far is kept.
    if (value > best) {
      if (value >= beta) {
        if (quiet) T::RecordCutoff(side, mv, ply, depth);
        StoreHash(key, mv & MoveBits, ScoreToHash(value, ply), depth, BoundLower);
        if (quiet && !single) {
          Move cut = mv & MoveBits;
          for (uint32_t i = 0; i < list.count; i++) {
            Move other = list.moves[i].move;
            if (list.moves[i].score == PickedScore && MoveIsQuiet(other) &&
                (other & MoveBits) != cut)
              T::PenaliseQuiet(side, other);
          }
        }
        return value;
      }
      best = value;
      bestMove = mv;
    }
  }
  // Store the result: exact when it raised alpha, an upper bound otherwise.
  StoreHash(key, bestMove & MoveBits, ScoreToHash(best, ply), depth,
            best > alpha ? BoundExact : BoundUpper);
  return best;
}

}  // namespace

int32_t AlphaBeta(Move move, int32_t alpha, int32_t beta, int32_t depth, int32_t ply,
                  uint64_t *pathKeys, Board board) {
  return AlphaBetaOn<MainThread>(move, alpha, beta, depth, ply, pathKeys, board);
}

// ---------------------------------------------------------------------------
// Quiescence

namespace {

// The capture loop shared by both routines once the stand-pat is known.
template <class T>
inline int32_t SearchSortedCaptures(const Board &board, MoveList &list, int32_t alpha, int32_t beta,
                                    int32_t ply, int32_t best) {
  SortMoves(list);
  for (uint32_t i = 0; i < list.count; i++) {
    if (list.moves[i].score < 0) break;
    int32_t value =
        -QuiesceOn<T>(list.moves[i].move, -beta, -std::max(alpha, best), ply + 1, board);
    if (T::Aborted()) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

// In check: every evasion in generation order, no stand-pat.
template <class T>
inline int32_t SearchEvasions(const Board &board, uint64_t checkers, int32_t alpha, int32_t beta,
                              int32_t ply) {
  MoveList list;
  GenerateEvasions(board, list, checkers);
  if (list.count == 0) return ply - Infinity;
  int32_t best = -Infinity;
  for (uint32_t i = 0; i < list.count; i++) {
    int32_t value =
        -QuiesceOn<T>(list.moves[i].move, -beta, -std::max(alpha, best), ply + 1, board);
    if (T::Aborted()) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

template <class T>
int32_t QuiesceEntryOn(const Board &board, int32_t alpha, int32_t beta, int32_t ply,
                       uint64_t checkers) {
  // Ply limit: the static score.
  if (ply >= MaxPly) return Evaluate(board, alpha, beta);
  // In check: every evasion, no stand pat.
  if (checkers) return SearchEvasions<T>(board, checkers, alpha, beta, ply);
  // Stand pat: the static score is a lower bound (the side to move need not
  // capture); then captures and promotions that do not lose material, and
  // checks that do not lose the checking piece, best exchange first.
  int32_t stand = Evaluate(board, alpha, beta);
  if (stand >= beta) return stand;
  MoveList list;
  GenerateCapturesAndChecks(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    int32_t s = See(board, move);
    if (s >= 0) s = MoveIsQuiet(move) ? 100 : s + GoodCaptureBase;
    list.moves[i].score = s;
  }
  return SearchSortedCaptures<T>(board, list, alpha, beta, ply, stand);
}

template <class T>
int32_t QuiesceOn(Move move, int32_t alpha, int32_t beta, int32_t ply, Board board) {
  // Count the node; the stop check may end the iteration from here.
  if (T::CountNodeAndCheck()) return 0;
  T::NoteSelDepth(ply);
  // Ply limit: the static score of the position after the move.
  if (ply >= MaxPly) {
    MakeMove(board, move);
    return Evaluate(board, alpha, beta);
  }
  // Make the move on this frame's copy.
  MakeMove(board, move);
  uint64_t checkers = Checkers(board);
  // In check: every evasion, no stand pat.
  if (checkers) return SearchEvasions<T>(board, checkers, alpha, beta, ply);
  // Stand pat, then captures and promotions that do not lose material (no
  // checks below the first quiescence ply).
  int32_t stand = Evaluate(board, alpha, beta);
  if (stand >= beta) return stand;
  MoveList list;
  GenerateCaptures(board, list);
  for (uint32_t i = 0; i < list.count; i++) list.moves[i].score = See(board, list.moves[i].move);
  return SearchSortedCaptures<T>(board, list, alpha, beta, ply, stand);
}

}  // namespace

int32_t QuiesceEntry(const Board &board, int32_t alpha, int32_t beta, int32_t ply,
                     uint64_t checkers) {
  return QuiesceEntryOn<MainThread>(board, alpha, beta, ply, checkers);
}

int32_t Quiesce(Move move, int32_t alpha, int32_t beta, int32_t ply, Board board) {
  return QuiesceOn<MainThread>(move, alpha, beta, ply, board);
}

// ---------------------------------------------------------------------------
// Helper threads

namespace {

// One root search of a helper: the root loop of RootIteration on the
// helper's own tables and node counter, without the root store, the cache
// and the thinking output. What it finds reaches the main search through the
// table entries of the positions below the root.
void HelperIteration(const Board &board, int32_t depth, uint64_t *pathKeys) {
  SearchHelper &h = *currentHelper;
  MoveList list;
  GenerateLegal(board, list);
  HashEntry entry;
  Move hashMove = LookupHash(board.key, &entry) ? (HashEntryMove(entry) & MoveBits) : 0;
  ScoreMoves(h.tables, board, list, 0, hashMove);
  SortMoves(list);
  // The best move first, as everywhere; the others rotated by the helper's
  // index, so that helpers work on different root moves at a time.
  if (list.count > 2) {
    const uint32_t shift = (uint32_t)(h.index - 1) % (list.count - 1);
    std::rotate(list.moves + 1, list.moves + 1 + shift, list.moves + list.count);
  }
  int32_t best = -Infinity;
  for (uint32_t i = 0; i < list.count; i++) {
    Move move = list.moves[i].move;
    int32_t value;
    if (i == 0) {
      value = -AlphaBetaOn<HelperThread>(move, -Infinity, Infinity, depth - 1, 1, pathKeys, board);
    } else {
      value = -AlphaBetaOn<HelperThread>(move, -best - 1, -best, depth - 1, 1, pathKeys, board);
      if (!HelperThread::Aborted() && value > best) {
        value =
            -AlphaBetaOn<HelperThread>(move, -Infinity, -value + 1, depth - 1, 1, pathKeys, board);
      }
    }
    if (HelperThread::Aborted()) return;
    best = std::max(best, value);
  }
}

}  // namespace

void HelperSearch(SearchHelper &helper) {
  currentHelper = &helper;
  ResetKillers(helper.tables);
  ResetHistory(helper.tables);
  // The game keys before the root, as RootIteration lays them out. The
  // positions below the root stay as they are while the search runs.
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint32_t root = GameHistory.searchRoot.load();
  if (root >= GameHistorySize) root = GameHistorySize - 1;
  for (uint32_t i = 0; i < root; i++) keys[i] = GameHistory.boards[i].key;
  uint64_t *pathKeys = keys + root;
  helper.historyPlies = (int32_t)root;
  const Board board = helper.root;
  pathKeys[0] = board.key;
  // Depths: each iteration one deeper than the helper's last, and at least
  // one ply ahead of the main search's, so that the main search finds the
  // next iteration's subtrees in the table; up to one beyond the depth limit,
  // so that the main search's last iteration has helpers too.
  int32_t depth = 1;
  for (;;) {
    depth = std::max(depth, SearchState.iterationDepth.load() + 1);
    if (depth > helper.depthLimit + 1) break;
    HelperIteration(board, depth, pathKeys);
    if (helper.aborted.load(std::memory_order_relaxed)) break;
    depth++;
  }
}
