#include "protocol/xboard/clock.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/output.h"
#include "base/settings.h"
#include "game/game.h"
#include "protocol/xboard/state.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"

XboardClockRecord XboardClock;

TimeAllotment ComputeTimeAllotment() {
  TimeInputs in;
  in.myTime = XboardClock.myTime.load();
  in.moveTimeMs = XboardClock.moveTimeMs.load();
  in.movesPerControl = XboardClock.movesPerControl.load();
  in.incrementMs = XboardClock.incrementMs.load();
  in.depthLimit = XboardClock.depthLimit.load();
  in.now = NowMs();
  // A fixed time per move ("st") is the search's own from its start: a
  // "time" command read before it renews the clock stamp but says nothing
  // about this move's time.
  in.clockStart = in.moveTimeMs != 0 ? in.now : XboardClock.clockStart.load();
  in.current = GameHistory.current.load();
  in.engineSide = XboardState.engineSide.load();
  in.ponderEnabled = XboardState.ponderEnabled.load();
  in.expectedPonderKey = Search.expectedPonderKey.load();
  // The node clock counts the engine's own work only.
  in.moveOverheadMs = XboardClock.nps.load() == 0 ? Settings.moveOverheadMs.load() : 0;
  const TimeAllotment a = AllotTime(in);
  if (a.infinite) {
    Search.infinite = true;
    return a;
  }
  Search.endTime = a.endTime;
  return a;
}

int32_t SearchDepth() {
  uint32_t limit = XboardClock.depthLimit.load();
  return limit == 0 ? MaxSearchDepth : (int32_t)limit;
}

uint64_t ComputeNodeAllotment() {
  const uint32_t nps = XboardClock.nps.load();
  if (nps == 0 || XboardClock.depthLimit.load() != 0) return 0;
  const TimeAllotment a = ComputeTimeAllotment();
  const uint64_t nodes = AllotmentNodes(a.timeToUse, nps);
  LogPrint(LogTrace, "Timemanager - node clock at %u nodes/s: %llu nodes\n", nps,
           static_cast<unsigned long long>(nodes));
  return nodes;
}

void StartClock() { XboardClock.clockStart = NowMs(); }

void SetFiniteTime() {
  if (XboardClock.depthLimit.load() != 0) {
    LogPrint(LogTrace, "Timemanager - Error trying to set finite time on sd\n");
    return;
  }
  SetFiniteClock();
}

// ---------------------------------------------------------------------------
// Clock commands. They write XboardClock under GameLock, which the game
// commands and the search thread hold while they read it. A negative value
// (other than the clock that "time" may report) is refused with nothing
// changed; a value beyond the ranges of search/timeman.h is clamped to them.

namespace {

template <typename T>
T Clamp(long long value, T most) {
  if (value < 0) return 0;
  // The negative case is gone by now, so the unsigned comparison is exact for 32-bit and 64-bit T
  // alike.
  return static_cast<unsigned long long>(value) > most ? most : static_cast<T>(value);
}

// Seconds (a decimal number: "0.5", "2.5", "12") as milliseconds, clamped;
// false for a negative or non-finite value. A positive value never rounds
// down to 0 (which means "none").
bool SecondsToMs(double seconds, uint64_t most, uint64_t *ms) {
  // scanf's "%lf" accepts "nan" and "inf", and a NaN would pass both range comparisons and reach
  // llround.
  if (!std::isfinite(seconds) || seconds < 0) return false;
  const double value = seconds * 1000.0;
  // Compared as doubles before the conversion, so a value too large for an integer never reaches
  // llround.
  if (value >= static_cast<double>(most)) {
    *ms = most;
  } else {
    *ms = static_cast<uint64_t>(std::llround(value));
    // 0.0004 seconds is 0.4 ms, which rounds to 0 and becomes 1.
    if (*ms == 0 && seconds > 0) *ms = 1;
  }
  return true;
}

// The base time of "level": minutes ("5", "2.5") or minutes:seconds ("0:30").
bool BaseToMs(const char *text, uint32_t *ms) {
  uint64_t value = 0;
  if (strchr(text, ':')) {
    long long minutes = 0, seconds = 0;
    if (sscanf(text, "%lld:%lld", &minutes, &seconds) < 1) return false;
    if (minutes < 0 || seconds < 0) return false;
    // Each part is clamped before it is multiplied, so a huge count cannot wrap the 64-bit sum;
    // the total is cut to MaxClockMs below. "0:30" gives 0 + 30 * 1000 = 30000 ms.
    value = Clamp<uint64_t>(minutes, MaxClockMs) * 60000u +
            Clamp<uint64_t>(seconds, MaxClockMs) * 1000u;
  } else {
    double minutes = 0;
    // Text that is not a number counts as zero minutes and is not refused.
    if (sscanf(text, "%lf", &minutes) != 1) minutes = 0;
    if (!SecondsToMs(minutes * 60.0, MaxClockMs, &value)) return false;
  }
  *ms = value > MaxClockMs ? MaxClockMs : static_cast<uint32_t>(value);
  return true;
}

void ReportBadArgument(const char *line) { ReportError("bad argument", line); }

}  // namespace

