// The search hooks of UCI mode: an "info" line for each thinking line, the
// go's search owns its move, the move becomes the "bestmove", and a fail low
// with the time up gets the go's allotment once more.
#include <mutex>

#include "base/clock.h"
#include "base/output.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "game/game.h"
#include "protocol/uci/uci.h"
#include "search/hash.h"
#include "search/pv.h"
#include "search/search.h"
#include "search/timeman.h"

namespace {

// "info depth D seldepth S score ... nodes N nps N time MS hashfull H pv ...",
// composed first and printed as one line.
void PrintInfo(const ThinkingLine &line) {
  char score[UciScoreSize];
  FormatUciScore(line.score, score);
  char pv[256];
  FormatCoordinatePV(*line.root, pv);
  const uint64_t nps = line.elapsedMs == 0 ? 0 : line.nodes * 1000 / line.elapsedMs;
  char text[512];
  snprintf(text, sizeof text,
           "info depth %d seldepth %d score %s nodes %llu nps %llu time %u hashfull %u%s%s\n",
           line.depth, line.selDepth, score, static_cast<unsigned long long>(line.nodes),
           static_cast<unsigned long long>(nps), line.elapsedMs, HashFullPermille(),
           pv[0] ? " pv " : "", pv);
  Print("%s", text);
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

const SearchHooks UciHooks = {PrintInfo, SearchOwnsMove, DeliverBestMove, ExtendTime};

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
