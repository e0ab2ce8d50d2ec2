// Every console command for a person at a terminal. Each handler gets the
// whole input line as read (line end included) and runs on the main thread
// without GameLock. The command loop's table (protocol/xboard/command_loop.cpp)
// names them; a new console command goes into the file of its family here and
// one row there.
#pragma once

#include "base/command_line.h"
#include "board/board.h"

// What console commands ask of the protocol that runs the engine. The
// protocol installs its record of hooks (a constant for the whole run); a
// hook left null is skipped.
struct ConsoleHooks {
  // A benchmark ended and left a new game behind; timed for "bench2".
  void (*benchmarkEnded)(bool timed);
  // A console command set up a new position as the game's (the EPD runner).
  void (*positionSetUp)();
};
void InstallConsoleHooks(const ConsoleHooks *hooks);
const ConsoleHooks &CurrentConsoleHooks();

// The current position for a command that generates moves or evaluates
// (named word); false, with "Error (command not legal now): <word>", when the
// game has no position (a set-up that was rejected leaves an empty board).
bool PositionForCommand(const char *word, Board *board);

// general.cpp: help, build info, the clock, the Yellow/Jackets pair.
void CmdHelp(const CommandLine &command);
void CmdInfo(const CommandLine &command);
void CmdClock(const CommandLine &command);
// "Yellow"/"yellow" answer "Jackets"; "Jackets"/"jackets" answer "Yellow".
void CmdYellow(const CommandLine &command);
void CmdJackets(const CommandLine &command);

// position.cpp: show and transform the current position.
void CmdShowBoard(const CommandLine &command);  // "d"
void CmdFen(const CommandLine &command);        // "fen"
void CmdHashKey(const CommandLine &command);    // "hashkey"
void CmdSym(const CommandLine &command);
void CmdSymColor(const CommandLine &command);

// The colour mirror used by "sym": board turned upside down and colours
// exchanged; key and fifty kept, nullMoveMade cleared.
Board MirrorBoard(const Board &board);

// The colour exchange used by "symcolor" on a pawnless board: pieces stay on
// their squares, colours, kings, material, side and castling rights swap.
Board SwapColours(const Board &board);

// perft.cpp: "perft <n>", "divide <n>".
void CmdPerft(const CommandLine &command);
void CmdDivide(const CommandLine &command);

// hash.cpp: "hash <n> [unit]", "hashinfo" / "hashentry".
void CmdHash(const CommandLine &command);
void CmdHashInfo(const CommandLine &command);

// ordering.cpp: "see <move>", "legalmoves", "qmoves", "qcmoves".
void CmdSee(const CommandLine &command);
void CmdLegalMoves(const CommandLine &command);
void CmdQMoves(const CommandLine &command);
void CmdQcMoves(const CommandLine &command);

// quiescence.cpp: "quies" / "qsearch".
void CmdQuies(const CommandLine &command);

// evaluation.cpp: "eval".
void CmdEval(const CommandLine &command);

// analysis.cpp: "annotate <games.pgn> [options]", the annotator of annotate/
// run from the console (the command line's "kelvo annotate" reaches it from
// main).
void CmdAnnotate(const CommandLine &command);

// Declared with their records in headers of their own:
//   console/bench.h      "bench", "bench2", "epd <file>", "eb <wins> <draws> <losses>"
//   console/tablebase.h  "tb" (the Syzygy tables' answer for the position)
