// The XBoard clock: the time allotment of the engine's move from the clock
// settings (TimeControl) and the game, and the clock commands.
#pragma once

#include <cstdint>

#include "search/timeman.h"

// Gathers the allotment's inputs from TimeControl, the game record and the
// protocol state, and sets the search clock (infinite, or endTime). Returns
// the allotment.
TimeAllotment ComputeTimeAllotment();
// On the node clock ("nps" above 0, no depth limit): the allotment as a node
// limit, with the wall clock left as it is (the caller keeps it infinite).
// 0 on the wall clock or with a depth limit: the caller uses the search clock.
uint64_t ComputeNodeAllotment();
// TimeControl.clockStart = NowMs().
void StartClock();
// Finite mode on the search clock, unless a depth limit is set (then only an
// error line is logged).
void SetFiniteTime();
