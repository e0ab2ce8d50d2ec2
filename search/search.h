// The search: its status record, limits, jobs and hooks, the search thread
// and its control (search/control.cpp), and iterative deepening with its
// root loop (search/iterate.cpp). The recursion is search/alphabeta.h, the
// principal variation text search/pv.h, the workers and helper threads
// search/threads.h.
//
// Threads. A search runs on a search thread (RunSearch on a SearchJob); at
// most one is marked running. It runs IterativeDeepening, which runs each
// depth as one iteration (IterationBody) on an iteration thread of its own
// and waits for it. The iteration leaves its results in the transposition
// table only. With more than one searching thread, helper threads search
// beside it (search/threads.h).
//
// Why each depth runs in a thread of its own: an iteration needs the search
// stack (SearchThreadStack, for MaxPly plies of alpha-beta and quiescence
// frames), and iterations are also run by the console's test-suite runner on
// the main thread, whose stack is the system's. Giving every iteration a
// thread of its own gives each the same stack whoever runs it, and a thread
// creation per depth costs microseconds against iterations of milliseconds
// and more. When no iteration thread can be had, the iteration runs on the
// calling thread (RunIteration).
//
// Stopping. Every 1024 nodes AlphaBeta and Quiesce run StopCheck for their
// worker. When it fires it sets the worker's aborted flag, and from then on
// every frame of that worker returns at once without storing, printing or
// updating anything, up to the root loop, which then ends the iteration.
// Boards are copy-made, so nothing needs undoing; what the root stored before
// the stop stays in the table and decides the move.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "board/board.h"

// Outer bounds of every window; a side mated at ply p scores p - Infinity.
constexpr int32_t Infinity = 32000;
// Deepest ply searched; nodes at this ply return a static evaluation.
constexpr int32_t MaxPly = 128;
// Depth limit of analysis and ponder searches.
constexpr int32_t MaxSearchDepth = 128;
// Most lines a MultiPV search reports.
constexpr int32_t MaxMultiPv = 256;
// A single legal move is still searched this deep, for the score shown with it.
constexpr int32_t ForcedMoveDepth = 4;

// The record that steers a search, shared by the main thread, the search
// thread, the iteration thread and the helpers; the one instance is Search.
// What each searching thread counts for itself is in its worker record
// (search/threads.h).
struct SearchStatus {
  // A search thread is active and may go on.
  std::atomic<bool> running;
  // StopSearch is in progress: a search thread starting now does not mark
  // itself running.
  std::atomic<bool> stopRequested;
  // No time limit (analysis, pondering, fixed depth).
  std::atomic<bool> infinite;
  // NowMs stamp at which a finite-mode search must stop.
  std::atomic<uint64_t> endTime;
  // The running search stops once nodes reach this count; 0 = no node limit.
  // Set from the job's limits when a search thread starts, cleared when it ends.
  std::atomic<uint64_t> nodeLimit;
  // NowMs stamp at which the iterations began.
  std::atomic<uint64_t> startTime;
  // Depth of the iteration being run.
  std::atomic<int32_t> iterationDepth;
  // Deepest ply the running iteration has reached (its selective depth).
  std::atomic<int32_t> selDepth;
  // The opponent move a ponder search assumes (masked).
  std::atomic<Move> ponderMove;
  // Key of the position a ponder search was started for, or NoPonderKey.
  std::atomic<uint64_t> expectedPonderKey;
  // Sequence number of the search thread last started (1, 2, ...; 0 = none).
  // Search threads are detached; StopSearch waits for all of them.
  std::atomic<uint64_t> searchThread;
  // Set while a depth-1 iteration runs: the stop check does not fire, so a
  // search stopped or out of time at once still ends with a searched move.
  // Depth 1 takes a few thousand nodes at most.
  std::atomic<bool> firstIteration;
  // Search threads that have been started and not yet ended, with the lock
  // and the signal that StopSearch and WaitForSearchThreads wait on.
  int32_t activeThreads;
  std::mutex threadMutex;
  std::condition_variable threadEnded;
};
extern SearchStatus Search;

