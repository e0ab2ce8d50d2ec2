/*
 * Probes the opening book for the protocols and handles standard input and output while a session
 * starts. Book misses are counted in the caller's variable, so each caller has its own run of
 * misses. Held output lives in one file-wide record: a second hold changes nothing, and a release
 * without a hold returns empty text.
 */
#include "protocol/protocol.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/settings.h"
#include "base/text.h"
#include "board/movegen.h"
#include "game/game.h"
#include "protocol/line_reader.h"

Move ProbeBook(const Board &board, char *message, size_t messageSize) {
  std::string fileName;
  {
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    // Copied so that this hold on the lock ends before the book file is read.
    fileName = Settings.bookFile;
  }
  return ProbeBookFile(board, fileName.c_str(), message, messageSize);
}

Move ProbeBookForTurn(const Board &board, uint32_t *misses, char *message, size_t messageSize) {
  if (*misses >= BookMissLimit) return 0;
  MoveList list;
  GenerateLegal(board, list);
  // A forced move or a finished game returns before the probe and leaves the miss count alone.
  if (list.count < 2) return 0;
  const Move move = ProbeBook(board, message, messageSize);
  *misses = move ? 0 : *misses + 1;
  return move;
}

namespace {

// Standard output while it is held back: the temporary file it goes to and
// a copy of the descriptor it had.
struct HeldOutputRecord {
  FILE *file = nullptr;
  int savedDescriptor = -1;
};
HeldOutputRecord HeldOutput;

}  // namespace

void HoldStartupOutput() {
  if (HeldOutput.file) return;
  // Text still buffered from before the hold would otherwise land in the temporary file.
  fflush(stdout);
  FILE *file = tmpfile();
  if (!file) return;
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) {
    if (saved >= 0) close(saved);
    fclose(file);
    return;
  }
  HeldOutput.file = file;
  HeldOutput.savedDescriptor = saved;
}

std::string ReleaseStartupOutput() {
  std::string text;
  if (!HeldOutput.file) return text;
  // Must precede the dup2, or held text still in stdio's buffer would go to the real output.
  fflush(stdout);
  dup2(HeldOutput.savedDescriptor, STDOUT_FILENO);
  close(HeldOutput.savedDescriptor);
  // The shared descriptor's offset is at the end of what was written.
  rewind(HeldOutput.file);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, HeldOutput.file)) > 0) text.append(buffer, n);
  fclose(HeldOutput.file);
  HeldOutput = HeldOutputRecord();
  return text;
}

bool InputWithin(int32_t ms) {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both give false.
  return poll(&input, 1, ms) > 0;
}

bool ReadFirstLine(std::string &line) {
  while (NextCommandLine(stdin, line, ReportLineTooLong)) {
    if (line[0] != '\n') return true;
  }
  return false;
}

bool IsUciCommand(const char *line) {
  while (*line && IsBlank(*line)) line++;
  if (strncmp(line, "uci", 3) != 0) return false;
  // Rejects longer words: "ucinewgame" passes the prefix test but has 'n' here.
  return line[3] == '\0' || IsBlank(line[3]);
}
