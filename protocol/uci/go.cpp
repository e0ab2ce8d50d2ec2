// "go", "stop" and "ponderhit": the search of the interface's position and
// its one bestmove. The clock of a go goes through the engine's own time
// allotment (AllotTime), fed with the side to move's time, increment and
// moves to go; "movetime" is a fixed time per move, "depth" a depth limit,
// "nodes" a node limit. "infinite" and "ponder" hold the bestmove back until
// "stop" (or, for a ponder search, "ponderhit", after which the allotment
// applies as it does after an XBoard ponder hit).
//
// A refused value (movetime 0, depth -1, nodes -5, wtime abc) is left out and
// said in an info string; the search runs with the limits that remain. When
// none remains that ends the search, the go answers at once from a one-ply
// search instead of searching until a "stop" the interface may never send:
// only "infinite", "ponder" (until its hit) and a go that names no limit at
// all search until "stop".
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/perft.h"
#include "board/tables.h"
#include "eval/eval.h"
#include "eval/modern_eval.h"
#include "game/game.h"
#include "protocol/engine_options.h"
#include "protocol/protocol.h"
#include "protocol/uci/uci.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"

namespace {

// The words of "go" that take a number.
enum GoNumber {
  WhiteTime,
  BlackTime,
  WhiteIncrement,
  BlackIncrement,
  MovesToGo,
  MoveTime,
  Depth,
  Nodes,
  Mate,
  Perft
};

const struct {
  const char *word;
  GoNumber number;
} GoNumbers[] = {
    {"wtime", WhiteTime},     {"btime", BlackTime},     {"winc", WhiteIncrement},
    {"binc", BlackIncrement}, {"movestogo", MovesToGo}, {"movetime", MoveTime},
    {"depth", Depth},         {"nodes", Nodes},         {"mate", Mate},
    {"perft", Perft},
};

// Deepest "go perft".
constexpr long long MaxPerftDepth = 20;

bool FindGoNumber(const std::string &word, GoNumber *number) {
  for (const auto &row : GoNumbers) {
    if (word == row.word) {
      *number = row.number;
      return true;
    }
  }
  return false;
}

bool IsGoWord(const std::string &word) {
  GoNumber number;
  return FindGoNumber(word, &number) || word == "infinite" || word == "ponder" ||
         word == "searchmoves";
}

// A whole decimal number, sign allowed.
bool ReadInteger(const std::string &text, long long *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

uint32_t ClampTime(long long value) {
  if (value < 0) return 0;
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Stores one number; false when the value makes no sense for its word.
bool StoreGoNumber(GoRequest &go, GoNumber number, long long value) {
  switch (number) {
    case WhiteTime:
    case BlackTime: {
      // Interfaces send a negative time once the flag has fallen.
      const int side = number == WhiteTime ? White : Black;
      go.time[side] = ClampTime(value);
      go.hasTime[side] = true;
      return true;
    }
    case WhiteIncrement:
    case BlackIncrement:
      go.increment[number == WhiteIncrement ? White : Black] = ClampTime(value);
      return true;
    case MovesToGo:
      if (value <= 0) return false;
      go.movesToGo = ClampTime(value);
      return true;
    case MoveTime:
      if (value <= 0) return false;
      go.moveTime = ClampTime(value);
      return true;
    case Depth:
      if (value <= 0) return false;
      go.depth = value > MaxSearchDepth ? MaxSearchDepth : static_cast<int32_t>(value);
      return true;
    case Nodes:
      if (value <= 0) return false;
      go.nodes = static_cast<uint64_t>(value);
      return true;
    case Mate:
      if (value <= 0) return false;
      go.mate = value > MaxSearchDepth ? MaxSearchDepth : static_cast<int32_t>(value);
      return true;
    case Perft:
      if (value <= 0 || value > MaxPerftDepth) return false;
      go.perft = static_cast<int32_t>(value);
      return true;
  }
  return false;
}

void AddWord(std::string &list, const std::string &word) {
  if (!list.empty()) list += ' ';
  list += word;
}

// Sets the search clock from an allotment: an end time, then finite mode.
void SetAllottedTime(const TimeInputs &in) {
  const TimeAllotment a = AllotTime(in);
  if (a.infinite) return;
  Search.endTime = a.endTime;
  SetFiniteClock();
}

// The move a go answers with when its search gave none (it could not run):
// the table's move, else the first legal move, else none.
Move FallbackMove(const Board &board) {
  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0) return 0;
  HashEntry entry;
  if (LookupHash(board.key, &entry)) {
    const Move move = HashEntryMove(entry) & MoveBits;
    if (CheckMoveLegal(board, move) == 0) return move;
  }
  return list.moves[0].move & MoveBits;
}

// "go perft N": each root move with the count of its move paths, a blank
// line and the total, as perft-debugging tools read it.
void PrintPerft(const Board &board, int32_t depth) {
  MoveList list;
  GenerateLegal(board, list);
  uint64_t total = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move move = list.moves[i].move;
    const uint64_t count = ::Perft(move, depth - 1, board);
    total += count;
    char text[16];
    MoveToText(board, move, text);
    Print("%s: %llu\n", text, static_cast<unsigned long long>(count));
  }
  Print("\nNodes searched: %llu\n\n", static_cast<unsigned long long>(total));
}

// The root moves "searchmoves" names: every legal one; a word that names
// none is said in an info string and left out. None at all: every move.
void SetRootMoves(const Board &board, const std::vector<std::string> &words, SearchLimits *limits) {
  limits->rootMoveCount = 0;
  for (const std::string &word : words) {
    const Move move = FindUciMove(board, word) & MoveBits;
    if (move == 0) {
      UciInfo("go: searchmoves %s is not a legal move here, left out", word.c_str());
      continue;
    }
    bool listed = false;
    for (uint32_t i = 0; i < limits->rootMoveCount; i++) listed |= limits->rootMoves[i] == move;
    if (!listed && limits->rootMoveCount < 256) limits->rootMoves[limits->rootMoveCount++] = move;
  }
  if (!words.empty() && limits->rootMoveCount == 0)
    UciInfo("go: searchmoves names no legal move, every move is searched");
}

}  // namespace

