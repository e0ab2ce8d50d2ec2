#include "search/search.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "eval/eval.h"
#include "protocol/announce.h"
#include "protocol/game.h"
#include "protocol/locks.h"
#include "protocol/output.h"
#include "protocol/xboard.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/timeman.h"

struct SearchState SearchState = {};

namespace {

// Stack of search and iteration threads: the recursion keeps one Board and
// one MoveList per ply, up to MaxPly plies of alpha-beta and quiescence.
constexpr size_t SearchThreadStack = 16u << 20;

// Squares of the second and the seventh rank: a passed pawn moving there is
// one step from promotion.
constexpr uint64_t PromotionApproach = 0x00FF00000000FF00ull;

// Set in every search thread: a search thread that waits for the others
// does not wait for itself.
thread_local bool isSearchThread = false;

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
  return (n & 1023) == 0 && StopCheck();
}

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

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
// against boards searchRoot - 4, searchRoot - 6, ... down to 0. Read under
// GameLock, since the command loop may be appending a move meanwhile.
bool GameRepeatedThrice() {
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  uint64_t key = GameHistory.boards[GameHistory.current.load()].key;
  int found = 0;
  for (int i = (int)GameHistory.searchRoot.load() - 4; i >= 0; i -= 2) {
    if (GameHistory.boards[i].key == key && ++found >= 2) return true;
  }
  return false;
}

// The thinking output's score colours.
Colour ScoreColour(int32_t score, bool bold) {
  if (score < 0) return bold ? BoldRed : Red;
  if (score == 0) return bold ? BoldBlue : Blue;
  return bold ? BoldGreen : Green;
}

// "(Nf6) " or "(Nf6+) " while searching on the opponent's time.
void PrintPonderPart(const Board &root) {
  if (!ProtocolState.ponderEnabled.load()) return;
  Board current = CurrentBoard();
  if (current.xside != ProtocolState.engineSide.load()) return;
  char san[16];
  MoveToSan(current, SearchState.ponderMove.load(), san);
  Print(Checkers(root) ? "(%s+) " : "(%s) ", san);
}

// One line of thinking output; final marks the line of a completed iteration.
void PrintThinking(const Board &root, int32_t depth, int32_t score, bool final) {
  uint32_t centiseconds = (NowMs() - SearchState.startTime.load()) / 10;
  if (final) SetColour(Bold);
  Print("%d ", depth);
  SetColour(ScoreColour(score, final));
  Print("%d ", score);
  if (final)
    SetColour(Bold);
  else
    ResetColour();
  Print("%u ", centiseconds);
  PrintNumber(SearchState.nodes.load());
  Print(" ");
  PrintPonderPart(root);
  PrintPV(root);
  Print("\n");
  if (final) ResetColour();
}

}  // namespace

SearchJob *NewSearchJob(const Board &board, int32_t depth, int32_t alpha, int32_t beta) {
  SearchJob *job = new SearchJob;
  job->board = board;
  job->depth = depth;
  job->alpha = alpha;
  job->beta = beta;
  return job;
}

bool InsufficientMaterial(const Board &board) {
  MaterialSignature w = board.material[White], b = board.material[Black];
  return (w == 0 && (b == 0 || b == 0x40 || b == 0x1000)) || ((w == 0x40 || w == 0x1000) && b == 0);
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
    delete job;
    SearchThreadEnded();
  }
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
  if (!SearchState.running.load(std::memory_order_relaxed) || TimeUp()) {
    SearchState.aborted.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void SearchStart(SearchJob *job) {
  // 1. Take over the job.
  Board board = job->board;
  int32_t depthLimit = job->depth;
  delete job;
  uint32_t key32 = (uint32_t)board.key;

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
  // 4. Nothing to search.
  if (board.occupied == 0) {
    SearchState.running = false;
    return;
  }
  // 5. Final and drawn positions end the search without a move.
  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0 || board.fifty == 100 || GameRepeatedThrice() ||
      InsufficientMaterial(board)) {
    SearchState.running = false;
    LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
    return;
  }
  // 6. A single legal move for the engine is played without searching.
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    const Board &current = GameHistory.boards[GameHistory.current.load()];
    if (board.key == current.key && current.side == ProtocolState.engineSide.load() &&
        list.count == 1) {
      SearchState.running = false;
      LogPrint(LogGreen, "Making singular move from search thread %0xX\n", key32);
      AnnounceMove(list.moves[0].move, false);
      LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
      return;
    }
  }
  // 7.
  IterativeDeepening(board, depthLimit);
  // 8. Only a search of the game's position with the engine to move plays.
  std::lock_guard<std::recursive_mutex> guard(GameLock);
  const Board &current = GameHistory.boards[GameHistory.current.load()];
  if (board.key != current.key || current.side != ProtocolState.engineSide.load()) {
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
    AnnounceMove(HashEntryMove(entry) & MoveBits, false);
  } else {
    Print("Error (no move in hash table): search %d\n", 364);
    AnnounceMove(list.moves[0].move & MoveBits, false);
  }
  // 10.
  LogPrint(LogGreen, "Quit search thread - 0x%X\n", key32);
}

