// Long and random protocol sessions against the real program: the game record
// filled to capacity, and a stress session of plausible interface lines with
// searches, pondering and analysis running, checked against a model of the
// game kept in the test.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// The FEN line the program prints for "fen", from the test's own model.
std::string FenOf(const Board &board, uint32_t plyCounter) {
  char buffer[256];
  BoardToFenPly(board, plyCounter, buffer);
  return buffer;
}

// Sends "ping n" and waits for its answer: everything sent before has been
// handled (the command loop works through its input in order).
::testing::AssertionResult Sync(KelvoProcess &kelvo, int n, int timeoutMs = 60000) {
  std::string ping = "ping " + std::to_string(n);
  std::string pong = "pong " + std::to_string(n) + "\n";
  SendLine(kelvo, ping);
  if (WaitFor(kelvo, pong, timeoutMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no " << pong << "tail of output:\n"
         << kelvo.output.substr(kelvo.output.size() > 3000 ? kelvo.output.size() - 3000 : 0)
         << "\nerrors:\n"
         << kelvo.errors;
}

}  // namespace

// 2100 plies of the knight shuffle in force mode: the record holds 2048
// positions, so the moves beyond its capacity are refused one by one with
// an error, the game stays at its last position and the program goes on.
TEST(GameRecordCapacity, KnightShuffleFillsTheRecord) {
  InitTestTables();
  const char *const shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  std::string input = "force\n";
  for (int ply = 0; ply < 2100; ply++) input += std::string(shuffle[ply % 4]) + "\n";
  input += "fen\nundo\nfen\nf3g1\nf6g8\nfen\nping 7\nquit\n";
  KelvoResult run = RunKelvo(KelvoOptions(), input, 60000);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");

  // Plies 1 .. 2047 fit (positions 0 .. 2047). The game then stays at ply
  // 2047, black to move with the knights on g1 and f6: of the 53 lines that
  // follow, the 14 f6g8 are legal there and refused for want of room (one
  // more after the undo below), and the others are no legal move there, so
  // they are unknown commands.
  EXPECT_EQ(CountOccurrences(run.output, "Error (game record full): f6g8\n"), 15u);
  EXPECT_EQ(CountOccurrences(run.output, "Error (game record full): "), 15u);
  for (const char *text : {"g1f3", "g8f6", "f3g1"}) {
    EXPECT_EQ(CountOccurrences(run.output, "Error (unknown command): " + std::string(text) + "\n"),
              13u);
  }
  EXPECT_EQ(CountOccurrences(run.output, "Illegal"), 0u);
  // Drawn results are announced, and moves after them are still taken.
  EXPECT_NE(run.output.find("1/2-1/2 {Draw by repetition}"), std::string::npos);

  // After 2047 plies: three plies into the cycle, black to move, full-move
  // number (2 + 2047) / 2.
  Board expected = InitialBoard;
  uint32_t ply = 2;
  std::vector<Board> history = {expected};
  for (int i = 0; i < 2047; i++) {
    MakeMove(expected, ParseMove(expected, shuffle[i % 4]));
    history.push_back(expected);
    ply++;
  }
  std::string atCapacity = FenOf(history[2047], ply);
  std::string afterUndo = FenOf(history[2046], ply - 1);
  size_t first = run.output.find(atCapacity);
  ASSERT_NE(first, std::string::npos) << "expected " << atCapacity << run.output.substr(0, 400);
  size_t second = run.output.find(afterUndo, first);
  EXPECT_NE(second, std::string::npos) << "undo at capacity goes back one position";
  // After the undo one move fits again, then the record is full once more.
  EXPECT_NE(run.output.find("Error (game record full): f6g8", second), std::string::npos);
  EXPECT_NE(run.output.find(atCapacity, second), std::string::npos);
  EXPECT_NE(run.output.find("pong 7\n"), std::string::npos);
}

// A few thousand random but plausible interface lines with pondering on and
// short time limits, in rounds. Each round has a free part (the engine thinks,
// ponders, analyses, is interrupted) and a tracked part in force or analysis
// mode, where every move, undo and remove is also played on a model of the
// game in the test; the program's "fen" must then equal the model's.
TEST(Stress, RandomProtocolSession) {
  InitTestTables();
  std::mt19937 random(20101);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  const char *const goodFens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
      "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
      "8/8/8/8/8/5k2/6q1/7K w - - 0 1",
  };
  const char *const badFens[] = {
      "8/8/8/8/8/8/8/8 w - - 0 1",     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
      "kk6/8/8/8/8/8/8/KK6 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w",
      "P7/8/8/8/8/8/8/k6K w - - 0 1",  "4k3/8/8/8/8/8/8/4K2R b K - 0 1 extra words",
  };
  const char *const moveTexts[] = {"e2e4", "e7e5", "d2d4", "d7d5", "g1f3",  "b8c6", "Nf3",
                                   "e4",   "Qh5",  "O-O",  "e1g1", "a7a8q", "zz9",  "e9e4"};

  std::string dir = MakeTempDir();
  KelvoProcess kelvo;
  KelvoOptions options;
  options.workDir = dir;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr}, {"protover 2", "done=1"}}));

  int pings = 0;
  int lines = 0;
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Free part.
    SendLine(kelvo, "hard");
    for (int i = 0; i < 160; i++, lines++) {
      switch (pick(24)) {
        case 0:
          SendLine(kelvo, "new");
          break;
        case 1:
        case 2:
        case 3:
          SendLine(kelvo, moveTexts[pick(14)]);
          break;
        case 4:
          SendLine(kelvo, "usermove " + std::string(moveTexts[pick(14)]));
          break;
        case 5:
          SendLine(kelvo, "go");
          break;
        case 6:
          SendLine(kelvo, "?");
          break;
        case 7:
          SendLine(kelvo, "undo");
          break;
        case 8:
          SendLine(kelvo, "remove");
          break;
        case 9:
          SendLine(kelvo, "force");
          break;
        case 10:
          SendLine(kelvo, "analyze");
          break;
        case 11:
          SendLine(kelvo, "exit");
          break;
        case 12:
          SendLine(kelvo, "setboard " + std::string(goodFens[pick(6)]));
          break;
        case 13:
          SendLine(kelvo, "setboard " + std::string(badFens[pick(6)]));
          break;
        case 14:
          SendLine(kelvo, pick(3) ? "hard" : "easy");
          break;
        case 15:
          SendLine(kelvo, "time " + std::to_string(5 + pick(200)));
          break;
        case 16:
          SendLine(kelvo, "otim " + std::to_string(5 + pick(200)));
          break;
        case 17:
          SendLine(kelvo, "level 0 0:0" + std::to_string(1 + pick(5)) + " 0");
          break;
        case 18:
          SendLine(kelvo, "st 1");
          break;
        case 19:
          SendLine(kelvo, "sd " + std::to_string(1 + pick(4)));
          break;
        case 20:
          SendLine(kelvo, "ping " + std::to_string(++pings));
          break;
        case 21:
          SendLine(kelvo, "result 1/2-1/2 {stress}");
          break;
        case 22:
          SendLine(kelvo, pick(2) ? "white" : "black");
          break;
        case 23:
          SendLine(kelvo, pick(2) ? "post" : "nopost");
          break;
      }
      if (pick(8) == 0) ReadFor(kelvo, 5);  // let searches run a moment now and then
    }
    SendLine(kelvo, "exit");
    SendLine(kelvo, "force");
    ASSERT_TRUE(Sync(kelvo, 100000 + round));

    // Tracked part.
    Board model = InitialBoard;
    uint32_t ply = 2;
    const char *fen = goodFens[pick(6)];
    ASSERT_TRUE(ParseFenBoard(fen, model, ply));
    std::vector<std::pair<Board, uint32_t>> history;
    SendLine(kelvo, std::string("setboard ") + fen);
    bool analyzing = pick(2) == 0;
    if (analyzing) SendLine(kelvo, "analyze");
    for (int i = 0; i < 60; i++, lines++) {
      int action = pick(10);
      MoveList list;
      GenerateLegal(model, list);
      if (action < 6 && list.count > 0) {
        Move move = list.moves[pick(static_cast<int>(list.count))].move;
        char text[16];
        if (pick(2)) {
          MoveToText(model, move, text);
        } else {
          MoveToSan(model, move, text);
        }
        SendLine(kelvo, pick(2) ? std::string(text) : "usermove " + std::string(text));
        history.push_back({model, ply});
        MakeMove(model, move);
        ply++;
      } else if (action == 6) {
        SendLine(kelvo, "usermove a1a1");  // never legal
      } else if (action == 7) {
        SendLine(kelvo, "undo");
        if (!history.empty()) {
          model = history.back().first;
          ply = history.back().second;
          history.pop_back();
        }
      } else if (action == 8) {
        SendLine(kelvo, "remove");
        if (history.size() >= 2) {
          history.pop_back();
          model = history.back().first;
          ply = history.back().second;
          history.pop_back();
        }
      } else {
        SendLine(kelvo, analyzing ? "exit" : "analyze");
        analyzing = !analyzing;
      }
    }
    SendLine(kelvo, "exit");
    SendLine(kelvo, "force");
    ASSERT_TRUE(Sync(kelvo, 200000 + round));
    SendLine(kelvo, "fen");
    std::string expected = FenOf(model, ply);
    EXPECT_TRUE(WaitFor(kelvo, expected, 30000))
        << "expected " << expected << "tail:\n"
        << kelvo.output.substr(kelvo.output.size() > 2000 ? kelvo.output.size() - 2000 : 0);
  }
  // The engine ends responsive, and cleanly.
  ASSERT_TRUE(Sync(kelvo, 999999));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo, 60000), 0);
  StopKelvo(kelvo);
  EXPECT_EQ(kelvo.errors, "");
  // The session did exercise the engine: it played moves of its own and
  // printed thinking output.
  EXPECT_GT(CountOccurrences(kelvo.output, "\nmove "), 0u);
  EXPECT_TRUE(std::regex_search(kelvo.output, std::regex("\n *[0-9]+ +-?[0-9]+ +[0-9]+ +[0-9]+ ")));
  RemoveTree(dir);
}