GoRequest ParseGo(const char *arguments) {
  GoRequest go;
  const std::vector<std::string> words = SplitWords(arguments);
  for (size_t i = 0; i < words.size(); i++) {
    const std::string &word = words[i];
    GoNumber number;
    if (word == "infinite") {
      go.infinite = true;
    } else if (word == "ponder") {
      go.ponder = true;
    } else if (word == "searchmoves") {
      while (i + 1 < words.size() && !IsGoWord(words[i + 1])) go.searchMoves.push_back(words[++i]);
    } else if (FindGoNumber(word, &number)) {
      go.askedLimit = true;
      if (i + 1 >= words.size() || IsGoWord(words[i + 1])) {
        AddWord(go.refused, word + " (no value)");
        continue;
      }
      const std::string &value = words[++i];
      long long n;
      if (!ReadInteger(value, &n) || !StoreGoNumber(go, number, n)) {
        AddWord(go.refused, word + " " + value);
      }
    } else {
      go.askedLimit = true;
      AddWord(go.ignored, word);
    }
  }
  return go;
}

bool GoHasLimit(const GoRequest &go, int side) {
  return go.depth != 0 || go.nodes != 0 || go.moveTime != 0 || go.mate != 0 || go.hasTime[side];
}

bool GoClock(const GoRequest &go, int side, bool ponderEnabled, uint64_t clockStart,
             TimeInputs *clock) {
  if (!go.hasTime[side] && go.moveTime == 0) return false;
  TimeInputs in = {};
  in.myTime = go.time[side];
  in.moveTimeMs = go.moveTime;
  in.incrementMs = go.increment[side];
  // "movestogo" counts the moves to the next control itself: with no move of
  // the control counted as played, the rule leaves it its moves to go + 2.
  in.movesPerControl = go.movesToGo;
  in.current = 0;
  in.engineSide = side;
  in.ponderEnabled = ponderEnabled;
  in.expectedPonderKey = NoPonderKey;
  in.clockStart = clockStart;
  in.now = clockStart;
  in.moveOverheadMs = Settings.moveOverheadMs.load();
  *clock = in;
  return true;
}

void StopUciGo() {
  {
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    if (!UciSession.searching.load()) return;
    UciSession.holdBestMove = false;
    UciSession.pondering = false;
  }
  // The search plays its move through the hooks as it ends.
  StopSearch();
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  if (!UciSession.searching.load()) return;
  if (UciSession.moveHeld) {
    UciSession.moveHeld = false;
    DeliverBestMove(UciSession.heldMove);
  } else {
    DeliverBestMove(FallbackMove(UciSession.root));
  }
}