// ---------------------------------------------------------------------------
// Iterative deepening and root search

void RunRootIteration(SearchJob *job) {
  pthread_t thread;
  if (!StartThread(&thread, IterationThreadBody, job, false)) {
    LogPrint(LogRed, "could not start an iteration thread\n");
    delete job;
    return;
  }
  pthread_join(thread, nullptr);
}

void IterativeDeepening(const Board &board, int32_t depthLimit) {
  // 1.
  SearchState.startTime = NowMs();
  NewSearchGeneration();
  ResetKillers();
  ResetHistory();
  SearchState.nodes = 0;
  SearchState.iterationDepth = 1;
  int32_t prevScore = -Infinity;
  bool failLow = false;
  // 2. One iteration thread per depth.
  while (SearchState.iterationDepth.load() <= depthLimit) {
    if (!SearchState.running.load() || TimeUp()) break;
    RunRootIteration(NewSearchJob(board, SearchState.iterationDepth.load(), -Infinity, Infinity));
    HashEntry entry;
    if (LookupHash(board.key, &entry)) {
      failLow = entry.score + 50 < prevScore;
      prevScore = entry.score;
    }
    SearchState.iterationDepth.fetch_add(1);
  }
  // 3. A score that dropped by more than half a pawn gets one more iteration.
  if (failLow && SearchState.running.load() && TimeUp()) {
    StartClock();
    ComputeTimeAllotment();
    LogPrint(LogGreen, "extending time - fail low\n");
    RunRootIteration(NewSearchJob(board, SearchState.iterationDepth.load(), -Infinity, Infinity));
  }
}

void RootIteration(SearchJob *job) {
  // 1.
  Board board = job->board;
  int32_t depth = job->depth, alpha = job->alpha, beta = job->beta;
  delete job;
  SearchState.aborted.store(false, std::memory_order_relaxed);

  // Keys of the line from the game's first position: the game record's
  // positions before the search root, then the search path from the root on,
  // so that pathKeys[i] for i < 0 is the game position i plies before the root.
  uint64_t keys[GameHistorySize + MaxPly + 1];
  uint32_t root = GameHistory.searchRoot.load();
  if (root >= GameHistorySize) root = GameHistorySize - 1;
  for (uint32_t i = 0; i < root; i++) keys[i] = GameHistory.boards[i].key;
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
    int32_t m = Max(alpha, best);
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
      // post is asked at every line: "nopost" silences a running iteration.
      if (ProtocolState.post.load()) PrintThinking(board, depth, value, false);
      if (value >= beta) {
        StoreRootHash(board.key, bestMove, alpha, beta, value, depth);
        break;
      }
    }
  }
  // 5.
  StoreRootHash(board.key, bestMove, alpha, beta, best, depth);
  // 6.
  if (ProtocolState.post.load()) PrintThinking(board, depth, best, true);
}

