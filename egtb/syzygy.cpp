// Syzygy tables through Debian's Fathom library (tbprobe.h). Every Fathom
// type and call stays in this file.
//
// Loading. Fathom looks for each table under a fixed list of names in the
// directories it is given and takes the first file that opens. A truncated or
// foreign file would make it print to standard output (which belongs to the
// protocol) and a damaged one can stop the program inside Fathom, so the
// loader looks at the files first: for each name Fathom would try, the files
// in the directories that are regular files of a valid length with the right
// magic number. Then a child process probes positions of every table; a file
// that fails there, or takes the child down, makes way for the next file of
// its name. When anything was left out, Fathom gets a private folder of links
// to the files in use instead of the user's directories. The check finds
// damage in a table's header and in the parts its sample positions read, not
// every damaged byte (that would mean reading every file whole).
//
// Threads. Debian builds Fathom without its own locking, so every call into
// it holds FathomMutex (the search thread probes while the main thread may
// answer "tb").
#include "egtb/syzygy.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tbprobe.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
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
#include "egtb/tablebase_ops.h"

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

constexpr uint32_t WdlMagic = 0x5d23e871u;
constexpr uint32_t DtzMagic = 0xa50c66d7u;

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

// Splits on ';' and ':' and drops empty pieces and surrounding blanks.
std::vector<std::string> SplitPaths(const char *list) {
  std::vector<std::string> out;
  std::string current;
  for (const char *p = list;; ++p) {
    if (*p == ';' || *p == ':' || *p == '\0') {
      const size_t start = current.find_first_not_of(" \t\r\n");
      const size_t end = current.find_last_not_of(" \t\r\n");
      if (start != std::string::npos) out.push_back(current.substr(start, end - start + 1));
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return out;
}

// Why a table file cannot be used, or nullptr when it looks whole: a Syzygy
// file is a multiple of 64 bytes plus a 16-byte checksum and starts with the
// magic number of its kind.
const char *FileFault(const std::string &path, uint32_t magic) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "cannot be read";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size < 80 || info.st_size % 64 != 16) return "incomplete file";
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot be read";
  unsigned char head[4];
  const bool read4 = read(fd, head, 4) == 4;
  close(fd);
  if (!read4) return "cannot be read";
  const uint32_t found = head[0] | head[1] << 8 | head[2] << 16 | (uint32_t)head[3] << 24;
  if (found != magic) return "not a Syzygy table of its kind";
  return nullptr;
}

// A table file that looks whole: the path as the user's directory list names
// it (for the report) and the one it resolves to (for the links).
struct TableFile {
  std::string shown;
  std::string real;
};

// One table to load: name, men, the whole-looking files of each kind in
// directory order, and which of them is in use (past the end: none).
struct TableChoice {
  std::string name;
  int32_t men;
  std::vector<TableFile> wdl;
  std::vector<TableFile> dtz;
  size_t wdlAt;
  size_t dtzAt;
  bool HasWdl() const { return wdlAt < wdl.size(); }
  bool HasDtz() const { return dtzAt < dtz.size(); }
};

// Every whole-looking file name + suffix in the directories; each unusable
// one is reported and sets *skipped.
std::vector<TableFile> FindFiles(const std::vector<std::string> &dirs,
                                 const std::vector<std::set<std::string>> &listings,
                                 const std::string &file, uint32_t magic, bool *skipped) {
  std::vector<TableFile> found;
  for (size_t d = 0; d < dirs.size(); d++) {
    if (!listings[d].count(file)) continue;
    const std::string path = dirs[d] + "/" + file;
    if (const char *fault = FileFault(path, magic)) {
      Report("Syzygy: skipped %s (%s)\n", path.c_str(), fault);
      *skipped = true;
      continue;
    }
    char *real = realpath(path.c_str(), nullptr);
    found.push_back({path, real ? real : path});
    free(real);
  }
  return found;
}

// ---------------------------------------------------------------------------
// The load-time probe test.

