// Search: mates and their scores, draws inside the search, the fixed-depth
// node count, thinking output, the principal-variation text, quiescence, and
// the search thread's start, stop and move decision.
#include "search/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/locks.h"
#include "base/output.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "console/bench.h"
#include "console/console.h"
#include "eval/eval.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/alphabeta.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/pv.h"
#include "search/threads.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

void InitEngine() {
  InitTestTables();
  static std::once_flag once;
  std::call_once(once, [] { AllocateHash(16u << 20); });
}

std::string MoveText(const Board &board, Move move) {
  char buffer[16];
  MoveToText(board, move, buffer);
  return buffer;
}

// Empty table, history and killers, without touching the search flags (for
// tests that run the recursion on their own thread).
void ClearSearchMemory() {
  ClearHash();
  ResetHistory(MainWorker().tables);
  ResetKillers(MainWorker().tables);
}

// A quiet engine that plays neither side: searches only fill the table.
void QuietEngine() {
  StopSearch();
  ResetProtocolState();
  XboardState.engineSide = NoSide;
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  Search.expectedPonderKey = NoPonderKey;
  Search.ponderMove = 0;
}

struct SearchResult {
  bool found;
  Move move;
  int score;
  int depth;
  uint64_t nodes;
};

// Fixed-depth search of board from empty search memory on a search thread.
SearchResult SearchToDepth(const Board &board, int depth) {
  StopSearch();
  ClearSearchMemory();
  SetGame(board);
  Search.infinite = true;
  StartSearch(NewSearchJob(board, depth));
  WaitForSearchThreads();
  HashEntry entry;
  SearchResult result = {};
  result.found = LookupHash(board.key, &entry);
  result.move = HashEntryMove(entry);
  result.score = entry.score;
  result.depth = entry.depth;
  result.nodes = MainWorker().nodes.load();
  return result;
}

bool Mated(const Board &board) {
  MoveList list;
  GenerateLegal(board, list);
  return list.count == 0 && Checkers(board) != 0;
}

bool Stalemated(const Board &board) {
  MoveList list;
  GenerateLegal(board, list);
  return list.count == 0 && Checkers(board) == 0;
}

// Exhaustive proof, independent of the search: the side to move mates in at
// most n of its own moves whatever the defence.
bool ForcesMate(const Board &board, int n);
bool EveryReplyLoses(const Board &board, int n) {
  MoveList replies;
  GenerateLegal(board, replies);
  if (replies.count == 0) return false;
  for (uint32_t i = 0; i < replies.count; i++) {
    Board next = board;
    MakeMove(next, replies.moves[i].move);
    if (!ForcesMate(next, n)) return false;
  }
  return true;
}
bool ForcesMate(const Board &board, int n) {
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    Board next = board;
    MakeMove(next, list.moves[i].move);
    if (Mated(next)) return true;
    if (n > 1 && EveryReplyLoses(next, n - 1)) return true;
  }
  return false;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    QuietEngine();
    // Other tests resize the table; node counts depend on its size.
    if (hashTable.count != 1048573) AllocateHash(16u << 20);
  }
  void TearDown() override {
    StopSearch();
    Search.infinite = true;
    ResetProtocolState();
    NewGame();
  }
};

// ---------------------------------------------------------------------------
// Mates, stalemate and draws

TEST_F(SearchTest, FindsShortestMateWithItsScore) {
  // depth: the iteration depth searched, 2 * mateIn - 1 plies unless the late
  // move reductions put the mating king march one ply further out.
  struct Case {
    const char *fen;
    int mateIn;
    int depth;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", 1, 1},  // back rank
      {"7k/8/5K2/8/8/8/8/R7 w - - 0 1", 2, 3},       // king and rook
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2, 3},
      {"k7/8/8/3K4/8/8/8/7R w - - 0 1", 3, 5},
      {"7r/8/8/8/3k4/8/8/K7 b - - 0 1", 3, 6},  // the same, black mates
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    Board board = FenBoard(c.fen);
    // The position really is a mate in exactly mateIn moves.
    ASSERT_TRUE(ForcesMate(board, c.mateIn));
    if (c.mateIn > 1) {
      ASSERT_FALSE(ForcesMate(board, c.mateIn - 1));
    }
    int plies = 2 * c.mateIn - 1;
    SearchResult r = SearchToDepth(board, c.depth);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.score, Infinity - plies);
    EXPECT_EQ(r.depth, c.depth);
    // The chosen move keeps the mate within reach.
    Board next = board;
    MakeMove(next, r.move);
    EXPECT_TRUE(Mated(next) || EveryReplyLoses(next, c.mateIn - 1)) << MoveText(board, r.move);
    // The stored line ends with the mate.
    char pv[256];
    FormatPV(board, pv);
    ASSERT_GT(strlen(pv), 0u);
    EXPECT_EQ(pv[strlen(pv) - 1], '#') << pv;
  }
}

TEST_F(SearchTest, AvoidsStalemateTrap) {
  // Qxd4 wins the knight but stalemates the black king, and captures are
  // tried first; white has a mate in two instead.
  Board board = FenBoard("k7/8/NK6/8/3n4/8/8/3Q4 w - - 0 1");
  Move trap = ParsedMove(board, "d1d4");
  Board after = board;
  MakeMove(after, trap);
  ASSERT_TRUE(Stalemated(after));
  for (int depth = 1; depth <= 4; depth++) {
    SCOPED_TRACE(depth);
    SearchResult r = SearchToDepth(board, depth);
    ASSERT_TRUE(r.found);
    EXPECT_NE(r.move, trap & MoveBits);
    EXPECT_GT(r.score, 0);
  }
  // Mate in two is there to be found.
  SearchResult r = SearchToDepth(board, 3);
  EXPECT_EQ(r.score, Infinity - 3);
}

