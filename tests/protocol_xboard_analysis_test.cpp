// XBoard analysis: MultiPV as a spin option (one thinking line per line,
// best first) and the root moves "exclude" and "include" leave.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// The thinking lines ("depth score time nodes pv") after from, as
// {depth, first pv move} pairs, in order.
struct Thought {
  int depth;
  std::string move;
};
std::vector<Thought> Thoughts(const std::string &output, size_t from = 0) {
  std::vector<Thought> result;
  std::istringstream in(output.substr(from));
  std::string line;
  const std::regex format("^([0-9]+) -?[0-9]+ [0-9]+ [0-9]+ (\\S+).*$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, format)) result.push_back({std::stoi(m[1].str()), m[2].str()});
  }
  return result;
}

// A session of each search profile (the program started with "-profile NAME").
class XboardAnalysis : public ::testing::TestWithParam<const char *> {
 protected:
  KelvoProcess kelvo;
  void TearDown() override { StopKelvo(kelvo); }
  bool Start() {
    KelvoOptions options;
    options.args = {"-profile", GetParam()};
    if (!StartKelvo(kelvo, options)) return false;
    return RunTranscript(kelvo, {{"xboard", nullptr},
                                 {"protover 2", "feature done=1\n"},
                                 {"post", nullptr},
                                 {"ping 1", "pong 1\n"}});
  }
  // Analysis of the current position until a thinking line of depth
  // appears; then "exit". Returns the output from the start of the analysis.
  std::string AnalyseTo(int depth) {
    const size_t from = kelvo.output.size();
    SendLine(kelvo, "analyze");
    EXPECT_TRUE(WaitFor(kelvo, "re:\n" + std::to_string(depth) + " -?[0-9]+ ", 20000));
    SendLine(kelvo, "exit");
    SendLine(kelvo, "ping 9");
    EXPECT_TRUE(WaitFor(kelvo, "pong 9\n", 10000));
    return kelvo.output.substr(from);
  }
};

INSTANTIATE_TEST_SUITE_P(Profiles, XboardAnalysis, ::testing::Values("classic", "modern"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace

// The feature block declares both; MultiPV 3 gives three lines a depth on
// three different moves; a value out of range is refused and kept.
TEST_P(XboardAnalysis, MultiPvGivesOneLineALineBestFirst) {
  ASSERT_TRUE(Start());
  EXPECT_NE(kelvo.output.find("feature option=\"MultiPV -spin 1 1 256\"\n"), std::string::npos);
  EXPECT_NE(kelvo.output.find("feature exclude=1\n"), std::string::npos);
  ASSERT_TRUE(RunTranscript(kelvo, {{"option MultiPV=3", nullptr},
                                    {"option MultiPV=0", "Error (bad argument): option "},
                                    {"new", nullptr},
                                    {"force", nullptr}}));
  const std::vector<Thought> lines = Thoughts(AnalyseTo(5));
  // Depths 1 to 4 complete: three lines each, on three moves.
  for (int depth = 1; depth <= 4; depth++) {
    std::vector<std::string> moves;
    for (const Thought &t : lines)
      if (t.depth == depth) moves.push_back(t.move);
    ASSERT_EQ(moves.size(), 3u) << "depth " << depth;
    EXPECT_NE(moves[0], moves[1]);
    EXPECT_NE(moves[0], moves[2]);
    EXPECT_NE(moves[1], moves[2]);
  }
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}

// exclude takes a move out of the analysis at once (it restarts), include
// puts it back, "exclude all" then "include" leaves only the moves included;
// a move played in the game ends the list.
TEST_P(XboardAnalysis, ExcludeAndIncludeChooseTheRootMoves) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunTranscript(kelvo, {{"new", nullptr}, {"force", nullptr}}));
  // The move that leads the analysis of the start position; without it, it
  // never does.
  std::vector<Thought> lines = Thoughts(AnalyseTo(5));
  ASSERT_FALSE(lines.empty());
  const std::string leader = lines.back().move;
  SendLine(kelvo, "exclude " + leader);
  lines = Thoughts(AnalyseTo(5));
  ASSERT_FALSE(lines.empty());
  for (const Thought &t : lines) EXPECT_NE(t.move, leader) << "excluded move analysed";

  SendLine(kelvo, "exclude all");
  SendLine(kelvo, "include a2a3");
  SendLine(kelvo, "include h2h3");
  lines = Thoughts(AnalyseTo(4));
  ASSERT_FALSE(lines.empty());
  for (const Thought &t : lines) EXPECT_TRUE(t.move == "a3" || t.move == "h3") << t.move;

  // In analysis: the running analysis restarts on what is left.
  SendLine(kelvo, "analyze");
  ASSERT_TRUE(WaitFor(kelvo, "re:\n3 -?[0-9]+ ", 20000));
  // The lines after the answer to a ping that follows the exclude are the
  // restarted analysis's (the old one may print more before the exclude is
  // read).
  SendLine(kelvo, "exclude h2h3");
  SendLine(kelvo, "ping 3");
  ASSERT_TRUE(WaitFor(kelvo, "pong 3\n", 10000));
  const size_t from = kelvo.cursor;
  ASSERT_TRUE(WaitFor(kelvo, "re:(^|\n)[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ ", 20000));
  SendLine(kelvo, "exit");
  SendLine(kelvo, "ping 2");
  ASSERT_TRUE(WaitFor(kelvo, "pong 2\n", 10000));
  lines = Thoughts(kelvo.output, from);
  ASSERT_FALSE(lines.empty());
  for (const Thought &t : lines) EXPECT_EQ(t.move, "a3");

  SendLine(kelvo, "include all");
  lines = Thoughts(AnalyseTo(5));
  bool other = false;
  for (const Thought &t : lines) other |= t.move != "a3" && t.move != "h3";
  EXPECT_TRUE(other) << "include all gives every move back";

  // A new position: the list is gone.
  SendLine(kelvo, "exclude all");
  SendLine(kelvo, "usermove e2e4");
  lines = Thoughts(AnalyseTo(3));
  EXPECT_FALSE(lines.empty()) << "the list of the old position still applied";
  SendLine(kelvo, "exclude zz");
  EXPECT_TRUE(WaitFor(kelvo, "Error (illegal move): exclude zz\n"));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
}
