// Syzygy tables: loading and its report, damaged files, the "tb" command
// against Debian's fathom prober (a committed table of its answers, and live
// when the prober is installed), the search probe and its scores, the root
// filter, and conversion against the tables' best defence.
#include "egtb/syzygy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/locks.h"
#include "board/board.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "egtb/egtb.h"
#include "egtb/syzygy_file.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/threads.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

const std::string TableDir = std::string(KELVO_TEST_DATA) + "/syzygy";
const std::string ProbeTable = std::string(KELVO_TEST_DATA) + "/syzygy-probes.txt";
const char *const FathomProgram = "/usr/games/fathom";

void InitEngine() {
  InitTestTables();
  static std::once_flag once;
  std::call_once(once, [] {
    if (hashTable.count == 0) AllocateHash(16u << 20);
  });
}

// LoadSyzygy with its report captured.
int32_t Load(const std::string &paths, std::string *report = nullptr) {
  testing::internal::CaptureStdout();
  const int32_t men = LoadSyzygy(paths.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  if (report) *report = out;
  return men;
}

// The 35 table names of the test set.
std::vector<std::string> Materials() {
  std::vector<std::string> names;
  for (const std::string &file : ListDir(TableDir)) {
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".rtbw") == 0) {
      names.push_back(file.substr(0, file.size() - 5));
    }
  }
  return names;
}

uint64_t NextRandom(uint64_t &state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// A random legal position of a table's material (its first side White, or
// Black when swapped) with `side` to move: no castling, no en passant, and
// neither mate nor stalemate.
Board RandomBoard(const std::string &name, bool swapped, int side, uint64_t &seed) {
  const size_t v = name.find('v');
  for (;;) {
    Board b = EmptyBoard;
    b.side = (uint8_t)side;
    b.xside = (uint8_t)(side ^ 1);
    for (size_t i = 0; i < name.size(); i++) {
      if (i == v) continue;
      const int colour = (i < v) != swapped ? White : Black;
      const int piece = name[i] == 'K' ? King : PieceFromLetter(name[i]);
      int sq;
      do {
        sq = (int)(NextRandom(seed) % 64);
      } while ((b.occupied >> sq & 1) || (piece == Pawn && (sq < 8 || sq > 55)));
      b.occupied |= 1ull << sq;
      b.colour[colour] |= 1ull << sq;
      b.pieces[piece] |= 1ull << sq;
      b.mailbox[sq] = (uint8_t)piece;
      if (piece == King) {
        b.kingSquare[colour] = (uint8_t)sq;
      } else {
        b.material[colour] += MaterialUnit(piece);
      }
    }
    if (ValidatePosition(b) != nullptr) continue;
    MoveList list;
    GenerateLegal(b, list);
    if (list.count == 0) continue;
    b.key = NextRandom(seed);
    return b;
  }
}

std::string FenOf(const Board &board) {
  char buffer[160];
  BoardToFenPly(board, 2, buffer);
  std::string fen = buffer;
  while (!fen.empty() && fen.back() == '\n') fen.pop_back();
  return fen;
}

// Random positions of every material: `perSide` with each side to move,
// colours drawn at random.
std::vector<std::string> RandomPositions(uint64_t seed, int perSide) {
  std::vector<std::string> fens;
  for (const std::string &name : Materials()) {
    for (int side = 0; side < 2; side++) {
      for (int n = 0; n < perSide; n++) {
        const bool swapped = NextRandom(seed) & 1;
        fens.push_back(FenOf(RandomBoard(name, swapped, side, seed)));
      }
    }
  }
  return fens;
}

// One answer as fathom words it: WDL name for the side to move and DTZ
// without sign.
struct FathomAnswer {
  std::string wdl;
  int dtz = -1;
};

bool FathomInstalled() { return access(FathomProgram, X_OK) == 0; }

FathomAnswer AskFathom(const std::string &fen) {
  const std::string command =
      std::string(FathomProgram) + " --path=" + TableDir + " '" + fen + "' 2>/dev/null";
  FathomAnswer answer;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return answer;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  std::smatch m;
  if (std::regex_search(text, m, std::regex("\\[WDL \"(\\w+)\"\\]"))) answer.wdl = m[1];
  if (std::regex_search(text, m, std::regex("\\[DTZ \"(\\d+)\"\\]"))) answer.dtz = std::stoi(m[1]);
  return answer;
}

int WdlOfFathomName(const std::string &name) {
  if (name == "Win") return 2;
  if (name == "CursedWin") return 1;
  if (name == "Draw") return 0;
  if (name == "BlessedLoss") return -1;
  if (name == "Loss") return -2;
  return 99;
}

// The "tb" answers of the real program for each position, in order, with
// the lines that follow each answer (the files in use, the files left out)
// in *notes when asked for. The program loads the tables in dir and must
// report `loaded` as its last load line.
std::vector<std::string> TbLines(const std::vector<std::string> &fens,
                                 const std::string &dir = TableDir,
                                 const std::string &loaded = "Syzygy: 35 tables, up to 4 men",
                                 std::vector<std::string> *notes = nullptr,
                                 std::string *loadReport = nullptr) {
  std::string input = "force\n";
  for (const std::string &fen : fens) input += "setboard " + fen + "\ntb\n";
  input += "quit\n";
  KelvoOptions options;
  options.args = {"-syzygy", dir};
  const KelvoResult result = RunKelvo(options, input, 60000);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors, "");
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  std::string line;
  bool report = true;
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "Syzygy: ") != 0) continue;
    if (report) {
      if (loadReport) *loadReport += line + "\n";
      if (line.compare(0, 16, "Syzygy: skipped ") == 0) continue;
      EXPECT_EQ(line, loaded);
      report = false;
      continue;
    }
    if (line.compare(0, 22, "Syzygy: files in use: ") == 0 ||
        line.compare(0, 18, "Syzygy: left out: ") == 0) {
      if (notes && !notes->empty()) notes->back() += line + "\n";
      continue;
    }
    lines.push_back(line);
    if (notes) notes->push_back("");
  }
  return lines;
}