uint64_t NextRandom(uint64_t &state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// A random position of the table's material (its first side White) with
// `side` to move that reads this table alone: no check, no capture or
// promotion to make, and a legal move. False when none turned up.
bool SamplePosition(const std::string &name, int side, uint64_t &seed, Board *out) {
  const size_t v = name.find('v');
  for (int attempt = 0; attempt < 4000; attempt++) {
    Board b = EmptyBoard;
    b.side = (uint8_t)side;
    b.xside = (uint8_t)(side ^ 1);
    bool placed = true;
    for (size_t i = 0; i < name.size() && placed; i++) {
      if (i == v) continue;
      const int colour = i < v ? White : Black;
      const int piece = name[i] == 'K' ? King : PieceFromLetter(name[i]);
      // Pawns stay off the ranks where a move would promote them.
      const int low = piece == Pawn ? (colour == White ? 8 : 16) : 0;
      const int high = piece == Pawn ? (colour == White ? 47 : 55) : 63;
      placed = false;
      for (int tries = 0; tries < 64 && !placed; tries++) {
        const int sq = low + (int)(NextRandom(seed) % (uint64_t)(high - low + 1));
        if (b.occupied >> sq & 1) continue;
        const uint64_t bit = 1ull << sq;
        b.occupied |= bit;
        b.colour[colour] |= bit;
        b.pieces[piece] |= bit;
        b.mailbox[sq] = (uint8_t)piece;
        if (piece == King) {
          b.kingSquare[colour] = (uint8_t)sq;
        } else {
          b.material[colour] += MaterialUnit(piece);
        }
        placed = true;
      }
    }
    if (!placed || ValidatePosition(b) != nullptr || Checkers(b)) continue;
    if (AttackTables.kingAttacks[b.kingSquare[White]] >> b.kingSquare[Black] & 1) continue;
    MoveList list;
    GenerateCaptures(b, list);
    if (list.count) continue;
    GenerateLegal(b, list);
    if (!list.count) continue;
    *out = b;
    return true;
  }
  return false;
}

// Reports from the child: the table it is at and how far it got.
enum : int32_t { StageWdl = 0, StageDtz = 1, VerdictOk = 2, VerdictNoWdl = 3, VerdictNoDtz = 4 };
struct ChildReport {
  int32_t table;
  int32_t stage;
};

void Report(int fd, int32_t table, int32_t stage) {
  const ChildReport report = {table, stage};
  if (write(fd, &report, sizeof report) != (ssize_t)sizeof report) _exit(2);
}

// Body of the child: probes a few positions of every table from `first` on,
// each side to move, WDL first and then (for the decided ones) DTZ.
[[noreturn]] void ProbeInChild(const std::string &fathomPath,
                               const std::vector<TableChoice> &tables, size_t first, int fd) {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  FathomInit(fathomPath.c_str());
  for (size_t t = first; t < tables.size(); t++) {
    const int32_t index = (int32_t)t;
    uint64_t seed = 0x9E3779B97F4A7C15ull ^ (uint64_t)t;
    Board samples[8];
    int count = 0;
    for (int side = 0; side < 2; side++) {
      for (int n = 0; n < 4; n++) {
        if (SamplePosition(tables[t].name, side, seed, &samples[count])) count++;
      }
    }
    Report(fd, index, StageWdl);
    int32_t verdict = VerdictOk;
    bool decided[8] = {};
    for (int i = 0; i < count; i++) {
      const unsigned wdl = FathomWdl(samples[i]);
      if (wdl == TB_RESULT_FAILED) verdict = VerdictNoWdl;
      decided[i] = wdl != TB_RESULT_FAILED && wdl != TB_DRAW;
    }
    // A DTZ probe also reads the tables of the positions after a capture,
    // so only a child that dies here condemns the DTZ file.
    if (verdict == VerdictOk && tables[t].HasDtz()) {
      Report(fd, index, StageDtz);
      for (int i = 0; i < count; i++) {
        if (decided[i]) FathomRoot(samples[i], nullptr);
      }
    }
    Report(fd, index, verdict);
  }
  _exit(0);
}

// Runs the probe test in child processes; returns a verdict per table. A
// child that dies (or hangs for 30 s) condemns the table it was at, and the
// next child goes on after it.
std::vector<int32_t> ProbeTest(const std::string &fathomPath,
                               const std::vector<TableChoice> &tables) {
  std::vector<int32_t> verdicts(tables.size(), VerdictOk);
  size_t next = 0;
  while (next < tables.size()) {
    int fds[2];
    if (pipe(fds) != 0) break;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (child == 0) {
      close(fds[0]);
      ProbeInChild(fathomPath, tables, next, fds[1]);
    }
    close(fds[1]);
    int32_t current = -1, stage = StageWdl;
    for (;;) {
      pollfd wait = {fds[0], POLLIN, 0};
      if (poll(&wait, 1, 30000) <= 0) {
        kill(child, SIGKILL);
        break;
      }
      ChildReport report;
      if (read(fds[0], &report, sizeof report) != (ssize_t)sizeof report) break;
      if (report.table < 0 || (size_t)report.table >= tables.size()) break;
      if (report.stage == StageWdl || report.stage == StageDtz) {
        current = report.table;
        stage = report.stage;
      } else {
        verdicts[report.table] = report.stage;
        current = -1;
        next = (size_t)report.table + 1;
      }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (current < 0) break;  // finished, or ended before its first table
    verdicts[current] = stage == StageWdl ? VerdictNoWdl : VerdictNoDtz;
    next = (size_t)current + 1;
  }
  return verdicts;
}

// ---------------------------------------------------------------------------
// The folder of links.

// Empties a folder of links and removes it.
void RemoveFolderOfLinks(const std::string &folder) {
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *item = readdir(dir)) {
      if (strcmp(item->d_name, ".") && strcmp(item->d_name, "..")) {
        unlink((folder + "/" + item->d_name).c_str());
      }
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

void RemoveLinkFolder() {
  if (Loaded.linkFolder.empty()) return;
  RemoveFolderOfLinks(Loaded.linkFolder);
  Loaded.linkFolder.clear();
}

// Removes the folders of links that earlier runs left in `parent` (the
// program ends without tearing anything down): those named for a process
// that no longer exists.
void RemoveStaleLinkFolders(const std::string &parent) {
  DIR *dir = opendir(parent.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent *item = readdir(dir)) {
    int pid = 0;
    char rest[16];
    if (sscanf(item->d_name, "kelvo-syzygy-%d-%15s", &pid, rest) != 2 || pid <= 0) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(parent + "/" + item->d_name);
  }
  closedir(dir);
  for (const std::string &folder : stale) RemoveFolderOfLinks(folder);
}

// A new folder under $TMPDIR (or /tmp) holding links to the chosen files,
// named for this process; false when it could not be made.
bool MakeLinkFolder(const std::vector<TableChoice> &tables) {
  const char *tmp = getenv("TMPDIR");
  const std::string parent = tmp && *tmp ? tmp : "/tmp";
  RemoveStaleLinkFolders(parent);
  std::string pattern = parent + "/kelvo-syzygy-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return false;
  Loaded.linkFolder = buffer.data();
  bool ok = true;
  for (const TableChoice &t : tables) {
    const std::string base = Loaded.linkFolder + "/" + t.name;
    ok = ok && symlink(t.wdl[t.wdlAt].real.c_str(), (base + ".rtbw").c_str()) == 0;
    if (t.HasDtz()) ok = ok && symlink(t.dtz[t.dtzAt].real.c_str(), (base + ".rtbz").c_str()) == 0;
  }
  if (!ok) RemoveLinkFolder();
  return ok;
}

std::string JoinPaths(const std::vector<std::string> &dirs) {
  std::string joined;
  for (const std::string &d : dirs) joined += (joined.empty() ? "" : ":") + d;
  return joined;
}

// The path Fathom gets for the chosen tables; "" when the folder of links
// could not be made.
std::string FathomPath(const std::vector<std::string> &dirs, const std::vector<TableChoice> &tables,
                       bool ownFolder) {
  RemoveLinkFolder();
  if (!ownFolder) return JoinPaths(dirs);
  if (!MakeLinkFolder(tables)) return "";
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
  if (men > Tablebases.sizeLimit) return false;
  int32_t counts[10];
  for (int c = 0; c < 2; ++c) {
    for (int t = Pawn; t <= Queen; ++t) {
      counts[5 * c + t] = (int32_t)MaterialCount(board.material[c], t);
    }
  }
  return TbFindTable(counts) != 0;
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
  RemoveLinkFolder();
}

int32_t LoadSyzygy(const char *pathList, void (*report)(const char *text)) {
  Reporter = report;
  CloseSyzygy();
  std::vector<std::string> dirs = SplitPaths(pathList ? pathList : "");
  if (dirs.empty()) return 0;

  // 1. The first whole-looking file of every name Fathom tries.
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
  bool skipped = false;
  std::vector<TableChoice> tables;
  for (const std::string &name : TableNames()) {
    TableChoice t;
    t.name = name;
    t.men = (int32_t)name.size() - 1;
    t.wdl = FindFiles(dirs, listings, name + ".rtbw", WdlMagic, &skipped);
    if (t.wdl.empty()) continue;
    t.dtz = FindFiles(dirs, listings, name + ".rtbz", DtzMagic, &skipped);
    t.wdlAt = t.dtzAt = 0;
    tables.push_back(t);
  }

  // 2. The probe test; a file that fails it makes way for the next one of
  // its name, until every table passes or has no file left.
  std::string path;
  for (;;) {
    std::vector<TableChoice> active;
    for (const TableChoice &t : tables) {
      if (t.HasWdl()) active.push_back(t);
    }
    tables = active;
    if (tables.empty()) break;
    path = FathomPath(dirs, tables, skipped);
    if (path.empty()) {
      Report("Syzygy: cannot make a folder for the tables' links\n");
      tables.clear();
      break;
    }
    const std::vector<int32_t> verdicts = ProbeTest(path, tables);
    bool changed = false;
    for (size_t t = 0; t < tables.size(); t++) {
      TableChoice &choice = tables[t];
      if (verdicts[t] == VerdictNoWdl) {
        Report("Syzygy: skipped %s (damaged: probing it failed)\n",
               choice.wdl[choice.wdlAt].shown.c_str());
        choice.wdlAt++;
        changed = true;
      } else if (verdicts[t] == VerdictNoDtz) {
        Report("Syzygy: skipped %s (damaged: probing it failed)\n",
               choice.dtz[choice.dtzAt].shown.c_str());
        choice.dtzAt++;
        changed = true;
      }
    }
    if (!changed) break;
    skipped = true;
  }
  if (!tables.empty()) {
    int32_t largest = 0, dtz = 0;
    for (const TableChoice &t : tables) {
      if (t.men > largest) largest = t.men;
      if (t.HasDtz()) dtz++;
    }
    std::lock_guard<std::mutex> lock(FathomMutex);
    if (FathomInitQuietly(path.c_str())) {
      if ((int32_t)TB_LARGEST < largest) largest = (int32_t)TB_LARGEST;
      Syzygy.tables = (int32_t)tables.size();
      Syzygy.dtzTables = dtz;
      Syzygy.largest.store(largest);
    }
  }

  // 3. The report.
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
