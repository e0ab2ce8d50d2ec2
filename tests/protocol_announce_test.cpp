// The engine's move announcement in the process itself: the move and result
// lines, the chess-server analysis line, and the start of pondering on the
// reply the transposition table expects (or not, after a book position, a
// game-ending move or a missing table move).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/locks.h"
#include "base/settings.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "game/game.h"
#include "game/position.h"
#include "protocol/xboard/announce.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

void InitTables() {
  InitTestTables();
  static std::once_flag once;
  std::call_once(once, [] { AllocateHash(1 << 20); });
}

Board After(const Board &board, const char *text) {
  Board next = board;
  Move move = ParseMove(board, text);
  EXPECT_NE(move, 0u) << text;
  MakeMove(next, move);
  return next;
}

class Announcement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTables(); }
  void SetUp() override {
    savedBookFile = Settings.bookFile;
    savedTalk = Settings.icsTalk.load();
    Settings.bookFile = "no-such-file.book";
    Settings.icsTalk = TalkAdaptive;
    ClearHash();
    NewGame();
    ResetProtocolState();
    XboardState.post = false;
    XboardState.engineSide = White;
  }
  void TearDown() override {
    StopSearch();
    Settings.bookFile = savedBookFile;
    Settings.icsTalk = savedTalk;
    ResetProtocolState();
    NewGame();
  }

  // AnnounceMove with its standard output.
  static std::string Announce(Move move, bool isBook) {
    testing::internal::CaptureStdout();
    AnnounceMove(move, isBook);
    return testing::internal::GetCapturedStdout();
  }

  std::string savedBookFile;
  int32_t savedTalk = TalkAdaptive;
};

TEST_F(Announcement, PonderingEntersTheExpectedReplyInTheRecord) {
  XboardState.ponderEnabled = true;
  const Board afterE4 = After(InitialBoard, "e2e4");
  const Move e5 = ParsedMove(afterE4, "e7e5");
  StoreHash(afterE4.key, e5, 0, 3, BoundExact);
  const uint64_t threadsBefore = Search.searchThread.load();

  EXPECT_EQ(Announce(ParsedMove(InitialBoard, "e2e4"), false), "move e2e4\n");
  EXPECT_EQ(GameHistory.current.load(), 1u);
  EXPECT_EQ(GameHistory.plyCounter.load(), 3u);
  const Board expected = After(afterE4, "e7e5");
  EXPECT_EQ(GameHistory.boards[2].key, expected.key);
  EXPECT_EQ(GameHistory.searchRoot.load(), 2u);
  EXPECT_EQ(Search.expectedPonderKey.load(), expected.key);
  EXPECT_EQ(Search.ponderMove.load(), e5);
  EXPECT_TRUE(Search.infinite.load());
  EXPECT_EQ(Search.searchThread.load(), threadsBefore + 1) << "a ponder search started";
  StopSearch();
  // The ponder search ends without a move: the game is still at the position
  // before the expected reply.
  EXPECT_EQ(GameHistory.current.load(), 1u);
}