void FormatPV(const Board &board, char *buffer) {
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
    char san[32];
    MoveToSan(b, move, san);
    int length = (int)strlen(san);
    if (count + length > Limit) break;
    memcpy(buffer + count, san, length + 1);
    count += length;
    // b.
    keys[plies++] = b.key;
    MakeMove(b, move);
    MoveList list;
    GenerateLegal(b, list);
    bool inCheck = Checkers(b) != 0;
    // c. Mate or stalemate.
    if (list.count == 0) {
      if (inCheck && count + 1 <= Limit) memcpy(buffer + count, "#", 2);
      break;
    }
    // d.
    if (inCheck) {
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

void PrintPV(const Board &board) {
  char buffer[256];
  FormatPV(board, buffer);
  if (buffer[0]) Print("%s", buffer);
}

// ---------------------------------------------------------------------------
// Alpha-beta

int32_t AlphaBeta(Move move, int32_t alpha, int32_t beta, int32_t depth, int32_t ply,
                  uint64_t *pathKeys, Board board) {
  // 1. Count the node; the stop check ends the iteration from here.
  if (CountNodeAndCheck()) return 0;
  // 2. Ply limit: the static score of the position after the move.
  if (ply >= MaxPly) {
    MakeMove(board, move);
    return Evaluate(board, alpha, beta);
  }
  // 3.
  MakeMove(board, move);
  const int side = board.side;
  const uint64_t key = board.key;
  // The table probe below is the node's one likely cache miss: start the load
  // now, while the draw tests run.
  if (depth >= 0 && hashTable.count) __builtin_prefetch(&hashTable.slots[key % hashTable.count]);
  // 4. Fifty-move rule (a mate on the hundredth ply is still a mate).
  if (board.fifty == 100) {
    uint64_t checkers = Checkers(board);
    if (!checkers) return 0;
    MoveList evasions;
    GenerateEvasions(board, evasions, checkers);
    return evasions.count ? 0 : ply - Infinity;
  }
  // 5. One repetition on the line or against the game record is a draw.
  const int32_t earliest = -SearchState.historyPlies.load(std::memory_order_relaxed);
  for (int32_t i = ply - 4; i >= earliest; i -= 2) {
    if (pathKeys[i] == key) return 0;
  }
  // 6.
  pathKeys[ply] = key;
  // 7.
  if (InsufficientMaterial(board)) return 0;
  // 8. Check extension.
  uint64_t checkers = Checkers(board);
  bool extended = false;
  if (checkers) {
    depth++;
    extended = true;
  }
  // 9. Passed pawn reaching the seventh (or second) rank.
  if ((move & MoveFlagPassed) && ((1ull << MoveTo(move)) & PromotionApproach) && !extended) {
    depth++;
    extended = true;
  }
  // 10. Horizon.
  if (depth < 1) return QuiesceEntry(board, alpha, beta, ply, checkers);
  // 11. Transposition table.
  Move hashMove = 0;
  HashEntry entry;
  if (ProbeHash(key, &entry)) {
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
  // 12. Tablebases.
  if (depth >= 3) {
    int32_t lower, upper;
    if (ProbeTablebases(board, ply, &lower, &upper)) {
      // An exact answer inside the window is the node's value: searching on
      // to the horizon could only find a longer mate or lose it.
      if (lower == upper) return lower;
      if (lower >= beta) return lower;
      if (upper <= alpha) return upper;
    }
  }
  // Syzygy WDL, just after a capture or pawn move, for what Gaviota lacks.
  if (Syzygy.largest.load(std::memory_order_relaxed) && board.fifty == 0) {
    int32_t score;
    Move tableMove = hashMove;
    if (ProbeSyzygy(board, ply, &score, &tableMove)) {
      StoreHash(key, tableMove & MoveBits, ScoreToHash(score, ply), depth, BoundExact);
      return score;
    }
  }
  // 13. Null move: pass; if even that holds beta, cut.
  if (beta == alpha + 1 && !board.nullMoveMade && beta < MateBound && depth >= 2 &&
      MenCount(board) > 5 && !checkers && OfficerCount(board.material[side]) > 1) {
    int32_t value = -AlphaBeta(NullMove, -beta, -beta + 1, depth - 4, ply + 1, pathKeys, board);
    if (Aborted()) return 0;
    if (value >= beta) return beta;
  }
  // 14. Legal moves: mate, stalemate, single reply.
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
    ScoreMoves(board, list, ply, hashMove);
  }
  // 15. Move loop.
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
    int32_t m = Max(alpha, best);
    const bool quiet = MoveIsQuiet(mv);
    // a.
    if (quiet) CountTried(side, mv);
    // b. Late-move reduction or pruning.
    int32_t R = 0;
    if (n <= 4) {
      R = 0;
    } else if (depth > 2) {
      if (!(quiet && HistoryTriedOf(side, mv) <= 2)) {
        R = 1;
        if (nullWindow && !checkers && quiet && !(mv & MoveFlagCheck) &&
            (int64_t)HistoryCutsOf(side, mv) * 100 / HistoryTriedOf(side, mv) < 5)
          R = 2;
      }
    } else if (!checkers) {
      if (quiet && !extended && !(mv & MoveFlagCheck) && nullWindow &&
          HistoryTriedOf(side, mv) > 2 && best >= -(MateBound - 1) && best <= MateBound - 1 &&
          board.fifty < 97)
        continue;
    }
    // c. Search: the first move with the window, the others zero-window first.
    int32_t value;
    if (best == -Infinity) {
      value = -AlphaBeta(mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
    } else {
      value = -AlphaBeta(mv, -m - 1, -m, depth - 1 - R, ply + 1, pathKeys, board);
      if (Aborted()) return 0;
      if (value > m) {
        bool done = false;
        if (value < beta) {
          value = -AlphaBeta(mv, -beta, -value + 1, depth - 1 - R, ply + 1, pathKeys, board);
          if (Aborted()) return 0;
          done = value <= m;
        }
        if (!done && R > 0) value = -AlphaBeta(mv, -beta, -m, depth - 1, ply + 1, pathKeys, board);
      }
    }
    if (Aborted()) return 0;
    // d.
    if (value > best) {
      if (value >= beta) {
        if (quiet) RecordCutoff(side, mv, ply, depth);
        StoreHash(key, mv & MoveBits, ScoreToHash(value, ply), depth, BoundLower);
        if (quiet && !single) {
          Move cut = mv & MoveBits;
          for (uint32_t i = 0; i < list.count; i++) {
            Move other = list.moves[i].move;
            if (list.moves[i].score == PickedScore && MoveIsQuiet(other) &&
                (other & MoveBits) != cut)
              PenaliseQuiet(side, other);
          }
        }
        return value;
      }
      best = value;
      bestMove = mv;
    }
  }
  // 16.
  StoreHash(key, bestMove & MoveBits, ScoreToHash(best, ply), depth,
            best > alpha ? BoundExact : BoundUpper);
  return best;
}

// ---------------------------------------------------------------------------
// Quiescence

namespace {

// The capture loop shared by both routines once the stand-pat is known.
inline int32_t SearchSortedCaptures(const Board &board, MoveList &list, int32_t alpha, int32_t beta,
                                    int32_t ply, int32_t best) {
  SortMoves(list);
  for (uint32_t i = 0; i < list.count; i++) {
    if (list.moves[i].score < 0) break;
    int32_t value = -Quiesce(list.moves[i].move, -beta, -Max(alpha, best), ply + 1, board);
    if (Aborted()) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

// In check: every evasion in generation order, no stand-pat.
inline int32_t SearchEvasions(const Board &board, uint64_t checkers, int32_t alpha, int32_t beta,
                              int32_t ply) {
  MoveList list;
  GenerateEvasions(board, list, checkers);
  if (list.count == 0) return ply - Infinity;
  int32_t best = -Infinity;
  for (uint32_t i = 0; i < list.count; i++) {
    int32_t value = -Quiesce(list.moves[i].move, -beta, -Max(alpha, best), ply + 1, board);
    if (Aborted()) return 0;
    if (value > best) {
      if (value >= beta) return value;
      best = value;
    }
  }
  return best;
}

}  // namespace

int32_t QuiesceEntry(const Board &board, int32_t alpha, int32_t beta, int32_t ply,
                     uint64_t checkers) {
  // 1.
  if (ply >= MaxPly) return Evaluate(board, alpha, beta);
  // 3.
  if (checkers) return SearchEvasions(board, checkers, alpha, beta, ply);
  // 2. Stand pat, then non-losing captures and promotions, then safe checks.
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
  return SearchSortedCaptures(board, list, alpha, beta, ply, stand);
}

int32_t Quiesce(Move move, int32_t alpha, int32_t beta, int32_t ply, Board board) {
  // 1.
  if (CountNodeAndCheck()) return 0;
  // 2. Ply limit: the static score of the position after the move.
  if (ply >= MaxPly) {
    MakeMove(board, move);
    return Evaluate(board, alpha, beta);
  }
  // 3.
  MakeMove(board, move);
  uint64_t checkers = Checkers(board);
  // 5.
  if (checkers) return SearchEvasions(board, checkers, alpha, beta, ply);
  // 4. Stand pat, then captures and promotions that do not lose material.
  int32_t stand = Evaluate(board, alpha, beta);
  if (stand >= beta) return stand;
  MoveList list;
  GenerateCaptures(board, list);
  for (uint32_t i = 0; i < list.count; i++) list.moves[i].score = See(board, list.moves[i].move);
  return SearchSortedCaptures(board, list, alpha, beta, ply, stand);
}

// ---------------------------------------------------------------------------
// "quies" / "qsearch": the first quiescence ply on the current position, run
// on the main thread. The search is marked running and infinite meanwhile so
// that the stop check lets the main thread go on.
void CmdQuies(const char *) {
  {
    std::lock_guard<std::recursive_mutex> guard(SearchLock);
    if (SearchState.running) {
      Print("Quies cannot be done when a search is already running\n");
      return;
    }
    SearchState.running = true;
  }
  Board board = CurrentBoard();
  SetInfiniteTime();
  SearchState.aborted = false;
  int32_t s = QuiesceEntry(board, -Infinity, Infinity, 1, Checkers(board));
  Print("qsearch = %d\n", s);
  SetFiniteTime();
  SearchState.running = false;
}
