// The real program with its address space capped (ulimit -v in a shell that
// then runs it): a table that cannot be had at start-up or on "hash", and
// search threads that cannot be started. The engine says so and plays on.
// The sanitizer builds are left out: their shadow memory cannot live under
// such a cap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const char CoordinateMove[] = "re:move [a-h][1-8][a-h][1-8][qrbn]?\n";

// Options that run the program under "ulimit -v kilobytes" (0: no cap).
KelvoOptions Capped(long kilobytes, const std::vector<std::string> &args) {
  KelvoOptions options;
  options.binary = "/bin/bash";
  std::string script = "exec \"$0\" \"$@\"";
  if (kilobytes > 0) script = "ulimit -v " + std::to_string(kilobytes) + " && " + script;
  options.args = {"-c", script, KELVO_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

// Virtual size in kB of the program waiting for input with args.
long IdleVmSizeKb(const std::vector<std::string> &args) {
  KelvoProcess kelvo;
  KelvoOptions options;
  options.args = args;
  if (!StartKelvo(kelvo, options)) return -1;
  long size = -1;
  SendLine(kelvo, "ping 1");
  if (WaitFor(kelvo, "pong 1\n")) {
    std::ifstream status("/proc/" + std::to_string(kelvo.pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 7, "VmSize:") == 0) size = std::stol(line.substr(7));
    }
  }
  SendLine(kelvo, "quit");
  WaitExit(kelvo);
  StopKelvo(kelvo);
  return size;
}

class MemoryLimits : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KELVO_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#endif
  }
  void TearDown() override { StopKelvo(kelvo); }
  KelvoProcess kelvo;
};

}  // namespace

// -hash 2000 that cannot be had: a line on standard output, the largest size
// that can be had (less room for the threads), and searched moves.
TEST_F(MemoryLimits, StartUpFallsBackToTheLargestTableThatFits) {
  struct Case {
    const char *name;
    long capKb;
    const char *hash;
    long maxMb;  // 0: the size asked must be had, with no message
  };
  std::vector<Case> cases = {
      {"2000 MB under a 1.5 GB cap", 1500000, "2000", 1500 - 64},
      {"64 MB under a 1.5 GB cap", 1500000, "64", 0},
  };
  // A 32-bit program is offered only what it can have in one block.
  if (KELVO_BUILD_BITS == 32) cases.push_back({"2047 MB on i386", 0, "2047", 0});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StopKelvo(kelvo);
    kelvo = KelvoProcess();
    ASSERT_TRUE(StartKelvo(kelvo, Capped(c.capKb, {"-hash", c.hash})));
    ASSERT_TRUE(RunTranscript(kelvo,
                              {{"xboard", nullptr},
                               {"new", nullptr},
                               {"sd 3", nullptr},
                               {"go", CoordinateMove},
                               {"ping 1", "pong 1\n"}},
                              30000));
    std::smatch m;
    const bool said = std::regex_search(
        kelvo.output, m,
        std::regex("Error \\(could not allocate memory\\): hash table of ([0-9]+) MB; using "
                   "([0-9]+) MB\n"));
    EXPECT_EQ(said, c.maxMb != 0) << kelvo.output;
    if (said) {
      EXPECT_EQ(m[1].str(), c.hash);
      const long used = std::stol(m[2].str());
      EXPECT_GT(used, 0);
      EXPECT_LE(used, c.maxMb);
    }
    EXPECT_EQ(kelvo.output.find("no move in hash table"), std::string::npos) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo, 30000), 0);
  }
}

// A "hash" that cannot be had keeps the table in use: the engine says so and
// its searches still find their moves in the table.
TEST_F(MemoryLimits, FailedResizeKeepsTheTable) {
  ASSERT_TRUE(StartKelvo(kelvo, Capped(400000, {"-hash", "16"})));
  EXPECT_TRUE(RunTranscript(kelvo,
                            {{"xboard", nullptr},
                             {"hash 1 g",
                              "re:Error \\(could not allocate memory\\): hash 1 g \\(the table of "
                              "1638[0-9] KB is kept\\)\n"},
                             {"new", nullptr},
                             {"sd 4", nullptr},
                             {"go", CoordinateMove},
                             {"ping 1", "pong 1\n"}},
                            20000));
  EXPECT_EQ(kelvo.output.find("no move in hash table"), std::string::npos) << kelvo.output;
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}

// Search threads have 16 MB stacks. With room for none, "go" says so and the
// engine goes on answering; with room for the search thread but not for its
// iteration thread, it says so once and still plays a searched move.
TEST_F(MemoryLimits, SearchThreadThatCannotStart) {
  const long idle = IdleVmSizeKb({"-hash", "1"});
  ASSERT_GT(idle, 0);
  {
    SCOPED_TRACE("no room for a search thread");
    ASSERT_TRUE(StartKelvo(kelvo, Capped(idle + 8192, {"-hash", "1"})));
    EXPECT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr},
                                      {"new", nullptr},
                                      {"sd 3", nullptr},
                                      {"go", "Error (cannot start thread): search\n"},
                                      {"ping 1", "pong 1\n"},
                                      {"force", nullptr},
                                      {"e2e4", nullptr},
                                      {"fen", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b"},
                                      {"go", "Error (cannot start thread): search\n"},
                                      {"ping 2", "pong 2\n"}}));
    EXPECT_EQ(kelvo.output.find("move "), std::string::npos) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
  {
    SCOPED_TRACE("room for the search thread only");
    kelvo = KelvoProcess();
    ASSERT_TRUE(StartKelvo(kelvo, Capped(idle + 16384 + 8192, {"-hash", "1"})));
    EXPECT_TRUE(RunTranscript(kelvo,
                              {{"xboard", nullptr},
                               {"new", nullptr},
                               {"sd 4", nullptr},
                               {"go", "Error (cannot start thread): search\n"},
                               {nullptr, CoordinateMove},
                               {"e7e5", CoordinateMove},
                               {"ping 1", "pong 1\n"}},
                              20000));
    // Once per search, and never an unsearched move.
    EXPECT_EQ(CountOccurrences(kelvo.output, "cannot start thread"), 2u) << kelvo.output;
    EXPECT_EQ(kelvo.output.find("no move in hash table"), std::string::npos) << kelvo.output;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
  }
}
