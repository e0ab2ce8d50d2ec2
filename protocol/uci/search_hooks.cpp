// The search hooks of UCI mode: an "info" line for each thinking line, the
// go's search owns its move, the move becomes the "bestmove", and a fail low
// with the time up gets the go's allotment once more.
#include <cmath>
#include <mutex>

#include "base/clock.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "game/game.h"
#include "protocol/uci/uci.h"
#include "search/hash.h"
#include "search/pv.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

// The model's centre a and spread b in centipawns: win = 1 / (1 + exp((a -
// s) / b)), loss the same of -s, draw the rest. Fitted by tools/wdl-fit.py
// on 240 games of the engine against itself at 20000 nodes a move (83 White
// wins, 71 draws, 86 Black wins; 29802 positions).
constexpr double WdlCenter = 218;
constexpr double WdlSpread = 196;

Wdl ScoreToWdl(int32_t score) {
  if (score >= MateBound) return {1000, 0, 0};
  if (score <= -MateBound) return {0, 0, 1000};
  const double s = score;
  const int32_t win = (int32_t)std::lround(1000.0 / (1.0 + std::exp((WdlCenter - s) / WdlSpread)));
  const int32_t loss = (int32_t)std::lround(1000.0 / (1.0 + std::exp((WdlCenter + s) / WdlSpread)));
  return {win, 1000 - win - loss, loss};
}

namespace {

// The last line of the go's current iteration count (GameLock is not held
// by the search when it reports, so the record has its own lock): the depth
// of the last completed iteration, so that the line sent with the bestmove
// can tell a result of an unfinished iteration (a lower bound) from it.
std::mutex LastLineLock;
int32_t lastCompletedDepth = 0;

// One info line: depth, seldepth (never below depth), the MultiPV number when
// the go asks for more than one line, score with its bound, nodes, speed,
// time, hashfull, tbhits and the principal variation.
void PrintInfoLine(int32_t depth, int32_t selDepth, int32_t multiPv, int32_t score,
                   const char *bound, uint64_t nodes, uint32_t elapsedMs, uint64_t tbHits,
                   const char *pv) {
  char scoreText[UciScoreSize];
  FormatUciScore(score, scoreText);
  char line[64] = "";
  if (multiPv > 0) snprintf(line, sizeof line, " multipv %d", multiPv);
  char wdl[48] = "";
  if (UciSession.showWdl.load()) {
    const Wdl chances = ScoreToWdl(score);
    snprintf(wdl, sizeof wdl, " wdl %d %d %d", chances.win, chances.draw, chances.loss);
  }
  const uint64_t nps = elapsedMs == 0 ? 0 : nodes * 1000 / elapsedMs;
  char text[512];
  snprintf(text, sizeof text,
           "info depth %d seldepth %d%s score %s%s%s nodes %llu nps %llu time %u hashfull %u "
           "tbhits %llu%s%s\n",
           depth, selDepth > depth ? selDepth : depth, line, scoreText, bound, wdl,
           static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(nps), elapsedMs,
           HashFullPermille(), static_cast<unsigned long long>(tbHits), pv[0] ? " pv " : "", pv);
  Print("%s", text);
}

// A completed iteration's line (one per line of a MultiPV search); the
// improvements within an iteration are not shown: the line sent with the
// bestmove gives the last of them.
void PrintInfo(const ThinkingLine &line) {
  if (!line.final) return;
  char pv[256];
  FormatLinePV(*line.root, line.move, pv, false);
  const int32_t multiPv = Settings.multiPv.load() > 1 ? line.multiPv : 0;
  PrintInfoLine(line.depth, line.selDepth, multiPv, line.score, "", line.nodes, line.elapsedMs,
                line.tbHits, pv);
  std::lock_guard<std::mutex> guard(LastLineLock);
  lastCompletedDepth = line.depth;
}

// The line sent just before the bestmove of a searched move when the move
// comes from an iteration that did not complete (or none completed): the
// root entry the move was read from, its depth, score and line, a lower
// bound when its iteration was cut short.
void PrintFinalInfo(const Board &root, Move move) {
  HashEntry entry;
  if (!LookupHash(root.key, &entry) || (HashEntryMove(entry) & MoveBits) != move) return;
  int32_t completed;
  {
    std::lock_guard<std::mutex> guard(LastLineLock);
    completed = lastCompletedDepth;
  }
  // The last completed iteration's line is already out.
  const bool partial = entry.depth > completed;
  if (!partial && completed > 0) return;
  char pv[256];
  FormatCoordinatePV(root, pv);
  PrintInfoLine(entry.depth, Search.selDepth.load(), Settings.multiPv.load() > 1 ? 1 : 0,
                entry.score, partial ? " lowerbound" : "", SearchNodes(), ElapsedSinceStart(),
                SearchTbHits(), pv);
}

// Only the search a go started decides a move (GameLock held).
bool SearchOwnsMove(const Board &root) {
  return UciSession.searching.load() && root.key == UciSession.root.key;
}

// A fail low with the time up: the go's clock allotted once more, counted
// from now. A fixed move time stays as the interface gave it.
void ExtendTime() {
  if (!UciSession.timed || UciSession.clock.moveTimeMs != 0) return;
  TimeInputs in = UciSession.clock;
  in.clockStart = in.now = NowMs();
  if (UciSession.ponderHit.load()) in.expectedPonderKey = UciSession.root.key;
  const TimeAllotment a = AllotTime(in);
  if (!a.infinite) Search.endTime = a.endTime;
}

// "info depth D currmove M currmovenumber N" once the search has run a second.
void PrintCurrentMove(const Board &root, int32_t depth, Move move, int32_t number) {
  char text[16];
  MoveToText(root, move, text);
  Print("info depth %d currmove %s currmovenumber %d\n", depth, text, number);
}

// The search's move: its final line, then the bestmove.
void PlaySearchedMove(Move move) {
  if (move != 0 && UciSession.searching.load()) PrintFinalInfo(UciSession.root, move);
  DeliverBestMove(move);
}

const SearchHooks UciHooks = {PrintInfo, SearchOwnsMove, PlaySearchedMove, ExtendTime,
                              PrintCurrentMove};

}  // namespace

void DeliverBestMove(Move move) {
  // A go answers once.
  if (!UciSession.searching.load()) return;
  if (UciSession.holdBestMove) {
    UciSession.moveHeld = true;
    UciSession.heldMove = move;
    return;
  }
  const Board &root = UciSession.root;
  char text[64] = "bestmove 0000\n";
  if (move != 0) {
    char moveText[16];
    MoveToText(root, move, moveText);
    // The reply the table expects after the move, when it is a legal one.
    char ponderText[16] = "";
    Board after = root;
    MakeMove(after, move);
    HashEntry entry;
    if (LookupHash(after.key, &entry)) {
      const Move reply = HashEntryMove(entry) & MoveBits;
      if (CheckMoveLegal(after, reply) == 0) MoveToText(after, reply, ponderText);
    }
    snprintf(text, sizeof text, ponderText[0] ? "bestmove %s ponder %s\n" : "bestmove %s%s\n",
             moveText, ponderText);
  }
  // The go is over before its bestmove is out: a command the interface sends
  // on reading it must find no search running (what is left of the search
  // thread is waited for by whoever needs it gone).
  UciSession.searching = false;
  Print("%s", text);
}

void InstallUciSearchHooks() { InstallSearchHooks(&UciHooks); }

void ResetUciLines() {
  std::lock_guard<std::mutex> guard(LastLineLock);
  lastCompletedDepth = 0;
}
