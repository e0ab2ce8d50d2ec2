// The Gaviota distance-to-mate tables for the search, answered by the
// Gaviota probing library.
//
// The search side's operations (gaviota_ops.h): initialise from a path list,
// set the cache, find a table from ten piece counts (a negative id names the table
// of the colour-exchanged material), ask whether a table is present, compute
// an index from two square lists, and probe an index. The values follow the
// usual distance-to-mate convention: 32767 = no answer, 32767 - v = the side
// to move mates in v moves, 0 = draw, negative = the side to move is mated.
//
// The operations here keep their own registry of the table files found in
// the given directories. An "index" carries the whole position in table terms
// (every square, the en-passant square and the side to move come from the
// call), so the probe can rebuild it for Gaviota. Gaviota is not safe for
// concurrent probes, so every call into it holds GaviotaMutex.
//
// Every table file is checked (CheckGaviotaFile) before it is registered, and
// Gaviota never sees the given directories themselves: at tb_init it opens
// every table name it knows there and reads its block index, damaged files
// included; a probe then uses the file Gaviota opened, whichever file of the
// table was registered, and an en-passant probe goes on into the table after
// the capture, registered or not. Gaviota is given a private folder instead,
// holding one link per registered table to the file that passed the check.
//
// A table may come in any of the four compressions, and a set may mix them.
// Gaviota decodes one compression at a time (the one given to tb_init, which
// also picks the file suffix it opens), so each probe first switches it to
// the compression of its table's file. As the folder holds one file per
// table, Gaviota can only ever open a table's file in that file's own
// compression.
#include <dirent.h>
#include <gtb-probe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/output.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/gaviota_file.h"
#include "egtb/gaviota_ops.h"
#include "egtb/table_paths.h"

// Gaviota's switch of the compression it decodes and the file suffix it
// opens (exported by the library, declared in its source tree's gtb-dec.h,
// which Debian does not install).
extern "C" void set_decoding_scheme(int scheme);

GaviotaTables Gaviota;

namespace {

// Serialises every call into the Gaviota library.
std::mutex GaviotaMutex;

// One registered table: the piece counts of its White and Black sides
// (Pawn .. Queen), its men count and the compression of its file.
struct TableEntry {
  int8_t counts[2][5];
  int32_t men;
  int32_t scheme;
  char stem[8];
};

struct Registry {
  std::vector<TableEntry> tables;
  std::vector<std::string> paths;
  // The private folder of links handed to Gaviota ("" when none).
  std::string linkFolder;
  const char **gaviotaPaths = nullptr;
  bool initialised = false;
};
Registry TableRegistry;

bool SameCounts(const TableEntry &e, const int32_t counts[10], bool exchanged) {
  for (int t = 0; t < 5; ++t) {
    const int w = exchanged ? counts[5 + t] : counts[t];
    const int b = exchanged ? counts[t] : counts[5 + t];
    if (e.counts[0][t] != w || e.counts[1][t] != b) return false;
  }
  return true;
}

// The registered table for the counts, as they stand or colour-exchanged.
const TableEntry *FindEntry(const int32_t counts[10]) {
  for (const TableEntry &e : TableRegistry.tables) {
    if (SameCounts(e, counts, false) || SameCounts(e, counts, true)) return &e;
  }
  return nullptr;
}

std::string LinkName(const TableEntry &e) {
  return std::string(e.stem) + ".gtb.cp" + static_cast<char>('0' + e.scheme);
}

// Where the load's messages go: the log (LogPrint) unless the caller of
// LoadGaviota names another reporter (a protocol with its own form).
void (*Reporter)(const char *text) = nullptr;

void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (Reporter) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    Reporter(text);
  } else {
    LogPrintV(LogEvents, format, args);
  }
  va_end(args);
}

// A table file found in a directory.
struct Candidate {
  GaviotaFileName name;
  std::string path;
};

