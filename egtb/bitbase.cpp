// Loader and probe of the bitbase library (egbbso.so), looked up at run time.
#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/output.h"
#include "board/tables.h"
#include "egtb/egtb.h"

BitbaseLibrary Bitbases;

void LoadBitbases(const char *path, int32_t cacheMegabytes) {
  Bitbases.loaded.store(false);

  // The directory with a trailing '/', then the library's file name.
  char *directory = Bitbases.path;
  size_t length = strnlen(path, BitbasePathMax);
  memcpy(directory, path, length);
  if (length == 0 || directory[length - 1] != '/') directory[length++] = '/';
  directory[length] = '\0';
  char file[sizeof(Bitbases.path) + 16];
  memcpy(file, directory, length);
  memcpy(file + length, "egbbso.so", sizeof("egbbso.so"));

  if (Bitbases.handle) {
    Bitbases.probe = nullptr;
    dlclose(Bitbases.handle);
    Bitbases.handle = nullptr;
  }
  Bitbases.handle = dlopen(file, RTLD_LAZY);
  if (!Bitbases.handle) {
    // Set-up messages go straight to standard output, not to the log.
    PlainPrint("EgbbProbe not Loaded!\n");
    return;
  }
  LoadEgbbFunction load =
      reinterpret_cast<LoadEgbbFunction>(dlsym(Bitbases.handle, "load_egbb_5men"));
  Bitbases.probe = reinterpret_cast<ProbeEgbbFunction>(dlsym(Bitbases.handle, "probe_egbb_5men"));
  // Without the probe entry point the evaluation could not ask, so a library
  // that lacks it counts as not loaded as well.
  if (!load || !Bitbases.probe) return;

  // Megabytes to bytes, kept within the library's int argument.
  int64_t bytes = static_cast<int64_t>(cacheMegabytes) * 1048576;
  if (bytes > INT_MAX) bytes = INT_MAX;
  if (bytes < 0) bytes = 0;
  load(directory, static_cast<int>(bytes), 1);
  Bitbases.loaded.store(true);
}

int32_t ProbeBitbases(const Board &board) {
  // Piece codes of the library by colour and type (Pawn .. Queen).
  static const int codes[2][5] = {{6, 5, 4, 3, 2}, {12, 11, 10, 9, 8}};
  int piece[3] = {0, 0, 0};
  int square[3] = {0, 0, 0};
  int n = 0;
  for (int t = Pawn; t <= Queen; ++t) {
    for (int c = 0; c < 2; ++c) {
      for (uint64_t b = board.pieces[t] & board.colour[c]; b && n < 3; b = ClearLowest(b)) {
        piece[n] = codes[c][t];
        square[n] = LowestSquare(b);
        ++n;
      }
    }
  }
  return Bitbases.probe(board.side, board.kingSquare[White], board.kingSquare[Black], piece[0],
                        square[0], piece[1], square[1], piece[2], square[2]);
}
