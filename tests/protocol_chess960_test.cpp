// Chess960 and FEN records through the real program: UCI_Chess960 with
// castling as king takes rook, XBoard's variant fischerandom with O-O, perft
// and divide of a 960 position in each front end, and malformed FEN records
// refused with their reason by position fen, setboard and the annotator.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// King on e1/e8 between rooks on b and g: O-O moves the king onto its
// rook's square, O-O-O moves it two squares left and the rook three right.
const char *const Start960 = "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1";

bool StartUci(KelvoProcess &kelvo) {
  if (!StartKelvo(kelvo, KelvoOptions())) return false;
  SendLine(kelvo, "uci");
  return WaitFor(kelvo, "uciok\n");
}

bool StartXboard(KelvoProcess &kelvo) {
  if (!StartKelvo(kelvo, KelvoOptions())) return false;
  SendLine(kelvo, "xboard");
  SendLine(kelvo, "protover 2");
  return WaitFor(kelvo, "feature done=1\n");
}

// UCI output up to the answer of an isready.
std::string UntilReady(KelvoProcess &kelvo) {
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "isready");
  EXPECT_TRUE(WaitFor(kelvo, "readyok\n"));
  return kelvo.output.substr(from, kelvo.cursor - from);
}

// XBoard output up to the answer of a ping.
std::string UntilPong(KelvoProcess &kelvo) {
  static int n = 0;
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "ping " + std::to_string(++n));
  EXPECT_TRUE(WaitFor(kelvo, "pong " + std::to_string(n) + "\n"));
  return kelvo.output.substr(from, kelvo.cursor - from);
}

}  // namespace

// UCI: the option, castling read and written as king takes rook, go perft
// and the FEN written back; standard notation again with the option off.
TEST(Chess960Program, UciCastlingAsKingTakesRook) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartUci(kelvo));
  EXPECT_NE(kelvo.output.find("option name UCI_Chess960 type check default false\n"),
            std::string::npos);
  SendLine(kelvo, "setoption name UCI_Chess960 value true");
  // The castling moves listed as king takes rook; the counts are Stockfish's.
  SendLine(kelvo, std::string("position fen ") + Start960);
  SendLine(kelvo, "go perft 3");
  ASSERT_TRUE(WaitFor(kelvo, "Nodes searched: 15131\n")) << kelvo.output;
  EXPECT_NE(kelvo.output.find("e1g1: 600\n"), std::string::npos) << kelvo.output;
  EXPECT_NE(kelvo.output.find("e1b1: 550\n"), std::string::npos) << kelvo.output;
  // White castles king side, Black queen side.
  SendLine(kelvo, std::string("position fen ") + Start960 + " moves e1g1 e8b8");
  SendLine(kelvo, "go perft 2");
  EXPECT_TRUE(WaitFor(kelvo, "Nodes searched: 528\n")) << kelvo.output;
  // The two-square step is no castling outside the classic set-up.
  SendLine(kelvo, std::string("position fen ") + Start960 + " moves e1c1");
  EXPECT_NE(UntilReady(kelvo).find("position refused: illegal move e1c1"), std::string::npos);
  // In the classic set-up it is read as castling, beside king takes rook.
  SendLine(kelvo, "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8a8");
  SendLine(kelvo, "go perft 1");
  EXPECT_TRUE(WaitFor(kelvo, "Nodes searched: 24\n")) << kelvo.output;

  SendLine(kelvo, "setoption name UCI_Chess960 value false");
  SendLine(kelvo, "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  SendLine(kelvo, "go perft 1");
  const size_t from = kelvo.cursor;
  ASSERT_TRUE(WaitFor(kelvo, "Nodes searched: 26\n"));
  const std::string standard = kelvo.output.substr(from, kelvo.cursor - from);
  EXPECT_NE(standard.find("e1g1: 1\n"), std::string::npos) << standard;
  EXPECT_NE(standard.find("e1c1: 1\n"), std::string::npos) << standard;
  SendLine(kelvo, "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1");
  EXPECT_NE(UntilReady(kelvo).find("position refused: illegal move e1h1"), std::string::npos);
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}

