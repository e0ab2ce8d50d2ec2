// Endgame databases: the tablebase adapter against the Gaviota library
// itself, the bitbase loader and the egbbso.so library, their use by the
// evaluation and the search, probes from two threads, and the failure cases.
#include "egtb/egtb.h"

#include <gtb-probe.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egtb/tablebase_ops.h"
#include "eval/eval.h"
#include "harness.h"
#include "game/game.h"
#include "base/locks.h"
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
  ASSERT_EQ(InitTablebases(TableDir, 1 << 20), 3);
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
  void TearDown() override { CloseTablebases(); }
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
    EXPECT_EQ(TablebaseScore(c.value, c.ply), c.score) << c.value << " at ply " << c.ply;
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
    const int32_t id = TbFindTable(c.counts);
    EXPECT_EQ((id > 0) - (id < 0), c.sign);
  }
}

TEST_F(TablebaseTest, PathListsAndMissingTables) {
  InitTestTables();
  ASSERT_TRUE(TablesInstalled());
  const Board krk = FenBoard("8/8/8/8/3k4/8/8/R3K3 w - - 0 1");
  int32_t lower = 0, upper = 0;

  EXPECT_EQ(InitTablebases("/nonexistent/tables", 1 << 20), 0);
  EXPECT_FALSE(ProbeTablebases(krk, 0, &lower, &upper));

  const std::string both = std::string("/nonexistent/tables;") + TableDir;
  EXPECT_EQ(InitTablebases(both.c_str(), 1 << 20), 3);
  EXPECT_TRUE(ProbeTablebases(krk, 0, &lower, &upper));

  const std::string comma = std::string("/nonexistent,") + TableDir;
  EXPECT_EQ(InitTablebases(comma.c_str(), 1 << 20), 3);
  EXPECT_TRUE(ProbeTablebases(krk, 0, &lower, &upper));

  // An empty path changes nothing.
  EXPECT_EQ(InitTablebases("", 1 << 20), 3);
  EXPECT_TRUE(ProbeTablebases(krk, 0, &lower, &upper));

  // Too many men for the tables.
  const Board four = FenBoard("8/8/8/8/3k4/8/4P3/R3K3 w - - 0 1");
  EXPECT_FALSE(ProbeTablebases(four, 0, &lower, &upper));

  // Detached: no table is found any more; attached again, the answers are
  // Gaviota's once more.
  const int32_t rookCounts[10] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  CloseTablebases();
  EXPECT_EQ(Tablebases.sizeLimit, 0);
  EXPECT_EQ(Tablebases.cache, nullptr);
  EXPECT_EQ(TbFindTable(rookCounts), 0);
  EXPECT_FALSE(ProbeTablebases(krk, 0, &lower, &upper));
  EXPECT_EQ(InitTablebases(TableDir, 1 << 20), 3);
  EXPECT_GT(TbFindTable(rookCounts), 0);
  int32_t expected = 0;
  ASSERT_TRUE(GaviotaScore(krk, 0, &expected));
  ASSERT_TRUE(ProbeTablebases(krk, 0, &lower, &upper));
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
      ASSERT_TRUE(ProbeTablebases(board, ply, &lower, &upper)) << c.fen;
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
    const bool foundA = ProbeTablebases(board, 2, &a, &unused);
    const bool foundB = ProbeTablebases(mirror, 2, &b, &unused);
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
    if (!ProbeTablebases(board, 1, &score, &unused)) score = 77777;
    reference.push_back(score);
  }
  std::atomic<int> wrong{0};
  auto worker = [&](int offset) {
    for (int round = 0; round < 10; ++round) {
      for (size_t k = 0; k < positions.size(); ++k) {
        const size_t i = (k + offset) % positions.size();
        int32_t score = 77777, unused = 0;
        if (!ProbeTablebases(positions[i], 1, &score, &unused)) score = 77777;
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
    SearchState.infinite = true;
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
  ResetSearchMemory();
  ResetProtocolState();
  ProtocolState.engineSide = NoSide;
  ProtocolState.post = false;
  ProtocolState.ponderEnabled = false;
  SetGame(board);
  SearchState.infinite = true;
  StartSearchThread(NewSearchJob(board, depth));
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
    ASSERT_TRUE(ProbeTablebases(board, 0, &score, &unused));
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
  EXPECT_NE(log.find("Detected no Nalimov EGTBs"), std::string::npos) << log;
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
  std::smatch match;
  std::string text = output;
  int32_t score = 0;
  bool found = false;
  const std::regex line("(^|\n)5 (-?[0-9]+) ");
  while (std::regex_search(text, match, line)) {
    score = std::stoi(match[2]);
    found = true;
    text = match.suffix();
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
  EXPECT_NE(log.find("Detected 3-man Nalimov EGTBs"), std::string::npos) << log;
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

}  // namespace
