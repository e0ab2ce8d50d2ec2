// Syzygy tables through Debian's Fathom library (tbprobe.h). Every Fathom
// type and call stays in this file.
//
// Loading. Fathom looks for each table under a fixed list of names in the
// directories it is given and takes the first file that opens; it trusts
// every byte of it (a changed byte can crash a probe or change its answer).
// So the loader checks every file Fathom would try before Fathom sees it:
// the size, the magic number, the material of the header against the name,
// and the checksum the generator appended (CheckSyzygyFile). A file that
// fails is reported and left out, and the next file of its name in the
// directory list stands in; then Fathom gets a private folder of links to
// the files in use instead of the user's directories. Every load reads
// every file whole: a file may have changed since the last one.
//
// Threads. Debian builds Fathom without its own locking, so every call into
// it holds FathomMutex (the search thread probes while the main thread may
// answer "tb").
#include "egtb/syzygy.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbprobe.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/settings.h"
#include "board/fen.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/gaviota_ops.h"
#include "egtb/syzygy_file.h"
#include "egtb/table_paths.h"

SyzygyTables Syzygy;

namespace {

// Where the load's messages go: standard output (Print) unless the caller
// of LoadSyzygy names another reporter (a protocol with its own form).
void (*Reporter)(const char *text) = nullptr;

// One message of the load, composed whole, then reported.
void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (Reporter) {
    Reporter(text);
  } else {
    Print("%s", text);
  }
}

std::mutex FathomMutex;

// The root filter's last answer: the position it was computed for and the
// moves it keeps (from, to, promotion piece).
struct RootAnswer {
  bool valid;
  bool applies;
  uint64_t occupied;
  uint64_t white;
  uint64_t pieces[6];
  uint8_t side;
  uint8_t fifty;
  uint8_t epSquare;
  uint32_t count;
  Move kept[TB_MAX_MOVES];
};

// Fathom's tb_init. The Gaviota library linked into the program has a
// tb_init of its own, which the program's references bind to, so Fathom's is
// looked up in Fathom's library itself.
typedef bool (*FathomInitFunction)(const char *path);

// What the loader left behind: Fathom's tb_init, the folder of links (empty
// when Fathom reads the user's directories) and the root filter's last answer.
struct SyzygyLoad {
  FathomInitFunction init;
  std::string linkFolder;
  RootAnswer root;
};
SyzygyLoad Loaded;

// ---------------------------------------------------------------------------
// Fathom calls (FathomMutex held by the caller).

// Fathom's tb_init on a ':'-separated path ("" frees every table); false
// when the library's entry point cannot be found or the call fails.
bool FathomInit(const char *path) {
  if (!Loaded.init) {
    void *library = dlopen("libfathom.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library) Loaded.init = reinterpret_cast<FathomInitFunction>(dlsym(library, "tb_init"));
  }
  return Loaded.init && Loaded.init(path);
}

// FathomInit with standard error silenced: Fathom reports every table it
// unmaps there (its test of munmap's result is the wrong way round).
bool FathomInitQuietly(const char *path) {
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
  const bool ok = FathomInit(path);
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  return ok;
}

unsigned FathomWdl(const Board &b) {
  return tb_probe_wdl(b.colour[White], b.colour[Black], b.pieces[King], b.pieces[Queen],
                      b.pieces[Rook], b.pieces[Bishop], b.pieces[Knight], b.pieces[Pawn], 0, 0,
                      b.epSquare, b.side == White);
}

unsigned FathomRoot(const Board &b, unsigned *results) {
  return tb_probe_root(b.colour[White], b.colour[Black], b.pieces[King], b.pieces[Queen],
                       b.pieces[Rook], b.pieces[Bishop], b.pieces[Knight], b.pieces[Pawn], b.fifty,
                       0, b.epSquare, b.side == White, results);
}

// Fathom's promotion code (1 queen .. 4 knight) as a piece type, 0 for none.
uint32_t PromotionPiece(unsigned code) {
  static const uint32_t pieces[5] = {0, Queen, Rook, Bishop, Knight};
  return code <= 4 ? pieces[code] : 0;
}

// The piece a move promotes to (Knight .. Queen), 0 for any other move (the
// move word holds NoPiece there).
uint32_t PromotedTo(Move m) {
  const uint32_t piece = MovePromotion(m);
  return piece >= Knight && piece <= Queen ? piece : 0;
}

// ---------------------------------------------------------------------------
// Table names and files.

// The names Fathom tries, in its order: up to 7 men on a 64-bit build, up
// to 5 on a 32-bit one (Fathom's own limit there).
std::vector<std::string> TableNames() {
  static const char P[] = "QRBNP";
  std::vector<std::string> names;
  auto add = [&names](std::initializer_list<int> white, std::initializer_list<int> black) {
    std::string name = "K";
    for (int i : white) name += P[i];
    name += "vK";
    for (int i : black) name += P[i];
    names.push_back(name);
  };
  for (int i = 0; i < 5; i++) add({i}, {});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++) add({i}, {j});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++) add({i, j}, {});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = 0; k < 5; k++) add({i, j}, {k});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++) add({i, j, k}, {});
  if (sizeof(size_t) < 8) return names;
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = i; k < 5; k++)
        for (int l = (i == k) ? j : k; l < 5; l++) add({i, j}, {k, l});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++)
        for (int l = 0; l < 5; l++) add({i, j, k}, {l});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++)
        for (int l = k; l < 5; l++) add({i, j, k, l}, {});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++)
        for (int l = k; l < 5; l++)
          for (int m = l; m < 5; m++) add({i, j, k, l, m}, {});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++)
        for (int l = k; l < 5; l++)
          for (int m = 0; m < 5; m++) add({i, j, k, l}, {m});
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++)
        for (int l = 0; l < 5; l++)
          for (int m = l; m < 5; m++) add({i, j, k}, {l, m});
  return names;
}