// XBoard: the variants feature, variant fischerandom, O-O and O-O-O read and
// written, king takes rook read too, perft and divide, and "new" back to
// standard chess.
TEST(Chess960Program, XboardCastlingAsOO) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartXboard(kelvo));
  EXPECT_NE(kelvo.output.find("feature variants=\"normal,fischerandom\"\n"), std::string::npos);
  const std::string setboard = std::string("setboard ") + Start960;
  const std::vector<TranscriptStep> steps = {
      {"new", nullptr},
      {"variant fischerandom", nullptr},
      {"force", nullptr},
      {setboard.c_str(), nullptr},
      {"perft 3", "Leaf Nodes: 15131"},
      {"divide 1", "re:\nO-O\nO-O-O\n"},
      {"O-O", nullptr},   // White: king onto g1, rook g1 to f1
      {"e8b8", nullptr},  // Black as king takes rook: king to c8, rook to d8
      {"fen", "2kr2r1/pppppppp/8/8/8/8/PPPPPPPP/1R3RK1 w - - 2 2"},
      {"variant normal", nullptr},
      {"new", nullptr},
      {"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
  };
  EXPECT_TRUE(RunTranscript(kelvo, steps, 10000));
  SendLine(kelvo, "variant crazyhouse");
  EXPECT_NE(UntilPong(kelvo).find("Error (unsupported variant): crazyhouse"), std::string::npos);
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}

// Malformed FEN records: each front end refuses them with the same reason
// and keeps its previous position.
TEST(Chess960Program, MalformedFenRefusedEverywhere) {
  struct Case {
    const char *fen;
    const char *reason;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/RNBQKBNR w KQkq - 0 1", "The piece placement has 7 ranks, not 8"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPP/RNBQKBNR w KQkq - 0 1",
       "The inputs for rank 2 cover 7 squares, not 8"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
       "The active colour x is not w or b"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkz - 0 1",
       "The castling field has a letter other than KQkq, A-H, a-h"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4 0 1",
       "The en-passant square is not on the rank behind a double step"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 256 1",
       "The half-move clock 256 is not a number from 0 to 150"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 -3",
       "The move number -3 is not a number from 0 to 9999"},
  };

  KelvoProcess uci;
  ASSERT_TRUE(StartUci(uci));
  SendLine(uci, "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  KelvoProcess xboard;
  ASSERT_TRUE(StartXboard(xboard));
  SendLine(xboard, "force");
  SendLine(xboard, "setboard 4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  for (const Case &c : cases) {
    SendLine(uci, std::string("position fen ") + c.fen);
    const std::string answer = UntilReady(uci);
    EXPECT_NE(answer.find(std::string("position refused: illegal FEN (") + c.reason + ")"),
              std::string::npos)
        << c.fen << "\n"
        << answer;
    SendLine(xboard, std::string("setboard ") + c.fen);
    const std::string told = UntilPong(xboard);
    EXPECT_NE(told.find(std::string("tellusererror Illegal position: ") + c.reason + "\n"),
              std::string::npos)
        << c.fen << "\n"
        << told;
  }
  // UCI kept the last good position; XBoard has no position after a refusal.
  SendLine(uci, "go perft 1");
  EXPECT_TRUE(WaitFor(uci, "Nodes searched: 15\n")) << uci.output;
  SendLine(uci, "quit");
  EXPECT_EQ(WaitExit(uci), 0);
  SendLine(xboard, "quit");
  EXPECT_EQ(WaitExit(xboard), 0);

  // The annotator names the game whose FEN tag it cannot read.
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream pgn(dir + "/bad.pgn");
    pgn << "[Event \"x\"]\n[SetUp \"1\"]\n[FEN \"" << cases[5].fen << "\"]\n\n1. e4 *\n\n"
        << "[Event \"y\"]\n[Variant \"Chess960\"]\n[SetUp \"1\"]\n[FEN \"" << Start960
        << "\"]\n\n1. f3 f6 2. O-O O-O *\n";
  }
  KelvoOptions options;
  options.args = {"annotate", dir + "/bad.pgn", "--depth", "1"};
  options.workDir = dir;
  KelvoProcess annotator;
  ASSERT_TRUE(StartKelvo(annotator, options));
  WaitExit(annotator, 60000);
  const std::string all = annotator.output + annotator.errors;
  EXPECT_NE(all.find("The FEN tag is not a legal position"), std::string::npos) << all;
  // The Chess960 game is annotated, its castling moves and all.
  std::ifstream annotated(dir + "/bad.annotated.pgn");
  const std::string text((std::istreambuf_iterator<char>(annotated)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("2. O-O"), std::string::npos) << text;
  EXPECT_NE(text.find("[Variant \"Chess960\"]"), std::string::npos) << text;
  RemoveTree(dir);
}