TEST_F(SearchTest, LosingSideTakesRepetitionAgainstGameRecord) {
  // Black is a queen down. The game went 1...Nf6 2.Nc3 Ng8 3.Nb1, so 3...Nf6
  // brings back the position after 1...Nf6 (same side to move): a repetition,
  // scored 0, better than anything else black has.
  Board start = FenBoard("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  std::vector<Board> game = {start};
  for (const char *text : {"g8f6", "b1c3", "f6g8", "c3b1"}) {
    Board next = game.back();
    MakeMove(next, ParsedMove(next, text));
    game.push_back(next);
  }
  // game: 0 start (black), 1 after Nf6, 2 after Nc3, 3 after Ng8, 4 after Nb1 = start again.
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    for (size_t i = 0; i < game.size(); i++) GameHistory.boards[i] = game[i];
    GameHistory.current = 4;
    GameHistory.searchRoot = 4;
  }
  // Root = game[4]; Ng8-f6 gives game[1]'s position, 3 plies back from the
  // child (ply 1): boards[searchRoot - 3].
  uint64_t keys[MaxPly + 8];
  MainWorker().historyPlies = 0;
  Search.running = true;
  Search.infinite = true;
  MainWorker().aborted = false;
  // Without the game record the move is scored by search, far below 0.
  keys[0] = game[4].key;
  Move repeat = ParsedMove(game[4], "g8f6");
  int plain = -AlphaBeta(MainWorker(), repeat, -Infinity, Infinity, 2, 1, keys, game[4]);
  EXPECT_LT(plain, -500);
  // With the game record the same move is a draw.
  uint64_t withGame[8 + MaxPly];
  for (int i = 0; i < 4; i++) withGame[i] = game[i].key;
  withGame[4] = game[4].key;
  MainWorker().historyPlies = 4;
  EXPECT_EQ(-AlphaBeta(MainWorker(), repeat, -Infinity, Infinity, 2, 1, withGame + 4, game[4]), 0);
  Search.running = false;

  // A whole search from that game prefers the repetition.
  StopSearch();
  ClearSearchMemory();
  Search.infinite = true;
  StartSearch(NewSearchJob(game[4], 4));
  WaitForSearchThreads();
  HashEntry entry;
  ASSERT_TRUE(LookupHash(game[4].key, &entry));
  EXPECT_EQ(entry.score, 0);
  EXPECT_EQ(HashEntryMove(entry), repeat);
}

TEST_F(SearchTest, DrawRulesInsideAlphaBeta) {
  // Each case: position, the move played into the node, the depth, and the
  // expected score for the side that made the move (the negated result), or
  // NotZero when the node must not be scored as a draw.
  constexpr int NotZero = 99999;
  struct Case {
    const char *fen;
    const char *move;
    int depth;
    int expected;
  } cases[] = {
      // The hundredth quiet ply is a draw, unless the move mates.
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 99 80", "d1d7", 3, 0},
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 99 80", "d1d8", 3, Infinity - 1},
      // Three plies earlier nothing is drawn before the horizon.
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 97 80", "d1d7", 1, NotZero},
      // Taking the last black piece: king and knight, or king and bishop,
      // against king is a draw at once; two knights, or a knight and a pawn,
      // are not.
      {"8/8/8/3k4/8/8/5N2/4K2r w - - 0 1", "f2h1", 1, 0},
      {"8/8/3k4/8/8/8/6B1/4K2r w - - 0 1", "g2h1", 1, 0},
      {"8/8/8/3k4/8/8/5N2/4K2r w - - 0 1", "e1d2", 1, NotZero},
      {"8/8/8/3k4/8/8/3N1N2/4K2r w - - 0 1", "f2h1", 1, NotZero},
      {"8/8/8/3k4/8/P7/5N2/4K2r w - - 0 1", "f2h1", 1, NotZero},
  };
  Search.running = true;
  Search.infinite = true;
  MainWorker().aborted = false;
  MainWorker().historyPlies = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    ClearSearchMemory();
    Board board = FenBoard(c.fen);
    uint64_t keys[MaxPly + 1];
    keys[0] = board.key;
    Move move = ParsedMove(board, c.move);
    int value = -AlphaBeta(MainWorker(), move, -Infinity, Infinity, c.depth, 1, keys, board);
    if (c.expected == NotZero) {
      EXPECT_NE(value, 0);
    } else {
      EXPECT_EQ(value, c.expected);
    }
  }
  Search.running = false;
}

TEST_F(SearchTest, RepetitionOnSearchPath) {
  // Path keys: a position equal to the one 4 plies up the line is a draw;
  // one 2 plies up (other side to move in a real game) is never compared.
  Board board = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1");
  Move move = ParsedMove(board, "g1f3");
  Board child = board;
  MakeMove(child, move);
  Search.running = true;
  Search.infinite = true;
  MainWorker().aborted = false;
  MainWorker().historyPlies = 0;
  for (int back : {2, 4, 6}) {
    SCOPED_TRACE(back);
    ClearSearchMemory();
    uint64_t keys[MaxPly + 1];
    int ply = 6;
    for (int i = 0; i <= ply; i++) keys[i] = 0x1111 * (i + 1);
    keys[ply - back] = child.key;
    int value = AlphaBeta(MainWorker(), move, -Infinity, Infinity, 1, ply, keys, board);
    if (back == 2) {
      EXPECT_NE(value, 0);
    } else {
      EXPECT_EQ(value, 0);
    }
  }
  Search.running = false;
}

// Node-level rules of alpha-beta: extensions, the table probe, the null move.
class AlphaBetaNodeTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    ClearSearchMemory();
    Search.running = true;
    Search.infinite = true;
    MainWorker().aborted = false;
    MainWorker().historyPlies = 0;
    MainWorker().nodes = 0;
  }
  void TearDown() override {
    Search.running = false;
    SearchTest::TearDown();
  }
  // Runs the node reached by move from parent (at ply 1) and returns its own score.
  int32_t Node(const Board &parent, const char *move, int32_t alpha, int32_t beta, int depth) {
    keys[0] = parent.key;
    return AlphaBeta(MainWorker(), ParsedMove(parent, move), alpha, beta, depth, 1, keys, parent);
  }
  Board Child(const Board &parent, const char *move) {
    Board child = parent;
    MakeMove(child, ParsedMove(parent, move));
    return child;
  }
  uint64_t keys[MaxPly + 1];
};

TEST_F(AlphaBetaNodeTest, SingleReplyAndCheckExtendOnce) {
  // After Rc1 black has one move (Kb8) and is not in check: one ply deeper.
  // After Ra1+ black has one evasion: the check extension alone.
  Board parent = FenBoard("k7/8/1K6/8/8/8/8/3R4 w - - 0 1");
  struct Case {
    const char *move;
    int storedDepth;
  } cases[] = {{"d1c1", 3}, {"d1a1", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.move);
    ClearSearchMemory();
    Node(parent, c.move, -Infinity, Infinity, 2);
    HashEntry entry;
    ASSERT_TRUE(ProbeHash(Child(parent, c.move).key, &entry));
    EXPECT_EQ(entry.depth, c.storedDepth);
  }
  // With two replies (Ka7, Kb8) there is no extension.
  ClearSearchMemory();
  Board wider = FenBoard("k7/8/2K5/8/8/8/8/3R4 w - - 0 1");
  Node(wider, "d1d2", -Infinity, Infinity, 2);
  HashEntry entry;
  ASSERT_TRUE(ProbeHash(Child(wider, "d1d2").key, &entry));
  EXPECT_EQ(entry.depth, 2);
}

