// The PGN reader on arbitrary text: every sample it gives must be a single
// game's worth of counts, and it must come to the end of the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "book/book.h"
#include "fuzz/fuzz_common.h"

namespace {
FILE *Messages = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzStartUp();
  Messages = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!file) return 0;
  PgnReader *reader = new PgnReader;
  ResetPgnReader(*reader, file, 60, Messages);
  BookRecord sample;
  // Each sample comes from at least one character of input.
  size_t samples = 0;
  while (ReadPgnPosition(*reader, sample)) {
    if (sample.games != 1 || sample.wins > 1 || sample.draws > 1) abort();
    if (sample.wins + sample.draws > 1) abort();
    if (++samples > size) abort();
  }
  fclose(file);
  delete reader;
  return 0;
}
