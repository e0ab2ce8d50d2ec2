/*
 * Folds gettimeofday's seconds and microseconds into milliseconds, cutting to 32 bits last.
 */
#include "base/clock.h"

#include <sys/time.h>

uint32_t NowMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}
