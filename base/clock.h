// The engine's clock.
#pragma once

#include <cstdint>

// Milliseconds since the epoch on the wall clock, in 64 bits, so that no time
// stamp or end time ever wraps; every time stamp and time comparison in the
// engine uses it. Spans (elapsed times) may be kept in 32 bits as
// differences of two readings.
uint64_t NowMs();

// Test seam: every later NowMs reading is shifted by offsetMs (0 unless a test
// sets it), so that a test can put the clock where it likes, next to 2^32 ms
// for one.
void SetClockOffsetMs(int64_t offsetMs);
