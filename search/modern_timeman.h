// Time manager of the modern profile: a soft limit that the iterations end
// by (stretched or shortened by how the search goes) and a hard limit, the
// search clock's end time, that stops a search wherever it is.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/timeman.h"

// The soft limit of the search the last allotment was made for. The starter
// sets it with the search clock; a ponder hit renews both.
struct ModernClock {
  // Nothing but the hard limit applies (a fixed time per move).
  std::atomic<bool> hardOnly;
  // NowMs stamp the soft limit counts from, and its length in milliseconds.
  std::atomic<uint64_t> softStart;
  std::atomic<uint32_t> softMs;
};
extern struct ModernClock ModernClock;

// The modern allotment: the soft limit from the clock, the moves to go and
// the increment, and the hard limit (the returned end time), a few soft
// limits long, never into the clock's reserve.
TimeAllotment ModernAllotTime(const TimeInputs &in);

// Whether the iterations should end now: the soft limit scaled by scale
// percent (more when the best move changes or the score drops, less when
// both are stable) has run out. Never in infinite mode or with a fixed time.
bool ModernSoftTimeUp(uint32_t scalePercent);