bool CmdUciGo(const CommandLine &command) {
  const uint64_t received = NowMs();
  const GoRequest go = ParseGo(command.rest);
  if (!go.refused.empty()) UciInfo("go: refused %s", go.refused.c_str());
  if (!go.ignored.empty()) UciInfo("go: ignored %s", go.ignored.c_str());

  // One go at a time: one still out ends first with its bestmove, and
  // the search thread that gave it is waited for.
  StopUciGo();
  StopSearch();

  GameHold hold(GameLock);
  const Board board = GameHistory.boards[GameHistory.current.load()];
  if (go.perft > 0) {
    PrintPerft(board, go.perft);
    return true;
  }
  MoveList list;
  GenerateLegal(board, list);
  UciSession.root = board;
  UciSession.holdBestMove = go.infinite || go.ponder;
  UciSession.pondering = go.ponder;
  UciSession.moveHeld = false;
  UciSession.heldMove = 0;
  UciSession.ponderHit = false;
  // An analysis searches until "stop" whatever clock it names.
  UciSession.timed =
      !go.infinite && GoClock(go, board.side, Settings.ponder.load(), received, &UciSession.clock);
  UciSession.searching = true;
  // Limits asked for and none kept: one ply now, or at the ponder hit.
  const bool limitLost = go.askedLimit && !go.infinite && !GoHasLimit(go, board.side);
  UciSession.answerAtHit = limitLost && go.ponder;
  const bool atOnce = limitLost && !go.ponder;
  if (atOnce) UciInfo("go: no limit left to search with, answering at once");

  // Mated or stalemated: nothing to search.
  if (list.count == 0) {
    Print(InCheck(board) ? "info depth 0 score mate 0\n" : "info depth 0 score cp 0\n");
    DeliverBestMove(0);
    return true;
  }

  // The book, unless the interface asks for an analysis.
  char message[BookMessageSize];
  if (Settings.ownBook.load() && !go.infinite) {
    if (const Move move = ProbeBookForTurn(board, &UciSession.bookMisses, message)) {
      char text[16];
      MoveToText(board, move, text);
      UciInfo("book move %s from %s", text, message);
      // The book move's line: the static score of the profile's
      // evaluation, no search.
      const int32_t score = Settings.profile.load() == ProfileModern
                                ? ModernEvaluate(board)
                                : Evaluate(board, -Infinity, Infinity);
      Print("info depth 0 score cp %d nodes 0 time 0 pv %s\n", (int)score, text);
      DeliverBestMove(move);
      return true;
    }
  }

  // The search. A ponder search has no time limit until its hit.
  SearchLimits limits;
  limits.depth = atOnce ? 1 : go.depth != 0 ? go.depth : MaxSearchDepth;
  // An analysis is searched at full strength.
  limits.nodes = go.infinite ? go.nodes : StrengthNodeLimit(go.nodes);
  limits.searchesDrawnRoot = true;
  limits.multiPv = Settings.multiPv.load();
  limits.mateMoves = go.mate;
  SetRootMoves(board, go.searchMoves, &limits);
  ResetUciLines();
  GameHistory.searchRoot = GameHistory.current.load();
  SetInfiniteTime();
  if (UciSession.timed && !go.ponder) {
    TimeInputs in = UciSession.clock;
    in.now = NowMs();
    SetAllottedTime(in);
  }
  StartSearch(NewSearchJob(board, limits));
  return true;
}

bool CmdUciStop(const CommandLine &) {
  StopUciGo();
  return true;
}

bool CmdUciPonderHit(const CommandLine &) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  if (!UciSession.searching.load() || !UciSession.pondering) return true;
  UciSession.pondering = false;
  UciSession.holdBestMove = false;
  UciSession.ponderHit = true;
  // A ponder search that ended by itself answers now.
  if (UciSession.moveHeld) {
    UciSession.moveHeld = false;
    DeliverBestMove(UciSession.heldMove);
    return true;
  }
  // A ponder search without a limit of its own ends now with its move.
  if (UciSession.answerAtHit) {
    UciInfo("go: no limit left to search with, answering at once");
    Search.endTime = NowMs();
    SetFiniteClock();
    return true;
  }
  // The engine's clock runs from now, allotted as after a ponder hit.
  if (UciSession.timed) {
    TimeInputs in = UciSession.clock;
    in.clockStart = in.now = NowMs();
    in.expectedPonderKey = UciSession.root.key;
    SetInfiniteTime();
    SetAllottedTime(in);
  }
  return true;
}
