#include "protocol/xboard/clock.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/output.h"
#include "game/game.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"

void ComputeTimeAllotment() {
  TimeInputs in;
  in.myTime = TimeControl.myTime.load();
  in.moveTime = TimeControl.moveTime.load();
  in.movesPerControl = TimeControl.movesPerControl.load();
  in.increment = TimeControl.increment.load();
  in.depthLimit = TimeControl.depthLimit.load();
  in.clockStart = TimeControl.clockStart.load();
  in.now = NowMs();
  in.current = GameHistory.current.load();
  in.engineSide = ProtocolState.engineSide.load();
  in.ponderEnabled = ProtocolState.ponderEnabled.load();
  in.expectedPonderKey = SearchState.expectedPonderKey.load();
  const TimeAllotment a = AllotTime(in);
  if (a.infinite) {
    SearchState.infinite = true;
    return;
  }
  SearchState.endTime = a.endTime;
}

void StartClock() { TimeControl.clockStart = NowMs(); }

void SetFiniteTime() {
  if (TimeControl.depthLimit.load() != 0) {
    LogPrint(LogGreen, "Timemanager - Error trying to set finite time on sd\n");
    return;
  }
  SetFiniteClock();
}

// ---------------------------------------------------------------------------
// Clock commands. They write TimeControl under GameLock, which the game
// commands and the search thread hold while they read it.

void CmdTime(const char *line) {
  int n;
  if (!ReadNumber(line, &n)) return;
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  // Interfaces send a negative time once the clock has run out.
  TimeControl.myTime = n < 0 ? 0u : (uint32_t)n * 10u;
  StartClock();
}

void CmdOtim(const char *line) {
  int n;
  ReadNumber(line, &n);
}

void CmdLevel(const char *line) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  TimeControl.moveTime = 0;
  TimeControl.depthLimit = 0;
  int moves = 0, increment = 0;
  char base[CommandLineSize] = "";
  int read = sscanf(line, "%*s %d %2047s %d", &moves, base, &increment);
  if (read < 0) read = 0;
  if (read >= 1) TimeControl.movesPerControl = (uint32_t)moves;
  if (read >= 2) {
    unsigned minutes = 0, seconds = 0;
    if (strchr(base, ':')) {
      sscanf(base, "%u:%u", &minutes, &seconds);
      TimeControl.myTime = (minutes * 60u + seconds) * 1000u;
    } else {
      sscanf(base, "%u", &minutes);
      TimeControl.myTime = minutes * 60000u;
    }
  }
  if (read >= 3) TimeControl.increment = (uint32_t)increment;
  if (read != 3) ReportError("incorrect number of parameters", line);
}

void CmdSt(const char *line) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  int seconds;
  if (sscanf(line, "%*s %d", &seconds) == 1) {
    TimeControl.moveTime = (uint32_t)seconds;
  } else {
    ReportError("incorrect number of parameters", line);
  }
  TimeControl.depthLimit = 0;
  TimeControl.movesPerControl = 0;
  TimeControl.increment = 0;
}

void CmdSd(const char *line) {
  int depth;
  if (!ReadNumber(line, &depth)) return;
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  TimeControl.depthLimit = (uint32_t)depth;
  TimeControl.moveTime = 0;
  TimeControl.movesPerControl = 0;
  TimeControl.increment = 0;
}