TEST_F(AlphaBetaNodeTest, TableEntriesCutByDepthAndMateScore) {
  // The node after 1.e4 searched at depth 4 (ply 1) with the window (-100, 100),
  // after an entry for it was stored with the given depth, score and bound.
  Board parent = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  Board child = Child(parent, "e2e4");
  Move reply = ParsedMove(child, "e7e5");
  struct Case {
    int depth, score, bound;
    bool cut;  // answered from the entry without searching
  } cases[] = {
      {4, 150, BoundLower, true},    // deep enough, above beta
      {4, -150, BoundUpper, true},   // deep enough, below alpha
      {4, 30, BoundExact, true},     // deep enough, exact
      {4, 50, BoundLower, false},    // a lower bound inside the window
      {3, 150, BoundLower, false},   // too shallow
      {3, 30, BoundExact, false},    // too shallow, exact
      {1, 31990, BoundLower, true},  // shallow but a mate score
      {1, ScoreToHash(31990, 1), BoundExact, true},
      {1, -31990, BoundUpper, true},
      {1, 31990, BoundUpper, false},  // a mate-score upper bound above alpha
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.score) + " " +
                 std::to_string(c.bound));
    ClearSearchMemory();
    StoreHash(child.key, reply, c.score, c.depth, c.bound);
    MainWorker().nodes = 0;
    int32_t value = Node(parent, "e2e4", -100, 100, 4);
    if (c.cut) {
      EXPECT_EQ(MainWorker().nodes.load(), 1u);
      EXPECT_EQ(value, ScoreFromHash(c.score, 1));
    } else {
      EXPECT_GT(MainWorker().nodes.load(), 1u);
    }
  }
}

TEST_F(AlphaBetaNodeTest, NullMoveCutReturnsBeta) {
  // White, to move in the node, is a queen and a rook up. A null-move cut
  // returns beta itself before the node stores anything; a node that searches
  // its moves leaves an entry for its key.
  const char *fen = "4k3/pppp4/8/8/8/8/PPPP4/R2QK3 b - - 0 1";
  struct Case {
    const char *fen;
    Move nullOrNot;  // NullMove: the node is reached by a null move
    int32_t alpha, beta;
    bool nullCut;
  } cases[] = {
      {fen, 1, 100, 101, true},                   // zero window: the null move cuts
      {fen, 1, 100, 200, false},                  // wider window
      {fen, 1, MateBound - 1, MateBound, false},  // beta at a mate score
      {fen, NullMove, 100, 101, false},           // the node itself follows a null move
      // White has only one piece besides pawns and king.
      {"4k3/pppp4/8/8/8/8/PPPP4/3QK3 b - - 0 1", 1, 100, 101, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + std::to_string(c.beta) +
                 (c.nullOrNot == NullMove ? " after null" : ""));
    ClearSearchMemory();
    Board parent = FenBoard(c.fen);
    Move move = c.nullOrNot == NullMove ? NullMove : ParsedMove(parent, "a7a6");
    Board child = parent;
    MakeMove(child, move);
    keys[0] = parent.key;
    int32_t value = AlphaBeta(MainWorker(), move, c.alpha, c.beta, 5, 1, keys, parent);
    HashEntry entry;
    if (c.nullCut) {
      EXPECT_EQ(value, c.beta);
      EXPECT_FALSE(ProbeHash(child.key, &entry));
    } else {
      EXPECT_TRUE(ProbeHash(child.key, &entry));
    }
  }
}

TEST_F(AlphaBetaNodeTest, LateQuietMovesPrunedByHistory) {
  // White (to move in the node, depth 1) has 17 quiet moves, two of them
  // checks (Rb8+, Rh3+), and nobody has a capture: every child that is
  // searched is one node more. Equal history scores order the moves from the
  // last generated: Kb2 Ka2 Kb1 Rb8+ first. With alpha far above white's
  // score every move fails low, so the windows stay the same.
  const char *fenLow = "6k1/8/8/4p3/4P3/1R6/8/K7 b - - 0 1";
  const char *fenLate = "6k1/8/8/4p3/4P3/1R6/8/K7 b - - 96 80";  // fifty 97 in the node
  struct Case {
    const char *fen;
    int32_t alpha, beta;
    int32_t tried;  // historyTried of white's rook and king moves before the search
    int skipped;    // children fewer than with fresh history
  } cases[] = {
      {fenLow, 2000, 2001, 10, 12},          // all 12 late non-checking quiet moves skipped
      {fenLow, 2000, 2001, 2, 12},           // 2 tries, counting this one 3: skipped
      {fenLow, 2000, 2001, 1, 0},            // counting this one 2 tries: searched
      {fenLow, -Infinity, Infinity, 10, 0},  // not a zero window
      {fenLate, 2000, 2001, 10, 0},          // fifty-move counter at 97
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " alpha " + std::to_string(c.alpha) + " tried " +
                 std::to_string(c.tried));
    Board parent = FenBoard(c.fen);
    uint64_t nodes[2];
    for (int withHistory = 0; withHistory < 2; withHistory++) {
      ClearSearchMemory();
      if (withHistory) {
        for (int to = 0; to < 64; to++) {
          MainWorker().tables.historyTried[Rook][White][to] = c.tried;
          MainWorker().tables.historyTried[King][White][to] = c.tried;
        }
      }
      MainWorker().nodes = 0;
      int32_t value = Node(parent, "g8h8", c.alpha, c.beta, 1);
      if (c.alpha == 2000) {
        EXPECT_LE(value, c.alpha);
      }
      nodes[withHistory] = MainWorker().nodes.load();
    }
    EXPECT_EQ(nodes[0] - nodes[1], (uint64_t)c.skipped) << nodes[0] << " " << nodes[1];
  }
}

// ---------------------------------------------------------------------------
// Fixed-depth node count: the signature of the search. It changes whenever
// the generators, evaluation, ordering or search change their behaviour, and
// must be the same on every run and in the 32-bit and 64-bit builds.

