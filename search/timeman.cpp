#include "search/timeman.h"

#include "base/output.h"
#include "search/hash.h"
#include "search/search.h"

namespace {

// Milliseconds kept back from a move's time when the clock has an increment.
constexpr uint32_t IncrementMargin = 100;

}  // namespace

TimeAllotment AllotTime(const TimeInputs &in) {
  TimeAllotment result = {true, 0, 0};
  // A fixed-depth search has no time limit.
  if (in.depthLimit != 0) return result;

  const uint32_t moveTime = in.moveTime * 1000u + in.moveTimeMs;
  const uint32_t increment = in.increment * 1000u + in.incrementMs;
  uint32_t t;
  if (moveTime != 0) {
    t = moveTime;
  } else if (in.movesPerControl != 0) {
    uint32_t played = in.current / 2;
    if (in.engineSide == White) played += in.current % 2;
    const uint32_t left = in.movesPerControl - played % in.movesPerControl + 2;
    // Only a wrapped moves count ("level -2 ...", or one too large for "%d")
    // makes this 0; the whole game then counts as one control.
    t = left != 0 ? in.myTime / left : in.myTime / 50;
  } else if (in.ponderEnabled && in.expectedPonderKey == NoPonderKey) {
    t = in.myTime / 25;
  } else {
    t = in.myTime / 50;
  }
  // With an increment, the increment and the share less a margin (half the
  // sum when that is no more than the margin, which only a clock counted in
  // milliseconds can give).
  if (increment != 0)
    t = increment + t > IncrementMargin ? increment + t - IncrementMargin : (increment + t) / 2;
  if (t == 0) t = 1000;
  LogPrint(LogGreen, "Timemanager - time to use %u (from myTime %u) ms\n", t, in.myTime);
  result.infinite = false;
  result.timeToUse = t;
  // The clock stamp is renewed by "time" and "new" only. One that is already
  // t or more old was not taken for this move (at a console nothing sends
  // "time"): counted from it, the search would end before its first
  // iteration and play a move it never searched.
  const uint32_t from = in.now - in.clockStart >= t ? in.now : in.clockStart;
  result.endTime = from + t;
  LogPrint(LogGreen, "Timemanager - set end time to %u\n", result.endTime);
  return result;
}

void SetInfiniteTime() {
  SearchState.infinite = true;
  LogPrint(LogGreen, "Timemanager - Infinite Time\n");
}

void SetFiniteClock() {
  SearchState.infinite = false;
  LogPrint(LogGreen, "Timemanager - Finite Time\n");
}

bool TimeUp() {
  if (SearchState.infinite.load()) return false;
  return NowMs() >= SearchState.endTime.load();
}

uint32_t ElapsedSinceStart() { return NowMs() - SearchState.startTime.load(); }
