// The XBoard protocol state: which side the engine plays, thinking output,
// analysis and pondering, the chess server, the book's misses, and a pending
// clearing of the search tables.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/board.h"

// engineSide value when the engine plays neither colour (force, analysis).
enum : uint8_t { NoSide = 2 };

// The protocol state, guarded by GameLock. Fields that the search thread or
// lock-free OtherCommands touch are atomic words.
// One process-wide instance, XboardState.
struct XboardStateRecord {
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
extern XboardStateRecord XboardState;

// Clears the transposition table, history and killers when a ResetHash is
// pending. Called with GameLock held where a search is about to start, when
// no search thread runs.
void ClearTablesIfPending();