// Table files of one directory, by table, then by compression (cp4 first:
// the most common and the smallest files).
std::vector<Candidate> TableFilesIn(const std::string &path) {
  std::vector<Candidate> found;
  DIR *dir = opendir(path.c_str());
  if (!dir) return found;
  while (const dirent *item = readdir(dir)) {
    Candidate c;
    if (!ParseGaviotaFileName(item->d_name, &c.name)) {
      if (strstr(item->d_name, ".gtb.cp")) {
        Report("Gaviota table %s/%s skipped: not a table name Gaviota reads\n", path.c_str(),
               item->d_name);
      }
      continue;
    }
    c.path = path + "/" + item->d_name;
    found.push_back(c);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
    const int order = strcmp(a.name.stem, b.name.stem);
    return order != 0 ? order < 0 : a.name.scheme > b.name.scheme;
  });
  return found;
}

// Index layout: 6 bits per man in table order (White king, White pieces
// queen .. pawn in ascending squares, then the same for Black), the en-passant
// square in 7 bits at bit 30 (64 = none) and the side to move at bit 37.
constexpr int IndexEpShift = 30;
constexpr int IndexSideShift = 37;

}  // namespace

// ---------------------------------------------------------------------------
// The operations of gaviota_ops.h.

int32_t GaviotaInitialise(const char *pathList, bool *kept) {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  Registry &r = TableRegistry;
  *kept = false;
  const std::vector<std::string> paths = SplitTablePaths(pathList);

  // The first file of each table that passes the check, in the order of the
  // directories; a damaged file is skipped and the next file of the table,
  // if any, is tried.
  std::vector<TableEntry> found;
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    for (const Candidate &c : TableFilesIn(path)) {
      bool known = false;
      for (const TableEntry &e : found) known = known || strcmp(e.stem, c.name.stem) == 0;
      if (known) continue;
      if (const char *fault = CheckGaviotaFile(c.path.c_str(), c.name)) {
        Report("Gaviota table %s skipped: %s\n", c.path.c_str(), fault);
        continue;
      }
      TableEntry entry;
      memcpy(entry.counts, c.name.counts, sizeof(entry.counts));
      entry.men = c.name.men;
      entry.scheme = c.name.scheme;
      memcpy(entry.stem, c.name.stem, sizeof(entry.stem));
      found.push_back(entry);
      files.push_back(c.path);
    }
  }
  // A list that holds no table leaves the tables in use.
  if (found.empty() && r.initialised && !paths.empty()) {
    *kept = true;
    int32_t largest = 0;
    for (const TableEntry &e : r.tables) largest = std::max(largest, e.men);
    return largest;
  }

  // Gaviota lets go of the old links before they go.
  if (r.initialised) tb_done();
  r.initialised = false;
  RemoveLinkFolder(&r.linkFolder);
  r.tables.clear();
  r.paths = paths;

  // The private folder: one link per table, to the file's full path.
  if (!found.empty()) {
    r.linkFolder = MakeLinkFolder("gaviota");
    if (r.linkFolder.empty()) {
      const char *env = getenv("TMPDIR");
      Report("Gaviota tables not used: no folder for their links in %s\n",
             env && *env ? env : "/tmp");
      found.clear();
    }
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (LinkIntoFolder(r.linkFolder, LinkName(found[i]), files[i])) {
      r.tables.push_back(found[i]);
    } else {
      Report("Gaviota table %s skipped: no link to it in %s\n", files[i].c_str(),
             r.linkFolder.c_str());
    }
  }

  int32_t largest = 0;
  int32_t perScheme[GaviotaSchemeLast + 1] = {};
  for (const TableEntry &e : r.tables) {
    largest = std::max(largest, e.men);
    perScheme[e.scheme]++;
  }
  if (r.gaviotaPaths) r.gaviotaPaths = tbpaths_done(r.gaviotaPaths);
  r.gaviotaPaths = tbpaths_init();
  if (largest == 0) {
    RemoveLinkFolder(&r.linkFolder);
    return 0;
  }
  r.gaviotaPaths = tbpaths_add(r.gaviotaPaths, r.linkFolder.c_str());
  // Gaviota starts with the most common compression; the probes switch it.
  int32_t scheme = GaviotaSchemeLast;
  for (int32_t s = GaviotaSchemeFirst; s <= GaviotaSchemeLast; ++s) {
    if (perScheme[s] > perScheme[scheme]) scheme = s;
  }
  tb_init(0, scheme, r.gaviotaPaths);
  r.initialised = tb_is_initialized() != 0;
  if (!r.initialised) {
    RemoveLinkFolder(&r.linkFolder);
    r.tables.clear();
    return 0;
  }
  return largest;
}

