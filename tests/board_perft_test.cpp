// Perft counts of the standard positions and of positions rich in special
// moves, and the perft/divide console commands.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board_fixture.h"
#include "harness.h"

std::vector<PerftRow> ReadPerftRows(const char *file) {
  std::vector<PerftRow> rows;
  std::ifstream in(std::string(KELVO_TEST_DATA) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    PerftRow row;
    row.fen = line.substr(0, semi);
    std::istringstream fields(line.substr(semi));
    std::string tag;
    uint64_t count;
    char semicolon;
    while (fields >> semicolon >> tag >> count) row.counts.push_back(count);
    rows.push_back(row);
  }
  return rows;
}

// Every depth of the standard file whose count stays within a few million
// leaves, so the whole table runs in seconds even under sanitizers.
TEST(BoardPerft, StandardPositions) {
  const std::vector<PerftRow> rows = ReadPerftRows();
  ASSERT_EQ(rows.size(), 6u);
  for (const PerftRow &row : rows) {
    ASSERT_EQ(row.counts.size(), 6u) << row.fen;
    const Board b = FenBoard(row.fen.c_str());
    for (size_t d = 0; d < row.counts.size() && row.counts[d] <= 5000000; ++d)
      EXPECT_EQ(PerftCount(b, int(d + 1)), row.counts[d]) << row.fen << " depth " << d + 1;
  }
}

// Positions that concentrate en passant (with discovered checks), castling
// through and out of attacks, promotions and under-promotions, stalemate and
// checkmate traps.
TEST(BoardPerft, SpecialMovePositions) {
  struct Case {
    const char *fen;
    int depth;
    uint64_t count;
  };
  const Case cases[] = {
      {"3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", 6, 1134888},
      {"8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", 6, 1015133},
      {"8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", 6, 1440467},
      {"8/5k2/8/2Pp4/2B5/1K6/8/8 w - d6 0 1", 6, 1440467},
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", 6, 661072},
      {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", 6, 803711},
      {"r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", 4, 1274206},
      {"r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", 4, 1720476},
      {"2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", 6, 3821001},
      {"8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", 5, 1004658},
      {"4k3/1P6/8/8/8/8/K7/8 w - - 0 1", 6, 217342},
      {"8/P1k5/K7/8/8/8/8/8 w - - 0 1", 6, 92683},
      {"K1k5/8/P7/8/8/8/8/8 w - - 0 1", 6, 2217},
      {"8/k1P5/8/1K6/8/8/8/8 w - - 0 1", 7, 567584},
      {"8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", 4, 23527},
      {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 4, 182838},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PerftCount(FenBoard(c.fen), c.depth), c.count) << c.fen << " depth " << c.depth;
}

// Perft of a root move equals the count below the position after it.
TEST(BoardPerft, PerftOfAMoveAndDivideAgree) {
  InitTestTables();
  MoveList list;
  GenerateLegal(InitialBoard, list);
  uint64_t total = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    Board after = InitialBoard;
    MakeMove(after, list.moves[i].move);
    const uint64_t below = Perft(list.moves[i].move, 2, InitialBoard);
    EXPECT_EQ(below, PerftCount(after, 2));
    total += below;
  }
  EXPECT_EQ(total, 8902u);

  testing::internal::CaptureStdout();
  Divide(2, InitialBoard);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 10), "a2a4 20\nb2");
  EXPECT_NE(out.find("\nb1c3 20\ng1f3 20\ng1h3 20\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
}

// The console rows, through the real program.
TEST(BoardPerft, ConsoleCommands) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  EXPECT_TRUE(RunTranscript(kelvo, {
                                       {"perft 1", "20 legal moves\n"},
                                       {"perft 0", "20 legal moves\n"},
                                       {"perft -3", "20 legal moves\n"},
                                       {"perft 3", "\nPerft 3\nTime: "},
                                       {nullptr, "re:ms\nLeaf Nodes: 8902\n"},
                                       {"divide 1", "a2a4\nb2b4\n"},
                                       {nullptr, "g1f3\ng1h3\n"},
                                       {"divide 2", "a2a4 20\n"},
                                       {nullptr, "g1h3 20\n"},
                                       {"perft", "Error (missing parameter): perft\n"},
                                       {"divide x", "Error (missing parameter): divide x\n"},
                                       {"perft 4", "Leaf Nodes: 197281\n"},
                                   }));
  // A mated side: no moves, and no leaves below.
  EXPECT_TRUE(RunTranscript(kelvo, {
                                       {"setboard 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", nullptr},
                                       {"perft 1", "0 legal moves\n"},
                                       {"perft 2", "Leaf Nodes: 0\n"},
                                       {"quit", nullptr},
                                   }));
  EXPECT_EQ(WaitExit(kelvo), 0);
}
