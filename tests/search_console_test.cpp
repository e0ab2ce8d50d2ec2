// The console rows of the transposition table and move ordering, run through
// the real program: hash, hashinfo/hashentry, see, legalmoves, qmoves, qcmoves.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

// Feeds console lines to the real program and checks what it prints. One test sends a whole script
// and searches the finished output; the other keeps a live process, since it must wait for a
// search to end before asking for the entry it left. Both use this position, where White can
// castle both ways and has three captures, one of which loses the queen.
const char *const Position = "setboard 4k3/8/4p3/p2p4/8/8/3QN2P/R3K2R w KQ - 0 1\n";

}  // namespace

TEST(SearchConsole, SeeAndMoveListings) {
  // The first four commands run on the starting position, before setboard: e2e5 is illegal there,
  // and hashinfo finds nothing as no search has run.
  const std::string input = std::string("see\nsee e2e5\nsee e2e4\nhashinfo\n") + Position +
                            "see d2d5\nlegalmoves\nqmoves\nqcmoves\nquit\n";
  const KelvoResult run = RunKelvo({}, input);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string &out = run.output;
  // Qxd5 wins a pawn (110) but e6xd5 takes the queen (1200), hence -1090; a5 is undefended, so
  // Qxa5 keeps its 110.
  const char *const expected[] = {
      "Error (Not enough parameters): see\n",
      "Error (Illegal move): see e2e5\n",
      "see = 0\n",
      "No entry found.\n",
      "see = -1090\n",
      // legalmoves: generation order, annotated scores
      " 1)      O-O  e1g1 (2147200001)\n 2)    O-O-O  e1c1 (2147200001)\n",
      "    Qxa5  d2a5 (SEE 110)\n",
      "    Qxd5  d2d5 (SEE -1090)\n",
      "37)      Kf2  e1f2 (0)\n",
      // qmoves, then qcmoves: sorted by plain exchange value, ties in generation order
      " 1)     Rxa5  a1a5 (110)\n 2)     Qxa5  d2a5 (110)\n 3)     Qxd5  d2d5 (-1090)\n",
      " 1)     Rxa5  a1a5 (110)\n 2)     Qxa5  d2a5 (110)\n 3)     Qxd5  d2d5 (-1090)\n",
  };
  size_t at = 0;
  for (const char *text : expected) {
    const size_t found = out.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << text << "\n" << out;
    // Moving past the match's start enforces the order and makes the identical qmoves and qcmoves
    // listings match two separate places.
    at = found + 1;
  }
  // Each listing has one line per move.
  EXPECT_EQ(CountOccurrences(out, ") "), 37u + 3u + 3u) << out;
}

TEST(SearchConsole, HashResizesClearsAndShowsTheEntry) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, {}));
  // The entry hashentry shows is gone after the resize, though the position is unchanged. EXPECT
  // lets a failed transcript still reach the quit below.
  EXPECT_TRUE(RunTranscript(kelvo, {
                                       {Position, nullptr},
                                       {"sd 3", nullptr},
                                       {"go", "move "},
                                       {"ping 1", "pong 1"},
                                       {"hashentry",
                                        "re:Depth   [0-9]+\nScore   -?[0-9]+\n"
                                        "Bound   (Exact|Lower|Upper)\nMove    "},
                                       {"hash 523 kb", nullptr},
                                       {"hashinfo", "No entry found.\n"},
                                       {"hash 0",
                                        "Error (please allocate at least 64 bytes): "
                                        "hash 0\n"},
                                       {"hash", "Error (missing parameter): hash\n"},
                                       {"hash 8 g", "Error (bad argument): hash 8 g\n"},
                                   }));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}