// A table file that passed its check: the path as the user's directory list
// names it (for the reports) and the one it resolves to (for the links).
struct TableFile {
  std::string shown;
  std::string real;
};

// One table to load: name, men, and the first sound file of each kind in
// directory order (no WDL file: the table is not loaded).
struct TableChoice {
  std::string name;
  int32_t men;
  bool hasWdl;
  bool hasDtz;
  TableFile wdl;
  TableFile dtz;
};

// A file that was left out, and why.
struct LeftOut {
  std::string path;
  std::string reason;
};

// The first sound file name + suffix in the directories; every one before
// it that fails its check is reported and kept in leftOut.
bool FindFile(const std::vector<std::string> &dirs,
              const std::vector<std::set<std::string>> &listings, const std::string &name, bool dtz,
              TableFile *found, std::vector<LeftOut> *leftOut) {
  const std::string file = name + (dtz ? ".rtbz" : ".rtbw");
  for (size_t d = 0; d < dirs.size(); d++) {
    if (!listings[d].count(file)) continue;
    const std::string path = dirs[d] + "/" + file;
    if (const char *fault = CheckSyzygyFile(path.c_str(), name.c_str(), dtz)) {
      Report("Syzygy: skipped %s (%s)\n", path.c_str(), fault);
      leftOut->push_back({path, fault});
      continue;
    }
    char *real = realpath(path.c_str(), nullptr);
    *found = TableFile{path, real ? real : path};
    free(real);
    return true;
  }
  return false;
}

// A set of at least this many bytes is announced before it is checked (it
// takes a second or more).
constexpr uint64_t LargeSetBytes = uint64_t(1) << 30;

// What the last load chose: the tables in use (for "tb") and the files it
// left out.
std::vector<TableChoice> InUse;
std::vector<LeftOut> LeftOutFiles;

// ---------------------------------------------------------------------------
// The folder of links.

std::string JoinPaths(const std::vector<std::string> &dirs) {
  std::string joined;
  for (const std::string &d : dirs) joined += (joined.empty() ? "" : ":") + d;
  return joined;
}

// The path Fathom gets for the chosen tables: the user's directories when
// every file Fathom could open there is in use, else a folder of links to
// the files in use; "" when that folder could not be made.
std::string FathomPath(const std::vector<std::string> &dirs, const std::vector<TableChoice> &tables,
                       bool ownFolder) {
  RemoveLinkFolder(&Loaded.linkFolder);
  if (!ownFolder) return JoinPaths(dirs);
  Loaded.linkFolder = MakeLinkFolder("syzygy");
  if (Loaded.linkFolder.empty()) return "";
  bool ok = true;
  for (const TableChoice &t : tables) {
    ok = ok && LinkIntoFolder(Loaded.linkFolder, t.name + ".rtbw", t.wdl.real);
    if (t.hasDtz) ok = ok && LinkIntoFolder(Loaded.linkFolder, t.name + ".rtbz", t.dtz.real);
  }
  if (!ok) RemoveLinkFolder(&Loaded.linkFolder);
  return Loaded.linkFolder;
}