TEST_F(SearchTest, FixedDepthNodeCountIsReproducible) {
  // Bench position 1 (with the benchmark key), depth 7, 16 MB table.
  constexpr uint64_t RecordedNodes = 58574;
  Board board = FenBoard(BenchPositions[0].fen);
  board.key = BenchKey;
  SearchResult first = SearchToDepth(board, 7);
  SearchResult second = SearchToDepth(board, 7);
  EXPECT_EQ(first.nodes, second.nodes);
  EXPECT_EQ(first.move, second.move);
  EXPECT_EQ(first.score, second.score);
  EXPECT_EQ(first.nodes, RecordedNodes)
      << "the search tree changed: if that is intended, record the new count";
}

// ---------------------------------------------------------------------------
// Thinking output and the principal variation

struct ThinkingLine {
  int depth;
  int score;
  unsigned centiseconds;
  uint64_t nodes;
  std::string pv;
};

// Parses thinking lines "depth score centiseconds nodes pv"; a line of any
// other shape fails the test.
std::vector<ThinkingLine> ParseThinking(const std::string &text) {
  static const std::regex shape("^(\\d+) (-?\\d+) (\\d+) (\\d+) (\\S(.*\\S)?)$");
  std::vector<ThinkingLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, shape)) {
      ADD_FAILURE() << "not a thinking line: [" << line << "]";
      continue;
    }
    lines.push_back(
        {std::stoi(m[1]), std::stoi(m[2]), (unsigned)std::stoul(m[3]), std::stoull(m[4]), m[5]});
  }
  return lines;
}

TEST_F(SearchTest, ThinkingOutputPerIteration) {
  Board board = FenBoard("7k/8/5K2/8/8/8/8/R7 w - - 0 1");
  XboardState.post = true;
  testing::internal::CaptureStdout();
  SearchToDepth(board, 3);
  std::string out = testing::internal::GetCapturedStdout();
  XboardState.post = false;
  if (!StdinIsTerminal()) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
  std::vector<ThinkingLine> lines = ParseThinking(out);
  ASSERT_GE(lines.size(), 6u);  // at least one progress and one final line per depth
  int depth = 1;
  uint64_t nodes = 0;
  for (const ThinkingLine &l : lines) {
    EXPECT_TRUE(l.depth == depth || l.depth == depth + 1) << l.depth;
    depth = l.depth;
    EXPECT_GE(l.nodes, nodes);
    nodes = l.nodes;
    EXPECT_LE(l.pv.size(), 255u);
  }
  EXPECT_EQ(lines.front().depth, 1);
  // The last line is the final line of depth 3: the mate and its line.
  const ThinkingLine &last = lines.back();
  EXPECT_EQ(last.depth, 3);
  EXPECT_EQ(last.score, XboardMateScore + 2);  // mate in 2 (at ply 3)
  EXPECT_EQ(last.nodes, MainWorker().nodes.load());
  char pv[256];
  FormatPV(board, pv);
  EXPECT_EQ(last.pv, pv);
  EXPECT_EQ(last.pv.back(), '#');
  // Every depth ends with a final line repeating its last progress line.
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i + 1].depth != lines[i].depth) {
      ASSERT_GE(i, 1u);
      EXPECT_EQ(lines[i].score, lines[i - 1].score);
      EXPECT_EQ(lines[i].pv, lines[i - 1].pv);
    }
  }
}

// "nopost" while an iteration runs: no further progress line and no final
// line of that iteration (post is asked at every line, not once per
// iteration).
TEST_F(SearchTest, NopostDuringAnIterationEndsItsThinkingOutput) {
  Board board = FenBoard("7k/8/5K2/8/8/8/8/R7 w - - 0 1");
  SetGame(board);
  ClearSearchMemory();
  XboardState.post = true;
  Search.running = true;
  Search.infinite = true;
  MainWorker().nodes = 0;
  Search.startTime = NowMs();
  testing::internal::CaptureStdout();
  std::unique_lock<std::recursive_mutex> printing(PrintLock);
  // The iteration's first line waits for PrintLock; post is switched off once
  // the iteration is searching, then the line may go on.
  std::thread iteration([&board] { RunIteration(NewSearchJob(board, 3)); });
  while (MainWorker().nodes.load() == 0) usleep(100);
  XboardState.post = false;
  printing.unlock();
  iteration.join();
  const std::string out = testing::internal::GetCapturedStdout();
  Search.running = false;
  // At most the one line that was already being printed.
  EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // The iteration itself ran to its end: the mate is stored as exact.
  HashEntry entry;
  ASSERT_TRUE(LookupHash(board.key, &entry));
  EXPECT_EQ(HashEntryBound(entry), BoundExact);
  EXPECT_EQ(entry.score, Infinity - 3);
}

// The iterations of a finite search of board to depth 3, with the thinking
// output mirrored into log; returns when IterativeDeepening does.
void IterateWithLog(const Board &board, FILE *log, uint64_t endTime) {
  StopSearch();
  ClearSearchMemory();
  SetGame(board);
  XboardState.post = true;
  Search.running = true;
  Search.infinite = false;
  Search.endTime = endTime;
  FILE *previous = LogFile.stream.exchange(log);
  testing::internal::CaptureStdout();
  IterativeDeepening(board, 3);
  testing::internal::GetCapturedStdout();
  LogFile.stream.store(previous);
  Search.running = false;
  Search.infinite = true;
  XboardState.post = false;
}

