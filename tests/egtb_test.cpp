// Endgame databases: the tablebase adapter against the Gaviota library
// itself, the bitbase loader and the egbbso.so library, their use by the
// evaluation and the search, probes from two threads, and the failure cases.
#include "egtb/egtb.h"

#include <gtb-probe.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/locks.h"
#include "board/board.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egtb/gaviota_file.h"
#include "egtb/gaviota_ops.h"
#include "egtb/table_paths.h"
#include "eval/eval.h"
#include "game/game.h"
#include "harness.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "tests/test_support.h"

namespace {

const char *const TableDir = "/usr/share/gaviotatb/gtb4";

bool TablesInstalled() {
  struct stat info;
  return stat((std::string(TableDir) + "/krk.gtb.cp4").c_str(), &info) == 0;
}

// The folder of the kelvo program, where the build puts egbbso.so.
std::string BuildDir() {
  std::string binary = KELVO_BINARY;
  return binary.substr(0, binary.find_last_of('/'));
}

void UseTables() {
  InitTestTables();
  ASSERT_TRUE(TablesInstalled()) << "Gaviota 3-men tables missing under " << TableDir;
  ASSERT_EQ(LoadGaviota(TableDir, 1 << 20), 3);
}

// Expected search score straight from Gaviota: the side to move mates after
// `plies` plies (32000 - ply - plies) or is mated after them (ply + plies -
// 32000); 0 for a draw. False when Gaviota has no answer.
bool GaviotaScore(const Board &board, int32_t ply, int32_t *score) {
  unsigned squares[2][17];
  unsigned char pieces[2][17];
  static const unsigned char kind[6] = {tb_PAWN, tb_KNIGHT, tb_BISHOP, tb_ROOK, tb_QUEEN, tb_KING};
  for (int c = 0; c < 2; ++c) {
    int n = 0;
    for (int sq = 0; sq < 64; ++sq) {
      if ((board.colour[c] >> sq) & 1) {
        squares[c][n] = static_cast<unsigned>(sq);
        pieces[c][n++] = kind[board.mailbox[sq]];
      }
    }
    squares[c][n] = tb_NOSQUARE;
    pieces[c][n] = tb_NOPIECE;
  }
  unsigned info = 0, plies = 0;
  const unsigned ep = board.epSquare ? board.epSquare : static_cast<unsigned>(tb_NOSQUARE);
  if (!tb_probe_hard(board.side, ep, tb_NOCASTLE, squares[0], squares[1], pieces[0], pieces[1],
                     &info, &plies)) {
    return false;
  }
  if (info == tb_DRAW) {
    *score = 0;
    return true;
  }
  if (info != tb_WMATE && info != tb_BMATE) return false;
  const bool wins = (info == tb_WMATE) == (board.side == White);
  const int32_t p = static_cast<int32_t>(plies);
  *score = wins ? 32000 - ply - p : ply + p - 32000;
  return true;
}

// All positions of one material with the given men on their squares, for
// the kings on every pair of squares from a small set (legal ones only).
std::vector<Board> KingWalk(const char *pieceLetters, const int *pieceSquares, int pieceCount) {
  std::vector<Board> out;
  const int kingSquares[] = {A1, C2, E1, H1, D4, E5, B7, G6, H8, A8, F3, C6};
  for (int wk : kingSquares) {
    for (int bk : kingSquares) {
      for (int side = 0; side < 2; ++side) {
        char grid[64];
        memset(grid, 0, sizeof(grid));
        grid[wk] = 'K';
        if (grid[bk]) continue;
        grid[bk] = 'k';
        bool clash = false;
        for (int i = 0; i < pieceCount; ++i) {
          clash = clash || grid[pieceSquares[i]];
          grid[pieceSquares[i]] = pieceLetters[i];
        }
        if (clash) continue;
        std::string fen;
        for (int rank = 7; rank >= 0; --rank) {
          int empty = 0;
          for (int file = 0; file < 8; ++file) {
            const char c = grid[rank * 8 + file];
            if (!c) {
              ++empty;
              continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += c;
          }
          if (empty) fen += static_cast<char>('0' + empty);
          if (rank) fen += '/';
        }
        fen += side ? " b - - 0 1" : " w - - 0 1";
        Board board;
        uint32_t ply = 0;
        if (ParseFenBoard(fen.c_str(), board, ply)) out.push_back(board);
      }
    }
  }
  return out;
}

std::vector<Board> ProbeSet() {
  std::vector<Board> all;
  const struct {
    const char *letters;
    int squares[1];
  } sets[] = {{"Q", {D5}}, {"q", {B3}}, {"R", {G2}}, {"r", {A6}}, {"P", {E2}},
              {"p", {C6}}, {"P", {B6}}, {"N", {F5}}, {"b", {D3}}};
  for (const auto &s : sets) {
    std::vector<Board> part = KingWalk(s.letters, s.squares, 1);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Every test that loads the tables detaches them at its end: the tests of the
// other subsystems share this process and expect a search without tables.
class TablebaseTest : public testing::Test {
 protected:
  void TearDown() override { CloseGaviota(); }
};
class BitbaseTest : public TablebaseTest {};
class EndgameProgramTest : public TablebaseTest {};

// ---------------------------------------------------------------------------
// Score conversion.

TEST_F(TablebaseTest, ProbeValueToScore) {
  struct Case {
    int32_t value, ply, score;
  };
  const Case cases[] = {
      {32766, 3, 31996},    // mate in 1 found three plies from the root
      {-32765, 3, -31995},  // mated after one move
      {-32766, 0, -32000},  // mated now
      {32767 - 15, 0, 31971}, {0, 7, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GaviotaSearchScore(c.value, c.ply), c.score) << c.value << " at ply " << c.ply;
  }
}

// ---------------------------------------------------------------------------
// Registration and table lookup.

TEST_F(TablebaseTest, FindsOnlyTablesThatExist) {
  UseTables();
  struct Case {
    int32_t counts[10];  // White P N B R Q, Black P N B R Q
    int sign;            // +1 table, -1 colour-exchanged table, 0 none
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 1},   // KQ-K
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, -1},  // K-KQ
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},   // KP-K
      {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, -1},  // K-KP
      {{0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, 0},   // KR-KP: no 4-men files here
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},   // K-K
  };
  for (const Case &c : cases) {
    const int32_t id = GaviotaFindTable(c.counts);
    EXPECT_EQ((id > 0) - (id < 0), c.sign);
  }
}

TEST_F(TablebaseTest, PathListsAndMissingTables) {
  InitTestTables();
  ASSERT_TRUE(TablesInstalled());
  const Board krk = FenBoard("8/8/8/8/3k4/8/8/R3K3 w - - 0 1");
  int32_t lower = 0, upper = 0;

  EXPECT_EQ(LoadGaviota("/nonexistent/tables", 1 << 20), 0);
  EXPECT_FALSE(ProbeGaviota(krk, 0, &lower, &upper));

  const std::string both = std::string("/nonexistent/tables;") + TableDir;
  EXPECT_EQ(LoadGaviota(both.c_str(), 1 << 20), 3);
  EXPECT_TRUE(ProbeGaviota(krk, 0, &lower, &upper));

  const std::string comma = std::string("/nonexistent,") + TableDir;
  EXPECT_EQ(LoadGaviota(comma.c_str(), 1 << 20), 3);
  EXPECT_TRUE(ProbeGaviota(krk, 0, &lower, &upper));

  // A path with no table in it keeps the tables in use; an empty one
  // unloads them.
  EXPECT_EQ(LoadGaviota("/nonexistent", 1 << 20), 3);
  EXPECT_TRUE(ProbeGaviota(krk, 0, &lower, &upper));
  EXPECT_EQ(LoadGaviota("", 1 << 20), 0);
  EXPECT_FALSE(ProbeGaviota(krk, 0, &lower, &upper));
  EXPECT_EQ(LoadGaviota(TableDir, 1 << 20), 3);

  // Too many men for the tables.
  const Board four = FenBoard("8/8/8/8/3k4/8/4P3/R3K3 w - - 0 1");
  EXPECT_FALSE(ProbeGaviota(four, 0, &lower, &upper));

  // Detached: no table is found any more; attached again, the answers are
  // Gaviota's once more.
  const int32_t rookCounts[10] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  CloseGaviota();
  EXPECT_EQ(Gaviota.sizeLimit, 0);
  EXPECT_EQ(Gaviota.cache, nullptr);
  EXPECT_EQ(GaviotaFindTable(rookCounts), 0);
  EXPECT_FALSE(ProbeGaviota(krk, 0, &lower, &upper));
  EXPECT_EQ(LoadGaviota(TableDir, 1 << 20), 3);
  EXPECT_GT(GaviotaFindTable(rookCounts), 0);
  int32_t expected = 0;
  ASSERT_TRUE(GaviotaScore(krk, 0, &expected));
  ASSERT_TRUE(ProbeGaviota(krk, 0, &lower, &upper));
  EXPECT_EQ(lower, expected);
}

// ---------------------------------------------------------------------------
// Real answers against Gaviota asked directly, both colours, both sides to move.

TEST_F(TablebaseTest, AnswersMatchGaviota) {
  UseTables();
  struct Case {
    const char *fen;
    int sign;  // expected sign of the score for the side to move
  };
  const Case cases[] = {
      {"8/8/8/3k4/8/8/7Q/4K3 w - - 0 1", 1},    // KQ-K, winner to move
      {"8/8/8/3k4/8/8/7Q/4K3 b - - 0 1", -1},   // KQ-K, loser to move
      {"4k3/7q/8/8/3K4/8/8/8 b - - 0 1", 1},    // K-KQ (colour-exchanged table)
      {"4k3/7q/8/8/3K4/8/8/8 w - - 0 1", -1},   //
      {"8/8/8/8/3k4/8/8/R3K3 w - - 0 1", 1},    // KR-K
      {"r3k3/8/8/3K4/8/8/8/8 w - - 0 1", -1},   // K-KR
      {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", 0},   // KP-K drawn: the black king stands in front
      {"4k3/8/8/8/8/4K3/4P3/8 w - - 0 1", 1},   // KP-K won
      {"4k3/4P3/4K3/8/8/8/8/8 b - - 0 1", 0},   // stalemate
      {"8/4p3/8/8/8/4k3/8/4K3 b - - 0 1", 1},   // K-KP won for black (pawns reversed)
      {"8/4p3/4k3/8/8/8/8/4K3 w - - 0 1", -1},  // mirror of the KP-K win, loser to move
      {"8/8/8/3k4/8/8/8/4KN2 w - - 0 1", 0},    // KN-K
  };
  for (const Case &c : cases) {
    const Board board = FenBoard(c.fen);
    for (int32_t ply : {0, 5}) {
      int32_t expected = 0;
      ASSERT_TRUE(GaviotaScore(board, ply, &expected)) << c.fen;
      int32_t lower = 1, upper = 2;
      ASSERT_TRUE(ProbeGaviota(board, ply, &lower, &upper)) << c.fen;
      EXPECT_EQ(lower, expected) << c.fen << " ply " << ply;
      EXPECT_EQ(upper, expected) << c.fen << " ply " << ply;
      EXPECT_EQ((lower > 0) - (lower < 0), c.sign) << c.fen;
      if (c.sign != 0) {
        EXPECT_GE(lower > 0 ? lower : -lower, 31872) << c.fen;
      }
    }
  }
}

// A position and its colour mirror (ranks flipped, colours and side to move
// exchanged) get the same answer: this covers the colour-exchanged tables,
// whose pawns move the other way.
TEST_F(TablebaseTest, ColourMirrorGivesTheSameAnswer) {
  UseTables();
  int compared = 0;
  for (const Board &board : ProbeSet()) {
    char fen[160];
    BoardToFenPly(board, 2, fen);
    // Mirror through the FEN text: reverse the ranks and swap the case.
    std::string text(fen);
    const std::string placement = text.substr(0, text.find(' '));
    std::vector<std::string> ranks;
    size_t start = 0;
    for (size_t i = 0; i <= placement.size(); ++i) {
      if (i == placement.size() || placement[i] == '/') {
        ranks.push_back(placement.substr(start, i - start));
        start = i + 1;
      }
    }
    std::string mirrored;
    for (size_t i = ranks.size(); i-- > 0;) {
      for (char ch : ranks[i]) mirrored += isupper(ch) ? tolower(ch) : toupper(ch);
      if (i) mirrored += '/';
    }
    mirrored += board.side == White ? " b - - 0 1" : " w - - 0 1";
    const Board mirror = FenBoard(mirrored);
    int32_t a = 0, b = 0, unused = 0;
    const bool foundA = ProbeGaviota(board, 2, &a, &unused);
    const bool foundB = ProbeGaviota(mirror, 2, &b, &unused);
    ASSERT_EQ(foundA, foundB) << fen;
    EXPECT_EQ(a, b) << fen << " against " << mirrored;
    compared += foundA;
  }
  EXPECT_GT(compared, 500);
}

// Gaviota gives wrong answers when probed from two threads at once; every
// probe is serialised, so two threads see the single-threaded answers.
TEST_F(TablebaseTest, TwoThreadsSeeTheSingleThreadedAnswers) {
  UseTables();
  const std::vector<Board> positions = ProbeSet();
  std::vector<int32_t> reference;
  for (const Board &board : positions) {
    int32_t score = 77777, unused = 0;
    if (!ProbeGaviota(board, 1, &score, &unused)) score = 77777;
    reference.push_back(score);
  }
  std::atomic<int> wrong{0};
  auto worker = [&](int offset) {
    for (int round = 0; round < 10; ++round) {
      for (size_t k = 0; k < positions.size(); ++k) {
        const size_t i = (k + offset) % positions.size();
        int32_t score = 77777, unused = 0;
        if (!ProbeGaviota(positions[i], 1, &score, &unused)) score = 77777;
        if (score != reference[i]) wrong++;
      }
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, static_cast<int>(positions.size() / 2));
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A transposition table for SearchHere, and the search, protocol and game
// state put back for the other tests at the end.
struct SearchHereState {
  uint32_t savedCount;
  SearchHereState() : savedCount(hashTable.count) {
    if (hashTable.count == 0) AllocateHash(16u << 20);
  }
  ~SearchHereState() {
    StopSearch();
    Search.infinite = true;
    ResetProtocolState();
    NewGame();
    if (hashTable.count != savedCount) AllocateHash(savedCount * sizeof(HashEntry));
  }
};

// A fixed-depth search in this process, on the search thread, with the
// engine playing neither side; the move and score are read back from the
// transposition table as the engine reads its decision.
struct HereResult {
  bool found;
  Move move;
  int32_t score;
};
HereResult SearchHere(const Board &board, int32_t depth) {
  StopSearch();
  ClearSearchMemory();
  ResetProtocolState();
  XboardState.engineSide = NoSide;
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  SetGame(board);
  Search.infinite = true;
  StartSearch(NewSearchJob(board, depth));
  WaitForSearchThreads();
  HashEntry entry;
  HereResult result = {};
  result.found = LookupHash(board.key, &entry);
  result.move = HashEntryMove(entry);
  result.score = entry.score;
  return result;
}

// With the tables in this process, a shallow search gives the table's exact
// distance and plays a move that keeps it, for the winner and for the loser,
// both colours, in mates inside and far beyond the horizon. (A table answer
// inside a node's window has to end the node as well, and no bound from the
// evaluation's early exits may pass for a mate score in the table.)
TEST_F(TablebaseTest, SearchPlaysTheTableDistance) {
  UseTables();
  SearchHereState searchState;
  ASSERT_GT(hashTable.count, 0u);
  struct Case {
    const char *fen;
    int32_t depth;
  };
  const Case cases[] = {
      {"7r/8/8/8/3k4/8/8/K7 b - - 0 1", 6},   // black mates in 3
      {"k7/8/8/3K4/8/8/8/7R w - - 0 1", 5},   // white mates in 3
      {"8/8/8/8/3k4/8/8/R3K3 w - - 0 1", 5},  // mate in 14, far beyond the horizon
      {"8/8/8/8/3k4/8/8/R3K3 b - - 0 1", 5},  // the loser to move
      {"4k3/7q/8/8/3K4/8/8/8 b - - 0 1", 4},  // black queen: colour-exchanged table
      {"8/8/8/3k4/8/8/8/Q6K w - - 0 1", 4},   //
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    const Board board = FenBoard(c.fen);
    int32_t expected = 0;
    ASSERT_TRUE(GaviotaScore(board, 0, &expected));
    const HereResult r = SearchHere(board, c.depth);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.score, expected);
    Board next = board;
    MakeMove(next, r.move);
    int32_t afterMove = 0;
    ASSERT_TRUE(GaviotaScore(next, 1, &afterMove));
    EXPECT_EQ(-afterMove, expected) << "the move gives the distance away";
  }
}

// ---------------------------------------------------------------------------
// The bitbase call: arguments and the evaluation's use of the answer.

struct ProbeCall {
  int args[9];
  int calls;
  int answer;
};
ProbeCall LastProbe;

int RecordingProbe(int side, int wk, int bk, int p1, int s1, int p2, int s2, int p3, int s3) {
  const int args[9] = {side, wk, bk, p1, s1, p2, s2, p3, s3};
  memcpy(LastProbe.args, args, sizeof(args));
  LastProbe.calls++;
  return LastProbe.answer;
}

// Installs the recording probe as a loaded library for the test's duration.
struct FakeBitbases {
  ProbeEgbbFunction savedProbe;
  bool savedLoaded;
  FakeBitbases() {
    savedProbe = Bitbases.probe;
    savedLoaded = Bitbases.loaded.load();
    Bitbases.probe = RecordingProbe;
    Bitbases.loaded.store(true);
    LastProbe = ProbeCall{};
  }
  ~FakeBitbases() {
    Bitbases.probe = savedProbe;
    Bitbases.loaded.store(savedLoaded);
  }
};

TEST_F(BitbaseTest, ProbeArguments) {
  InitTestTables();
  FakeBitbases fake;
  struct Case {
    const char *fen;
    int args[9];
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", {0, E1, E8, 3, A1, 0, 0, 0, 0}},
      {"r3k3/8/8/8/8/8/8/4K3 b - - 0 1", {1, E1, E8, 9, A8, 0, 0, 0, 0}},
      // Order: white pawns, black pawns, white knights, black knights,
      // white bishops, black bishops, rooks, queens; lowest square first.
      {"4k3/8/2b5/8/8/8/1P4P1/4K3 w - - 0 1", {0, E1, E8, 6, B2, 6, G2, 10, C6}},
      {"4k3/8/8/3q4/8/8/4p3/1N2K3 b - - 0 1", {1, E1, E8, 12, E2, 5, B1, 8, D5}},
  };
  for (const Case &c : cases) {
    LastProbe.answer = 4321;
    EXPECT_EQ(ProbeBitbases(FenBoard(c.fen)), 4321);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(LastProbe.args[i], c.args[i]) << c.fen << " arg " << i;
  }
}

TEST_F(BitbaseTest, EvaluateAsksOnlyVerySmallEndings) {
  InitTestTables();
  const Board krk = FenBoard("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  const Board four = FenBoard("4k3/4pp2/8/8/8/8/3PP3/4K3 w - - 0 1");
  const int32_t plainKrk = Evaluate(krk, -32000, 32000);
  const int32_t plainFour = Evaluate(four, -32000, 32000);
  FakeBitbases fake;

  // The answer comes back unchanged, whatever the window.
  LastProbe.answer = 12345;
  EXPECT_EQ(Evaluate(krk, -10, 10), 12345);
  EXPECT_EQ(LastProbe.calls, 1);

  // 99999: no answer, the evaluation goes on as without bitbases.
  LastProbe.answer = BitbaseNoAnswer;
  EXPECT_EQ(Evaluate(krk, -32000, 32000), plainKrk);

  // Four units besides the kings: never asked.
  LastProbe.calls = 0;
  LastProbe.answer = 12345;
  EXPECT_EQ(Evaluate(four, -32000, 32000), plainFour);
  EXPECT_EQ(LastProbe.calls, 0);
}

// ---------------------------------------------------------------------------
// Loading the library.

// A folder holding egbbso.so (a link to the built library) and links to the
// Gaviota tables; removed at the end.
struct BitbaseFolder {
  std::string path;
  BitbaseFolder() {
    path = MakeTempDir();
    const std::string library = BuildDir() + "/egbbso.so";
    EXPECT_EQ(symlink(library.c_str(), (path + "/egbbso.so").c_str()), 0) << library;
    for (const char *table : {"kqk", "krk", "kpk", "knk", "kbk"}) {
      const std::string name = std::string(table) + ".gtb.cp4";
      EXPECT_EQ(symlink((std::string(TableDir) + "/" + name).c_str(), (path + "/" + name).c_str()),
                0);
    }
  }
  ~BitbaseFolder() { RemoveTree(path); }
};

TEST_F(BitbaseTest, LoadFailuresLeaveTheFlagClear) {
  InitTestTables();
  const std::string dir = MakeTempDir();
  struct Case {
    std::string path;
    bool message;
    const char *why;
  };
  // A file that is no shared library, and a real library without the entry points.
  mkdir((dir + "/broken").c_str(), 0755);
  std::ofstream(dir + "/broken/egbbso.so") << "not a library\n";
  mkdir((dir + "/other").c_str(), 0755);
  // The maths library of this build's architecture: loads, but has neither entry point.
#if KELVO_BUILD_BITS == 32
  const char *otherLibrary = "/usr/lib32/libm.so.6";
#else
  const char *otherLibrary = "/usr/lib/x86_64-linux-gnu/libm.so.6";
#endif
  EXPECT_EQ(symlink(otherLibrary, (dir + "/other/egbbso.so").c_str()), 0);
  const Case cases[] = {
      {dir + "/missing", true, "no such directory"},
      {dir, true, "directory without the library"},
      {dir + "/broken/", true, "a broken egbbso.so"},
      {dir + "/other", false, "a library without load_egbb_5men"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    LoadBitbases(c.path.c_str(), 32);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Bitbases.loaded.load()) << c.why;
    EXPECT_EQ(out == "EgbbProbe not Loaded!\n", c.message) << c.why << ": " << out;
  }
  RemoveTree(dir);
}

TEST_F(BitbaseTest, LibraryAnswersWinDrawLoss) {
  InitTestTables();
  ASSERT_TRUE(TablesInstalled());
  BitbaseFolder folder;
  LoadBitbases(folder.path.c_str(), 8);  // no trailing '/': it is added
  ASSERT_TRUE(Bitbases.loaded.load());
  EXPECT_STREQ(Bitbases.path, (folder.path + "/").c_str());
  struct Case {
    const char *fen;
    int32_t answer;
  };
  const Case cases[] = {
      {"8/8/8/3k4/8/8/7Q/4K3 w - - 0 1", 20000},
      {"8/8/8/3k4/8/8/7Q/4K3 b - - 0 1", -20000},
      {"r3k3/8/8/3K4/8/8/8/8 b - - 0 1", 20000},
      {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", 0},
      {"4k3/8/8/8/8/4K3/4P3/8 w - - 0 1", 20000},
      {"8/8/8/3k4/8/8/8/4KN2 w - - 0 1", 0},
      {"8/8/8/3k4/8/8/3P4/2R1K3 w - - 0 1", BitbaseNoAnswer},  // no 4-men tables
  };
  for (const Case &c : cases) {
    const Board board = FenBoard(c.fen);
    EXPECT_EQ(ProbeBitbases(board), c.answer) << c.fen;
  }
  // The evaluation returns the library's answer for a small ending.
  EXPECT_EQ(Evaluate(FenBoard("8/8/8/3k4/8/8/7Q/4K3 b - - 0 1"), -32000, 32000), -20000);

  // Win/draw/loss agrees with the distance-to-mate tables, and two threads
  // get the single-threaded answers.
  UseTables();
  const std::vector<Board> positions = ProbeSet();
  std::vector<int32_t> reference;
  for (const Board &board : positions) {
    reference.push_back(ProbeBitbases(board));
    int32_t score = 0, unused = 0;
    ASSERT_TRUE(ProbeGaviota(board, 0, &score, &unused));
    EXPECT_EQ((reference.back() > 0) - (reference.back() < 0), (score > 0) - (score < 0));
  }
  std::atomic<int> wrong{0};
  auto worker = [&](int offset) {
    for (int round = 0; round < 10; ++round) {
      for (size_t k = 0; k < positions.size(); ++k) {
        const size_t i = (k + offset) % positions.size();
        if (ProbeBitbases(positions[i]) != reference[i]) wrong++;
      }
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, static_cast<int>(positions.size() / 3));
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);

  // Leave the process without bitbases for the other tests.
  Bitbases.loaded.store(false);
}

// ---------------------------------------------------------------------------
// The program: start-up messages, search and play with the tables.

TEST_F(EndgameProgramTest, WithoutBitbasePathTheEngineRunsWithoutThem) {
  KelvoOptions options;
  const KelvoResult result = RunKelvo(options, "eval\nquit\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("EgbbProbe not Loaded!\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("eval 10\n"), std::string::npos) << result.output;
}

TEST_F(EndgameProgramTest, BrokenBitbaseLibraryIsReportedAndPlayGoesOn) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/egbbso.so") << "garbage";
  const std::string work = MakeTempDir();
  KelvoOptions options;
  options.workDir = work;
  options.args = {"-log", "-degbb", dir, "-egtb", "/nonexistent"};
  KelvoProcess process;
  ASSERT_TRUE(StartKelvo(process, options));
  EXPECT_TRUE(RunTranscript(process,
                            {
                                {nullptr, "EgbbProbe not Loaded!\n"},
                                {"sd 3", nullptr},
                                {"setboard 8/8/8/3k4/8/8/7Q/4K3 w - - 0 1", nullptr},
                                {"go", "move "},
                                {"quit", nullptr},
                            },
                            20000));
  EXPECT_EQ(WaitExit(process), 0);
  StopKelvo(process);
  std::string log;
  for (const std::string &name : ListDir(work)) log += ReadFile(work + "/" + name);
  for (size_t at; (at = log.find("&nbsp;")) != std::string::npos;) log.replace(at, 6, " ");
  EXPECT_NE(log.find("Detected no Gaviota tablebases in /nonexistent<br>"), std::string::npos)
      << log;
  // The bitbase set-up message is plain output: on the screen, not in the log.
  EXPECT_EQ(log.find("EgbbProbe"), std::string::npos) << log;
  RemoveTree(work);
  RemoveTree(dir);
}

TEST_F(EndgameProgramTest, BitbasesFromTheCommandLine) {
  ASSERT_TRUE(TablesInstalled());
  BitbaseFolder folder;
  KelvoOptions options;
  options.args = {"-degbb", folder.path};
  const KelvoResult result =
      RunKelvo(options, "setboard 8/8/8/3k4/8/8/7Q/4K3 w - - 0 1\neval\nquit\n");
  EXPECT_EQ(result.output.find("EgbbProbe not Loaded!"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("eval 20000\n"), std::string::npos) << result.output;
}

// The final line of the depth-5 iteration: "5 <score> ...".
int32_t DepthFiveScore(const std::string &output) {
  int32_t score = 0;
  bool found = false;
  // Line by line: a line's own later fields ("5 31973 5 414 ...", a time of
  // five centiseconds) must not read as another line.
  std::istringstream lines(output);
  std::string text;
  const std::regex line("5 (-?[0-9]+) .*");
  std::smatch match;
  while (std::getline(lines, text)) {
    if (!std::regex_match(text, match, line)) continue;
    score = std::stoi(match[1]);
    found = true;
  }
  EXPECT_TRUE(found) << output;
  return score;
}

// With the tables a depth-5 search reports the table's exact mate distance
// for a KR-K position whose mate is far beyond its horizon; without them it
// sees no mate at all.
TEST_F(EndgameProgramTest, SearchSeesTheTableMate) {
  UseTables();
  const char *fen = "8/8/8/8/3k4/8/8/R3K3 w - - 0 1";
  int32_t expected = 0;
  ASSERT_TRUE(GaviotaScore(FenBoard(fen), 0, &expected));
  ASSERT_GT(expected, 31872);
  ASSERT_LT(expected, 32000 - 12);  // far deeper than a depth-5 search sees

  const std::string dir = MakeTempDir();
  const std::string input = std::string("post\nsd 5\nsetboard ") + fen + "\ngo\n";
  KelvoOptions options;
  options.workDir = dir;
  options.args = {"-log", "-egtb", TableDir};
  KelvoProcess process;
  ASSERT_TRUE(StartKelvo(process, options));
  SendRaw(process, input);
  EXPECT_TRUE(WaitFor(process, "move ", 30000));
  SendLine(process, "quit");
  WaitExit(process);
  const int32_t withTables = DepthFiveScore(process.output);
  EXPECT_EQ(withTables, ThinkingScore(expected)) << process.output;
  StopKelvo(process);
  std::string log;
  for (const std::string &name : ListDir(dir)) log += ReadFile(dir + "/" + name);
  for (size_t at; (at = log.find("&nbsp;")) != std::string::npos;) log.replace(at, 6, " ");
  EXPECT_NE(log.find("Detected 3-man Gaviota tablebases"), std::string::npos) << log;
  RemoveTree(dir);

  KelvoProcess plain;
  ASSERT_TRUE(StartKelvo(plain, KelvoOptions()));
  SendRaw(plain, input);
  EXPECT_TRUE(WaitFor(plain, "move ", 30000));
  SendLine(plain, "quit");
  WaitExit(plain);
  EXPECT_LT(DepthFiveScore(plain.output), 31872) << plain.output;
  StopKelvo(plain);
}

// The engine plays both sides of a KQ-K ending with tables and bitbases: the
// strong side mates in no more moves than the table's distance.
TEST_F(EndgameProgramTest, QueenEndingIsMatedWithinTheTableDistance) {
  UseTables();
  // Black king in the centre, white king far away: mate in 9 or so, where a
  // short search alone wanders.
  const char *fen = "8/8/8/3k4/8/8/8/Q6K w - - 0 1";
  int32_t expected = 0;
  ASSERT_TRUE(GaviotaScore(FenBoard(fen), 0, &expected));
  const int32_t matePlies = 32000 - expected;
  const int32_t mateMoves = (matePlies + 1) / 2;
  ASSERT_GE(mateMoves, 6);

  ASSERT_TRUE(TablesInstalled());
  BitbaseFolder folder;
  KelvoOptions options;
  options.args = {"-egtb", TableDir, "-degbb", folder.path};
  KelvoProcess process;
  ASSERT_TRUE(StartKelvo(process, options));
  // A fixed depth with time to spare: the same moves on every machine.
  SendLine(process, "st 60");
  SendLine(process, "sd 6");
  SendLine(process, std::string("setboard ") + fen);
  int whiteMoves = 0;
  bool mated = false;
  // "go" makes the engine play the side to move, so it plays both sides. The
  // result line follows the mating move at once; should it come late, the
  // next "go" finds the game over and gets no move.
  for (int ply = 0; ply < 2 * mateMoves + 2 && !mated; ++ply) {
    SendLine(process, "go");
    if (!WaitFor(process, "move ", 30000)) break;
    if (ply % 2 == 0) ++whiteMoves;
    ReadFor(process, 20);
    mated = process.output.find("1-0 {White mates}") != std::string::npos;
  }
  SendLine(process, "quit");
  WaitExit(process);
  mated = process.output.find("1-0 {White mates}") != std::string::npos;
  StopKelvo(process);
  EXPECT_TRUE(mated) << process.output;
  EXPECT_LE(whiteMoves, mateMoves) << process.output;
}

// The other architecture's build searches the same table ending with the same
// thinking output, node counts included.
TEST_F(EndgameProgramTest, BothArchitecturesSearchTheTablesAlike) {
#if defined(KELVO_OTHER_BINARY)
  ASSERT_TRUE(TablesInstalled());
  const std::string input = "post\nst 60\nsd 5\nsetboard 8/8/8/8/3k4/8/8/R3K3 w - - 0 1\ngo\n";
  std::string outputs[2];
  const std::string binaries[2] = {KELVO_BINARY, KELVO_OTHER_BINARY};
  for (int i = 0; i < 2; ++i) {
    KelvoOptions options;
    options.binary = binaries[i];
    options.args = {"-egtb", TableDir};
    KelvoProcess process;
    ASSERT_TRUE(StartKelvo(process, options)) << binaries[i];
    SendRaw(process, input);
    EXPECT_TRUE(WaitFor(process, "move ", 30000)) << process.output;
    SendLine(process, "quit");
    WaitExit(process);
    StopKelvo(process);
    // The time field (the third) of the thinking lines differs from run to run.
    const std::regex thinking("(^|\n)([0-9]+ -?[0-9]+) [0-9]+ ");
    outputs[i] = std::regex_replace(process.output, thinking, "$1$2 _ ");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[0].find("move "), std::string::npos);
#else
  GTEST_SKIP() << "no binary of the other architecture configured (KELVO_OTHER_BINARY)";
#endif
}

// ---------------------------------------------------------------------------
// Table files: the check before registration, every compression, damaged
// files among good ones.

// The installed table of a compression: /usr/share/gaviotatb/gtbN/<table>.gtb.cpN.
std::string InstalledTable(const char *table, int scheme) {
  const std::string n = std::to_string(scheme);
  return "/usr/share/gaviotatb/gtb" + n + "/" + table + ".gtb.cp" + n;
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t WordAt(const std::string &file, size_t at) {
  uint32_t w = 0;
  for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<uint8_t>(file[at + i]);
  return w;
}

void SetWordAt(std::string &file, size_t at, uint32_t w) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((w >> (8 * i)) & 0xff);
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Every file the Gaviota library reads from a block index lies inside its
// file: the installed 3-men tables pass in all four compressions.
TEST(TableFileTest, InstalledTablesPassInEveryCompression) {
  for (int scheme = GaviotaSchemeFirst; scheme <= GaviotaSchemeLast; ++scheme) {
    for (const char *table : {"kqk", "krk", "kbk", "knk", "kpk"}) {
      const std::string path = InstalledTable(table, scheme);
      ASSERT_EQ(access(path.c_str(), R_OK), 0) << path << " missing (Debian package gaviotatb)";
      const char *fault = CheckGaviotaFile(path.c_str());
      EXPECT_EQ(fault, nullptr) << path << ": " << fault;
    }
  }
}

TEST(TableFileTest, NamesTheLibraryReads) {
  struct Case {
    const char *name;
    bool table;
    int32_t men, scheme;
    uint64_t positions;  // index size per side to move, from the library's table shapes
  };
  const Case cases[] = {
      {"kqk.gtb.cp4", true, 3, 4, 462 * 64},
      {"kpk.gtb.cp1", true, 3, 1, 24 * 64 * 64},
      {"kqkr.gtb.cp2", true, 4, 2, 462 * 64 * 64},
      {"krrk.gtb.cp3", true, 4, 3, 462 * 2016},
      {"kpkp.gtb.cp4", true, 4, 4, 1152 * 64 * 64},
      {"kqrbk.gtb.cp4", true, 5, 4, 462ull * 64 * 64 * 64},
      {"kbbnk.gtb.cp4", true, 5, 4, 462 * 2016 * 64},
      {"kqpkp.gtb.cp4", true, 5, 4, 1152ull * 64 * 64 * 64},
      {"kppkp.gtb.cp4", true, 5, 4, 24 * 1128 * 64 * 64},
      {"kpppk.gtb.cp4", true, 5, 4, 8648 * 64 * 64},
      // Names the library does not know (it would never open them), other
      // compressions and suffixes.
      {"kpkq.gtb.cp4", false, 0, 0, 0},   // the stronger side comes first
      {"krqk.gtb.cp4", false, 0, 0, 0},   // the queen comes before the rook
      {"kkq.gtb.cp4", false, 0, 0, 0},    //
      {"kqkrr.gtb.cp4", false, 0, 0, 0},  // the side with more pieces first
      {"kqqqqk.gtb.cp4", false, 0, 0, 0},
      {"kqk.gtb.cp0", false, 0, 0, 0},  // uncompressed files are not read
      {"kqk.gtb.cp5", false, 0, 0, 0},
      {"kqk.gtb.cp44", false, 0, 0, 0},
      {"kqk.gtb", false, 0, 0, 0},
      {"kxk.gtb.cp4", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    GaviotaFileName name;
    ASSERT_EQ(ParseGaviotaFileName(c.name, &name), c.table) << c.name;
    if (!c.table) continue;
    EXPECT_EQ(name.men, c.men) << c.name;
    EXPECT_EQ(name.scheme, c.scheme) << c.name;
    EXPECT_EQ(name.positions, c.positions) << c.name;
    EXPECT_STREQ(name.stem, std::string(c.name).substr(0, c.men).c_str());
  }
  // The counts: White's pieces before the second 'k'.
  GaviotaFileName name;
  ASSERT_TRUE(ParseGaviotaFileName("kqpkr.gtb.cp4", &name));
  EXPECT_EQ(name.counts[0][Queen], 1);
  EXPECT_EQ(name.counts[0][Pawn], 1);
  EXPECT_EQ(name.counts[1][Rook], 1);
  EXPECT_EQ(name.counts[1][Queen] + name.counts[1][Pawn], 0);
}

// Damaged copies of real tables, in every compression: each is rejected, for
// the reason that shows where a probe would have read outside the file or
// decoded garbage.
TEST(TableFileTest, DamagedFilesAreRejected) {
  const std::string dir = MakeTempDir();
  struct Damage {
    const char *what;
    const char *fault;  // expected reason; null: any
    std::function<std::string(const std::string &, int scheme)> apply;
  };
  const std::vector<Damage> damages = {
      {"random bytes", nullptr, [](const std::string &f, int) { return RandomBytes(f.size(), 7); }},
      {"flipped header", "the header's block size is not 16384",
       [](const std::string &f, int) {
         std::string d = f;
         for (size_t i = 0; i < 40; ++i) d[i] = static_cast<char>(~d[i]);
         return d;
       }},
      {"empty file", "shorter than its header",
       [](const std::string &, int) { return std::string(); }},
      {"cut inside the header", "shorter than its header",
       [](const std::string &f, int) { return f.substr(0, 20); }},
      {"cut inside the block index", "the file ends inside its block index",
       [](const std::string &f, int) { return f.substr(0, WordAt(f, 32) - 4); }},
      {"last byte cut", "the file ends before its last block",
       [](const std::string &f, int) { return f.substr(0, f.size() - 1); }},
      {"header gives more blocks", "the header does not give the table's block count",
       [](const std::string &f, int) {
         std::string d = f;
         SetWordAt(d, 32, WordAt(f, 32) + 4);
         return d;
       }},
      {"index entries exchanged", "the block index is out of order",
       [](const std::string &f, int) {
         std::string d = f;
         SetWordAt(d, 44, WordAt(f, 48));
         SetWordAt(d, 48, WordAt(f, 44));
         return d;
       }},
      {"last block past 64 KiB", "a block is longer than 64 KiB",
       [](const std::string &f, int) {
         // The kqk index has 5 entries: words 10..14.
         std::string d = f;
         const uint32_t end = WordAt(f, 52) + 70000;
         SetWordAt(d, 56, end);
         d.resize(end, '\0');
         return d;
       }},
      {"first two blocks exchanged", "a block does not decompress to its size",
       [](const std::string &f, int) {
         // Block 0 holds 16384 entries, block 1 (the last of White to move) 13184.
         const uint32_t start = WordAt(f, 40), middle = WordAt(f, 44), end = WordAt(f, 48);
         std::string d = f.substr(0, start) + f.substr(middle, end - middle) +
                         f.substr(start, middle - start) + f.substr(end);
         SetWordAt(d, 44, start + (end - middle));
         return d;
       }},
      {"another table's file", "the header does not give the table's block count",
       [](const std::string &, int scheme) { return ReadFile(InstalledTable("kpk", scheme)); }},
  };
  for (int scheme = GaviotaSchemeFirst; scheme <= GaviotaSchemeLast; ++scheme) {
    const std::string original = ReadFile(InstalledTable("kqk", scheme));
    ASSERT_GT(original.size(), 1000u);
    const std::string path = dir + "/kqk.gtb.cp" + std::to_string(scheme);
    for (const Damage &damage : damages) {
      SCOPED_TRACE(std::string(damage.what) + ", cp" + std::to_string(scheme));
      WriteBytes(path, damage.apply(original, scheme));
      const char *fault = CheckGaviotaFile(path.c_str());
      ASSERT_NE(fault, nullptr);
      if (damage.fault) {
        EXPECT_STREQ(fault, damage.fault);
      }
    }
    // The undamaged copy passes, so the faults came from the damage.
    WriteBytes(path, original);
    EXPECT_EQ(CheckGaviotaFile(path.c_str()), nullptr);
  }

  // Huffman blocks (cp1) say how many entries they hold, and the library's
  // decoder writes that many into its 64 KiB buffer, and reads codes past the
  // block's end: a block claiming more entries is rejected, and so is one
  // whose codes are cut.
  const std::string huffman = ReadFile(InstalledTable("kqk", 1));
  const std::string path = dir + "/kqk.gtb.cp1";
  std::string claimsMore = huffman;
  SetWordAt(claimsMore, WordAt(huffman, 40) + 1, 1u << 20);  // after the skipped byte
  WriteBytes(path, claimsMore);
  EXPECT_STREQ(CheckGaviotaFile(path.c_str()), "a block does not decompress to its size");
  std::string cut = huffman;
  const uint32_t firstEnd = WordAt(huffman, 44);
  cut.erase(firstEnd - 200, 200);  // the last 200 bytes of block 0
  for (size_t at = 44; at < 60; at += 4) SetWordAt(cut, at, WordAt(huffman, at) - 200);
  WriteBytes(path, cut);
  EXPECT_STREQ(CheckGaviotaFile(path.c_str()), "a block does not decompress to its size");

  EXPECT_STREQ(CheckGaviotaFile((dir + "/missing.gtb.cp4").c_str()), "not a Gaviota table name");
  EXPECT_STREQ(CheckGaviotaFile((dir + "/krk.gtb.cp2").c_str()), "cannot be opened");
  RemoveTree(dir);
}

// Answers of every position of ProbeSet (77777: none) with the tables now
// registered.
std::vector<int32_t> ProbeSetAnswers() {
  std::vector<int32_t> answers;
  for (const Board &board : ProbeSet()) {
    int32_t score = 77777, unused = 0;
    if (!ProbeGaviota(board, 1, &score, &unused)) score = 77777;
    answers.push_back(score);
  }
  return answers;
}

void CopyFile(const std::string &from, const std::string &to) {
  const std::string bytes = ReadFile(from);
  ASSERT_FALSE(bytes.empty()) << from;
  WriteBytes(to, bytes);
}

// The tables in each compression, and a set mixing them (one compression per
// table), give the answers of the cp4 set.
TEST_F(TablebaseTest, EveryCompressionAndMixedSetsGiveTheSameAnswers) {
  UseTables();
  const std::vector<int32_t> reference = ProbeSetAnswers();
  ASSERT_EQ(std::count(reference.begin(), reference.end(), 77777), 0);
  for (int scheme = GaviotaSchemeFirst; scheme <= GaviotaSchemeLast; ++scheme) {
    SCOPED_TRACE("cp" + std::to_string(scheme));
    const std::string dir = "/usr/share/gaviotatb/gtb" + std::to_string(scheme);
    ASSERT_EQ(LoadGaviota(dir.c_str(), 1 << 20), 3);
    EXPECT_EQ(ProbeSetAnswers(), reference);
  }
  const std::string mixed = MakeTempDir();
  const struct {
    const char *table;
    int scheme;
  } files[] = {{"kqk", 1}, {"krk", 2}, {"kpk", 3}, {"knk", 4}, {"kbk", 1}};
  for (const auto &f : files) {
    CopyFile(InstalledTable(f.table, f.scheme),
             mixed + "/" + f.table + ".gtb.cp" + std::to_string(f.scheme));
  }
  ASSERT_EQ(LoadGaviota(mixed.c_str(), 1 << 20), 3);
  EXPECT_EQ(ProbeSetAnswers(), reference);
  // Probed in another order, so that Gaviota switches compression between
  // tables whose files it already holds open.
  const std::vector<Board> positions = ProbeSet();
  for (size_t k = 0; k < positions.size(); ++k) {
    const size_t i = (k * 37) % positions.size();
    int32_t score = 77777, unused = 0;
    if (!ProbeGaviota(positions[i], 1, &score, &unused)) score = 77777;
    EXPECT_EQ(score, reference[i]) << i;
  }
  RemoveTree(mixed);
}

// Damaged files are skipped (the next file of the same table, if any, takes
// their place) and every sound file still answers.
TEST_F(TablebaseTest, DamagedFilesAreSkippedAndTheRestAnswer) {
  UseTables();
  const std::vector<int32_t> reference = ProbeSetAnswers();
  const std::string dir = MakeTempDir();
  WriteBytes(dir + "/kqk.gtb.cp4", RandomBytes(9443, 1));
  CopyFile(InstalledTable("kqk", 3), dir + "/kqk.gtb.cp3");  // the sound copy of kqk
  std::string flipped = ReadFile(InstalledTable("krk", 4));
  for (size_t i = 0; i < 40; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  WriteBytes(dir + "/krk.gtb.cp4", flipped);
  WriteBytes(dir + "/kpk.gtb.cp2", ReadFile(InstalledTable("kpk", 2)).substr(0, 30000));
  WriteBytes(dir + "/knk.gtb.cp1", "");
  CopyFile(InstalledTable("kbk", 4), dir + "/kbk.gtb.cp4");

  ASSERT_EQ(LoadGaviota(dir.c_str(), 1 << 20), 3);
  const struct {
    int32_t counts[10];
    bool found;
  } tables[] = {
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, true},  {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, false},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false}, {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const auto &t : tables) EXPECT_EQ(GaviotaFindTable(t.counts) != 0, t.found);
  // The registered tables answer as the installed ones; the others not at all.
  const std::vector<int32_t> answers = ProbeSetAnswers();
  const std::vector<Board> positions = ProbeSet();
  for (size_t i = 0; i < positions.size(); ++i) {
    const Board &b = positions[i];
    const bool registered = (b.pieces[Queen] | b.pieces[Bishop]) != 0;
    EXPECT_EQ(answers[i], registered ? reference[i] : 77777) << i;
  }

  // A later directory gives the tables the first one has only damaged.
  const std::string both = dir + ";" + TableDir;
  ASSERT_EQ(LoadGaviota(both.c_str(), 1 << 20), 3);
  EXPECT_EQ(ProbeSetAnswers(), reference);
  RemoveTree(dir);
}

// The folder of links handed to Gaviota, "kelvo-gaviota-<pid>-*" in the
// temporary directory: this process's folder while tables are registered,
// and none after; a folder left by an ended process goes at the next
// registration.
std::vector<std::string> LinkFolders(pid_t pid) {
  const char *env = getenv("TMPDIR");
  const std::string base = env && *env ? env : "/tmp";
  const std::string prefix = "kelvo-gaviota-" + std::to_string(pid) + "-";
  std::vector<std::string> found;
  for (const std::string &name : ListDir(base)) {
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(base + "/" + name);
  }
  return found;
}

TEST_F(TablebaseTest, LinkFoldersAreRemoved) {
  InitTestTables();
  // A process that has ended, and a folder in its name.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const char *env = getenv("TMPDIR");
  const std::string stale =
      std::string(env && *env ? env : "/tmp") + "/kelvo-gaviota-" + std::to_string(ended) + "-old";
  ASSERT_EQ(mkdir(stale.c_str(), 0700), 0);
  ASSERT_EQ(symlink(InstalledTable("kqk", 4).c_str(), (stale + "/kqk.gtb.cp4").c_str()), 0);
  // A Syzygy folder of the same process that someone put a file of their
  // own into: its links go, the file and so the folder stay.
  const std::string base = std::string(env && *env ? env : "/tmp");
  const std::string foreign = base + "/kelvo-syzygy-" + std::to_string(ended) + "-old";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(symlink(InstalledTable("kqk", 4).c_str(), (foreign + "/KQvK.rtbw").c_str()), 0);
  std::ofstream(foreign + "/notes.txt") << "mine";

  ASSERT_EQ(LoadGaviota(TableDir, 1 << 20), 3);
  EXPECT_TRUE(LinkFolders(ended).empty());
  ASSERT_EQ(access((foreign + "/KQvK.rtbw").c_str(), F_OK), 0) << "a Syzygy folder is Syzygy's";
  std::string syzygyFolder = MakeLinkFolder("syzygy");
  ASSERT_FALSE(syzygyFolder.empty());
  EXPECT_EQ(ListDir(foreign), std::vector<std::string>{"notes.txt"});
  RemoveLinkFolder(&syzygyFolder);
  EXPECT_TRUE(syzygyFolder.empty());
  RemoveTree(foreign);
  const std::vector<std::string> mine = LinkFolders(getpid());
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(ListDir(mine[0]).size(), 5u);
  ASSERT_EQ(LoadGaviota(TableDir, 1 << 20), 3);  // again: still one folder
  EXPECT_EQ(LinkFolders(getpid()).size(), 1u);
  CloseGaviota();
  EXPECT_TRUE(LinkFolders(getpid()).empty());
  RemoveTree(stale);
}

// The program given a table directory whose only file is a damaged kqk
// searches the KQ-K ending to the end without crashing inside the Gaviota
// library, says in its log which file it skipped, and leaves no link folder
// behind; with a sound kqk file next to it, the search sees the table's mate.
TEST_F(EndgameProgramTest, DamagedTableFileDoesNotCrashTheSearch) {
  const std::string tables = MakeTempDir();
  WriteBytes(tables + "/kqk.gtb.cp4", RandomBytes(9443, 3));
  // A mate at depth 8, in the thinking output's mate form (100000 + moves).
  const std::regex mateLine("(^|\n)8 (1000[0-9][0-9]) ");
  for (bool soundCopy : {false, true}) {
    SCOPED_TRACE(soundCopy ? "with a sound cp1 file" : "the damaged file alone");
    if (soundCopy) CopyFile(InstalledTable("kqk", 1), tables + "/kqk.gtb.cp1");
    const std::string work = MakeTempDir();
    KelvoOptions options;
    options.workDir = work;
    options.args = {"-log", "-egtb", tables};
    KelvoProcess process;
    ASSERT_TRUE(StartKelvo(process, options));
    EXPECT_TRUE(RunTranscript(process,
                              {
                                  {"xboard", nullptr},
                                  {"protover 2", "feature "},
                                  {"post", nullptr},
                                  {"force", nullptr},
                                  {"setboard 8/8/8/4k3/8/8/8/4KQ2 w - - 0 1", nullptr},
                                  {"sd 8", nullptr},
                                  {"go", "move "},
                                  {"quit", nullptr},
                              },
                              60000));
    EXPECT_EQ(WaitExit(process, 20000), 0) << process.output << process.errors;
    EXPECT_EQ(std::regex_search(process.output, mateLine), soundCopy) << process.output;
    EXPECT_TRUE(LinkFolders(process.pid).empty());
    StopKelvo(process);
    std::string log;
    for (const std::string &name : ListDir(work)) log += ReadFile(work + "/" + name);
    for (size_t at; (at = log.find("&nbsp;")) != std::string::npos;) log.replace(at, 6, " ");
    EXPECT_NE(log.find("Gaviota table " + tables + "/kqk.gtb.cp4 skipped: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(soundCopy ? "Detected 3-man Gaviota tablebases"
                                 : "Detected no Gaviota tablebases in " + tables),
              std::string::npos)
        << log;
    RemoveTree(work);
  }
  RemoveTree(tables);
}

}  // namespace

namespace {

// A GUI's default table path that holds nothing leaves the tables of the
// command line in use, and says so: XBoard's "egtpath gaviota" (the log
// tells) and UCI's GaviotaTbPath (an info string tells); a search then still
// finds the table's mate.
TEST(GaviotaLoad, APathWithoutTablesKeepsTheTablesInUse) {
  ASSERT_TRUE(TablesInstalled());
  const std::string work = MakeTempDir();
  const std::string kept =
      "Detected no Gaviota tablebases in /EGT/gaviota; the 3-man tablebases loaded stay in use";
  KelvoOptions options;
  options.workDir = work;
  options.args = {"-log", "-egtb", TableDir};
  {
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    SendLine(kelvo, "xboard\nprotover 2\nnew\nforce\negtpath gaviota /EGT/gaviota\npost\nsd 8");
    SendLine(kelvo, "setboard 8/8/8/4k3/8/8/8/4KQ2 w - - 0 1\ngo");
    EXPECT_TRUE(WaitFor(kelvo, "re:^8 1000[0-9][0-9] ", 30000)) << kelvo.output;
    EXPECT_TRUE(WaitFor(kelvo, "re:^move ", 30000)) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
    std::string log;
    for (const std::string &name : ListDir(work)) log += ReadFile(work + "/" + name);
    for (size_t at; (at = log.find("&nbsp;")) != std::string::npos;) log.replace(at, 6, " ");
    EXPECT_NE(log.find(kept + "<br>"), std::string::npos) << log;
  }
  {
    options.args = {"-egtb", TableDir};
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    SendLine(kelvo, "uci");
    ASSERT_TRUE(WaitFor(kelvo, "uciok", 10000)) << kelvo.output;
    SendLine(kelvo, "setoption name GaviotaTbPath value /EGT/gaviota\nisready");
    EXPECT_TRUE(WaitFor(kelvo, "info string " + kept + "\nreadyok", 10000)) << kelvo.output;
    SendLine(kelvo, "position fen 8/8/8/4k3/8/8/8/4KQ2 w - - 0 1\ngo depth 8");
    EXPECT_TRUE(WaitFor(kelvo, "re:^info depth 8 .*score mate ", 30000)) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
  RemoveTree(work);
}

}  // namespace