// Rank of a root move from Fathom's answer for it (its DTZ counted from the
// root, in plies) and the root's fifty-move counter. A DTZ may read one ply
// short, so a win is certain only while DTZ + counter <= 99: all certain
// wins rank alike, and past that bound the win that zeroes soonest ranks
// highest (it keeps what can be kept: the fifty-move rule may still draw).
// Draws rank 0. Losses rank alike, unless the counter could reach a
// fifty-move draw first; then the longest resistance ranks highest.
int32_t RootRank(unsigned result, int32_t fifty) {
  constexpr int32_t Certain = 1000;
  const int32_t wdl = (int32_t)TB_GET_WDL(result);
  const int32_t dtz = (int32_t)TB_GET_DTZ(result);
  // Without the fifty-move rule every win is certain, every loss lost.
  if (!Settings.syzygy50MoveRule.load(std::memory_order_relaxed)) {
    if (wdl == TB_WIN || wdl == TB_CURSED_WIN) return Certain;
    if (wdl == TB_LOSS || wdl == TB_BLESSED_LOSS) return -Certain;
    return 0;
  }
  // Past the bound, wins stay above the draws and losses below them.
  if (wdl == TB_WIN || wdl == TB_CURSED_WIN) {
    if (dtz + fifty <= 99) return Certain;
    return dtz + fifty < Certain ? Certain - (dtz + fifty) : 1;
  }
  if (wdl == TB_LOSS || wdl == TB_BLESSED_LOSS) {
    if (2 * dtz + fifty < 100) return -Certain;
    return dtz + fifty < Certain ? -Certain + (dtz + fifty) : -1;
  }
  return 0;
}