void CmdTime(const CommandLine &command) {
  long long n;
  if (sscanf(command.rest, "%lld", &n) != 1) {
    ReportError("missing parameter", command.text);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  // Centiseconds. Interfaces send a negative time once the clock has run out.
  XboardClock.myTime = Clamp<uint32_t>(n, MaxClockMs / 10) * 10u;
  StartClock();
}

void CmdOtim(const CommandLine &command) {
  // The opponent's clock plays no part in the allotment.
  int n;
  if (sscanf(command.rest, "%d", &n) != 1) ReportError("missing parameter", command.text);
}

void CmdLevel(const CommandLine &command) {
  long long moves = 0;
  // The base is one word of the line, so never longer than the line.
  std::string base(strlen(command.text) + 1, '\0');
  double increment = 0;
  int read = sscanf(command.rest, "%lld %s %lf", &moves, &base[0], &increment);
  if (read < 0) read = 0;
  uint32_t baseMs = 0;
  uint64_t incrementMs = 0;
  if ((read >= 1 && moves < 0) || (read >= 2 && !BaseToMs(base.c_str(), &baseMs)) ||
      (read >= 3 && !SecondsToMs(increment, MaxClockMs, &incrementMs))) {
    ReportBadArgument(command.text);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  XboardClock.moveTimeMs = 0;
  XboardClock.depthLimit = 0;
  if (read >= 1) XboardClock.movesPerControl = Clamp<uint32_t>(moves, MaxMovesPerControl);
  if (read >= 2) XboardClock.myTime = baseMs;
  if (read >= 3) XboardClock.incrementMs = static_cast<uint32_t>(incrementMs);
  if (read != 3) ReportError("incorrect number of parameters", command.text);
}

void CmdSt(const CommandLine &command) {
  double seconds;
  const bool found = sscanf(command.rest, "%lf", &seconds) == 1;
  uint64_t ms = 0;
  if (found && !SecondsToMs(seconds, MaxMoveTimeMs, &ms)) {
    ReportBadArgument(command.text);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  if (found) {
    XboardClock.moveTimeMs = ms;
  } else {
    ReportError("incorrect number of parameters", command.text);
  }
  XboardClock.depthLimit = 0;
  XboardClock.movesPerControl = 0;
  XboardClock.incrementMs = 0;
}

void CmdSd(const CommandLine &command) {
  long long depth;
  if (sscanf(command.rest, "%lld", &depth) != 1) {
    ReportError("missing parameter", command.text);
    return;
  }
  if (depth < 0) {
    ReportBadArgument(command.text);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  XboardClock.depthLimit = Clamp<uint32_t>(depth, static_cast<uint32_t>(MaxSearchDepth));
  XboardClock.moveTimeMs = 0;
  XboardClock.movesPerControl = 0;
  XboardClock.incrementMs = 0;
}
