// The Syzygy entry points of a build made without the Fathom library: no
// table is ever loaded, and asking for tables (the -syzygy option, UCI's
// SyzygyPath, XBoard's "egtpath syzygy") says why instead of failing quietly.
// egtb/egtb.cmake compiles this file in place of syzygy.cpp.
#include "base/output.h"
#include "egtb/syzygy.h"

SyzygyTables Syzygy;

int32_t LoadSyzygy(const char *pathList, void (*report)(const char *text)) {
  CloseSyzygy();
  if (!pathList || pathList[0] == '\0') return 0;
  static const char message[] =
      "Syzygy: not available, this build has no Fathom library (install libfathom-dev and "
      "rebuild); no tables loaded\n";
  if (report) {
    report(message);
  } else {
    Print("%s", message);
  }
  return 0;
}

void CloseSyzygy() {
  Syzygy.largest.store(0);
  Syzygy.tables = 0;
  Syzygy.dtzTables = 0;
}

bool ProbeSyzygy(const Board &, int32_t, int32_t *, Move *) { return false; }

void FilterSyzygyRootMoves(const Board &, MoveList &) {}

int32_t ProbeSyzygyPosition(const Board &, int32_t *, int32_t *) { return SyzygyNoTables; }

SyzygyFiles SyzygyFilesFor(const Board &) { return SyzygyFiles{}; }
