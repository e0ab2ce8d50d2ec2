// Console commands for a person at a terminal: help, build info, the clock,
// the two symmetry transforms and the Yellow/Jackets pair. Each handler gets
// the whole input line as read (line end included) and runs on the main
// thread without GameLock.
#pragma once

#include "board/board.h"

void CmdHelp(const char *line);
void CmdInfo(const char *line);
void CmdClock(const char *line);
void CmdSym(const char *line);
void CmdSymColor(const char *line);
// "Yellow"/"yellow" answer "Jackets"; "Jackets"/"jackets" answer "Yellow".
void CmdYellow(const char *line);
void CmdJackets(const char *line);

// The colour mirror used by "sym": board turned upside down and colours
// exchanged; key and fifty kept, nullMoveMade cleared.
Board MirrorBoard(const Board &board);

// The colour exchange used by "symcolor" on a pawnless board: pieces stay on
// their squares, colours, kings, material, side and castling rights swap.
Board SwapColours(const Board &board);