// Whether the Gaviota tables hold the board's material.
bool GaviotaCovers(const Board &board, int32_t men) {
  if (men > Gaviota.sizeLimit) return false;
  int32_t counts[10];
  for (int c = 0; c < 2; ++c) {
    for (int t = Pawn; t <= Queen; ++t) {
      counts[5 * c + t] = (int32_t)MaterialCount(board.material[c], t);
    }
  }
  return GaviotaFindTable(counts) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void CloseSyzygy() {
  std::lock_guard<std::mutex> lock(FathomMutex);
  Syzygy.largest.store(0);
  Syzygy.tables = 0;
  Syzygy.dtzTables = 0;
  Loaded.root.valid = false;
  FathomInitQuietly("");
  RemoveLinkFolder(&Loaded.linkFolder);
  InUse.clear();
  LeftOutFiles.clear();
}

int32_t LoadSyzygy(const char *pathList, void (*report)(const char *text)) {
  Reporter = report;
  std::vector<std::string> dirs = SplitTablePaths(pathList);
  if (dirs.empty()) {
    CloseSyzygy();
    return 0;
  }

  // The first sound file of every name Fathom tries; a table without a
  // sound WDL file is not loaded.
  std::vector<std::set<std::string>> listings(dirs.size());
  for (size_t d = 0; d < dirs.size(); d++) {
    DIR *dir = opendir(dirs[d].c_str());
    if (!dir) {
      Report("Syzygy: cannot read the directory %s\n", dirs[d].c_str());
      continue;
    }
    while (const dirent *item = readdir(dir)) listings[d].insert(item->d_name);
    closedir(dir);
  }
  // Every file is read whole: a large set takes a while, and is announced.
  const std::vector<std::string> names = TableNames();
  uint64_t bytes = 0;
  size_t files = 0;
  for (size_t d = 0; d < dirs.size(); d++) {
    for (const std::string &name : names) {
      for (const char *suffix : {".rtbw", ".rtbz"}) {
        struct stat info;
        if (!listings[d].count(name + suffix)) continue;
        if (stat((dirs[d] + "/" + name + suffix).c_str(), &info) != 0) continue;
        bytes += (uint64_t)info.st_size;
        files++;
      }
    }
  }
  if (bytes >= LargeSetBytes) {
    Report("Syzygy: checking %zu files (%.1f GB) before use\n", files, (double)bytes / 1e9);
  }
  std::vector<TableChoice> tables;
  std::vector<LeftOut> leftOut;
  for (const std::string &name : names) {
    TableChoice t;
    t.name = name;
    t.men = (int32_t)name.size() - 1;
    const size_t before = leftOut.size();
    t.hasWdl = FindFile(dirs, listings, name, false, &t.wdl, &leftOut);
    t.hasDtz = t.hasWdl && FindFile(dirs, listings, name, true, &t.dtz, &leftOut);
    if (t.hasWdl) {
      tables.push_back(t);
    } else if (leftOut.size() > before) {
      // The table's WDL files were all left out: its DTZ files are of no
      // use, and are left out unread.
      for (size_t d = 0; d < dirs.size(); d++) {
        if (!listings[d].count(name + ".rtbz")) continue;
        const std::string path = dirs[d] + "/" + name + ".rtbz";
        Report("Syzygy: skipped %s (its WDL file is left out)\n", path.c_str());
        leftOut.push_back({path, "its WDL file is left out"});
      }
    }
  }

  // A list that holds no table leaves the loaded tables in use (a GUI's
  // default path must not undo the user's).
  if (tables.empty() && Syzygy.tables > 0) {
    Report("Syzygy: no tables found in %s; the %d tables loaded stay in use\n", pathList,
           Syzygy.tables);
    return Syzygy.largest.load();
  }
  CloseSyzygy();

  // Fathom reads the user's directories unless a file it would find
  // there is left out; then a folder of links to the files in use.
  std::string path;
  if (!tables.empty()) {
    path = FathomPath(dirs, tables, !leftOut.empty());
    if (path.empty()) {
      Report("Syzygy: cannot make a folder for the tables' links\n");
      tables.clear();
    }
  }
  if (!tables.empty()) {
    int32_t largest = 0, dtz = 0;
    for (const TableChoice &t : tables) {
      if (t.men > largest) largest = t.men;
      if (t.hasDtz) dtz++;
    }
    std::lock_guard<std::mutex> lock(FathomMutex);
    if (FathomInitQuietly(path.c_str())) {
      if ((int32_t)TB_LARGEST < largest) largest = (int32_t)TB_LARGEST;
      Syzygy.tables = (int32_t)tables.size();
      Syzygy.dtzTables = dtz;
      Syzygy.largest.store(largest);
      InUse = tables;
    } else {
      RemoveLinkFolder(&Loaded.linkFolder);
    }
  }

  {
    std::lock_guard<std::mutex> lock(FathomMutex);
    LeftOutFiles = leftOut;
  }

  // The report.
  if (Syzygy.tables == 0) {
    Report("Syzygy: no tables found in %s\n", pathList);
  } else if (Syzygy.dtzTables == Syzygy.tables) {
    Report("Syzygy: %d tables, up to %d men\n", Syzygy.tables, Syzygy.largest.load());
  } else {
    Report("Syzygy: %d tables (%d with DTZ), up to %d men\n", Syzygy.tables, Syzygy.dtzTables,
           Syzygy.largest.load());
  }
  return Syzygy.largest.load();
}

bool ProbeSyzygy(const Board &board, int32_t ply, int32_t *score, Move *tableMove) {
  const int32_t largest = Syzygy.largest.load(std::memory_order_relaxed);
  if (largest == 0 || board.fifty != 0 || board.castling != 0) return false;
  const int32_t men = PopCount(board.occupied);
  if (men > largest || GaviotaCovers(board, men)) return false;
  if (*tableMove == 0) {
    MoveList list;
    GenerateLegal(board, list);
    if (list.count == 0) return false;
    *tableMove = list.moves[0].move;
  }
  unsigned wdl;
  {
    std::lock_guard<std::mutex> lock(FathomMutex);
    wdl = FathomWdl(board);
  }
  if (wdl == TB_RESULT_FAILED) return false;
  // Cursed wins and blessed losses are draws under the fifty-move rule, and
  // a win and a loss without it (Syzygy50MoveRule off).
  const bool rule = Settings.syzygy50MoveRule.load(std::memory_order_relaxed);
  const bool win = wdl == TB_WIN || (!rule && wdl == TB_CURSED_WIN);
  const bool loss = wdl == TB_LOSS || (!rule && wdl == TB_BLESSED_LOSS);
  *score = win ? TablebaseWin - ply : loss ? ply - TablebaseWin : 0;
  return true;
}

void FilterSyzygyRootMoves(const Board &board, MoveList &list) {
  const int32_t largest = Syzygy.largest.load(std::memory_order_relaxed);
  if (largest == 0 || board.castling != 0 || PopCount(board.occupied) > largest) return;
  std::lock_guard<std::mutex> lock(FathomMutex);
  RootAnswer &root = Loaded.root;
  const bool same = root.valid && root.occupied == board.occupied &&
                    root.white == board.colour[White] && root.side == board.side &&
                    root.fifty == board.fifty && root.epSquare == board.epSquare &&
                    memcmp(root.pieces, board.pieces, sizeof root.pieces) == 0;
  if (!same) {
    root.valid = true;
    root.applies = false;
    root.occupied = board.occupied;
    root.white = board.colour[White];
    memcpy(root.pieces, board.pieces, sizeof root.pieces);
    root.side = board.side;
    root.fifty = board.fifty;
    root.epSquare = board.epSquare;
    root.count = 0;
    unsigned results[TB_MAX_MOVES];
    const unsigned answer = FathomRoot(board, results);
    if (answer != TB_RESULT_FAILED && answer != TB_RESULT_CHECKMATE &&
        answer != TB_RESULT_STALEMATE) {
      // Every move ranked by what it keeps, and the moves of the best rank
      // stay.
      int32_t ranks[TB_MAX_MOVES];
      int32_t best = INT32_MIN;
      int n = 0;
      for (; n < TB_MAX_MOVES && results[n] != TB_RESULT_FAILED; n++) {
        ranks[n] = RootRank(results[n], board.fifty);
        if (ranks[n] > best) best = ranks[n];
      }
      for (int i = 0; i < n; i++) {
        if (ranks[i] != best) continue;
        root.kept[root.count++] = MakeMoveWord(TB_GET_FROM(results[i]), TB_GET_TO(results[i]), 0, 0,
                                               PromotionPiece(TB_GET_PROMOTES(results[i])));
      }
      root.applies = root.count > 0;
    }
  }
  if (!root.applies) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < list.count; i++) {
    const Move m = list.moves[i].move;
    for (uint32_t k = 0; k < root.count; k++) {
      const Move kept = root.kept[k];
      if (MoveFrom(m) == MoveFrom(kept) && MoveTo(m) == MoveTo(kept) &&
          PromotedTo(m) == MovePromotion(kept) && !MoveIsCastle(m)) {
        list.moves[n++] = list.moves[i];
        break;
      }
    }
  }
  // A list the tables would empty (they cannot agree with the move
  // generator then) stays as it was.
  if (n > 0) list.count = n;
}

