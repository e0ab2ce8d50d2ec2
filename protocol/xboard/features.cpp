// The commands behind the optional protocol features the engine declares:
// "memory" (feature memory=1), "cores" (smp=1), "egtpath" (egt=...) and
// "nps" (nps=1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/output.h"
#include "base/settings.h"
#include "console/console.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "game/game.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/search.h"

namespace {

// The number after the command word. Missing: "missing parameter"; not a
// whole number, or outside first..last: "bad argument". Either way false,
// with the error reported.
bool ReadBounded(const char *line, long long first, long long last, long long *value) {
  char word[CommandLineSize] = "";
  if (sscanf(line, "%*s %2047s", word) != 1) {
    ReportError("missing parameter", line);
    return false;
  }
  char *end = nullptr;
  const long long n = strtoll(word, &end, 10);
  if (end == word || *end != '\0' || n < first || n > last) {
    ReportError("bad argument", line);
    return false;
  }
  *value = n;
  return true;
}

// Tables are replaced only while nothing may probe them: refused (with the
// error reported) while a search runs; otherwise waits for a search thread
// still deciding on its move.
bool TablesMayBeReplaced(const char *line) {
  if (SearchState.running.load()) {
    ReportError("command not legal now", line);
    return false;
  }
  StopSearch();
  return true;
}

// "egtpath gaviota PATH": the same as "-egtb PATH" at start-up, the tables
// loaded (or loaded again) from PATH.
void LoadGaviotaPath(const char *path, const char *line) {
  if (!TablesMayBeReplaced(line)) return;
  Settings.tablebasePath = path;
  LoadGaviota(path, Settings.tablebaseCacheBytes);
}

// "egtpath syzygy PATH": the same as "-syzygy PATH" at start-up.
void LoadSyzygyPath(const char *path, const char *line) {
  if (!TablesMayBeReplaced(line)) return;
  Settings.syzygyPath = path;
  LoadSyzygy(path);
}

// The endgame-table kinds of "egtpath <kind> <path>"; "feature egt" lists
// them in this order. A new kind is one row.
struct EgtKindRow {
  const char *kind;
  void (*load)(const char *path, const char *line);
};
const EgtKindRow EgtKinds[] = {
    {"gaviota", LoadGaviotaPath},
    {"syzygy", LoadSyzygyPath},
};

}  // namespace

std::string EgtFeatureList() {
  std::string list;
  for (const EgtKindRow &row : EgtKinds) {
    if (!list.empty()) list += ',';
    list += row.kind;
  }
  return list;
}

void CmdMemory(const char *line) {
  // Megabytes for the table: the rules and messages of "hash <n>" (whose
  // unit is megabytes when none is given).
  CmdHash(line);
}

void CmdCores(const char *line) {
  long long n;
  if (!ReadBounded(line, 1, MaxThreads, &n)) return;
  Settings.threads = static_cast<int32_t>(n);
}

void CmdEgtPath(const char *line) {
  char kind[CommandLineSize] = "";
  int skip = 0;
  if (sscanf(line, "%*s %2047s %n", kind, &skip) != 1 || skip == 0) {
    ReportError("missing parameter", line);
    return;
  }
  // The path is the rest of the line, without its line end.
  std::string path = line + skip;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  for (const EgtKindRow &row : EgtKinds) {
    if (strcmp(row.kind, kind) != 0) continue;
    if (path.empty()) {
      ReportError("missing parameter", line);
      return;
    }
    row.load(path.c_str(), line);
    return;
  }
  ReportError("bad argument", line);
}

void CmdNps(const char *line) {
  long long n;
  if (!ReadBounded(line, 0, UINT32_MAX, &n)) return;
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  TimeControl.nps = static_cast<uint32_t>(n);
}
