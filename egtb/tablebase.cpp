// Distance-to-mate tablebases for the search, answered by the Gaviota
// probing library.
//
// The search side speaks in six operations: initialise from a path list, set
// the cache, find a table from ten piece counts (a negative id names the table
// of the colour-exchanged material), ask whether a table is present, compute
// an index from two square lists, and probe an index. The values follow the
// usual distance-to-mate convention: 32767 = no answer, 32767 - v = the side
// to move mates in v moves, 0 = draw, negative = the side to move is mated.
//
// The operations here keep their own registry of the table files found in
// the given directories. An "index" carries the whole position in table terms
// (every square, the en-passant square and the side to move come from the
// call), so the probe can rebuild it for Gaviota. Gaviota is not safe for
// concurrent probes, so every call into it holds TablebaseMutex.
#include <dirent.h>
#include <gtb-probe.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/tablebase_ops.h"

TablebaseState Tablebases;

namespace {

// Serialises every call into the Gaviota library.
std::mutex TablebaseMutex;

// One registered table: the piece counts of its White and Black sides
// (Pawn .. Queen) and its men count.
struct TableEntry {
  int8_t counts[2][5];
  int32_t men;
};

struct Registry {
  std::vector<TableEntry> tables;
  std::vector<std::string> paths;
  const char **gaviotaPaths = nullptr;
  bool initialised = false;
};
Registry TableRegistry;

int PieceIndexOfLetter(char letter) {
  switch (letter) {
    case 'p':
      return Pawn;
    case 'n':
      return Knight;
    case 'b':
      return Bishop;
    case 'r':
      return Rook;
    case 'q':
      return Queen;
    default:
      return -1;
  }
}

// Parses a Gaviota file name ("kqkr.gtb.cp4") into a table entry.
bool ParseTableName(const char *name, TableEntry *entry) {
  const char *suffix = strstr(name, ".gtb.cp4");
  if (!suffix || strcmp(suffix, ".gtb.cp4") != 0) return false;
  memset(entry, 0, sizeof(*entry));
  int side = -1;
  int men = 0;
  for (const char *p = name; p < suffix; ++p) {
    if (*p == 'k') {
      if (++side > 1) return false;
      ++men;
      continue;
    }
    const int t = PieceIndexOfLetter(*p);
    if (t < 0 || side < 0) return false;
    if (++entry->counts[side][t] > 3) return false;
    ++men;
  }
  if (side != 1 || men > 5) return false;
  entry->men = men;
  return true;
}

bool SameCounts(const TableEntry &e, const int32_t counts[10], bool exchanged) {
  for (int t = 0; t < 5; ++t) {
    const int w = exchanged ? counts[5 + t] : counts[t];
    const int b = exchanged ? counts[t] : counts[5 + t];
    if (e.counts[0][t] != w || e.counts[1][t] != b) return false;
  }
  return true;
}

// Splits on ';' or ',' and drops empty pieces and trailing blanks.
std::vector<std::string> SplitPaths(const char *list) {
  std::vector<std::string> out;
  std::string current;
  for (const char *p = list;; ++p) {
    if (*p == ';' || *p == ',' || *p == '\0') {
      while (!current.empty() && (current.back() == ' ' || current.back() == '\n' ||
                                  current.back() == '\r' || current.back() == '\t')) {
        current.pop_back();
      }
      size_t start = current.find_first_not_of(" \t");
      if (start != std::string::npos) out.push_back(current.substr(start));
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return out;
}

// Index layout: 6 bits per man in table order (White king, White pieces
// queen .. pawn in ascending squares, then the same for Black), the en-passant
// square in 7 bits at bit 30 (64 = none) and the side to move at bit 37.
constexpr int IndexEpShift = 30;
constexpr int IndexSideShift = 37;

}  // namespace

// ---------------------------------------------------------------------------
// The six operations.

int32_t TbInitialise(const char *pathList) {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  Registry &r = TableRegistry;
  r.tables.clear();
  r.paths = SplitPaths(pathList);
  int32_t largest = 0;
  for (const std::string &path : r.paths) {
    DIR *dir = opendir(path.c_str());
    if (!dir) continue;
    while (const dirent *item = readdir(dir)) {
      TableEntry entry;
      if (!ParseTableName(item->d_name, &entry)) continue;
      bool known = false;
      for (const TableEntry &e : r.tables) {
        known = known || memcmp(e.counts, entry.counts, sizeof(entry.counts)) == 0;
      }
      if (known) continue;
      r.tables.push_back(entry);
      if (entry.men > largest) largest = entry.men;
    }
    closedir(dir);
  }

  if (r.gaviotaPaths) r.gaviotaPaths = tbpaths_done(r.gaviotaPaths);
  r.gaviotaPaths = tbpaths_init();
  for (const std::string &path : r.paths) {
    r.gaviotaPaths = tbpaths_add(r.gaviotaPaths, path.c_str());
  }
  if (largest == 0) {
    if (r.initialised) tb_done();
    r.initialised = false;
    return 0;
  }
  if (r.initialised) {
    tb_restart(0, tb_CP4, r.gaviotaPaths);
  } else {
    tb_init(0, tb_CP4, r.gaviotaPaths);
  }
  r.initialised = tb_is_initialized() != 0;
  if (!r.initialised) {
    r.tables.clear();
    return 0;
  }
  return largest;
}

void TbSetCache(void *buffer, uint32_t bytes) {
  // Gaviota keeps its own cache memory; the buffer's size sets it.
  (void)buffer;
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  if (!TableRegistry.initialised) return;
  if (tbcache_is_on()) {
    tbcache_restart(bytes, 0);
  } else {
    tbcache_init(bytes, 0);
  }
}

void TbClose() {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  Registry &r = TableRegistry;
  if (tbcache_is_on()) tbcache_done();
  if (r.initialised) tb_done();
  r.initialised = false;
  if (r.gaviotaPaths) r.gaviotaPaths = tbpaths_done(r.gaviotaPaths);
  r.tables.clear();
  r.paths.clear();
}

int32_t TbFindTable(const int32_t counts[10]) {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  const std::vector<TableEntry> &tables = TableRegistry.tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (SameCounts(tables[i], counts, false)) return static_cast<int32_t>(i) + 1;
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (SameCounts(tables[i], counts, true)) return -(static_cast<int32_t>(i) + 1);
  }
  return 0;
}

bool TbTablePresent(int32_t id, int side) {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  // A Gaviota file holds both sides to move.
  return TableRegistry.initialised && id > 0 &&
         static_cast<size_t>(id) <= TableRegistry.tables.size() && (side == 0 || side == 1);
}

uint64_t TbIndex(int32_t id, int side, const int32_t *first, const int32_t *second,
                 int32_t epSquare, int invert) {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  const TableEntry &e = TableRegistry.tables[id - 1];
  const int flip = invert ? 56 : 0;
  uint64_t index = 0;
  int shift = 0;
  const int32_t *lists[2] = {first, second};
  for (int s = 0; s < 2; ++s) {
    index |= static_cast<uint64_t>(lists[s][15] ^ flip) << shift;
    shift += 6;
    for (int t = Queen; t >= Pawn; --t) {
      for (int n = 0; n < e.counts[s][t]; ++n) {
        index |= static_cast<uint64_t>(lists[s][3 * t + n] ^ flip) << shift;
        shift += 6;
      }
    }
  }
  const uint64_t ep = epSquare >= 64 ? 64 : static_cast<uint64_t>(epSquare ^ flip);
  index |= ep << IndexEpShift;
  index |= static_cast<uint64_t>(side & 1) << IndexSideShift;
  return index;
}

int32_t TbProbe(int32_t id, int side, uint64_t index) {
  std::lock_guard<std::mutex> lock(TablebaseMutex);
  if (!TableRegistry.initialised || id <= 0 ||
      static_cast<size_t>(id) > TableRegistry.tables.size()) {
    return TbNotAvailable;
  }
  const TableEntry &e = TableRegistry.tables[id - 1];
  static const unsigned char gaviotaPiece[5] = {tb_PAWN, tb_KNIGHT, tb_BISHOP, tb_ROOK, tb_QUEEN};
  unsigned squares[2][17];
  unsigned char piecesOf[2][17];
  int shift = 0;
  for (int s = 0; s < 2; ++s) {
    int n = 0;
    squares[s][n] = static_cast<unsigned>((index >> shift) & 63);
    piecesOf[s][n++] = tb_KING;
    shift += 6;
    for (int t = Queen; t >= Pawn; --t) {
      for (int k = 0; k < e.counts[s][t]; ++k) {
        squares[s][n] = static_cast<unsigned>((index >> shift) & 63);
        piecesOf[s][n++] = gaviotaPiece[t];
        shift += 6;
      }
    }
    squares[s][n] = tb_NOSQUARE;
    piecesOf[s][n] = tb_NOPIECE;
  }
  const unsigned ep = static_cast<unsigned>((index >> IndexEpShift) & 127);
  const unsigned stm = static_cast<unsigned>((index >> IndexSideShift) & 1);
  (void)side;  // the side to move travels in the index as well

  unsigned info = tb_UNKNOWN;
  unsigned plies = 0;
  const int ok = tb_probe_hard(stm, ep >= 64 ? static_cast<unsigned>(tb_NOSQUARE) : ep, tb_NOCASTLE,
                               squares[0], squares[1], piecesOf[0], piecesOf[1], &info, &plies);
  if (!ok) return TbNotAvailable;
  if (info == tb_DRAW) return 0;
  if (info != tb_WMATE && info != tb_BMATE) return TbNotAvailable;
  const bool sideToMoveWins = (info == tb_WMATE) == (stm == tb_WHITE_TO_MOVE);
  if (sideToMoveWins) {
    // Mate in (plies + 1) / 2 moves.
    return TbNotAvailable - static_cast<int32_t>((plies + 1) / 2);
  }
  // Mated after plies / 2 moves of the side to move.
  return -TbNotAvailable + 1 + static_cast<int32_t>(plies / 2);
}

// ---------------------------------------------------------------------------
// The engine's side.

int32_t InitTablebases(const char *pathList, uint32_t cacheBytes) {
  if (!pathList || pathList[0] == '\0') return Tablebases.sizeLimit;
  Tablebases.sizeLimit = TbInitialise(pathList);
  free(Tablebases.cache);
  Tablebases.cache = nullptr;
  Tablebases.cacheBytes = 0;
  if (Tablebases.sizeLimit == 0) return 0;
  Tablebases.cache = static_cast<char *>(malloc(cacheBytes ? cacheBytes : 1));
  Tablebases.cacheBytes = cacheBytes;
  TbSetCache(Tablebases.cache, cacheBytes);
  return Tablebases.sizeLimit;
}

void CloseTablebases() {
  TbClose();
  Tablebases.sizeLimit = 0;
  free(Tablebases.cache);
  Tablebases.cache = nullptr;
  Tablebases.cacheBytes = 0;
}

int32_t TablebaseScore(int32_t value, int32_t ply) {
  int32_t d;
  if (value > 0) {
    d = TbNotAvailable - value;
  } else if (value == 0) {
    d = 0;
  } else {
    d = -value - TbNotAvailable;
  }
  if (d > 0) return 32001 - ply - 2 * d;
  if (d < 0) return ply - 2 * d - 32002;
  return 0;
}

bool ProbeTablebases(const Board &board, int32_t ply, int32_t *lower, int32_t *upper) {
  // 1. Too many men for the largest table.
  const int32_t men = PopCount(board.occupied);
  if (men > Tablebases.sizeLimit) return false;

  // 2. The table for the ten counts.
  int32_t counts[10];
  for (int c = 0; c < 2; ++c) {
    for (int t = Pawn; t <= Queen; ++t) {
      counts[5 * c + t] = static_cast<int32_t>(MaterialCount(board.material[c], t));
    }
  }
  int32_t id = TbFindTable(counts);
  if (id == 0) return false;

  // 3. Square lists: three entries per piece type, lowest square first, then
  // the king. 64 marks an unused entry.
  int32_t lists[2][16];
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 16; ++i) lists[c][i] = 64;
    for (int t = Pawn; t <= Queen; ++t) {
      int n = 0;
      for (uint64_t b = board.pieces[t] & board.colour[c]; b && n < 3; b = ClearLowest(b)) {
        lists[c][3 * t + n++] = LowestSquare(b);
      }
    }
    lists[c][15] = board.kingSquare[c];
  }
  int side = board.side;
  int invert = 0;
  const int32_t *first = lists[White];
  const int32_t *second = lists[Black];
  if (id < 0) {
    side = board.xside;
    invert = 1;
    first = lists[Black];
    second = lists[White];
    id = -id;
  }

  // 4. Present for that side?
  if (!TbTablePresent(id, side)) return false;

  // 5. Index and probe.
  const int32_t ep = board.epSquare ? board.epSquare : 64;
  const uint64_t index = TbIndex(id, side, first, second, ep, invert);
  const int32_t value = TbProbe(id, side, index);
  if (value == TbNotAvailable) return false;

  // 6, 7. Distance to mate into a score for this ply.
  const int32_t score = TablebaseScore(value, ply);
  *lower = score;
  *upper = score;
  return true;
}
