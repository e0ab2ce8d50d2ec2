// Console command "tb": what the Syzygy tables say about the current position.
#pragma once

#include "base/command_line.h"

// Prints one line: "Syzygy: WDL <n> (<name>), DTZ <plies>" for the side to
// move, counting the position's fifty-move counter (WDL -2 loss, -1 blessed
// loss, 0 draw, 1 cursed win, 2 win; DTZ negative when it loses), or why
// there is no answer.
void CmdTb(const CommandLine &command);
