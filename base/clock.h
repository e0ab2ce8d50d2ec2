// The engine's clock.
#pragma once

#include <cstdint>

// Wall-clock milliseconds, wrapping in 32 bits; every time stamp and time
// comparison in the engine uses it.
uint32_t NowMs();
