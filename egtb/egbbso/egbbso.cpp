// egbbso.so: the bitbase library the engine loads at run time, answering
// win/draw/loss from the Gaviota tablebases.
//
// load_egbb_5men (directory, cache bytes, load option) takes the Gaviota
// tables (*.gtb.cp4) from the directory it is given, which is the directory
// the engine loaded this library from ("-degbb"); install or link egbbso.so
// next to the tables (or the tables next to it). The load option is ignored.
//
// probe_egbb_5men answers for the side to move: 0 for a draw, BitbaseWin for
// a win and -BitbaseWin for a loss, 99999 when the position is not in the
// tables. BitbaseWin (20000) lies above every static evaluation the engine
// can produce (all the material of a board full of queens stays below 16000)
// and below the mate range (31872 and up), so a known win always outranks
// an evaluated position and is never taken for a mate with a distance.
//
// Gaviota is not safe for concurrent probes, so one mutex serialises every
// call into it. The library links its own copy of Gaviota and keeps its
// symbols hidden, so it never shares tables with the engine's copy.
#include <gtb-probe.h>

#include <cstring>
#include <mutex>

namespace {

constexpr int BitbaseWin = 20000;
constexpr int NoAnswer = 99999;

std::mutex GaviotaMutex;
const char **Paths = nullptr;
bool Loaded = false;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void load_egbb_5men(char *path, int cacheBytes,
                                                           int loadOption) {
  (void)loadOption;
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  if (Paths) Paths = tbpaths_done(Paths);
  Paths = tbpaths_init();
  Paths = tbpaths_add(Paths, path ? path : "");
  if (Loaded) {
    tb_restart(0, tb_CP4, Paths);
  } else {
    tb_init(0, tb_CP4, Paths);
  }
  Loaded = tb_is_initialized() != 0 && tb_availability() != 0;
  if (!Loaded) return;
  const size_t bytes = cacheBytes > 0 ? static_cast<size_t>(cacheBytes) : 0;
  // Only win/draw/loss answers are asked for: give them the whole cache.
  if (tbcache_is_on()) {
    tbcache_restart(bytes, 128);
  } else {
    tbcache_init(bytes, 128);
  }
}

__attribute__((visibility("default"))) int probe_egbb_5men(int player, int whiteKing, int blackKing,
                                                           int piece1, int square1, int piece2,
                                                           int square2, int piece3, int square3) {
  // Library piece codes: White queen 2, rook 3, bishop 4, knight 5, pawn 6;
  // Black the same plus 6; 0 = no piece.
  static const unsigned char kind[7] = {tb_NOPIECE, tb_NOPIECE, tb_QUEEN, tb_ROOK,
                                        tb_BISHOP,  tb_KNIGHT,  tb_PAWN};
  unsigned squares[2][5];
  unsigned char pieces[2][5];
  int count[2] = {1, 1};
  squares[0][0] = static_cast<unsigned>(whiteKing);
  pieces[0][0] = tb_KING;
  squares[1][0] = static_cast<unsigned>(blackKing);
  pieces[1][0] = tb_KING;
  const int codes[3] = {piece1, piece2, piece3};
  const int places[3] = {square1, square2, square3};
  for (int i = 0; i < 3; ++i) {
    const int code = codes[i];
    if (code == 0) continue;
    const int colour = code >= 8 ? 1 : 0;
    const int type = code - 6 * colour;
    if (type < 2 || type > 6 || places[i] < 0 || places[i] > 63) return NoAnswer;
    squares[colour][count[colour]] = static_cast<unsigned>(places[i]);
    pieces[colour][count[colour]] = kind[type];
    ++count[colour];
  }
  if (player != 0 && player != 1) return NoAnswer;
  if (whiteKing < 0 || whiteKing > 63 || blackKing < 0 || blackKing > 63) return NoAnswer;
  for (int c = 0; c < 2; ++c) {
    squares[c][count[c]] = tb_NOSQUARE;
    pieces[c][count[c]] = tb_NOPIECE;
  }

  std::lock_guard<std::mutex> lock(GaviotaMutex);
  if (!Loaded) return NoAnswer;
  unsigned info = tb_UNKNOWN;
  const unsigned stm = player == 0 ? tb_WHITE_TO_MOVE : tb_BLACK_TO_MOVE;
  if (!tb_probe_WDL_hard(stm, tb_NOSQUARE, tb_NOCASTLE, squares[0], squares[1], pieces[0],
                         pieces[1], &info)) {
    return NoAnswer;
  }
  if (info == tb_DRAW) return 0;
  if (info == tb_WMATE) return stm == tb_WHITE_TO_MOVE ? BitbaseWin : -BitbaseWin;
  if (info == tb_BMATE) return stm == tb_BLACK_TO_MOVE ? BitbaseWin : -BitbaseWin;
  return NoAnswer;
}

}  // extern "C"
