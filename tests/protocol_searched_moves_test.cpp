// Every move the engine plays is a searched one, however soon the interface
// interrupts the search: "force" ends a search without a move, a later "go"
// starts a new one, and a move-now right after a move still gets the reply
// of a full depth-1 search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const char CoordinateMove[] = "re:move [a-h][1-8][a-h][1-8][qrbn]?\n";

class SearchedMoves : public ::testing::Test {
 protected:
  void TearDown() override { StopKelvo(kelvo); }

  // Output from now until the answer to a ping.
  std::string UntilPong(int n) {
    const size_t from = kelvo.cursor;
    SendLine(kelvo, "ping " + std::to_string(n));
    EXPECT_TRUE(WaitFor(kelvo, "pong " + std::to_string(n) + "\n", 10000));
    return kelvo.output.substr(from, kelvo.cursor - from);
  }

  KelvoProcess kelvo;
};

}  // namespace

// The lines go out in one write, so each interruption reaches the engine
// while its search is starting; each case must end with exactly the moves
// listed and no unsearched one.
TEST_F(SearchedMoves, InterruptedSearchesNeverPlayAnUnsearchedMove) {
  struct Case {
    const char *name;
    std::string lines;
    std::vector<std::string> moves;  // "" for any move
  };
  const Case cases[] = {
      {"go, force, go", "new\nst 1\nwhite\ngo\nforce\ngo\n", {""}},
      {"go, force", "new\nst 1\ngo\nforce\n", {}},
      // Black to move with the engine as Black: the search starts at once.
      {"setboard, force, go",
       "new\nst 1\nsetboard 4k3/p2R4/8/8/8/8/8/K7 b - - 0 1\nforce\ngo\n",
       {"move e8d7\n"}},
      // The reply to a move, interrupted at once, still takes the rook.
      {"move then move now",
       "new\nforce\nsetboard 4k3/p2R4/8/8/8/8/8/K7 w - - 0 1\nst 30\nplayother\na1b1\n?\n",
       {"move e8d7\n"}},
      {"move now at the start", "new\nst 30\ne2e4\n?\n", {""}},
  };
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
  SendLine(kelvo, "xboard");
  int ping = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; round++) {
      SendRaw(kelvo, c.lines);
      std::string out;
      for (size_t i = 0; i < c.moves.size(); i++) {
        ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 10000)) << kelvo.output;
        const std::string move = kelvo.output.substr(kelvo.output.rfind("move "));
        if (!c.moves[i].empty()) {
          EXPECT_EQ(move, c.moves[i]);
        }
      }
      // Nothing more follows: not a second move, not the fallback's error.
      SendLine(kelvo, "force");
      const size_t before = kelvo.output.size();
      out = UntilPong(ping++);
      EXPECT_EQ(out.find("move "), std::string::npos) << out;
      EXPECT_EQ(kelvo.output.find("no move in hash table"), std::string::npos)
          << kelvo.output.substr(before);
    }
  }
  EXPECT_EQ(kelvo.output.find("no move in hash table"), std::string::npos);
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}

// "force" ends the search at once (the table may then be resized, which a
// running search refuses), nothing moves until "go", and the new search plays
// exactly one move.
TEST_F(SearchedMoves, ForceStopsTheSearchWithoutAMove) {
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
  ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr},
                                    {"new", nullptr},
                                    {"st 2", nullptr},
                                    {"go", "re:^1 "},
                                    {"force", nullptr},
                                    {"hash 2", nullptr}}));
  EXPECT_EQ(UntilPong(1).find("Error"), std::string::npos) << kelvo.output;
  ReadFor(kelvo, 2500);  // longer than the search had
  EXPECT_EQ(kelvo.output.find("move "), std::string::npos) << kelvo.output;
  const size_t from = kelvo.output.size();
  ASSERT_TRUE(RunTranscript(kelvo, {{"go", CoordinateMove}}, 5000));
  ReadFor(kelvo, 300);
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "move "), 1u) << kelvo.output;
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}
