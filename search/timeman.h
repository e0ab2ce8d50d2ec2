// The time allotment rule and the search clock.
#pragma once

#include <cstdint>

#include "base/clock.h"


// What the allotment is computed from: the clock settings, the game's ply
// index, the engine's side, the ponder switch and the expected ponder key.
struct TimeInputs {
  uint32_t myTime;           // engine's remaining clock, ms
  uint32_t moveTime;         // seconds per move, 0 = none
  uint32_t movesPerControl;  // 0 = the whole game is one control
  uint32_t increment;        // seconds
  uint32_t depthLimit;       // 0 = none
  uint32_t clockStart;       // stamp the allotment counts from
  uint32_t now;              // NowMs() when the allotment is computed
  uint32_t current;          // index of the current position in the game record
  int engineSide;            // White, Black or anything else for none
  bool ponderEnabled;
  uint64_t expectedPonderKey;  // NoPonderKey when the search is not a ponder search
  // Milliseconds on top of moveTime and increment, for clocks counted in
  // milliseconds (UCI); 0 for the XBoard clock.
  uint32_t moveTimeMs = 0;
  uint32_t incrementMs = 0;
};

// Result of an allotment: either infinite (depth-limited search) or an end time.
struct TimeAllotment {
  bool infinite;
  uint32_t timeToUse;  // ms; 0 when infinite
  uint32_t endTime;    // clockStart (or now) + timeToUse, wrapping; 0 when infinite
};

// The allotment rule itself, with its "Timemanager" log lines; reads nothing else.
// The end time counts from clockStart, unless that stamp is so old that the
// allotment has already run out (no "time" command since "new", or none at
// all, as at a console): then it counts from now.
TimeAllotment AllotTime(const TimeInputs &in);

// The search clock (SearchState.infinite and endTime): infinite mode on, or
// off, each logged.
void SetInfiniteTime();
void SetFiniteClock();
// False in infinite mode, else NowMs() >= endTime.
bool TimeUp();
// Milliseconds since the search thread began its iterations.
uint32_t ElapsedSinceStart();