void GaviotaSetCache(void *buffer, uint32_t bytes) {
  // Gaviota keeps its own cache memory; the buffer's size sets it.
  (void)buffer;
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  if (!TableRegistry.initialised) return;
  if (tbcache_is_on()) {
    tbcache_restart(bytes, 0);
  } else {
    tbcache_init(bytes, 0);
  }
}

void GaviotaClose() {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  Registry &r = TableRegistry;
  if (tbcache_is_on()) tbcache_done();
  if (r.initialised) tb_done();
  r.initialised = false;
  if (r.gaviotaPaths) r.gaviotaPaths = tbpaths_done(r.gaviotaPaths);
  RemoveLinkFolder(&r.linkFolder);
  r.tables.clear();
  r.paths.clear();
}

int32_t GaviotaFindTable(const int32_t counts[10]) {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  const std::vector<TableEntry> &tables = TableRegistry.tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (SameCounts(tables[i], counts, false)) return static_cast<int32_t>(i) + 1;
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (SameCounts(tables[i], counts, true)) return -(static_cast<int32_t>(i) + 1);
  }
  return 0;
}

bool GaviotaTablePresent(int32_t id, int side) {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  // A Gaviota file holds both sides to move.
  return TableRegistry.initialised && id > 0 &&
         static_cast<size_t>(id) <= TableRegistry.tables.size() && (side == 0 || side == 1);
}

