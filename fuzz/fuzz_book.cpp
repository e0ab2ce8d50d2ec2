// The book probe on arbitrary book files. The input's first byte picks the
// position; the rest is the file. A record whose key has its lowest bit set
// gets the key of one of the position's successors instead, so the fuzzer
// reaches the weighing and drawing of moves and not only the misses. A move
// the probe returns must be legal in the position.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "fuzz/fuzz_common.h"

namespace {

const char *const Positions[] = {
    nullptr,  // the start position
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate: no move at all
};

std::string BookPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzStartUp();
  char pattern[] = "/tmp/kelvo-fuzz-book-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  BookPath = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Board board = InitialBoard;
  const char *fen = Positions[data[0] % (sizeof Positions / sizeof Positions[0])];
  uint32_t ply = 2;
  if (fen && !ParseFenBoard(fen, board, ply)) abort();

  MoveList list;
  GenerateLegal(board, list);
  std::vector<uint64_t> successors;
  for (uint32_t i = 0; i < list.count; i++) {
    Board after = board;
    MakeMove(after, list.moves[i].move);
    successors.push_back(after.key);
  }

  std::vector<uint8_t> file(data + 1, data + size);
  for (size_t at = 0; at + BookRecordSize <= file.size(); at += BookRecordSize) {
    BookRecord record = DecodeBookRecord(&file[at]);
    if ((record.key & 1) && !successors.empty()) {
      record.key = successors[(record.key >> 8) % successors.size()];
      EncodeBookRecord(record, &file[at]);
    }
  }
  FILE *out = fopen(BookPath.c_str(), "wb");
  if (!out) return 0;
  if (!file.empty()) fwrite(file.data(), 1, file.size(), out);
  fclose(out);

  char message[BookMessageSize];
  Move move = ProbeBookFile(board, BookPath.c_str(), message);
  if (strlen(message) >= sizeof message) abort();
  if (move && CheckMoveLegal(board, move) != 0) abort();
  return 0;
}