// Checks one "tb" line against fathom's WDL and DTZ.
void ExpectAgreement(const std::string &fen, const std::string &line, const FathomAnswer &fathom) {
  SCOPED_TRACE(fen);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(line, m, std::regex("Syzygy: WDL (-?\\d) \\(([a-z ]+)\\), DTZ (-?\\d+)")))
      << line;
  const int wdl = std::stoi(m[1]);
  const int dtz = std::stoi(m[3]);
  EXPECT_EQ(wdl, WdlOfFathomName(fathom.wdl)) << line << " / fathom " << fathom.wdl;
  EXPECT_EQ(std::abs(dtz), fathom.dtz) << line;
  EXPECT_EQ(dtz > 0, wdl > 0) << line;
  EXPECT_EQ(dtz < 0, wdl < 0) << line;
}

// A quiet engine that plays neither side.
void QuietEngine() {
  StopSearch();
  ResetProtocolState();
  XboardState.engineSide = NoSide;
  XboardState.post = false;
  XboardState.ponderEnabled = false;
}

class SyzygyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    QuietEngine();
    ASSERT_EQ(Load(TableDir), 4);
  }
  void TearDown() override {
    StopSearch();
    CloseSyzygy();
    Search.infinite = true;
    ResetProtocolState();
    NewGame();
  }
};

// ---------------------------------------------------------------------------
// Loading

TEST(SyzygyLoad, ReportsTheTablesAndTheLargestMenCount) {
  InitEngine();
  std::string report;
  EXPECT_EQ(Load(TableDir, &report), 4);
  EXPECT_EQ(report, "Syzygy: 35 tables, up to 4 men\n");
  EXPECT_EQ(Syzygy.tables, 35);
  EXPECT_EQ(Syzygy.dtzTables, 35);

  // Both separators, blanks and a missing directory in the list.
  EXPECT_EQ(Load(" /no/such/dir ;" + TableDir + ": ;", &report), 4);
  EXPECT_EQ(report,
            "Syzygy: cannot read the directory /no/such/dir\nSyzygy: 35 tables, up to 4 men\n");

  // The three-men tables alone.
  const std::string dir = MakeTempDir();
  for (const char *name : {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK"}) {
    for (const char *suffix : {".rtbw", ".rtbz"}) {
      std::ofstream(dir + "/" + name + suffix, std::ios::binary)
          << std::ifstream(TableDir + "/" + name + suffix, std::ios::binary).rdbuf();
    }
  }
  EXPECT_EQ(Load(dir, &report), 3);
  EXPECT_EQ(report, "Syzygy: 5 tables, up to 3 men\n");

  // A list with no table in it keeps the tables in use; an empty one
  // unloads them; then nothing is there to keep.
  EXPECT_EQ(Load("/no/such/dir", &report), 3);
  EXPECT_EQ(report,
            "Syzygy: cannot read the directory /no/such/dir\nSyzygy: no tables found in "
            "/no/such/dir; the 5 tables loaded stay in use\n");
  EXPECT_EQ(Syzygy.tables, 5);
  EXPECT_EQ(Load("", &report), 0);
  EXPECT_EQ(report, "");
  EXPECT_EQ(Syzygy.largest.load(), 0);
  EXPECT_EQ(Load("/no/such/dir", &report), 0);
  EXPECT_EQ(report,
            "Syzygy: cannot read the directory /no/such/dir\nSyzygy: no tables found in "
            "/no/such/dir\n");
  int32_t wdl, dtz;
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"), &wdl, &dtz),
            SyzygyNoTables);
  RemoveTree(dir);
}

// Copies the test set into a fresh directory.
std::string CopyOfTables() {
  const std::string dir = MakeTempDir();
  for (const std::string &file : ListDir(TableDir)) {
    std::ofstream(dir + "/" + file, std::ios::binary)
        << std::ifstream(TableDir + "/" + file, std::ios::binary).rdbuf();
  }
  return dir;
}

// Overwrites a file from byte `from` on with pseudo-random bytes, or cuts
// it to `cut` bytes.
void Scramble(const std::string &path, size_t from) {
  std::string data = ReadFile(path);
  uint64_t seed = 12345;
  for (size_t i = from; i < data.size(); i++) data[i] = (char)NextRandom(seed);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}
void Cut(const std::string &path, size_t cut) {
  const std::string data = ReadFile(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data.substr(0, cut);
}

TEST(SyzygyLoad, DamagedFilesAreSkippedWithALine) {
  InitEngine();
  const std::string dir = CopyOfTables();
  const std::string links = MakeTempDir();
  const char *oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", links.c_str(), 1);

  Cut(dir + "/KQvK.rtbw", 271);                        // one byte short
  Scramble(dir + "/KRvK.rtbz", 0);                     // no magic number
  Scramble(dir + "/KBNvK.rtbw", 4);                    // magic number, then garbage
  Scramble(dir + "/KQvKR.rtbz", 4);                    // the same for a DTZ file
  ASSERT_EQ(unlink((dir + "/KPvK.rtbw").c_str()), 0);  // a folder in its place
  ASSERT_EQ(mkdir((dir + "/KPvK.rtbw").c_str(), 0755), 0);
  ASSERT_EQ(unlink((dir + "/KRvKR.rtbz").c_str()), 0);  // simply missing

  std::string report;
  EXPECT_EQ(Load(dir, &report), 4);
  const std::string expected =
      "Syzygy: skipped " + dir + "/KQvK.rtbw (incomplete file)\n" + "Syzygy: skipped " + dir +
      "/KQvK.rtbz (its WDL file is left out)\n" + "Syzygy: skipped " + dir +
      "/KRvK.rtbz (not a Syzygy table of its kind)\n" + "Syzygy: skipped " + dir +
      "/KPvK.rtbw (not a regular file)\n" + "Syzygy: skipped " + dir +
      "/KPvK.rtbz (its WDL file is left out)\n" + "Syzygy: skipped " + dir +
      "/KQvKR.rtbz (holds another table than its name says)\n" + "Syzygy: skipped " + dir +
      "/KBNvK.rtbw (holds another table than its name says)\n" + "Syzygy: skipped " + dir +
      "/KBNvK.rtbz (its WDL file is left out)\n" + "Syzygy: 32 tables (29 with DTZ), up to 4 men\n";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(report.find("info string"), std::string::npos);

  // The good tables answer, the skipped ones are simply not there.
  int32_t wdl = 9, dtz = 9;
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"), &wdl, &dtz),
            SyzygyMissing);
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/4k3/8/8/8/KBN5 w - - 0 1"), &wdl, &dtz),
            SyzygyMissing);
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/8/8/2k5/8/KR6 w - - 0 1"), &wdl, &dtz),
            SyzygyNoDtz);
  EXPECT_EQ(wdl, 2);
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/3k4/8/8/8/KBB5 w - - 0 1"), &wdl, &dtz),
            SyzygyFound);
  EXPECT_EQ(wdl, 2);
  EXPECT_GT(dtz, 0);
  // Fathom reads the files that passed through a folder of links.
  EXPECT_EQ(ListDir(links).size(), 1u);

  // A later directory stands in for the damaged files.
  EXPECT_EQ(Load(dir + ";" + TableDir, &report), 4);
  EXPECT_NE(report.find("Syzygy: 35 tables, up to 4 men\n"), std::string::npos) << report;
  EXPECT_EQ(ProbeSyzygyPosition(FenBoard("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"), &wdl, &dtz),
            SyzygyFound);
  EXPECT_EQ(dtz, 11);

  // Unloading removes the links.
  CloseSyzygy();
  EXPECT_TRUE(ListDir(links).empty());

  // The program itself goes on with what is left.
  KelvoOptions options;
  options.args = {"-syzygy", dir};
  const KelvoResult run = RunKelvo(options,
                                   "force\nsetboard 8/8/8/4k3/8/8/8/KBN5 w - - 0 1\ntb\n"
                                   "setboard 8/8/8/3k4/8/8/8/KBB5 w - - 0 1\ntb\nquit\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Syzygy: not in the tables\nSyzygy: left out: " + dir +
                            "/KQvK.rtbw (incomplete file)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(
      run.output.find("\nSyzygy: files in use: " + dir + "/KBBvK.rtbw, " + dir + "/KBBvK.rtbz\n"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.errors, "");
  // The program ended without removing its links; the next load does.
  EXPECT_EQ(ListDir(links).size(), 1u);
  EXPECT_EQ(Load(dir, &report), 4);
  EXPECT_EQ(ListDir(links).size(), 1u);
  CloseSyzygy();
  EXPECT_TRUE(ListDir(links).empty());

  if (savedTmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  }
  RemoveTree(dir);
  RemoveTree(links);
}

