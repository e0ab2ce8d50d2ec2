/*
 * Adds an atomic offset to the system's wall time.
 */
#include "base/clock.h"

#include <sys/time.h>

#include <atomic>

namespace {

std::atomic<int64_t> ClockOffsetMs{0};

}  // namespace

uint64_t NowMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t wall = (uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u;
  // A negative offset wraps as unsigned and the sum wraps back: 1000 with offset -200 gives 800.
  return wall + (uint64_t)ClockOffsetMs.load(std::memory_order_relaxed);
}

void SetClockOffsetMs(int64_t offsetMs) {
  ClockOffsetMs.store(offsetMs, std::memory_order_relaxed);
}