uint64_t GaviotaIndex(int32_t id, int side, const int32_t *first, const int32_t *second,
                      int32_t epSquare, int invert) {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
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

int32_t GaviotaProbe(int32_t id, int side, uint64_t index) {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  if (!TableRegistry.initialised || id <= 0 ||
      static_cast<size_t>(id) > TableRegistry.tables.size()) {
    return GaviotaNoAnswer;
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

  // With an en-passant square Gaviota also probes the table after the
  // capture (one pawn fewer for the side not to move) in the compression it
  // is switched to: that table's file must be in the same compression, or
  // Gaviota would decode it with the wrong decoder.
  if (ep < 64 && e.counts[1 - stm][Pawn] > 0) {
    int32_t after[10];
    for (int t = 0; t < 5; ++t) {
      after[t] = e.counts[0][t];
      after[5 + t] = e.counts[1][t];
    }
    after[5 * (1 - stm) + Pawn]--;
    const TableEntry *captured = FindEntry(after);
    if (captured && captured->scheme != e.scheme) return GaviotaNoAnswer;
  }
  set_decoding_scheme(e.scheme);

  unsigned info = tb_UNKNOWN;
  unsigned plies = 0;
  const int ok = tb_probe_hard(stm, ep >= 64 ? static_cast<unsigned>(tb_NOSQUARE) : ep, tb_NOCASTLE,
                               squares[0], squares[1], piecesOf[0], piecesOf[1], &info, &plies);
  if (!ok) return GaviotaNoAnswer;
  if (info == tb_DRAW) return 0;
  if (info != tb_WMATE && info != tb_BMATE) return GaviotaNoAnswer;
  const bool sideToMoveWins = (info == tb_WMATE) == (stm == tb_WHITE_TO_MOVE);
  if (sideToMoveWins) {
    // Mate in (plies + 1) / 2 moves.
    return GaviotaNoAnswer - static_cast<int32_t>((plies + 1) / 2);
  }
  // Mated after plies / 2 moves of the side to move.
  return -GaviotaNoAnswer + 1 + static_cast<int32_t>(plies / 2);
}

// ---------------------------------------------------------------------------
// The engine's side.

int32_t LoadGaviota(const char *pathList, uint32_t cacheBytes, void (*report)(const char *text)) {
  Reporter = report;
  if (SplitTablePaths(pathList).empty()) {
    CloseGaviota();
    return 0;
  }
  bool kept = false;
  const int32_t men = GaviotaInitialise(pathList, &kept);
  if (kept) {
    Report("Detected no Gaviota tablebases in %s; the %d-man tablebases loaded stay in use\n",
           pathList, men);
    return men;
  }
  Gaviota.sizeLimit = men;
  free(Gaviota.cache);
  Gaviota.cache = nullptr;
  Gaviota.cacheBytes = 0;
  if (men == 0) {
    Report("Detected no Gaviota tablebases in %s\n", pathList);
    return 0;
  }
  Gaviota.cache = static_cast<char *>(malloc(cacheBytes ? cacheBytes : 1));
  Gaviota.cacheBytes = cacheBytes;
  GaviotaSetCache(Gaviota.cache, cacheBytes);
  Report("Detected %d-man Gaviota tablebases\n", men);
  return men;
}

void SetGaviotaCache(uint32_t cacheBytes) {
  if (Gaviota.sizeLimit == 0) return;
  char *cache = static_cast<char *>(malloc(cacheBytes ? cacheBytes : 1));
  if (!cache) return;
  free(Gaviota.cache);
  Gaviota.cache = cache;
  Gaviota.cacheBytes = cacheBytes;
  GaviotaSetCache(Gaviota.cache, cacheBytes);
}

void RemoveGaviotaLinks() {
  std::lock_guard<std::mutex> lock(GaviotaMutex);
  RemoveLinkFolder(&TableRegistry.linkFolder);
}

void CloseGaviota() {
  GaviotaClose();
  Gaviota.sizeLimit = 0;
  free(Gaviota.cache);
  Gaviota.cache = nullptr;
  Gaviota.cacheBytes = 0;
}

int32_t GaviotaSearchScore(int32_t value, int32_t ply) {
  int32_t d;
  if (value > 0) {
    d = GaviotaNoAnswer - value;
  } else if (value == 0) {
    d = 0;
  } else {
    d = -value - GaviotaNoAnswer;
  }
  if (d > 0) return 32001 - ply - 2 * d;
  if (d < 0) return ply - 2 * d - 32002;
  return 0;
}

bool ProbeGaviota(const Board &board, int32_t ply, int32_t *lower, int32_t *upper) {
  // Too many men for the largest table.
  const int32_t men = PopCount(board.occupied);
  if (men > Gaviota.sizeLimit) return false;

  // The table for the ten counts.
  int32_t counts[10];
  for (int c = 0; c < 2; ++c) {
    for (int t = Pawn; t <= Queen; ++t) {
      counts[5 * c + t] = static_cast<int32_t>(MaterialCount(board.material[c], t));
    }
  }
  int32_t id = GaviotaFindTable(counts);
  if (id == 0) return false;

  // Square lists: three entries per piece type, lowest square first, then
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

  // Present for that side to move?
  if (!GaviotaTablePresent(id, side)) return false;

  // Index and probe.
  const int32_t ep = board.epSquare ? board.epSquare : 64;
  const uint64_t index = GaviotaIndex(id, side, first, second, ep, invert);
  const int32_t value = GaviotaProbe(id, side, index);
  if (value == GaviotaNoAnswer) return false;

  // Distance to mate into a score for this ply.
  const int32_t score = GaviotaSearchScore(value, ply);
  *lower = score;
  *upper = score;
  return true;
}