// A set of a gigabyte or more is announced before its files are read (a
// sparse file of that size stands in for it, refused by its header).
TEST(SyzygyLoad, ALargeSetIsAnnouncedBeforeItIsChecked) {
  InitEngine();
  const std::string dir = MakeTempDir();
  for (const char *suffix : {".rtbw", ".rtbz"}) {
    std::ofstream(dir + "/KQvK" + suffix, std::ios::binary)
        << std::ifstream(TableDir + "/KQvK" + suffix, std::ios::binary).rdbuf();
  }
  std::string report;
  EXPECT_EQ(Load(dir, &report), 3);
  EXPECT_EQ(report, "Syzygy: 1 tables, up to 3 men\n");
  std::ofstream(dir + "/KRvK.rtbw").close();
  ASSERT_EQ(truncate((dir + "/KRvK.rtbw").c_str(), (off_t(1) << 30) + 16), 0);
  EXPECT_EQ(Load(dir, &report), 3);
  EXPECT_EQ(report, "Syzygy: checking 3 files (1.1 GB) before use\nSyzygy: skipped " + dir +
                        "/KRvK.rtbw (not a Syzygy table of its kind)\nSyzygy: 1 tables, up to 3 "
                        "men\n");
  CloseSyzygy();
  RemoveTree(dir);
}

// A GUI's default table path that holds nothing (Debian's XBoard sends
// "egtpath syzygy /EGT/Syzygy" at start-up; a UCI GUI may set SyzygyPath)
// leaves the tables of the command line in use, and says so.
TEST(SyzygyLoad, APathWithoutTablesKeepsTheTablesInUse) {
  const std::string empty = MakeTempDir();
  const std::string kept =
      "Syzygy: no tables found in " + empty + "; the 35 tables loaded stay in use";
  KelvoOptions options;
  options.args = {"-syzygy", TableDir};
  {
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    SendLine(kelvo, "xboard\nprotover 2");
    ASSERT_TRUE(WaitFor(kelvo, "feature done=1", 10000)) << kelvo.output;
    SendLine(kelvo, "egtpath syzygy " + empty);
    EXPECT_TRUE(WaitFor(kelvo, kept, 10000)) << kelvo.output;
    SendLine(kelvo, "egtpath syzygy /EGT/Syzygy");
    EXPECT_TRUE(WaitFor(kelvo, "; the 35 tables loaded stay in use", 10000)) << kelvo.output;
    SendLine(kelvo, "force\nsetboard 8/8/8/8/8/2k5/8/KQ6 w - - 0 1\ntb");
    EXPECT_TRUE(WaitFor(kelvo, "Syzygy: WDL 2 (win), DTZ 11\n", 10000)) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
  {
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    SendLine(kelvo, "uci");
    ASSERT_TRUE(WaitFor(kelvo, "uciok", 10000)) << kelvo.output;
    SendLine(kelvo, "setoption name SyzygyPath value " + empty + "\nisready");
    EXPECT_TRUE(WaitFor(kelvo, "info string " + kept + "\nreadyok", 10000)) << kelvo.output;
    // A real path replaces them; an empty value unloads them.
    SendLine(kelvo, "setoption name SyzygyPath value " + TableDir + "\nisready");
    EXPECT_TRUE(WaitFor(kelvo, "info string Syzygy: 35 tables, up to 4 men\nreadyok", 10000))
        << kelvo.output;
    SendLine(kelvo, "setoption name SyzygyPath value\nisready");
    EXPECT_TRUE(WaitFor(kelvo, "readyok", 10000)) << kelvo.output;
    SendLine(kelvo, "setoption name SyzygyPath value " + empty + "\nisready");
    EXPECT_TRUE(
        WaitFor(kelvo, "info string Syzygy: no tables found in " + empty + "\nreadyok", 10000))
        << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
  RemoveTree(empty);
}

// ---------------------------------------------------------------------------
// The file check: the generator's checksum, the header's material and the
// damage campaign

// xorshift64 words, little-endian, from a seed made of the length: the data
// whose checksums the generator's own checking tool (tbcheck) accepted.
void FillPiece(uint64_t &state, std::vector<uint8_t> &piece, size_t length) {
  piece.resize(length);
  for (size_t i = 0; i < length; i += 8) {
    NextRandom(state);
    for (size_t b = 0; b < 8 && i + b < length; b++) piece[i + b] = (uint8_t)(state >> (8 * b));
  }
}

TEST(SyzygyFileCheck, ChecksumIsTheGenerators) {
  // Lengths that take every path of the hash: below and above one 240-byte
  // round, a step cut short, one piece, two, five (the piece hashes above
  // 128 bytes) and 29 (above 900 bytes).
  const uint64_t P = SyzygyChecksumPiece;
  struct Case {
    uint64_t length;
    uint64_t sum[2];
  } cases[] = {
      {64, {0xd02d61a442c1c8b7ull, 0x5fd01e85f17125cbull}},
      {192, {0xd96244409bfa6ff7ull, 0xf6a3970c6716dbfbull}},
      {448, {0xd72418c054648448ull, 0x4b458f37dd8e9712ull}},
      {1344, {0x5c7e8a14b9767e45ull, 0x363c23afff437f52ull}},
      {4160, {0x77100bc16f0a133dull, 0xf0a5d848d68c0651ull}},
      {P, {0xabb7ef12428710e3ull, 0x46a62f4a1e4ca34eull}},
      {P + 64, {0xfb1fb9eecbcba6fbull, 0x4e28183807c91d9bull}},
      {4 * P + 64, {0x2fa6ff8784c61bc5ull, 0x8101b3139657dc52ull}},
      {28 * P + 64, {0x512a10ba1c0208f1ull, 0x8dc3b2ca167e344aull}},
  };
  const bool instruction = SyzygyCrcInstruction;
  std::vector<uint8_t> piece;
  for (const Case &c : cases) {
    // The processor's CRC instruction (where it has one) and the portable
    // code, the latter up to two pieces (the CRC is all that differs).
    for (const bool hardware : {true, false}) {
      if ((hardware && !instruction) || (!hardware && c.length > P + 64)) continue;
      SyzygyCrcInstruction = hardware;
      SCOPED_TRACE(std::to_string(c.length) + (hardware ? " bytes, instruction" : " bytes"));
      uint64_t state = 0x9E3779B97F4A7C15ull ^ c.length;
      SyzygyChecksum sum;
      StartSyzygyChecksum(&sum);
      for (uint64_t at = 0; at < c.length; at += P) {
        FillPiece(state, piece, (size_t)std::min(P, c.length - at));
        ASSERT_TRUE(AddSyzygyChecksumPiece(&sum, piece.data(), piece.size()));
      }
      uint64_t out[2];
      FinishSyzygyChecksum(&sum, out);
      EXPECT_EQ(out[0], c.sum[0]);
      EXPECT_EQ(out[1], c.sum[1]);
    }
  }
  SyzygyCrcInstruction = instruction;
}

// Every file of the test set in memory, by name.
std::vector<std::pair<std::string, std::string>> TestFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string &name : ListDir(TableDir)) {
    if (name.size() > 5 && name.compare(name.size() - 5, 4, ".rtb") == 0) {
      files.push_back({name, ReadFile(TableDir + "/" + name)});
    }
  }
  return files;
}