int32_t ProbeSyzygyPosition(const Board &board, int32_t *wdl, int32_t *dtz) {
  const int32_t largest = Syzygy.largest.load(std::memory_order_relaxed);
  if (largest == 0) return SyzygyNoTables;
  MoveList list;
  GenerateLegal(board, list);
  if (list.count == 0) return Checkers(board) ? SyzygyMated : SyzygyStalemate;
  if (board.castling != 0 || PopCount(board.occupied) > largest) return SyzygyMissing;
  unsigned answer, wdlOnly = TB_RESULT_FAILED;
  {
    std::lock_guard<std::mutex> lock(FathomMutex);
    answer = FathomRoot(board, nullptr);
    if (answer == TB_RESULT_FAILED && board.fifty == 0) wdlOnly = FathomWdl(board);
  }
  if (wdlOnly != TB_RESULT_FAILED) {
    *wdl = (int32_t)wdlOnly - 2;
    return SyzygyNoDtz;
  }
  if (answer == TB_RESULT_FAILED || answer == TB_RESULT_CHECKMATE ||
      answer == TB_RESULT_STALEMATE) {
    return SyzygyMissing;
  }
  *wdl = (int32_t)TB_GET_WDL(answer) - 2;
  const int32_t plies = (int32_t)TB_GET_DTZ(answer);
  *dtz = *wdl < 0 ? -plies : plies;
  return SyzygyFound;
}

SyzygyFiles SyzygyFilesFor(const Board &board) {
  SyzygyFiles files;
  // The material as a table name, the stronger side first as Fathom names it.
  std::string sides[2];
  for (int c = 0; c < 2; c++) {
    sides[c] = "K";
    for (int t = Queen; t >= Pawn; t--) {
      sides[c] += std::string(MaterialCount(board.material[c], t), "PNBRQ"[t]);
    }
  }
  std::lock_guard<std::mutex> lock(FathomMutex);
  for (const TableChoice &t : InUse) {
    if (t.name != sides[White] + "v" + sides[Black] &&
        t.name != sides[Black] + "v" + sides[White]) {
      continue;
    }
    files.wdl = t.wdl.shown;
    if (t.hasDtz) files.dtz = t.dtz.shown;
  }
  for (const LeftOut &l : LeftOutFiles) files.leftOut.push_back(l.path + " (" + l.reason + ")");
  return files;
}
