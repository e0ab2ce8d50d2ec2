// Console commands that rewrite the game's position ("sym", "symcolor") while
// a search reads the game record: refused as long as any search runs, in the
// process and in the real program while it ponders (the thread sanitizer
// build checks the run for data races).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

std::string Output(void (*handler)(const CommandLine &), const char *line) {
  testing::internal::CaptureStdout();
  handler(ParseCommandLine(line));
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(SearchRaces, SymmetryCommandsAreRefusedWhileASearchRuns) {
  InitTestTables();
  if (hashTable.count == 0) AllocateHash(1u << 20);
  StopSearch();
  ResetProtocolState();
  XboardState.engineSide = NoSide;  // analysis-like: the search never moves
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  // Pawnless, so that "symcolor" would apply too, and rich enough that the
  // search does not run out of depth meanwhile.
  const Board board = FenBoard("r1bqkb1r/8/2n2n2/8/8/2N2N2/8/R1BQKB1R w KQkq - 0 1");
  SetGame(board);
  Search.infinite = true;
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  for (int i = 0; i < 2000 && !Search.running.load(); i++) usleep(1000);
  ASSERT_TRUE(Search.running.load());
  struct Case {
    void (*handler)(const CommandLine &);
    const char *line;
    const char *refusal;
  };
  const Case cases[] = {
      {CmdSym, "sym\n", "Error (command not legal now): sym\n"},
      {CmdSymColor, "symcolor\n", "Error (command not legal now): symcolor\n"},
  };
  for (int round = 0; round < 10; round++) {
    for (const Case &c : cases) {
      EXPECT_EQ(Output(c.handler, c.line), c.refusal);
      usleep(2000);
    }
  }
  EXPECT_TRUE(Search.running.load());
  StopSearch();
  Board now = CurrentBoard();
  EXPECT_EQ(now.key, board.key);
  EXPECT_EQ(now.occupied, board.occupied);
  EXPECT_EQ(now.colour[White], board.colour[White]);
  // With no search left both apply again.
  EXPECT_EQ(Output(CmdSym, "sym\n"), "");
  EXPECT_EQ(CurrentBoard().occupied, __builtin_bswap64(board.occupied));
  EXPECT_EQ(Output(CmdSymColor, "symcolor\n"), "");
  EXPECT_EQ(CurrentBoard().colour[White], __builtin_bswap64(board.colour[White]));
  ResetProtocolState();
  NewGame();
}

// The engine ponders after its move; "sym" twenty times at 50 ms is refused
// every time, the game goes on, and the run is clean.
TEST(SearchRaces, SymmetryWhilePonderingIsRefused) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"xboard", nullptr},
                             {"new", nullptr},
                             {"hard", nullptr},
                             {"level 40 5 0", nullptr},
                             {"time 3000", nullptr},
                             {"otim 3000", nullptr},
                             {"e2e4", "re:move [a-h][1-8][a-h][1-8]\n"}},
                            20000));
  const size_t from = kelvo.cursor;
  for (int i = 0; i < 20; i++) {
    SendLine(kelvo, "sym");
    ReadFor(kelvo, 50);
  }
  SendLine(kelvo, "ping 1");
  ASSERT_TRUE(WaitFor(kelvo, "pong 1\n"));
  const std::string during = kelvo.output.substr(from);
  EXPECT_EQ(CountOccurrences(during, "Error (command not legal now): sym\n"), 20u) << during;
  // The position is the game's: Black's reply on the board, White to move.
  SendLine(kelvo, "force");
  SendLine(kelvo, "fen");
  EXPECT_TRUE(WaitFor(kelvo, "re:/PPPP1PPP/RNBQKBNR w KQkq"));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  EXPECT_EQ(kelvo.errors, "");
  StopKelvo(kelvo);
}