const char *CheckData(const std::string &file, const std::string &data) {
  const std::string material = file.substr(0, file.size() - 5);
  return CheckSyzygyData(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                         material.c_str(), file.back() == 'z');
}

// The four kinds of damage: cut to half its size, one byte changed, eight
// bytes in a row changed, one byte of the first 64 (the header) changed.
enum Damage { Halved, OneByte, EightBytes, HeaderByte };
const char *const DamageNames[4] = {"cut to half", "one byte", "eight bytes", "one header byte"};

std::string Damaged(const std::string &data, Damage damage, uint64_t &seed) {
  std::string out = data;
  if (damage == Halved) return out.substr(0, out.size() / 2);
  const size_t span = damage == HeaderByte ? std::min<size_t>(64, out.size()) : out.size();
  const size_t count = damage == EightBytes ? 8 : 1;
  const size_t at = (size_t)(NextRandom(seed) % (span - count + 1));
  for (size_t i = 0; i < count; i++) out[at + i] ^= (char)(1 + NextRandom(seed) % 255);
  return out;
}

TEST(SyzygyFileCheck, SoundFilesPassAndEveryDamagedCopyFails) {
  const auto files = TestFiles();
  ASSERT_EQ(files.size(), 70u);
  uint64_t seed = 20270102;
  int damaged = 0;
  for (const auto &file : files) {
    SCOPED_TRACE(file.first);
    EXPECT_EQ(CheckData(file.first, file.second), nullptr);
    EXPECT_EQ(CheckSyzygyFile((TableDir + "/" + file.first).c_str(),
                              file.first.substr(0, file.first.size() - 5).c_str(),
                              file.first.back() == 'z'),
              nullptr);
    for (const Damage damage : {Halved, OneByte, EightBytes, HeaderByte}) {
      // Three copies of each kind, damaged at different places.
      for (int copy = 0; copy < (damage == Halved ? 1 : 3); copy++) {
        EXPECT_NE(CheckData(file.first, Damaged(file.second, damage, seed)), nullptr)
            << DamageNames[damage];
        damaged++;
      }
    }
  }
  EXPECT_EQ(damaged, 70 * 10);

  // Cut to a size of the right form (64 bytes a block and 16 more): the last
  // 16 bytes, data now, are no checksum of what comes before.
  for (const auto &file : files) {
    if (file.second.size() < 3 * 64 + 16) continue;
    const std::string cut = file.second.substr(0, file.second.size() / 2 / 64 * 64 + 16);
    const char *fault = CheckData(file.first, cut);
    EXPECT_STREQ(fault ? fault : "sound", "damaged: its checksum does not match") << file.first;
  }

  // A sound file under another table's name, or of the other kind.
  struct Case {
    const char *file;
    const char *as;
    const char *fault;
  } cases[] = {
      {"KQvK.rtbw", "KRvK.rtbw", "holds another table than its name says"},
      {"KRvKN.rtbw", "KNvKR.rtbw", "holds another table than its name says"},
      {"KQvKR.rtbw", "KRvKQ.rtbw", "holds another table than its name says"},
      {"KQvK.rtbw", "KQvQ.rtbw", "not a Syzygy table name"},
      {"KPvK.rtbz", "KNvK.rtbz", "holds another table than its name says"},
      {"KBvKP.rtbw", "KNvKP.rtbw", "holds another table than its name says"},
      {"KQvKR.rtbw", "KQvKR.rtbz", "not a Syzygy table of its kind"},
      {"KRvK.rtbw", "KRvKR.rtbw", "holds another table than its name says"},
  };
  for (const Case &c : cases) {
    std::string data;
    for (const auto &file : files) {
      if (file.first == c.file) data = file.second;
    }
    const char *fault = CheckData(c.as, data);
    EXPECT_STREQ(fault ? fault : "sound", c.fault) << c.file << " as " << c.as;
  }
}

