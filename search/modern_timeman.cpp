#include "search/modern_timeman.h"

#include <algorithm>

#include "base/output.h"
#include "search/hash.h"
#include "search/search.h"

struct ModernClock ModernClock = {};

namespace {

// Moves a sudden-death clock is spread over.
constexpr uint64_t SuddenDeathMoves = 25;
// The hard limit: this many soft limits, and at most this fraction of the clock.
constexpr uint64_t HardSoftRatio = 5;
constexpr uint64_t HardClockDivisor = 3;
// Pondering gains the opponent's thinking time: a quarter more.
constexpr uint64_t PonderBonusDivisor = 4;

}  // namespace

TimeAllotment ModernAllotTime(const TimeInputs &in) {
  TimeAllotment result = {true, 0, 0};
  if (in.depthLimit != 0) return result;
  uint64_t soft, hard;
  if (in.moveTimeMs != 0) {
    soft = hard = in.moveTimeMs;
    ModernClock.hardOnly = true;
  } else {
    uint64_t moves = SuddenDeathMoves;
    if (in.movesPerControl != 0) {
      uint32_t played = in.current / 2;
      if (in.engineSide == White) played += in.current % 2;
      moves = std::min<uint64_t>(in.movesPerControl - played % in.movesPerControl, moves);
    }
    const uint64_t increment = in.incrementMs;
    soft = in.myTime / (moves + 1) + increment * 3 / 4;
    if (in.ponderEnabled && in.expectedPonderKey == NoPonderKey) soft += soft / PonderBonusDivisor;
    hard = std::min<uint64_t>(soft * HardSoftRatio, in.myTime / HardClockDivisor + increment);
    const uint64_t cap = ClockCapMs(in.myTime);
    hard = std::min(hard, cap);
    soft = std::max<uint64_t>(std::min(soft, hard), MinimumAllotmentMs);
    hard = std::max(hard, soft);
    ModernClock.hardOnly = false;
  }
  // The time the move takes to reach the interface comes off both limits.
  if (in.moveOverheadMs != 0) {
    const auto less = [&](uint64_t t) {
      return t > in.moveOverheadMs + MinimumAllotmentMs ? t - in.moveOverheadMs
                                                        : MinimumAllotmentMs;
    };
    soft = less(soft);
    hard = less(hard);
  }
  const uint32_t wall =
      hard < MaxWallAllotmentMs ? static_cast<uint32_t>(hard) : MaxWallAllotmentMs;
  // Counted from the clock stamp unless that stamp is already a whole
  // allotment old, or later than now (no reading of this clock gives one).
  const uint64_t from =
      in.now < in.clockStart || in.now - in.clockStart >= wall ? in.now : in.clockStart;
  ModernClock.softStart = from;
  ModernClock.softMs = soft < MaxWallAllotmentMs ? static_cast<uint32_t>(soft) : MaxWallAllotmentMs;
  LogPrint(LogTrace, "Timemanager (modern) - soft %llu hard %llu (from myTime %u) ms\n",
           static_cast<unsigned long long>(soft), static_cast<unsigned long long>(hard), in.myTime);
  result.infinite = false;
  result.timeToUse = hard;
  result.endTime = from + wall;
  return result;
}

bool ModernSoftTimeUp(uint32_t scalePercent) {
  if (Search.infinite.load() || ModernClock.hardOnly.load()) return false;
  const uint64_t limit = (uint64_t)ModernClock.softMs.load() * scalePercent / 100;
  return NowMs() - ModernClock.softStart.load() >= limit;
}
