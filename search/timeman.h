// The time allotment rule and the search clock.
#pragma once

#include <cstdint>

#include "base/clock.h"

// Ranges of the clock settings: the protocol clamps what it reads to them, so
// that no step of the allotment can overflow.
constexpr uint32_t MaxClockMs = 1000000000u;  // engine's clock and increment: about 11.5 days
constexpr uint64_t MaxMoveTimeMs = 1000000000000ull;  // fixed time per move: 10^9 s
constexpr uint32_t MaxMovesPerControl = 1000000u;
// An allotment taken from the engine's clock leaves at least this much of it,
// and a tenth of it when that is more: the move still has to reach the
// interface, and the increment arrives only after it.
constexpr uint32_t ClockReserveMs = 100;
// The shortest allotment taken from the clock, even from an empty one.
constexpr uint32_t MinimumAllotmentMs = 10;
// The longest wall-clock allotment (about 24.8 days): a longer fixed time is
// held to it.
constexpr uint32_t MaxWallAllotmentMs = 0x7FFFFFFFu;

// What the allotment is computed from: the clock settings, the game's ply
// index, the engine's side, the ponder switch and the expected ponder key.
struct TimeInputs {
  uint32_t myTime;           // engine's remaining clock, ms
  uint64_t moveTimeMs;       // fixed time per move, ms, 0 = none
  uint32_t movesPerControl;  // 0 = the whole game is one control
  uint32_t incrementMs;      // ms
  uint32_t depthLimit;       // 0 = none
  uint64_t clockStart;       // stamp the allotment counts from
  uint64_t now;              // NowMs() when the allotment is computed
  uint32_t current;          // index of the current position in the game record
  int engineSide;            // White, Black or anything else for none
  bool ponderEnabled;
  uint64_t expectedPonderKey;   // NoPonderKey when the search is not a ponder search
  uint32_t moveOverheadMs = 0;  // taken off the allotment (the move's way to the interface)
};

// Result of an allotment: either infinite (depth-limited search) or an end time.
struct TimeAllotment {
  bool infinite;
  uint64_t timeToUse;  // ms; 0 when infinite
  uint64_t endTime;    // clockStart (or now) + timeToUse (at most MaxWallAllotmentMs);
                       // 0 when infinite
};

// The allotment rule itself, with its "Timemanager" log lines; reads nothing else.
// The move overhead is taken off what the rule gives (a fixed time per move
// included), leaving at least MinimumAllotmentMs; with 0 the rule is as it stands.
// A fixed time per move is used as it stands; an allotment from the engine's
// clock is capped so that it leaves the clock's reserve (ClockCapMs).
// The end time counts from clockStart, unless that stamp is so old that the
// allotment has already run out (no "time" command since "new", or none at
// all, as at a console): then it counts from now.
TimeAllotment AllotTime(const TimeInputs &in);
// The classic profile's rule above, which AllotTime applies unless the modern
// profile is set (search/modern_timeman.h has that one's).
TimeAllotment ClassicAllotTime(const TimeInputs &in);

// The most one move may take from a clock of myTime ms: the clock less its
// reserve (ClockReserveMs, or a tenth of the clock when that is more), and
// never less than MinimumAllotmentMs.
uint32_t ClockCapMs(uint32_t myTime);

// An allotment of ms milliseconds on a clock that counts nps nodes a second:
// ms x nps / 1000 nodes (at least 1), saturating instead of overflowing.
uint64_t AllotmentNodes(uint64_t ms, uint32_t nps);

// The search clock (Search.infinite and endTime): infinite mode on, or
// off, each logged.
void SetInfiniteTime();
void SetFiniteClock();
// False in infinite mode, else NowMs() >= endTime.
bool TimeUp();
// Milliseconds since the search thread began its iterations.
uint32_t ElapsedSinceStart();