// The committed table of fathom's answers: FEN, WDL name, DTZ.
struct FixtureProbe {
  std::string fen;
  FathomAnswer answer;
};
std::vector<FixtureProbe> FixtureProbes() {
  std::vector<FixtureProbe> probes;
  std::ifstream in(ProbeTable);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FixtureProbe p;
    std::string dtz;
    std::getline(fields, p.fen, ';');
    std::getline(fields, p.answer.wdl, ';');
    std::getline(fields, dtz);
    p.answer.dtz = std::stoi(dtz);
    probes.push_back(p);
  }
  return probes;
}

// Damaged copies of the test set, through the real program: each run damages
// twelve files (WDL and DTZ, of every size) one way, then asks "tb" for
// every position of the committed table and searches positions of the
// damaged materials. The program never dies, names every damaged file when
// it loads, and every answer is fathom's or "not in the tables" with the
// files left out beside it.
TEST(SyzygyDamage, NoCrashAndNoWrongAnswerWithoutAWord) {
  const auto files = TestFiles();
  ASSERT_EQ(files.size(), 70u);
  const std::vector<FixtureProbe> probes = FixtureProbes();
  ASSERT_GE(probes.size(), 400u);
  std::vector<std::string> fens;
  for (const FixtureProbe &p : probes) fens.push_back(p.fen);
  uint64_t seed = 31415926;
  for (const Damage damage : {Halved, OneByte, EightBytes, HeaderByte}) {
    SCOPED_TRACE(DamageNames[damage]);
    const std::string dir = CopyOfTables();
    std::set<std::string> hit;
    while (hit.size() < 12) hit.insert(files[NextRandom(seed) % files.size()].first);
    for (const auto &file : files) {
      if (!hit.count(file.first)) continue;
      std::ofstream(dir + "/" + file.first, std::ios::binary | std::ios::trunc)
          << Damaged(file.second, damage, seed);
    }
    std::vector<std::string> notes;
    std::string report;
    int tables = 0, dtzTables = 0;
    for (const auto &file : files) {
      if (file.first.back() != 'w' || hit.count(file.first)) continue;
      tables++;
      dtzTables += !hit.count(file.first.substr(0, file.first.size() - 1) + "z");
    }
    const std::string loaded =
        "Syzygy: " + std::to_string(tables) + " tables" +
        (dtzTables < tables ? " (" + std::to_string(dtzTables) + " with DTZ)" : "") +
        ", up to 4 men";
    const std::vector<std::string> lines = TbLines(fens, dir, loaded, &notes, &report);
    for (const std::string &file : hit) {
      EXPECT_NE(report.find("Syzygy: skipped " + dir + "/" + file + " ("), std::string::npos)
          << file << "\n"
          << report;
    }
    // Also the DTZ file of each WDL file left out.
    size_t skipped = hit.size();
    for (const std::string &file : hit) {
      skipped += file.back() == 'w' && !hit.count(file.substr(0, file.size() - 1) + "z");
    }
    EXPECT_EQ(CountOccurrences(report, "Syzygy: skipped "), skipped) << report;
    ASSERT_EQ(lines.size(), fens.size());
    int answered = 0;
    for (size_t i = 0; i < fens.size(); i++) {
      if (lines[i] == "Syzygy: not in the tables") {
        EXPECT_NE(notes[i].find("Syzygy: left out: "), std::string::npos) << fens[i];
        continue;
      }
      if (lines[i].find("no DTZ table") != std::string::npos) {
        EXPECT_EQ(lines[i].compare(0, 12, "Syzygy: WDL "), 0);
        EXPECT_NE(notes[i].find("Syzygy: left out: "), std::string::npos) << fens[i];
        continue;
      }
      ExpectAgreement(fens[i], lines[i], probes[i].answer);
      answered++;
    }
    EXPECT_GT(answered, 200);

    // Searches in the damaged materials (the search probes WDL files, the
    // root filter DTZ files): each ends with a move.
    KelvoOptions options;
    options.args = {"-syzygy", dir};
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    SendLine(kelvo, "xboard\nprotover 2\nnew\nforce\nsd 3");
    int searches = 0;
    for (const FixtureProbe &p : probes) {
      if (searches >= 16) break;
      const Board board = FenBoard(p.fen);
      std::string sides[2];
      for (int c = 0; c < 2; c++) {
        sides[c] = "K";
        for (int t = Queen; t >= Pawn; t--) {
          sides[c] += std::string(MaterialCount(board.material[c], t), "PNBRQ"[t]);
        }
      }
      bool damagedMaterial = false;
      for (const std::string &name : {sides[0] + "v" + sides[1], sides[1] + "v" + sides[0]}) {
        damagedMaterial = damagedMaterial || hit.count(name + ".rtbw") || hit.count(name + ".rtbz");
      }
      if (!damagedMaterial) continue;
      searches++;
      SendLine(kelvo, "force\nsetboard " + p.fen + "\ngo");
      // A move, or the draw of a position that cannot be won (KBvK).
      EXPECT_TRUE(WaitFor(kelvo, "re:^(move \\S+|1/2-1/2 \\{[^}]*\\})\n", 20000)) << p.fen << "\n"
                                                                                  << kelvo.output;
    }
    EXPECT_GE(searches, 6);
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo, 10000), 0) << kelvo.errors;
    StopKelvo(kelvo);
    RemoveTree(dir);
  }
}