// What a search is asked to do, copied into its job. The time limit is the
// search clock in Search (infinite, endTime): the starter sets it before
// the thread starts (SetInfiniteTime, SetFiniteTime, endTime), and a ponder hit
// may change it while the search runs.
struct SearchLimits {
  // Deepest iteration: the depth limit, or MaxSearchDepth for none.
  int32_t depth = MaxSearchDepth;
  // Thinking output goes to the thinking hook (which may still silence it).
  bool post = true;
  // The search may decide the game's move: when its root is the position the
  // hooks say the engine must move in, it plays its move through them.
  bool playsMove = true;
  // Stop after this many nodes; 0 = no node limit. With helper threads the
  // nodes of every thread count.
  uint64_t nodes = 0;
  // A fixed time for the search in milliseconds, kept by the search itself:
  // its clock ends that long after the search starts, and a fail-low
  // extension gives the same again. 0: the starter sets the search clock and
  // the extendTime hook renews it.
  uint32_t moveTimeMs = 0;
  // A root already drawn by rule (fifty moves, third occurrence, too little
  // material) is searched for a move like any other; otherwise such a search
  // ends at once without one (the game is over; UCI still asks for a move).
  bool searchesDrawnRoot = false;
  // Searching threads, the main search included (search/threads.h); 0 = as
  // set: NewSearchJob reads Settings.threads, or, on a search thread (a
  // ponder search started with the engine's move), takes the count of the
  // search running there, so that the setting is only ever read on the
  // thread that writes it.
  int32_t threads = 0;
  // MultiPV: the best multiPv root moves are searched and reported each
  // iteration, best first, each with its own line (1..MaxMultiPv). With 1 the
  // search is the plain one.
  int32_t multiPv = 1;
  // Root moves the search may choose from ("searchmoves", the moves XBoard's
  // "exclude" leaves): rootMoveCount masked moves; 0 = every legal move.
  uint32_t rootMoveCount = 0;
  Move rootMoves[256];
  // Stop once a mate in this many moves or fewer is proven for the side to
  // move ("go mate"); 0 = no such goal.
  int32_t mateMoves = 0;
};

// Work handed to a search thread (depth = the limits' depth; alpha and beta
// unused) or to an iteration thread (depth of the iteration and its window).
// Made on the heap by the starter with NewSearchJob (which settles
// limits.threads) or NewIterationJob, freed (delete) by the thread that
// receives it, exactly once.
struct SearchJob {
  Board board;
  int32_t depth;
  int32_t alpha;
  int32_t beta;
  SearchLimits limits;
};
SearchJob *NewSearchJob(const Board &board, int32_t depth, int32_t alpha = -Infinity,
                        int32_t beta = Infinity);
// A search-thread job with its limits (depth from limits.depth).
SearchJob *NewSearchJob(const Board &board, const SearchLimits &limits);
// An iteration job of depth with the full window and the search's limits.
SearchJob *NewIterationJob(const Board &board, int32_t depth, const SearchLimits &limits);

// One root line of thinking output: an improvement inside an iteration
// (final false) or the iteration's result (final true).
struct ThinkingLine {
  const Board *root;
  int32_t depth;
  int32_t score;  // for the side to move at the root
  bool final;
  uint32_t elapsedMs;  // since the iterations began
  uint64_t nodes;
  int32_t selDepth;  // deepest ply reached in the iteration so far
  // MultiPV: the line's number (1 = best) and the number of lines the
  // iteration reports; move is the line's first move (its PV continues from
  // the position after it, FormatLinePV).
  int32_t multiPv;
  int32_t lines;
  Move move;
  uint64_t tbHits;  // tablebase probes that answered, every thread counted
};

// What the search asks of the protocol that runs it. The protocol installs
// its record of hooks (a constant that lives for the whole run) before it
// starts searches; a hook left null does nothing, or answers false.
struct SearchHooks {
  // Prints a thinking line (the search calls it only when its limits ask for
  // thinking output).
  void (*thinking)(const ThinkingLine &line);
  // Whether root is the position the engine must now move in: the game's
  // current position with the engine to move. Called with GameLock held.
  bool (*ownsMove)(const Board &root);
  // Plays the search's move on the game (GameLock held); the search has
  // already marked itself not running.
  void (*playMove)(Move move);
  // A fail low with the time up: sets a fresh time allotment on the search
  // clock, counted from now.
  void (*extendTime)();
  // The main search begins root move number (1, 2, ...) move of an
  // iteration of depth; called once the search has run a second.
  void (*currentMove)(const Board &root, int32_t depth, Move move, int32_t number);
};
void InstallSearchHooks(const SearchHooks *hooks);
// The installed hooks (a record of null hooks before any is installed).
const SearchHooks &CurrentSearchHooks();

