// Start-up shared by the fuzz targets: the engine's tables, a small
// transposition table, and standard output sent to /dev/null (the targets
// print a great deal).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/tables.h"
#include "search/hash.h"

inline void FuzzStartUp() {
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  AllocateHash(1 << 20);
  srand(1);
  fflush(stdout);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDIN_FILENO);  // edit mode reads standard input: give it an end at once
    close(null);
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
}

// The input cut into lines the way fgets with a 2048-byte buffer cuts it: at
// most 2047 bytes, line end included. Each piece is a C string, so text after
// a NUL byte inside a piece is not seen, as with fgets.
inline std::vector<std::string> FuzzLines(const uint8_t *data, size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < size; i++) {
    current.push_back(static_cast<char>(data[i]));
    if (data[i] == '\n' || current.size() == 2047) {
      lines.push_back(current.c_str());
      current.clear();
    }
  }
  if (!current.empty()) lines.push_back(current.c_str());
  return lines;
}
