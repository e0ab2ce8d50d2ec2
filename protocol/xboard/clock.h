// The XBoard clock: the time allotment of the engine's move from the clock
// settings (TimeControl) and the game, and the clock commands.
#pragma once

// Gathers the allotment's inputs from TimeControl, the game record and the
// protocol state, and sets the search clock (infinite, or endTime).
void ComputeTimeAllotment();
// TimeControl.clockStart = NowMs().
void StartClock();
// Finite mode on the search clock, unless a depth limit is set (then only an
// error line is logged).
void SetFiniteTime();
