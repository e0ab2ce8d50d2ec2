#include "base/locks.h"

// The mutexes are constant-initialised, so they exist before main() runs and
// before any thread is started. They are never destroyed while the program
// runs: a search or perft thread that is still busy at the end of the run may
// print until the process ends.
std::recursive_mutex SearchLock;
std::recursive_mutex PrintLock;
std::recursive_mutex LogLock;
std::recursive_mutex TableLock;
