// The XBoard clock: the clock settings (XboardClock), the time allotment of
// the engine's move from them and the game, and the clock commands. Below the
// rest of the protocol: it reads the protocol state (state.h) and nothing
// else of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/command_line.h"
#include "search/timeman.h"

// Clock settings set by the protocol and read by time management, each
// within the ranges of search/timeman.h.
struct XboardClockRecord {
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
extern XboardClockRecord XboardClock;

// Gathers the allotment's inputs from XboardClock, the game record and the
// protocol state, and sets the search clock (infinite, or endTime). Returns
// the allotment.
TimeAllotment ComputeTimeAllotment();
// On the node clock ("nps" above 0, no depth limit): the allotment as a node
// limit, with the wall clock left as it is (the caller keeps it infinite).
// 0 on the wall clock or with a depth limit: the caller uses the search clock.
uint64_t ComputeNodeAllotment();
// XboardClock.clockStart = NowMs().
void StartClock();
// Finite mode on the search clock, unless a depth limit is set (then only an
// error line is logged).
void SetFiniteTime();

// Depth of a search for the engine's move, a ponder search or an analysis:
// the "sd" limit, or MaxSearchDepth without one.
int32_t SearchDepth();

// The clock commands, run without GameLock (they take it to write):
// "time <centiseconds>", "otim <centiseconds>", "level <moves> <base> <inc>",
// "st <seconds>", "sd <depth>".
void CmdTime(const CommandLine &command);
void CmdOtim(const CommandLine &command);
void CmdLevel(const CommandLine &command);
void CmdSt(const CommandLine &command);
void CmdSd(const CommandLine &command);
