// XBoard protocol (version 2): every protocol command handler and
// AfterCommand, the step after each game command that decides what the
// engine does next. The protocol state is in state.h, the clock settings and
// the clock commands in clock.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/command_line.h"
#include "board/board.h"
#include "book/probe.h"
#include "game/game.h"
#include "protocol/protocol.h"
#include "protocol/xboard/clock.h"
#include "protocol/xboard/state.h"

// Puts XboardState and XboardClock to their starting values (the command
// loop's set-up: engineSide Black, post on, analyzing off; the rest defaults)
// and installs the XBoard search hooks. interactive is left as program start
// set it.
void ResetProtocolState();

// The ResetHash option: history, killers, then the table, never under a
// running search (cleared before the next search starts instead).
void ClearTablesWhenIdle();

// Reads the one number after the command word; false (with the error
// reported) when there is none.
bool ReadNumber(const CommandLine &command, int *value);

// The score field of a thinking line, in XBoard's convention: a mate in n
// moves is 100000 + n, being mated in n moves -(100000 + n); every score
// outside the mate range (MateBound on) is itself.
constexpr int32_t XboardMateScore = 100000;
int32_t ThinkingScore(int32_t score);

// The search hooks of XBoard mode (thinking output, the engine's move, the
// fail-low time extension); ResetProtocolState installs them.
void InstallXboardSearchHooks();

// After every game command, with the command's hold on GameLock: decides
// what the engine does next (result, analysis, book, ponder hit, search). It
// releases the hold only around StopSearch and returns with it held again.
void AfterCommand(GameHold &hold);

// On a rejected position (boards[current] without pieces, after a refused
// "setboard" or edit), "go", "usermove", "null" and text that reads as a move
// are refused with "Error (command not legal now): <word>" until a position
// is set; true when word was refused. GameLock held.
bool RefusedOnRejectedPosition(const char *word);

// The handlers of GameCommands: run with the command loop's hold on GameLock,
// which a handler may release and take again around StopSearch; each returns
// whether AfterCommand follows (false for a line it refused without touching
// the game).
// CmdMove is the line that is itself a legal move (e2e4, Nf3).
bool CmdMove(const CommandLine &command, GameHold &hold);
bool CmdNull(const CommandLine &command, GameHold &hold);  // "null", "Null", "NULL"
bool CmdUserMove(const CommandLine &command, GameHold &hold);
bool CmdNew(const CommandLine &command, GameHold &hold);
bool CmdUndo(const CommandLine &command, GameHold &hold);
bool CmdRemove(const CommandLine &command, GameHold &hold);
bool CmdWhite(const CommandLine &command, GameHold &hold);
bool CmdBlack(const CommandLine &command, GameHold &hold);
bool CmdPlayOther(const CommandLine &command, GameHold &hold);
bool CmdGo(const CommandLine &command, GameHold &hold);
bool CmdMoveNow(const CommandLine &command, GameHold &hold);  // "?"
bool CmdEdit(const CommandLine &command, GameHold &hold);
bool CmdSetBoard(const CommandLine &command, GameHold &hold);
bool CmdAnalyze(const CommandLine &command, GameHold &hold);
bool CmdExit(const CommandLine &command, GameHold &hold);
// exclude.cpp: "exclude" and "include" (AfterCommand follows in analysis).
bool CmdExclude(const CommandLine &command, GameHold &hold);
bool CmdInclude(const CommandLine &command, GameHold &hold);
// The root moves "exclude" leaves for a search of board, into limits (none
// set when nothing is excluded there); false when every move is excluded.
// GameLock held.
struct SearchLimits;
bool ApplyExcludedMoves(const Board &board, SearchLimits &limits);

// The handlers of OtherCommands: run without GameLock.
void CmdXboard(const CommandLine &command);
void CmdProtover(const CommandLine &command);
void CmdNothing(const CommandLine &command);  // "accepted", "rejected", "random", ".", "draw"
void CmdPost(const CommandLine &command);
void CmdNoPost(const CommandLine &command);
void CmdHard(const CommandLine &command);
void CmdEasy(const CommandLine &command);
void CmdForce(const CommandLine &command);
void CmdPing(const CommandLine &command);
void CmdComputer(const CommandLine &command);
void CmdRating(const CommandLine &command);
void CmdName(const CommandLine &command);
void CmdIcs(const CommandLine &command);
void CmdBk(const CommandLine &command);
void CmdHint(const CommandLine &command);
void CmdResult(const CommandLine &command);
// features.cpp: "option" and the commands of the optional features.
void CmdOption(
    const CommandLine &command);  // "option NAME[=VALUE]", the option table's XBoard rows
// "variant fischerandom" (Chess960: castling as O-O and O-O-O, FEN castling
// rights on any rook files) or "variant normal"; "new" returns to normal.
void CmdVariant(const CommandLine &command);
void CmdMemory(const CommandLine &command);   // "memory <megabytes>"
void CmdCores(const CommandLine &command);    // "cores <n>": the option table's Threads row
void CmdEgtPath(const CommandLine &command);  // "egtpath <kind> <path>"
void CmdNps(const CommandLine &command);      // "nps <n>": the node clock, 0 = the wall clock
// The table kinds "egtpath" takes, comma-separated, for "feature egt".
std::string EgtFeatureList();
// One "feature option=..." line for every XBoard row of the option table.
std::string OptionFeatures();
