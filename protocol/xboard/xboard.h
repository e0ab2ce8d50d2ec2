// XBoard protocol (version 2): the protocol state, the clock settings, every
// protocol command handler and AfterCommand, the step after each game command
// that decides what the engine does next.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "book/book.h"
#include "game/game.h"
#include "protocol/protocol.h"
#include "protocol/xboard/clock.h"

// engineSide value when the engine plays neither colour (force, analysis).
enum : uint8_t { NoSide = 2 };

// The protocol state, guarded by GameLock. Fields that the search thread or
// lock-free group 2 commands touch are atomic words. The type is named with
// "struct ProtocolState"; the plain name is the one process-wide record.
struct ProtocolState {
  std::atomic<uint8_t> engineSide{Black};  // White, Black or NoSide
  std::atomic<bool> post{true};            // thinking output wanted
  std::atomic<bool> analyzing{false};      // analysis mode
  std::atomic<bool> ponderEnabled{false};  // think on the opponent's time
  std::atomic<bool> opponentIsComputer{false};
  // Argument of the last "ics" command; "-" means no chess server. Written
  // and read under GameLock.
  char icsHost[2048] = "-";
  // Consecutive engine turns on which the book had nothing (under GameLock).
  uint32_t bookMisses = 0;
  // Standard input is a terminal: moves are announced in SAN.
  std::atomic<bool> interactive{false};
  // "option ResetHash" came while a search was running: the tables are
  // cleared before the next search starts.
  std::atomic<bool> clearTablesPending{false};
};
extern struct ProtocolState ProtocolState;

// Clock settings set by the protocol and read by time management, each
// within the ranges of search/timeman.h.
struct TimeControl {
  std::atomic<uint32_t> myTime{300000};      // engine's clock, ms
  std::atomic<uint64_t> moveTimeMs{0};       // fixed time per move ("st"), ms, 0 = none
  std::atomic<uint32_t> depthLimit{0};       // plies, 0 = none
  std::atomic<uint32_t> incrementMs{0};      // ms
  std::atomic<uint32_t> movesPerControl{0};  // moves, 0 = whole game
  std::atomic<uint64_t> clockStart{0};       // NowMs stamp the allotment counts from
  // "nps": nodes per second of the engine's clock; 0 = the wall clock. On the
  // node clock an allotment of t ms is a node limit of t x nps / 1000.
  std::atomic<uint32_t> nps{0};
};
extern struct TimeControl TimeControl;

// Puts ProtocolState and TimeControl to their starting values (the command
// loop's set-up: engineSide Black, post on, analyzing off; the rest defaults)
// and installs the XBoard search hooks. interactive is left as program start
// set it.
void ResetProtocolState();

// Depth of a search for the engine's move, a ponder search or an analysis:
// the "sd" limit, or MaxSearchDepth without one.
int32_t SearchDepth();

// Clears the transposition table, history and killers when a ResetHash is
// pending. Called with GameLock held where a search is about to start, when
// no search thread runs.
void ClearTablesIfPending();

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

// Group 1: run with the command loop's hold on GameLock, which a handler may
// release and take again around StopSearch; each returns whether AfterCommand
// follows (false for a line it refused without touching the game).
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

// Group 2: run without GameLock.
void CmdXboard(const char *line);
void CmdProtover(const char *line);
void CmdNothing(const char *line);  // "accepted", "rejected", "random", ".", "draw"
void CmdPost(const char *line);
void CmdNoPost(const char *line);
void CmdHard(const char *line);
void CmdEasy(const char *line);
void CmdForce(const char *line);
void CmdPing(const char *line);
void CmdTime(const char *line);
void CmdOtim(const char *line);
void CmdLevel(const char *line);
void CmdSt(const char *line);
void CmdSd(const char *line);
void CmdComputer(const char *line);
void CmdRating(const char *line);
void CmdName(const char *line);
void CmdIcs(const char *line);
void CmdBk(const char *line);
void CmdHint(const char *line);
void CmdResult(const char *line);
void CmdOption(const char *line);
// features.cpp: the commands of the optional features.
void CmdMemory(const char *line);   // "memory <megabytes>"
void CmdCores(const char *line);    // "cores <n>", 1..MaxThreads, into Settings.threads
void CmdEgtPath(const char *line);  // "egtpath <kind> <path>"
void CmdNps(const char *line);      // "nps <n>": the node clock, 0 = the wall clock
// The table kinds "egtpath" takes, comma-separated, for "feature egt".
std::string EgtFeatureList();