// The cases where no ponder search starts, with what the record shows.
TEST_F(Announcement, NoPonderingWithoutAnExpectedReply) {
  const Board afterE4 = After(InitialBoard, "e2e4");
  const Move e5 = ParsedMove(afterE4, "e7e5");
  const std::string dir = MakeTempDir();
  // A book with a move in the position after the expected reply (1.e4 e5 2.Nf3).
  const std::string book = dir + "/ponder.book";
  {
    uint8_t bytes[BookRecordSize];
    EncodeBookRecord({After(After(afterE4, "e7e5"), "g1f3").key, 10, 5, 2}, bytes);
    FILE *file = fopen(book.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes, 1, sizeof bytes, file);
    fclose(file);
  }
  struct Case {
    const char *name;
    bool ponder;
    bool storeReply;
    bool useBook;
    uint32_t bookMisses;
    bool starts;
    uint32_t bookMissesAfter;
  };
  const Case cases[] = {
      {"pondering off", false, true, false, 0, false, 0},
      {"no table entry for the position", true, false, false, 0, false, 0},
      {"book move after the reply", true, true, true, 2, false, 0},
      {"no book move after the reply", true, true, false, 2, true, 3},
      {"book no longer consulted", true, true, true, 5, true, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StopSearch();
    ClearHash();
    NewGame();
    ResetProtocolState();
    XboardState.post = false;
    XboardState.engineSide = White;
    XboardState.ponderEnabled = c.ponder;
    XboardState.bookMisses = c.bookMisses;
    Settings.bookFile = c.useBook ? book : "no-such-file.book";
    if (c.storeReply) StoreHash(afterE4.key, e5, 0, 3, BoundExact);
    const uint64_t threadsBefore = Search.searchThread.load();
    EXPECT_EQ(Announce(ParsedMove(InitialBoard, "e2e4"), false), "move e2e4\n");
    EXPECT_EQ(Search.searchThread.load() != threadsBefore, c.starts);
    EXPECT_EQ(Search.expectedPonderKey.load() != NoPonderKey, c.starts);
    EXPECT_EQ(XboardState.bookMisses, c.bookMissesAfter);
  }
  StopSearch();
  RemoveTree(dir);
}

TEST_F(Announcement, MatingMovePrintsTheResultAndStartsNothing) {
  ParseFen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  XboardState.ponderEnabled = true;
  const Board board = CurrentBoard();
  const Board mated = After(board, "a1a8");
  // Even a stored reply would not be pondered on after the end of the game.
  StoreHash(mated.key, ParsedMove(board, "g1g2"), 0, 3, BoundExact);
  const uint64_t threadsBefore = Search.searchThread.load();
  EXPECT_EQ(Announce(ParsedMove(board, "a1a8"), false), "move a1a8\n1-0 {White mates}\n");
  EXPECT_EQ(Search.searchThread.load(), threadsBefore);
  EXPECT_EQ(Search.expectedPonderKey.load(), NoPonderKey);
}

TEST_F(Announcement, NotTheEnginesTurnPlaysNothing) {
  XboardState.engineSide = Black;
  EXPECT_EQ(Announce(ParsedMove(InitialBoard, "e2e4"), false), "");
  EXPECT_EQ(GameHistory.current.load(), 0u);
}

// The analysis line told to a chess server for a searched move. A search
// that took no measurable time shows a speed of 0.
TEST_F(Announcement, ServerTalkForASearchedMove) {
  CmdIcs(ParseCommandLine("ics freechess.org\n"));
  const Board afterE4 = After(InitialBoard, "e2e4");
  StoreHash(InitialBoard.key, ParsedMove(InitialBoard, "e2e4"), 17, 5, BoundExact);
  StoreHash(afterE4.key, ParsedMove(afterE4, "e7e5"), -17, 4, BoundExact);
  MainWorker().nodes = 123456;

  for (int attempt = 0; attempt < 100; attempt++) {
    NewGame();
    const uint64_t before = NowMs();
    Search.startTime = before;
    const std::string output = Announce(ParsedMove(InitialBoard, "e2e4"), false);
    if (NowMs() != before) continue;  // the clock moved: elapsed time unknown
    EXPECT_EQ(output,
              "tellothers Depth=5 Score=17 Time(s)=0 Nodes=123456 KNPS=0 PV=e4 e5\n"
              "move e2e4\n");
    return;
  }
  ADD_FAILURE() << "the clock never stood still during an announcement";
}

TEST_F(Announcement, ServerTalkShowsTimeAndSpeed) {
  CmdIcs(ParseCommandLine("ics freechess.org\n"));
  CmdComputer(ParseCommandLine("computer\n"));
  StoreHash(InitialBoard.key, ParsedMove(InitialBoard, "d2d4"), -3, 7, BoundExact);
  MainWorker().nodes = 5000000;
  Search.startTime = NowMs() - 2000;
  const std::string output = Announce(ParsedMove(InitialBoard, "d2d4"), false);
  // 2 s (plus the moments of the call), 5000000 nodes in about 2000 ms.
  EXPECT_TRUE(output.rfind("tellall Depth=7 Score=-3 Time(s)=2 Nodes=5000000 KNPS=2", 0) == 0)
      << output;
  EXPECT_NE(output.find(" PV=d4\nmove d2d4\n"), std::string::npos) << output;
}

}  // namespace
