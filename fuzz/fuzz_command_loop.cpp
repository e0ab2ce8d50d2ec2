// A whole command-loop session: the input is cut into lines as the loop reads
// them and every line goes through ExecuteLine, as typed by an interface or a
// person. Searches run in their own threads as usual and are stopped at the
// end of each input. Lines that would only make a run slow or touch files
// (benchmarks, test suites, deep perft, table resizing, logs, book files
// outside the working directory) are left out; everything else is fed as it
// is.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "protocol/command_loop.h"
#include "protocol/game.h"
#include "protocol/xboard.h"
#include "search/search.h"

namespace {

bool LeftOut(const std::string &line) {
  char word[2048];
  if (sscanf(line.c_str(), "%2047s", word) != 1) return false;
  static const char *const slow[] = {"bench", "bench2", "epd", "hash", "eb"};
  for (const char *s : slow) {
    if (strcmp(word, s) == 0) return true;
  }
  if (strcmp(word, "perft") == 0 || strcmp(word, "divide") == 0) {
    int depth = 0;
    if (sscanf(line.c_str(), "%*s %d", &depth) == 1 && depth > 3) return true;
  }
  if (strcmp(word, "sd") == 0) {
    int depth = 0;
    if (sscanf(line.c_str(), "%*s %d", &depth) != 1 || depth > 4) return true;
  }
  // Logs and book files: no files outside the working directory.
  if (line.find("log") != std::string::npos || line.find('/') != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzStartUp();
  char dir[] = "/tmp/kelvo-fuzz-loop-XXXXXX";
  if (mkdtemp(dir) && chdir(dir) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Each input starts a fresh game, with search kept short.
  NewGame();
  ResetProtocolState();
  ExecuteLine("sd 2\n");
  for (const std::string &line : FuzzLines(data, size)) {
    if (LeftOut(line)) continue;
    if (!ExecuteLine(line.c_str())) break;
  }
  StopSearch();
  WaitForSearchThreads();
  return 0;
}