TEST(SyzygyDamage, TheReportedFaultsOfTheFieldAreLeftOut) {
  InitEngine();
  // One byte of KNvKN.rtbw (the crash at the first probe), and two sound
  // WDL files that swapped names: only those are left out, every DTZ file
  // of the other tables stays.
  const std::string dir = CopyOfTables();
  {
    std::fstream file(dir + "/KNvKN.rtbw", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(83);
    file.put('\x08');
  }
  ASSERT_EQ(rename((dir + "/KQvK.rtbw").c_str(), (dir + "/swap").c_str()), 0);
  ASSERT_EQ(rename((dir + "/KRvK.rtbw").c_str(), (dir + "/KQvK.rtbw").c_str()), 0);
  ASSERT_EQ(rename((dir + "/swap").c_str(), (dir + "/KRvK.rtbw").c_str()), 0);
  std::string report;
  EXPECT_EQ(Load(dir, &report), 4);
  const std::string another = " (holds another table than its name says)\n";
  const std::string noWdl = " (its WDL file is left out)\n";
  EXPECT_EQ(report, "Syzygy: skipped " + dir + "/KQvK.rtbw" + another + "Syzygy: skipped " + dir +
                        "/KQvK.rtbz" + noWdl + "Syzygy: skipped " + dir + "/KRvK.rtbw" + another +
                        "Syzygy: skipped " + dir + "/KRvK.rtbz" + noWdl + "Syzygy: skipped " + dir +
                        "/KNvKN.rtbw (damaged: its checksum does not match)\n" +
                        "Syzygy: skipped " + dir + "/KNvKN.rtbz" + noWdl +
                        "Syzygy: 32 tables, up to 4 men\n");
  CloseSyzygy();

  KelvoOptions options;
  options.args = {"-syzygy", dir};
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
  SendLine(kelvo, "xboard\nprotover 2\nforce\nsetboard 8/3n2k1/8/4N3/8/1K6/8/8 b - - 0 1\ntb");
  EXPECT_TRUE(WaitFor(
      kelvo, "Syzygy: not in the tables\nSyzygy: left out: " + dir + "/KQvK.rtbw" + another))
      << kelvo.output;
  SendLine(kelvo, "sd 4\ngo");
  EXPECT_TRUE(WaitFor(kelvo, "re:^move \\S+\n", 20000)) << kelvo.output;
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0) << kelvo.errors;
  StopKelvo(kelvo);
  RemoveTree(dir);
}

// ---------------------------------------------------------------------------
// The "tb" command against fathom

TEST(SyzygyTb, AgreesWithFathomOnTheCommittedTable) {
  std::ifstream in(ProbeTable);
  ASSERT_TRUE(in) << ProbeTable;
  std::vector<std::string> fens;
  std::vector<FathomAnswer> answers;
  std::set<std::string> materials;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string fen, wdl, dtz;
    ASSERT_TRUE(std::getline(fields, fen, ';') && std::getline(fields, wdl, ';') &&
                std::getline(fields, dtz))
        << line;
    fens.push_back(fen);
    FathomAnswer answer;
    answer.wdl = wdl;
    answer.dtz = std::stoi(dtz);
    answers.push_back(answer);
    // The material with the side to move, as a check of the table's reach.
    const Board board = FenBoard(fen);
    std::string key;
    for (int c = 0; c < 2; c++) {
      for (int t = Queen; t >= Pawn; t--) {
        key += std::string(MaterialCount(board.material[c ^ board.side], t), "PNBRQ"[t]);
      }
      key += c == 0 ? "v" : "";
    }
    materials.insert(key);
  }
  // Every material with either side to move and either side stronger.
  EXPECT_GE(fens.size(), 35u * 8);
  EXPECT_GE(materials.size(), 60u);
  const std::vector<std::string> lines = TbLines(fens);
  ASSERT_EQ(lines.size(), fens.size());
  for (size_t i = 0; i < fens.size(); i++) ExpectAgreement(fens[i], lines[i], answers[i]);
}

TEST(SyzygyTb, AgreesWithFathomLive) {
  if (!FathomInstalled()) GTEST_SKIP() << FathomProgram << " is not installed";
  InitTestTables();
  const uint64_t seed = (uint64_t)time(nullptr) | 1;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string> fens = RandomPositions(seed, 2);
  const std::vector<std::string> lines = TbLines(fens);
  ASSERT_EQ(lines.size(), fens.size());
  for (size_t i = 0; i < fens.size(); i++) ExpectAgreement(fens[i], lines[i], AskFathom(fens[i]));
}

// The committed table, made again: run by tools/make-syzygy-fixture.sh.
TEST(SyzygyTb, DISABLED_WriteProbeTable) {
  ASSERT_TRUE(FathomInstalled());
  const char *out = getenv("KELVO_SYZYGY_PROBES_OUT");
  ASSERT_TRUE(out) << "set KELVO_SYZYGY_PROBES_OUT";
  InitTestTables();
  std::ofstream file(out);
  file << "# Random legal positions of every 3- and 4-man material (no mate or stalemate),\n"
          "# six with each side to move, and what Debian's fathom prober says of them:\n"
          "# FEN;WDL for the side to move;DTZ in plies. Made by tools/make-syzygy-fixture.sh.\n";
  for (const std::string &fen : RandomPositions(20240601, 6)) {
    const FathomAnswer answer = AskFathom(fen);
    ASSERT_FALSE(answer.wdl.empty()) << fen;
    file << fen << ";" << answer.wdl << ";" << answer.dtz << "\n";
  }
}

TEST_F(SyzygyTest, TbCountsTheFiftyMoveCounter) {
  struct Case {
    const char *fen;
    const char *line;
  } cases[] = {
      {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "Syzygy: WDL 2 (win), DTZ 11"},
      {"8/8/8/8/8/2k5/8/KQ6 w - - 89 60", "Syzygy: WDL 2 (win), DTZ 11"},
      {"8/8/8/8/8/2k5/8/KQ6 w - - 90 60", "Syzygy: WDL 1 (cursed win), DTZ 11"},
      {"8/8/8/8/8/2k5/8/KQ6 b - - 0 1", "Syzygy: WDL -2 (loss), DTZ -14"},
      {"8/8/8/8/8/2k5/8/KQ6 b - - 87 60", "Syzygy: WDL -1 (blessed loss), DTZ -14"},
      {"8/8/8/8/8/8/k7/1Q1K4 b - - 0 1", "Syzygy: WDL 0 (draw), DTZ 0"},
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", "Syzygy: checkmate"},
      {"k7/8/1QK5/8/8/8/8/8 b - - 0 1", "Syzygy: stalemate"},
      {"r3k3/8/8/8/8/8/8/4K3 w q - 0 1", "Syzygy: not in the tables"},
      {"8/8/8/3k4/8/8/2PP4/2RK4 w - - 0 1", "Syzygy: not in the tables"},
  };
  std::vector<std::string> fens;
  for (const Case &c : cases) fens.push_back(c.fen);
  const std::vector<std::string> lines = TbLines(fens);
  ASSERT_EQ(lines.size(), fens.size());
  for (size_t i = 0; i < fens.size(); i++) EXPECT_EQ(lines[i], cases[i].line) << cases[i].fen;
}

// ---------------------------------------------------------------------------
// Search