// --- Search thread and control (search/control.cpp) --------------------------

// Body of a search thread: start checks, the single-move answer, the
// iterations and the move decision (the playMove hook when the searched
// position is the game's current one with the engine to move). Takes over job.
void RunSearch(SearchJob *job);

// Starts a detached search thread running RunSearch on job (taken over) and
// advances Search.searchThread. Used by the protocol, the move announcement
// (ponder search) and the benchmarks. When no thread can be started, prints
// "Error (cannot start thread): search" and drops the job: nothing runs and
// the next command finds the engine in the state it was in.
void StartSearch(SearchJob *job);

// Runs IterationBody on job (taken over) on an iteration thread and waits for
// it to end. Used by IterativeDeepening and by the test-suite runner. When no
// thread can be started, prints "Error (cannot start thread): search" (once
// per search when reported is given: it tells whether that has been done)
// and runs the iteration on the calling thread instead.
void RunIteration(SearchJob *job, bool *reported = nullptr);

// Waits until every search thread started so far has ended (the calling
// thread excepted when it is one itself). Does not stop anything.
void WaitForSearchThreads();

// Whether a search thread has been started and has not ended yet. A search
// thread starts others (a ponder search) only under GameLock, so under
// GameLock the answer holds until the lock is released, unless the command
// itself starts a search.
bool SearchThreadsActive();

// Ends the running search: clears running and waits until the search thread
// has finished its move decision (a search for the engine's move still plays
// the best move found so far: "move now"). Must be called without GameLock.
void StopSearch();

// The rule for replacing what a search reads (the table, the tablebases):
// false while a search is running (searching: the caller's view of it, such
// as Search.running or a UCI "go" still out); otherwise waits for a
// search thread still finishing its move decision (StopSearch, which also
// stops a ponder search it may just have started) and returns true, so that
// no thread reads the tables while they are replaced. Without GameLock held.
bool TablesMayBeReplaced(bool searching);

// Periodic stop check of a worker (AlphaBeta and Quiesce run it every 1024
// nodes, and the main search at every node once a node limit is reached):
// true, with the worker's aborted flag set, when its search must stop. The
// main search stops when the time is up in finite mode, the node limit is
// reached or the search is no longer marked running (never during a depth-1
// iteration); a helper when the helpers are told to stop, the search is no
// longer running or the node limit is reached. The caller then returns at once.
struct SearchWorker;
bool StopCheck(SearchWorker &worker);

// The node limit of the running search is used up (by all its threads).
bool NodeLimitReached();

// Empties the transposition table and the main search's history and killer
// tables (the helpers reset theirs when they start). Only while no search
// runs: stop it first (StopSearch, without GameLock).
void ClearSearchMemory();

// --- Iterative deepening and the root loop (search/iterate.cpp) -------------

// Iterations of depth 1, 2, ... depthLimit of the main search, each on an
// iteration thread, until the time is up or the search is stopped (depth 1 is
// always searched in full); then at most one fail-low extension. Starts the
// helpers before the first iteration and stops them after the last.
void IterativeDeepening(const Board &board, int32_t depthLimit,
                        const SearchLimits &limits = SearchLimits());

// Body of an iteration thread: one root search of the main search at job's
// depth and window, its results in the transposition table (root store and
// cache) and the thinking output. Takes over job.
void IterationBody(SearchJob *job);

// Body of a helper thread: iterations on its root until told to stop or past
// its depth limit.
void HelperDeepening(SearchWorker &helper);

// After a completed iteration of depth with score (lastScore the one before):
// "go mate" has its mate in limits.mateMoves moves or fewer, or a search
// without a depth limit has a mate score that the iteration no longer
// changed, at a depth that covers the mate (deeper iterations would only
// repeat it). Both profiles end their iterations on it.
bool MateGoalReached(const SearchLimits &limits, int32_t depthLimit, int32_t depth, int32_t score,
                     int32_t lastScore);

// Keeps the entries of list whose move (masked) is (keep) or is not (!keep)
// one of the count moves of listed: the root filters of both profiles.
void FilterMoveList(MoveList &list, const Move *listed, uint32_t count, bool keep);

// The legal moves of board that the root filter of limits leaves and, when
// probeTables is set and one line is wanted, those the Syzygy root probe
// keeps (unless it would keep none of the filter's): the root moves of both
// profiles.
void FilteredRootMoves(const Board &board, const SearchLimits &limits, bool probeTables,
                       MoveList &list);
