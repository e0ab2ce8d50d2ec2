#include "search/timeman.h"

#include "base/output.h"
#include "search/hash.h"
#include "search/search.h"

uint32_t ClockCapMs(uint32_t myTime) {
  const uint32_t reserve = myTime / 10 > ClockReserveMs ? myTime / 10 : ClockReserveMs;
  if (myTime <= reserve || myTime - reserve < MinimumAllotmentMs) return MinimumAllotmentMs;
  return myTime - reserve;
}

uint64_t AllotmentNodes(uint64_t ms, uint32_t nps) {
  if (nps == 0) return 0;
  const uint64_t whole = ms / 1000, part = (ms % 1000) * nps / 1000;
  if (whole > (UINT64_MAX - part) / nps) return UINT64_MAX;
  const uint64_t nodes = whole * nps + part;
  return nodes != 0 ? nodes : 1;
}

TimeAllotment ClassicAllotTime(const TimeInputs &in) {
  TimeAllotment result = {true, 0, 0};
  // A fixed-depth search has no time limit.
  if (in.depthLimit != 0) return result;

  uint64_t t;
  if (in.moveTimeMs != 0) {
    t = in.moveTimeMs;
  } else if (in.movesPerControl != 0) {
    uint32_t played = in.current / 2;
    if (in.engineSide == White) played += in.current % 2;
    const uint32_t left = in.movesPerControl - played % in.movesPerControl + 2;
    // Only a wrapped moves count (one the protocol would refuse) makes this
    // 0; the whole game then counts as one control.
    t = left != 0 ? in.myTime / left : in.myTime / 50;
  } else if (in.ponderEnabled && in.expectedPonderKey == NoPonderKey) {
    t = in.myTime / 25;
  } else {
    t = in.myTime / 50;
  }
  // The increment less 100 ms; an increment too small to cover those 100 ms
  // adds nothing (and takes nothing away).
  if (in.incrementMs > 100) t += in.incrementMs - 100;
  if (t == 0) t = 1000;
  // Whatever the rule gave, a move never takes the clock's reserve.
  if (in.moveTimeMs == 0 && t > ClockCapMs(in.myTime)) t = ClockCapMs(in.myTime);
  // The time the move takes to reach the interface.
  if (in.moveOverheadMs != 0) {
    t = t > in.moveOverheadMs + MinimumAllotmentMs ? t - in.moveOverheadMs : MinimumAllotmentMs;
  }
  LogPrint(LogTrace, "Timemanager - time to use %llu (from myTime %u) ms\n",
           static_cast<unsigned long long>(t), in.myTime);
  result.infinite = false;
  result.timeToUse = t;
  const uint32_t wall = t < MaxWallAllotmentMs ? static_cast<uint32_t>(t) : MaxWallAllotmentMs;
  // The clock stamp is renewed by "time" and "new" only. One that is already
  // t or more old was not taken for this move (at a console nothing sends
  // "time"): counted from it, the search would end before its first
  // iteration and play a move it never searched.
  // A stamp later than now (one no reading of this clock gives) counts as old.
  const uint64_t from =
      in.now < in.clockStart || in.now - in.clockStart >= wall ? in.now : in.clockStart;
  result.endTime = from + wall;
  LogPrint(LogTrace, "Timemanager - set end time to %llu\n",
           static_cast<unsigned long long>(result.endTime));
  return result;
}

void SetInfiniteTime() {
  Search.infinite = true;
  LogPrint(LogTrace, "Timemanager - Infinite Time\n");
}

void SetFiniteClock() {
  Search.infinite = false;
  LogPrint(LogTrace, "Timemanager - Finite Time\n");
}

bool TimeUp() {
  if (Search.infinite.load()) return false;
  return NowMs() >= Search.endTime.load();
}

uint32_t ElapsedSinceStart() { return (uint32_t)(NowMs() - Search.startTime.load()); }