// Depth 3 scores more than half a pawn below depth 2 from its first root
// move on. The time runs out during depth 3: the engine logs the fail low,
// takes a fresh allotment and searches depth 4, once.
TEST_F(SearchTest, FailLowExtendsTheTimeOnce) {
  const Board board = FenBoard("3rn2k/ppb2rpp/2ppqp2/5N2/2P1P3/1P5Q/PB3PPP/3RR1K1 w - - 0 1");
  XboardClock.myTime = 5000;  // the new allotment: a fiftieth, 100 ms
  XboardClock.moveTimeMs = 0;
  XboardClock.movesPerControl = 0;
  XboardClock.incrementMs = 0;
  XboardClock.depthLimit = 0;
  // Calibration without a time limit: where the first line of depth 3 lies in the log.
  FILE *file = tmpfile();
  IterateWithLog(board, file, NowMs() + 600000);
  std::string raw;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) raw += (char)c;
  fclose(file);
  const size_t third = raw.find("<br>3&nbsp;");
  ASSERT_NE(third, std::string::npos) << raw;
  const size_t thirdEnd = raw.find("<br>", third + 4);
  ASSERT_NE(thirdEnd, std::string::npos);
  ASSERT_EQ(raw.find("extending&nbsp;time"),
            std::string::npos);  // no extension without the time up
  const size_t half = (thirdEnd - third) / 2;
  ASSERT_GE(half, 16u);
  // The run: the log is a pipe filled so far that the writer blocks in the
  // middle of that line, after the root store of depth 3's first move.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, (int)(thirdEnd + 64));
  const size_t fill = capacity - (third + half);
  std::string filler(fill, '.');
  ASSERT_EQ(write(fds[1], filler.data(), fill), (ssize_t)fill);
  FILE *log = fdopen(fds[1], "w");
  setvbuf(log, nullptr, _IONBF, 0);
  std::thread search([&] { IterateWithLog(board, log, NowMs() + 600000); });
  // A log line is written with one call, and a pipe takes a write of this
  // size whole or not at all: after the lines before it (give or take a few
  // bytes of time field), the writer blocks on that line holding PrintLock,
  // which otherwise it holds only for the moment of a write.
  for (int queued = 0; queued < (int)(fill + third) - 16; usleep(100))
    ioctl(fds[0], FIONREAD, &queued);
  for (int held = 0; held < 50; usleep(1000)) {
    if (PrintLock.try_lock()) {
      PrintLock.unlock();
      held = 0;
    } else {
      held++;
    }
  }
  // Held in depth 3's first line: now the time is up.
  Search.endTime = NowMs() - 1;
  std::string text;
  char buffer[4096];
  std::thread reader([&] {
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  });
  search.join();
  fclose(log);
  reader.join();
  close(fds[0]);
  text.erase(0, fill);
  EXPECT_EQ(CountOccurrences(text, "extending&nbsp;time&nbsp;-&nbsp;fail&nbsp;low"), 1u) << text;
  // Depth 3 was cut off (no final line after its progress lines), depth 4 ran.
  EXPECT_NE(text.find("<br>4&nbsp;"), std::string::npos) << text;
  EXPECT_EQ(text.find("<br>5&nbsp;"), std::string::npos) << text;
}

TEST_F(SearchTest, ThinkingOutputShowsPredictedMoveWhilePondering) {
  // After 1.d4 e6 2.c4 the engine (white) ponders on the predicted reply,
  // which is a check (Bb4+) in the second case.
  Board game = FenBoard("rnbqkbnr/pppp1ppp/4p3/8/2PP4/8/PP2PPPP/RNBQKBNR b KQkq - 0 2");
  struct Case {
    const char *reply;
    const char *shown;
  } cases[] = {{"g8f6", "(Nf6) "}, {"f8b4", "(Bb4+) "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    SetGame(game);
    Move reply = ParsedMove(game, c.reply);
    Board root = game;
    MakeMove(root, reply);
    {
      std::lock_guard<std::recursive_mutex> guard(GameLock);
      GameHistory.boards[1] = root;
      GameHistory.searchRoot = 1;
    }
    XboardState.engineSide = White;
    XboardState.ponderEnabled = true;
    XboardState.post = true;
    Search.ponderMove = reply;
    Search.expectedPonderKey = root.key;
    Search.infinite = true;
    StopSearch();
    ClearSearchMemory();
    testing::internal::CaptureStdout();
    StartSearch(NewSearchJob(root, 2));
    WaitForSearchThreads();
    std::string out = testing::internal::GetCapturedStdout();
    XboardState.post = false;
    XboardState.ponderEnabled = false;
    // Nothing is played: the game is not at the pondered position.
    EXPECT_EQ(GameHistory.current.load(), 0u);
    EXPECT_EQ(out.find("move "), std::string::npos) << out;
    std::istringstream in(out);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      count++;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex("^\\d+ -?\\d+ \\d+ \\d+ (.*)$"))) << line;
      EXPECT_EQ(m[1].str().rfind(c.shown, 0), 0u) << line;
    }
    EXPECT_GE(count, 4);
  }
}

// Stores move as the table's entry for board and plays it.
void StoreAndPlay(Board &board, const char *text) {
  Move move = ParsedMove(board, text);
  StoreHash(board.key, move, 0, 1, BoundExact);
  MakeMove(board, move);
}

TEST_F(SearchTest, PrincipalVariationText) {
  struct Case {
    const char *fen;
    std::vector<const char *> stored;  // moves stored along the line
    const char *expected;
  } cases[] = {
      // Fool's mate ends with "#".
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       {"f2f3", "e7e5", "g2g4", "d8h4"},
       "f3 e5 g4 Qh4#"},
      // Checks are marked; the line ends at the first unknown position.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       {"e2e4", "f7f5", "d1h5"},
       "e4 f5 Qh5+"},
      // A repetition ends the line, although every position has an entry.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       {"g1f3", "g8f6", "f3g1", "f6g8"},
       "Nf3 Nf6 Ng1 Ng8"},
      // Nothing follows a stalemate.
      {"k7/8/NK6/8/3n4/8/8/3Q4 w - - 0 1", {"d1d4"}, "Qxd4"},
      // The hundredth quiet ply ends the line even with an entry after it.
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 99 80", {"d1d7", "g8h8"}, "Rd7"},
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 90 80", {"d1d7", "g8h8"}, "Rd7 Kh8"},
      // No entry at the root: nothing at all.
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    ClearHash();
    Board root = FenBoard(c.fen);
    Board board = root;
    for (const char *text : c.stored) StoreAndPlay(board, text);
    char pv[256];
    FormatPV(root, pv);
    EXPECT_STREQ(pv, c.expected);
  }
  // A board without pieces prints nothing, even with an entry for its key.
  char pv[256] = "x";
  FormatPV(EmptyBoard, pv);
  EXPECT_STREQ(pv, "");
  // "black" gives the move to the other side and keeps the key: the stored
  // move is not legal there and is not played (the line ends before it).
  ClearHash();
  Board start = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  Board after = start;
  StoreAndPlay(after, "e2e4");
  Board switched = start;
  switched.side = Black;
  switched.xside = White;
  strcpy(pv, "x");
  FormatPV(switched, pv);
  EXPECT_STREQ(pv, "");
  FormatPV(start, pv);
  EXPECT_STREQ(pv, "e4");
}

