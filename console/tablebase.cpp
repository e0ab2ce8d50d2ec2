/*
 * Probes the Syzygy tables once for the current position, prints a line chosen by the probe's
 * status, then names the table files behind the answer or those left out.
 */
#include "console/tablebase.h"

#include <cstdint>

#include "base/output.h"
#include "egtb/syzygy.h"
#include "game/game.h"

void CmdTb(const CommandLine &) {
  // Indexed by wdl + 2, so the order must run from WDL -2 to 2: -1 picks names[1], "blessed loss".
  static const char *const names[5] = {"loss", "blessed loss", "draw", "cursed win", "win"};
  const Board board = CurrentBoard();
  int32_t wdl = 0, dtz = 0;
  const int32_t status = ProbeSyzygyPosition(board, &wdl, &dtz);
  switch (status) {
    case SyzygyFound:
      Print("Syzygy: WDL %d (%s), DTZ %d\n", wdl, names[wdl + 2], dtz);
      break;
    case SyzygyNoDtz:
      Print("Syzygy: WDL %d (%s), no DTZ table\n", wdl, names[wdl + 2]);
      break;
    case SyzygyNoTables:
      Print("Syzygy: no tables loaded\n");
      break;
    case SyzygyMated:
      Print("Syzygy: checkmate\n");
      break;
    case SyzygyStalemate:
      Print("Syzygy: stalemate\n");
      break;
    default:
      Print("Syzygy: not in the tables\n");
      break;
  }
  if (status == SyzygyMated || status == SyzygyStalemate) return;
  // The files that answered, and when an answer is missing, the files the
  // load left out (a probe also reads the tables after a capture).
  const SyzygyFiles files = SyzygyFilesFor(board);
  if (!files.wdl.empty()) {
    Print("Syzygy: files in use: %s%s%s\n", files.wdl.c_str(), files.dtz.empty() ? "" : ", ",
          files.dtz.c_str());
  }
  // SyzygyNoDtz goes on from here, so a WDL answer without its DTZ can still be followed by
  // left-out files.
  if (status == SyzygyFound) return;
  for (const std::string &file : files.leftOut) Print("Syzygy: left out: %s\n", file.c_str());
}