TEST_F(SyzygyTest, SearchProbeScoresInTheTablebaseBand) {
  struct Case {
    const char *fen;
    int32_t ply;
    bool answers;
    int32_t score;
  } cases[] = {
      {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", 3, true, TablebaseWin - 3},  // won
      {"8/8/8/8/8/2k5/8/KQ6 b - - 0 1", 4, true, 4 - TablebaseWin},  // lost
      {"8/8/8/8/8/8/k7/1Q1K4 b - - 0 1", 5, true, 0},                // the queen hangs
      {"4k3/7r/8/8/8/8/8/R3K3 w - - 0 1", 2, true, 0},               // KRvKR
      {"8/8/8/8/8/2k5/8/KQ6 w - - 1 1", 3, false, 0},                // counter not 0
      {"r3k3/8/8/8/8/8/8/4K3 w q - 0 1", 3, false, 0},               // castling rights
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", 3, false, 0},               // mate: the search's
      {"8/8/8/3k4/8/8/2PP4/2RK4 w - - 0 1", 3, false, 0},            // five men
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    const Board board = FenBoard(c.fen);
    int32_t score = 12345;
    Move tableMove = 0;
    EXPECT_EQ(ProbeSyzygy(board, c.ply, &score, &tableMove), c.answers);
    if (!c.answers) continue;
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(CheckMoveLegal(board, tableMove), 0) << "a legal move to store";
    EXPECT_LT(score, MateBound);
  }
}

TEST_F(SyzygyTest, GaviotaKeepsTheMaterialItCovers) {
  ASSERT_EQ(LoadGaviota("/usr/share/gaviotatb/gtb4", 1 << 20), 3);
  int32_t score;
  Move tableMove = 0;
  EXPECT_FALSE(ProbeSyzygy(FenBoard("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"), 1, &score, &tableMove));
  EXPECT_TRUE(ProbeSyzygy(FenBoard("4k3/7r/8/8/8/8/8/R3K3 w - - 0 1"), 1, &score, &tableMove));
  CloseGaviota();
  EXPECT_TRUE(ProbeSyzygy(FenBoard("8/8/8/8/8/2k5/8/KQ6 w - - 0 1"), 1, &score, &tableMove));
}

struct SearchResult {
  Move move;
  int32_t score;
  uint64_t nodes;
};

// Fixed-depth search of the game's current position (the record kept as it
// is) from empty search memory.
SearchResult SearchCurrent(int depth) {
  StopSearch();
  ResetHistory(MainWorker().tables);
  ResetKillers(MainWorker().tables);
  ClearHash();
  const Board board = CurrentBoard();
  GameHistory.searchRoot = GameHistory.current.load();
  Search.infinite = true;
  StartSearch(NewSearchJob(board, depth));
  WaitForSearchThreads();
  HashEntry entry;
  SearchResult result = {};
  if (LookupHash(board.key, &entry)) {
    result.move = HashEntryMove(entry) & MoveBits;
    result.score = entry.score;
  }
  result.nodes = MainWorker().nodes.load();
  return result;
}

TEST_F(SyzygyTest, SearchScoresAndStoresTableResults) {
  // Qxa2 reaches a won KQvK: the tablebase score one ply down, exact in the table.
  const Board board = FenBoard("4k3/8/8/8/8/8/r7/Q3K3 w - - 0 1");
  SetGame(board);
  SearchResult result = SearchCurrent(4);
  EXPECT_EQ(result.move, ParsedMove(board, "Qxa2") & MoveBits);
  EXPECT_EQ(result.score, TablebaseWin - 1);
  Board after = board;
  MakeMove(after, ParsedMove(board, "Qxa2"));
  HashEntry entry;
  ASSERT_TRUE(LookupHash(after.key, &entry));
  EXPECT_EQ(HashEntryBound(entry), BoundExact);
  EXPECT_EQ(entry.score, 1 - TablebaseWin);

  // Without the tables the same search sees only the material.
  CloseSyzygy();
  SetGame(board);
  result = SearchCurrent(4);
  EXPECT_LT(result.score, 2000);
}

TEST_F(SyzygyTest, NodeCountUnchangedWhereNoTableCanAnswer) {
  const Board board = FenBoard("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  SetGame(board);
  const SearchResult loaded = SearchCurrent(7);
  CloseSyzygy();
  SetGame(board);
  const SearchResult unloaded = SearchCurrent(7);
  EXPECT_EQ(loaded.nodes, unloaded.nodes);
  EXPECT_EQ(loaded.move, unloaded.move);
  EXPECT_EQ(loaded.score, unloaded.score);
}

// ---------------------------------------------------------------------------
// Root filter

// The result a move keeps for the side to move, from the tables' answer
// for the position after it (2 win ... -2 loss, fifty-move counter counted).
int32_t MoveResult(const Board &board, Move move) {
  Board after = board;
  MakeMove(after, move);
  int32_t wdl = 0, dtz = 0;
  const int32_t status = ProbeSyzygyPosition(after, &wdl, &dtz);
  if (status == SyzygyMated) return 2;
  if (status == SyzygyStalemate) return 0;
  EXPECT_EQ(status, SyzygyFound);
  return -wdl;
}

std::set<std::string> SanSet(const Board &board, const MoveList &list) {
  std::set<std::string> out;
  for (uint32_t i = 0; i < list.count; i++) {
    char san[16];
    MoveToSan(board, list.moves[i].move, san);
    out.insert(san);
  }
  return out;
}

TEST_F(SyzygyTest, RootFilterKeepsTheMovesThatKeepTheResult) {
  struct Case {
    const char *fen;
    int32_t result;       // the best result a move keeps
    const char *dropped;  // some moves that must go (blank-separated SAN)
    uint32_t keptAtMost;  // 0: every legal move stays
  } cases[] = {
      // Won: the four queen moves that give it away go.
      {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", 2, "Qc2 Qb3 Qd3 Qb4", 17},
      // Won, but 88 plies without a capture: only the fastest moves still win in time.
      {"8/8/8/8/8/2k5/8/KQ6 w - - 88 60", 2, "Qc2 Qb3 Qd3 Qb4 Ka2", 12},
      // 89 plies: no move wins for certain any more (a DTZ may read one ply
      // short), so only the one that zeroes soonest stays: Qe4.
      {"8/8/8/8/8/2k5/8/KQ6 w - - 89 60", 2, "Qc2 Qb3 Qd3 Qb4 Ka2 Qb5", 1},
      // Won KRvKR: the one move that wins the rook (Ra8+ and Rxh8).
      {"4k2r/8/8/8/8/8/8/R3K3 w - - 0 1", 2, "Kd2 Ra7 Kd1 Rb1", 1},
      // Drawn KRvKR: no move that walks into a skewer or hangs the rook.
      {"4k3/7r/8/8/8/8/8/R3K3 w - - 0 1", 0, "Kd1 Kf1 Rb1 Ra2 Ra7", 10},
      // Drawn KPvK: only Ke6 keeps the opposition.
      {"8/4k3/8/8/4K3/4P3/8/8 b - - 0 1", 0, "Kd6 Kf6 Kd7 Kf7 Ke8", 1},
      // Lost: every move stays.
      {"8/8/8/8/8/2k5/8/KQ6 b - - 0 1", -2, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    const Board board = FenBoard(c.fen);
    MoveList all, kept;
    GenerateLegal(board, all);
    kept = all;
    FilterSyzygyRootMoves(board, kept);
    ASSERT_GT(kept.count, 0u);
    if (c.keptAtMost == 0) {
      EXPECT_EQ(kept.count, all.count);
    } else {
      EXPECT_LE(kept.count, c.keptAtMost);
      EXPECT_LT(kept.count, all.count);
    }
    const std::set<std::string> keptSan = SanSet(board, kept);
    std::istringstream dropped(c.dropped);
    std::string san;
    while (dropped >> san) EXPECT_EQ(keptSan.count(san), 0u) << san;
    // Exactly the moves that keep the best result, by the tables' own answer
    // for the position after each move.
    int32_t best = -3;
    for (uint32_t i = 0; i < all.count; i++) {
      const int32_t r = MoveResult(board, all.moves[i].move);
      if (r > best) best = r;
    }
    EXPECT_EQ(best, c.result);
    for (uint32_t i = 0; i < all.count; i++) {
      char text[16];
      MoveToSan(board, all.moves[i].move, text);
      EXPECT_EQ(keptSan.count(text) == 1, MoveResult(board, all.moves[i].move) == best) << text;
    }
  }
  // Castling rights and more men than the tables: nothing is filtered.
  for (const char *fen : {"r3k3/8/8/8/8/8/8/4K3 w q - 0 1", "8/8/8/3k4/8/8/2PP4/2RK4 w - - 0 1"}) {
    const Board board = FenBoard(fen);
    MoveList all, kept;
    GenerateLegal(board, all);
    kept = all;
    FilterSyzygyRootMoves(board, kept);
    EXPECT_EQ(kept.count, all.count) << fen;
  }
}

// ---------------------------------------------------------------------------
// Conversion against the tables' best defence

// The defender's move: the best result for it, and among losing moves the
// one that puts off the next capture, pawn move or mate the longest (the
// largest DTZ of the position after it); among drawing moves the first.
Move BestDefence(const Board &board) {
  MoveList list;
  GenerateLegal(board, list);
  Move best = 0;
  int32_t bestResult = -3, bestDtz = -1;
  for (uint32_t i = 0; i < list.count; i++) {
    Board after = board;
    MakeMove(after, list.moves[i].move);
    int32_t wdl = 0, dtz = 0;
    const int32_t status = ProbeSyzygyPosition(after, &wdl, &dtz);
    int32_t result = -wdl;
    if (status == SyzygyMated) result = 2, dtz = 0;
    if (status == SyzygyStalemate) result = 0, dtz = 0;
    const int32_t length = std::abs(dtz);
    if (result > bestResult || (result == bestResult && result < 0 && length > bestDtz)) {
      best = list.moves[i].move;
      bestResult = result;
      bestDtz = length;
    }
  }
  return best;
}

// Plays the game's current position on: the engine (fixed depth) for
// engineSide, BestDefence for the other side, until mate, a draw by rule or
// `plies` plies. Returns the final position; the record keeps the game.
Board PlayOut(int engineSide, int depth, int plies, bool *mated, bool *fiftyReached,
              int *worstForEngine) {
  *mated = *fiftyReached = false;
  *worstForEngine = 2;
  for (int ply = 0; ply < plies; ply++) {
    const Board board = CurrentBoard();
    int32_t wdl = 0, dtz = 0;
    if (ProbeSyzygyPosition(board, &wdl, &dtz) == SyzygyFound) {
      const int32_t forEngine = board.side == engineSide ? wdl : -wdl;
      if (forEngine < *worstForEngine) *worstForEngine = forEngine;
    }
    char result[ResultTextSize];
    bool ended;
    {
      std::lock_guard<std::recursive_mutex> guard(GameLock);
      ended = CheckGameEnd(result);
    }
    if (ended) {
      *mated = strstr(result, "mates") != nullptr;
      *fiftyReached = strstr(result, "fifty") != nullptr;
      return board;
    }
    Move move = board.side == engineSide ? SearchCurrent(depth).move : BestDefence(board);
    EXPECT_NE(move, 0u) << FenOf(board) << " after " << ply << " plies";
    if (move == 0) return board;
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    EXPECT_EQ(PlayMove(move), 0);
  }
  return CurrentBoard();
}

TEST_F(SyzygyTest, ShallowSearchConvertsWinsAndHoldsDraws) {
  // Won: mate before the fifty-move rule against the longest defence, even
  // at a depth that sees nothing of the mate for most of the way.
  for (const char *fen : {"8/8/8/3k4/8/8/8/KQ6 w - - 0 1", "8/8/8/8/3k4/8/8/R6K w - - 0 1",
                          "8/8/8/4k3/8/8/8/KBN5 w - - 0 1"}) {
    SCOPED_TRACE(fen);
    SetGame(FenBoard(fen));
    bool mated, fifty;
    int worst;
    const Board end = PlayOut(White, 3, 300, &mated, &fifty, &worst);
    EXPECT_TRUE(mated) << FenOf(end);
    EXPECT_FALSE(fifty);
    EXPECT_EQ(worst, 2) << "the win never slipped";
  }
  // Drawn: the engine (Black) never steps into a lost position.
  {
    SetGame(FenBoard("8/4k3/8/8/4K3/4P3/8/8 b - - 0 1"));
    bool mated, fifty;
    int worst;
    PlayOut(Black, 3, 60, &mated, &fifty, &worst);
    EXPECT_FALSE(mated);
    EXPECT_EQ(worst, 0);
  }
}

}  // namespace