// A line that comes back to a position of the game before its root ends
// there: the search scores it a draw by repetition.
TEST_F(SearchTest, PrincipalVariationEndsAtARepeatedGamePosition) {
  ClearHash();
  const Board start = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const char *game[] = {"g1f3", "g8f6", "f3g1"};
  Board boards[4] = {start};
  for (int i = 0; i < 3; i++) {
    boards[i + 1] = boards[i];
    MakeMove(boards[i + 1], ParsedMove(boards[i], game[i]));
  }
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    for (int i = 0; i < 4; i++) GameHistory.boards[i] = boards[i];
    GameHistory.current = 3;
    GameHistory.searchRoot = 3;
  }
  // Ng8 brings back the start position; the table goes on from there.
  Board line = boards[3];
  for (const char *text : {"f6g8", "g1f3", "g8f6", "f3g1"}) StoreAndPlay(line, text);
  char pv[256];
  FormatPV(boards[3], pv);
  EXPECT_STREQ(pv, "Ng8");
  // Searched from elsewhere, the game's positions do not count.
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    GameHistory.searchRoot = 0;
  }
  FormatPV(boards[3], pv);
  EXPECT_STREQ(pv, "Ng8 Nf3 Nf6 Ng1");
  SetGame(start);
}

// A mate line goes on past a position the table lacks when an entry below it
// holds the mate one ply nearer, and ends with the mate itself (a mated
// position has no entry).
TEST_F(SearchTest, MateLineOutlivesAMissingEntry) {
  ClearHash();
  const Board root = FenBoard("1k6/8/1K6/8/8/8/8/2R5 w - - 0 1");
  // Rh1 mates in two: the root stores it with its score, the position after
  // it is missing, the one after Rh1 Ka8 stores Rh8 (mate in one).
  const Move rh1 = ParsedMove(root, "c1h1");
  StoreHash(root.key, rh1, Infinity - 3, 3, BoundExact);
  Board afterKa8 = root;
  MakeMove(afterKa8, rh1);
  MakeMove(afterKa8, ParsedMove(afterKa8, "b8a8"));
  StoreHash(afterKa8.key, ParsedMove(afterKa8, "h1h8"), Infinity - 1, 1, BoundExact);
  char pv[256];
  FormatPV(root, pv);
  EXPECT_STREQ(pv, "Rh1 Ka8 Rh8#");
  // A line that is no mate ends where the table does.
  ClearHash();
  StoreHash(root.key, rh1, 500, 3, BoundExact);
  StoreHash(afterKa8.key, ParsedMove(afterKa8, "h1h8"), 500, 1, BoundExact);
  FormatPV(root, pv);
  EXPECT_STREQ(pv, "Rh1");
}

TEST_F(SearchTest, CoordinatePrincipalVariation) {
  struct Case {
    const char *fen;
    std::vector<const char *> stored;  // moves stored along the line
    const char *expected;
  } cases[] = {
      // No check or mate signs; the line ends where the SAN line ends.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       {"f2f3", "e7e5", "g2g4", "d8h4"},
       "f2f3 e7e5 g2g4 d8h4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       {"g1f3", "g8f6", "f3g1", "f6g8"},
       "g1f3 g8f6 f3g1 f6g8"},
      // Castling as the king's move, promotions with a lower-case letter.
      {"r3k3/7P/8/8/8/8/8/4K2R w Kq - 0 1", {"e1g1", "e8c8", "h7h8n"}, "e1g1 e8c8 h7h8n"},
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 99 80", {"d1d7", "g8h8"}, "d1d7"},
      {"6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    ClearHash();
    Board root = FenBoard(c.fen);
    Board board = root;
    for (const char *text : c.stored) StoreAndPlay(board, text);
    char pv[256];
    FormatCoordinatePV(root, pv);
    EXPECT_STREQ(pv, c.expected);
    // The SAN line of the same entries is unchanged.
    char san[256];
    FormatPV(root, san);
    EXPECT_EQ(std::count(pv, pv + strlen(pv), ' '), std::count(san, san + strlen(san), ' '));
  }
}

TEST_F(SearchTest, PrincipalVariationStopsAt255Characters) {
  // A long random game without repetitions, every move stored.
  ClearHash();
  std::mt19937 rng(2024);
  Board root = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  Board board = root;
  std::vector<uint64_t> seen = {board.key};
  std::string full;
  for (int ply = 0; ply < 200; ply++) {
    MoveList list;
    GenerateLegal(board, list);
    ASSERT_GT(list.count, 0u);
    bool played = false;
    for (uint32_t tries = 0; tries < list.count && !played; tries++) {
      Move move = list.moves[(rng() + tries) % list.count].move;
      Board next = board;
      MakeMove(next, move);
      MoveList replies;
      GenerateLegal(next, replies);
      if (replies.count == 0 || next.fifty >= 100 ||
          std::find(seen.begin(), seen.end(), next.key) != seen.end())
        continue;
      StoreHash(board.key, move, 0, 1, BoundExact);
      char san[16];
      MoveToSan(board, move, san);
      if (!full.empty()) full += ' ';
      full += san;
      if (Checkers(next)) full += '+';
      seen.push_back(next.key);
      board = next;
      played = true;
    }
    ASSERT_TRUE(played);
  }
  ASSERT_GT(full.size(), 300u);
  char pv[256];
  FormatPV(root, pv);
  std::string text = pv;
  EXPECT_LE(text.size(), 255u);
  EXPECT_GE(text.size(), 245u);  // cut only when the next move no longer fits
  EXPECT_NE(text.back(), ' ');
  EXPECT_EQ(full.compare(0, text.size(), text), 0);
  EXPECT_TRUE(full[text.size()] == ' ' || full[text.size()] == '+');
}

// ---------------------------------------------------------------------------
// Quiescence

TEST_F(SearchTest, QuiescenceRules) {
  Search.running = true;
  Search.infinite = true;
  MainWorker().aborted = false;
  struct Case {
    const char *fen;
    int32_t alpha, beta;
    enum { StandPat, Mated, AboveStandPat } expect;
  } cases[] = {
      // Stand-pat at or above beta returns at once, captures or not.
      {"4k3/8/8/3p4/2Q5/8/8/4K3 w - - 0 1", -Infinity, -1000, Case::StandPat},
      // A queen taking a pawn guarded by a pawn loses by exchange: not searched.
      {"4k3/8/2p5/3p4/8/8/3Q4/4K3 w - - 0 1", -Infinity, Infinity, Case::StandPat},
      // An unguarded rook is taken.
      {"4k3/8/8/3r4/8/8/3Q4/4K3 w - - 0 1", -Infinity, Infinity, Case::AboveStandPat},
      // In check without evasions: mated at this ply.
      {"6k1/5ppp/8/8/8/8/8/3R2K1 b - - 0 1", -Infinity, Infinity, Case::StandPat},
      {"3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", -Infinity, Infinity, Case::Mated},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    Board board = FenBoard(c.fen);
    int32_t stand = Evaluate(board, c.alpha, c.beta);
    int32_t value = QuiesceEntry(MainWorker(), board, c.alpha, c.beta, 5, Checkers(board));
    switch (c.expect) {
      case Case::StandPat:
        EXPECT_EQ(value, stand);
        break;
      case Case::Mated:
        EXPECT_EQ(value, 5 - Infinity);
        break;
      case Case::AboveStandPat:
        EXPECT_GT(value, stand + 300);
        break;
    }
  }
  Search.running = false;
}

