// XBoard protocol (version 2): every protocol command handler and
// AfterCommand, the step after each game command that decides what the
// engine does next. The protocol state is in state.h, the clock settings and
// the clock commands in clock.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
bool ReadNumber(const char *line, int *value);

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
bool CmdMove(const char *line, GameHold &hold);
bool CmdNull(const char *line, GameHold &hold);  // "null", "Null", "NULL"
bool CmdUserMove(const char *line, GameHold &hold);
bool CmdNew(const char *line, GameHold &hold);
bool CmdUndo(const char *line, GameHold &hold);
bool CmdRemove(const char *line, GameHold &hold);
bool CmdWhite(const char *line, GameHold &hold);
bool CmdBlack(const char *line, GameHold &hold);
bool CmdPlayOther(const char *line, GameHold &hold);
bool CmdGo(const char *line, GameHold &hold);
bool CmdMoveNow(const char *line, GameHold &hold);  // "?"
bool CmdEdit(const char *line, GameHold &hold);
bool CmdSetBoard(const char *line, GameHold &hold);
bool CmdAnalyze(const char *line, GameHold &hold);
bool CmdExit(const char *line, GameHold &hold);
// exclude.cpp: "exclude" and "include" (AfterCommand follows in analysis).
bool CmdExclude(const char *line, GameHold &hold);
bool CmdInclude(const char *line, GameHold &hold);
// The root moves "exclude" leaves for a search of board, into limits (none
// set when nothing is excluded there); false when every move is excluded.
// GameLock held.
struct SearchLimits;
bool ApplyExcludedMoves(const Board &board, SearchLimits &limits);

// The handlers of OtherCommands: run without GameLock.
void CmdXboard(const char *line);
void CmdProtover(const char *line);
void CmdNothing(const char *line);  // "accepted", "rejected", "random", ".", "draw"
void CmdPost(const char *line);
void CmdNoPost(const char *line);
void CmdHard(const char *line);
void CmdEasy(const char *line);
void CmdForce(const char *line);
void CmdPing(const char *line);
void CmdComputer(const char *line);
void CmdRating(const char *line);
void CmdName(const char *line);
void CmdIcs(const char *line);
void CmdBk(const char *line);
void CmdHint(const char *line);
void CmdResult(const char *line);
// features.cpp: "option" and the commands of the optional features.
void CmdOption(const char *line);  // "option NAME[=VALUE]", the option table's XBoard rows
// "variant fischerandom" (Chess960: castling as O-O and O-O-O, FEN castling
// rights on any rook files) or "variant normal"; "new" returns to normal.
void CmdVariant(const char *line);
void CmdMemory(const char *line);   // "memory <megabytes>"
void CmdCores(const char *line);    // "cores <n>": the option table's Threads row
void CmdEgtPath(const char *line);  // "egtpath <kind> <path>"
void CmdNps(const char *line);      // "nps <n>": the node clock, 0 = the wall clock
// The table kinds "egtpath" takes, comma-separated, for "feature egt".
std::string EgtFeatureList();
// One "feature option=..." line for every XBoard row of the option table.
std::string OptionFeatures();
