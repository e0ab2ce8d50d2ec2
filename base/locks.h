// The engine's process-wide locks below the game layer (GameLock, the
// fifth, belongs to the game record: game/game.h). All are recursive: a thread may take
// again a lock it already holds (AnnounceMove takes GameLock while the command
// loop holds it, for example).
#pragma once

#include <mutex>

// The test-and-set of the search's running and stop flags.
extern std::recursive_mutex SearchLock;
// One Print call at a time on standard output (and its copy in the log).
extern std::recursive_mutex PrintLock;
// One LogPrint call at a time in the log.
extern std::recursive_mutex LogLock;
// The locked store into the transposition table's root cache.
extern std::recursive_mutex TableLock;