TEST_F(SearchTest, QuiesCommandPrintsScoreAndRefusesDuringSearch) {
  Board board = FenBoard("4k3/8/8/3r4/8/8/3Q4/4K3 w - - 0 1");
  SetGame(board);
  Search.running = true;
  Search.infinite = true;
  MainWorker().aborted = false;
  int32_t expected = QuiesceEntry(MainWorker(), board, -Infinity, Infinity, 1, 0);
  Search.running = false;
  testing::internal::CaptureStdout();
  CmdQuies(ParseCommandLine("qsearch\n"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "qsearch = " + std::to_string(expected) + "\n");
  EXPECT_FALSE(Search.running.load());

  Search.infinite = true;
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  while (!Search.running.load()) usleep(100);
  testing::internal::CaptureStdout();
  CmdQuies(ParseCommandLine("quies\n"));
  out = testing::internal::GetCapturedStdout();
  StopSearch();
  EXPECT_EQ(out, "Quies cannot be done when a search is already running\n");
}

// ---------------------------------------------------------------------------
// Search thread: start checks, move decision, stopping

// Starts a search on board for the engine (to move) and returns what it printed.
std::string PlayEngineMove(const Board &board, int depth, bool timeUp) {
  SetGame(board);
  XboardState.engineSide = board.side;
  if (timeUp) {
    Search.infinite = false;
    Search.endTime = NowMs() - 1;
  } else {
    Search.infinite = true;
  }
  testing::internal::CaptureStdout();
  StartSearch(NewSearchJob(board, depth));
  WaitForSearchThreads();
  std::string out = testing::internal::GetCapturedStdout();
  XboardState.engineSide = NoSide;
  Search.infinite = true;
  return out;
}

TEST_F(SearchTest, MoveDecision) {
  Board start = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  // Time already up and nothing known: depth 1 is still searched, and its
  // move played.
  const SearchResult depthOne = SearchToDepth(start, 1);
  ASSERT_TRUE(depthOne.found);
  StopSearch();
  ClearSearchMemory();
  std::string out = PlayEngineMove(start, 10, true);
  EXPECT_EQ(out, "move " + MoveText(start, depthOne.move) + "\n");
  EXPECT_EQ(GameHistory.current.load(), 1u);

  // A searched move comes from the table.
  StopSearch();
  ClearSearchMemory();
  out = PlayEngineMove(FenBoard("6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1"), 3, false);
  EXPECT_EQ(out, "move d1d8\n1-0 {White mates}\n");

  // A single legal move is searched only ForcedMoveDepth plies deep, for the
  // score shown with it, and played.
  XboardState.post = true;
  out = PlayEngineMove(FenBoard("k7/8/1K6/8/8/8/8/2R5 b - - 0 1"), MaxSearchDepth, false);
  XboardState.post = false;
  EXPECT_NE(out.find("\n" + std::to_string(ForcedMoveDepth) + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("\n" + std::to_string(ForcedMoveDepth + 1) + " "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 10), "move a8b8\n") << out;

  // Drawn or finished positions end the thread without a move.
  const char *ends[] = {
      "6k1/5ppp/8/8/8/8/8/3R2K1 w - - 100 80",  // fifty moves
      "8/8/8/3k4/8/8/2N5/4K3 w - - 0 1",        // insufficient material
      "7k/5K2/6Q1/8/8/8/8/8 b - - 0 1",         // stalemate
  };
  for (const char *fen : ends) {
    SCOPED_TRACE(fen);
    out = PlayEngineMove(FenBoard(fen), 3, false);
    EXPECT_EQ(out, "");
    EXPECT_EQ(GameHistory.current.load(), 0u);
  }
}

// However early the clock, a stop or a node limit ends a search, depth 1 is
// searched in full: the same nodes as a depth-1 search, and its move. Here a
// hanging rook, which the first legal move (a pawn move) would ignore.
TEST_F(SearchTest, EverySearchCompletesDepthOne) {
  const Board board = FenBoard("4k3/p2R4/8/8/8/8/8/K7 b - - 0 1");
  const SearchResult depthOne = SearchToDepth(board, 1);
  ASSERT_TRUE(depthOne.found);
  ASSERT_EQ(MoveText(board, depthOne.move), "e8d7");
  MoveList list;
  GenerateLegal(board, list);
  ASSERT_NE(MoveText(board, list.moves[0].move), "e8d7") << "the fixture must tell them apart";
  enum End { TimeUp, StopUnderWay, NodeLimit };
  struct Case {
    const char *name;
    End end;
  };
  const Case cases[] = {
      {"time up before the start", TimeUp},
      {"stop requested before the thread runs", StopUnderWay},
      {"node limit of one", NodeLimit},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StopSearch();
    ClearSearchMemory();
    SetGame(board);
    XboardState.engineSide = Black;
    SearchLimits limits;
    limits.depth = MaxSearchDepth;
    Search.infinite = c.end != TimeUp;
    Search.endTime = NowMs();
    if (c.end == NodeLimit) limits.nodes = 1;
    if (c.end == StopUnderWay) Search.stopRequested = true;
    testing::internal::CaptureStdout();
    StartSearch(NewSearchJob(board, limits));
    WaitForSearchThreads();
    const std::string out = testing::internal::GetCapturedStdout();
    Search.stopRequested = false;
    Search.infinite = true;
    XboardState.engineSide = NoSide;
    EXPECT_EQ(out, "move e8d7\n");
    EXPECT_EQ(MainWorker().nodes.load(), depthOne.nodes);
    HashEntry entry;
    ASSERT_TRUE(LookupHash(board.key, &entry));
    EXPECT_EQ(entry.depth, 1);
  }
}

TEST_F(SearchTest, ThirdOccurrenceInGameRecordEndsQuietly) {
  Board board = FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  uint32_t index = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    GameHistory.boards[0] = board;
    for (int round = 0; round < 2; round++) {
      for (const char *text : {"g1f3", "g8f6", "f3g1", "f6g8"}) {
        Board next = GameHistory.boards[index];
        MakeMove(next, ParsedMove(next, text));
        GameHistory.boards[++index] = next;
      }
    }
    GameHistory.current = index;
    GameHistory.searchRoot = index;
  }
  // The search thread needs GameLock: it is released before the wait.
  XboardState.engineSide = White;
  Search.infinite = true;
  testing::internal::CaptureStdout();
  StartSearch(NewSearchJob(GameHistory.boards[index], 4));
  WaitForSearchThreads();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(GameHistory.current.load(), index);
}

TEST_F(SearchTest, TimeLimitEndsSearchWithBestMoveSoFar) {
  Board board = FenBoard(BenchPositions[1].fen);
  SetGame(board);
  StopSearch();
  ClearSearchMemory();
  Search.infinite = false;
  uint64_t t0 = NowMs();
  Search.endTime = t0 + 150;
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  WaitForSearchThreads();
  uint32_t elapsed = NowMs() - t0;
  Search.infinite = true;
  EXPECT_GE(elapsed, 140u);
  EXPECT_LT(elapsed, 1500u);
  EXPECT_FALSE(Search.running.load());
  HashEntry entry;
  ASSERT_TRUE(LookupHash(board.key, &entry));
  EXPECT_EQ(CheckMoveLegal(board, HashEntryMove(entry)), 0);
}

TEST_F(SearchTest, SecondSearchThreadDoesNotDisturbRunningOne) {
  Board board = FenBoard(BenchPositions[2].fen);
  SetGame(board);
  Search.infinite = true;
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  while (!Search.running.load()) usleep(100);
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  usleep(20000);
  uint64_t before = MainWorker().nodes.load();
  // The first search goes on counting nodes (on a loaded machine it may get
  // no processor for a while: give it up to two seconds).
  for (int waited = 0; waited < 2000 && MainWorker().nodes.load() == before; waited += 10)
    usleep(10000);
  EXPECT_TRUE(Search.running.load());
  EXPECT_GT(MainWorker().nodes.load(), before);
  StopSearch();
  EXPECT_FALSE(Search.running.load());
}

// Many searches started and ended at random moments: stopped at once, left
// to finish, stopped with the engine to move (move now), ended by their clock
// with pondering on. Run under the thread and address sanitizers as well.
TEST_F(SearchTest, StartAndStopManySearches) {
  std::mt19937 rng(7);
  std::vector<Board> positions;
  for (const BenchPosition &p : BenchPositions) positions.push_back(FenBoard(p.fen));
  positions.push_back(FenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"));
  int moveNowPlayed = 0, moveNowTried = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 240; i++) {
    const Board &board = positions[rng() % positions.size()];
    int mode = i % 4;
    SetGame(board);
    XboardState.engineSide = mode >= 2 ? board.side : (uint8_t)NoSide;
    XboardState.ponderEnabled = mode == 3;
    XboardState.post = rng() % 8 == 0;
    Search.expectedPonderKey = NoPonderKey;
    if (mode == 3) {
      Search.infinite = false;
      Search.endTime = NowMs() + rng() % 20;
    } else {
      Search.infinite = true;
    }
    if (rng() % 4 == 0) StopSearch();
    ClearSearchMemory();
    StartSearch(NewSearchJob(board, mode == 1 ? 1 + rng() % 4 : MaxSearchDepth));
    switch (mode) {
      case 0:  // stopped at once or after a moment
        if (rng() % 2) usleep(rng() % 3000);
        StopSearch();
        break;
      case 1:  // left to finish
        WaitForSearchThreads();
        break;
      case 2:  // move now
        usleep(rng() % 5000);
        StopSearch();
        moveNowTried++;
        if (GameHistory.current.load() == 1) moveNowPlayed++;
        break;
      case 3:  // the clock ends it; the move may start a ponder search
        usleep(rng() % 30000);
        StopSearch();
        break;
    }
    EXPECT_FALSE(Search.running.load());
  }
  std::string out = testing::internal::GetCapturedStdout();
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  Search.infinite = true;
  // Every move-now stop plays a move.
  EXPECT_EQ(moveNowPlayed, moveNowTried);
  EXPECT_NE(out.find("move "), std::string::npos);
}

// ---------------------------------------------------------------------------
// The real program: thinking output on a terminal (colours) and through a
// pipe (none).

TEST(SearchProgram, ThinkingOutputColoursOnlyOnTerminal) {
  // Black is a queen up: white's scores are negative (red, bold red).
  const char *fen = "setboard k7/8/8/3q4/8/8/8/4K3 w - - 0 1";
  {
    KelvoProcess kelvo;
    KelvoOptions options;
    options.terminal = true;
    ASSERT_TRUE(StartKelvo(kelvo, options));
    EXPECT_TRUE(RunTranscript(
        kelvo,
        {
            {"force", nullptr},
            {fen, nullptr},
            {"sd 2", nullptr},
            {"post", nullptr},
            // Progress line: only the score is coloured.
            {"go", "re:\n1 \x1b\\[0m\x1b\\[31m-[0-9]+ \x1b\\[0m[0-9]+ [0-9]+ K[a-h][1-8]"},
            // Final line: bold, the score in bold red, reset after the line end.
            {nullptr,
             "re:\x1b\\[0m\x1b\\[0;1m2 \x1b\\[0m\x1b\\[31;1m-[0-9]+ \x1b\\[0m\x1b\\[0;1m[0-9]+ "
             "[0-9]+ K[^\n]*\n\x1b\\[0m"},
            {nullptr, "re:move K[a-h][1-8]\n"},  // SAN on a terminal
            {"quit", nullptr},
        }));
    StopKelvo(kelvo);
  }
  {
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
    EXPECT_TRUE(RunTranscript(kelvo, {
                                         {"force", nullptr},
                                         {fen, nullptr},
                                         {"sd 2", nullptr},
                                         {"post", nullptr},
                                         {"go", "re:(^|\n)1 -[0-9]+ [0-9]+ [0-9]+ K[a-h][1-8]"},
                                         {nullptr, "re:\n2 -[0-9]+ [0-9]+ [0-9]+ K[^\n]*\n"},
                                         {nullptr, "re:move e1[a-h][1-8]\n"},
                                         {"quit", nullptr},
                                     }));
    EXPECT_EQ(kelvo.output.find('\x1b'), std::string::npos);
    StopKelvo(kelvo);
  }
}

}  // namespace
