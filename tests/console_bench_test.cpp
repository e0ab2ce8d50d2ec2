// "bench", "bench2" and "epd" through the real program, and the bench node
// count as the determinism signature of a build.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const std::regex BenchLines("\\.{6}\nTime: ([0-9]+) ms\nNodes: ([0-9]+)\n");

// Runs "bench" count times in one program and returns each run's node count
// (empty when the output was not as expected).
std::vector<std::string> BenchNodeCounts(const std::string &binary, int count) {
  KelvoOptions options;
  options.binary = binary;
  std::string input;
  for (int i = 0; i < count; i++) input += "bench\n";
  KelvoResult result = RunKelvo(options, input, 240000);
  std::vector<std::string> counts;
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), BenchLines), end;
       it != end; ++it) {
    counts.push_back((*it)[2]);
  }
  EXPECT_EQ(result.exitStatus, 0) << binary << "\n" << result.output << result.errors;
  return counts;
}

// Output of a run that must end normally (a sanitizer report ends it with an
// error status).
std::string RunOutput(const std::string &input) {
  KelvoResult result = RunKelvo(KelvoOptions{}, input, 240000);
  EXPECT_EQ(result.exitStatus, 0) << input << result.errors;
  return result.output;
}

// What OpenBench reads from a bench run: each line, the last first, with every
// run of characters other than letters, digits and blanks made one blank; the
// first node count and the first speed found win.
struct BenchFigures {
  long long nodes = -1;
  long long speed = -1;
};
BenchFigures ReadAsOpenBench(const std::string &output) {
  static const std::regex other("[^a-zA-Z0-9 ]+");
  static const std::regex nodes("(\\d+\\s+nodes)|(nodes\\s+\\d+)|(nodes searched\\s+\\d+)",
                                std::regex::icase);
  static const std::regex speed("(\\d+\\s+nps)|(nps\\s+\\d+)|(nodes second\\s+\\d+)",
                                std::regex::icase);
  static const std::regex number("\\d+");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  lines.push_back(output.substr(start));
  BenchFigures figures;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string text = std::regex_replace(*line, other, " ");
    std::smatch m, n;
    if (figures.nodes < 0 && std::regex_search(text, m, nodes)) {
      const std::string found = m.str();
      std::regex_search(found, n, number);
      figures.nodes = std::stoll(n.str());
    }
    if (figures.speed < 0 && std::regex_search(text, m, speed)) {
      const std::string found = m.str();
      std::regex_search(found, n, number);
      figures.speed = std::stoll(n.str());
    }
  }
  return figures;
}

std::string Fixture(const char *name) { return std::string(KELVO_TEST_DATA) + "/console/" + name; }

// The "Position %d, Depth %d" lines of an epd run, as (position, depth) pairs.
std::vector<std::pair<int, int>> PositionLines(const std::string &output) {
  std::vector<std::pair<int, int>> lines;
  std::regex pattern("(^|\n)Position ([0-9]+), Depth ([0-9]+)\n");
  for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it) {
    lines.emplace_back(std::stoi((*it)[2]), std::stoi((*it)[3]));
  }
  return lines;
}

// The twelve totals that end an epd run; empty when they are not there.
std::vector<unsigned long long> EpdTotals(const std::string &output) {
  std::string pattern;
  for (int depth = 1; depth <= 12; depth++) pattern += "\n" + std::to_string(depth) + " ([0-9]+)";
  std::smatch m;
  std::vector<unsigned long long> totals;
  if (!std::regex_search(output, m, std::regex(pattern + "\n"))) return totals;
  for (int depth = 1; depth <= 12; depth++) totals.push_back(std::stoull(m[depth]));
  return totals;
}

void ExpectPositionRun(const std::vector<std::pair<int, int>> &lines, int positions) {
  ASSERT_EQ(lines.size(), size_t(12 * positions));
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].first, int(i / 12) + 1) << i;
    EXPECT_EQ(lines[i].second, int(i % 12) + 1) << i;
  }
}

// Each depth's total holds the nodes of depths 1 to d of every position.
void ExpectGrowingTotals(const std::vector<unsigned long long> &totals) {
  ASSERT_EQ(totals.size(), 12u);
  EXPECT_GT(totals[0], 0u);
  for (int d = 1; d < 12; d++) EXPECT_GT(totals[d], totals[d - 1]) << "depth " << d + 1;
}

}  // namespace

TEST(ConsoleBench, BenchReportsAndLeavesAFreshGameWithTheEngineAsBlack) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  // A game in progress in force mode and a depth limit of one ply first: the
  // benchmark replaces all three.
  EXPECT_TRUE(
      RunTranscript(kelvo,
                    {
                        {"force", nullptr},
                        {"e2e4", nullptr},
                        {"sd 1", nullptr},
                        {"bench", "re:\n\\.{6}\nTime: [0-9]+ ms\nNodes: [0-9]+\n"},
                        {"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n"},
                        // 5 s on the clock: a tenth of a second for the move.
                        {"time 500", nullptr},
                        // The engine plays Black, posts its thinking and
                        // searches beyond one ply.
                        {"d2d4", "re:\n2 -?[0-9]+ [0-9]+ [0-9]+ "},
                        {nullptr, "re:\nmove [a-h][1-8][a-h][1-8]"},
                    },
                    60000));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

TEST(ConsoleBench, BenchNodeCountIsTheSameOnEveryRunAndOnBothBuilds) {
  std::vector<std::string> counts = BenchNodeCounts(KELVO_BINARY, 2);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], counts[1]) << "two runs in one program";
#if defined(KELVO_OTHER_BINARY)
  const std::string other = KELVO_OTHER_BINARY;
#else
  const std::string other;
#endif
  if (other.empty()) {
    GTEST_SKIP() << "no binary of the other architecture configured (KELVO_OTHER_BINARY); "
                    "compared two runs of this build only";
  }
  std::vector<std::string> otherCounts = BenchNodeCounts(other, 1);
  ASSERT_EQ(otherCounts.size(), 1u) << other;
  EXPECT_EQ(otherCounts[0], counts[0]) << KELVO_BINARY << " against " << other;
}

TEST(CommandLineBench, GivesOpenBenchTheConsoleNodeCountAndASpeed) {
  // Two copies at once, as OpenBench runs them, with standard input open and
  // silent: the bench reads none of it and ends by itself.
  KelvoOptions options;
  options.args = {"bench"};
  KelvoProcess runs[2];
  for (KelvoProcess &run : runs) ASSERT_TRUE(StartKelvo(run, options)) << run.errors;
  const std::vector<std::string> console = BenchNodeCounts(KELVO_BINARY, 1);
  ASSERT_EQ(console.size(), 1u);
  for (KelvoProcess &run : runs) {
    EXPECT_EQ(WaitExit(run, 60000), 0) << run.output << run.errors;
    // The whole output: nothing before the dots, not even the bitbase line.
    EXPECT_TRUE(std::regex_match(
        run.output, std::regex("\\.{6}\nTime: [0-9]+ ms\nNodes searched: [0-9]+\nNodes/second: "
                               "[1-9][0-9]*\n")))
        << run.output;
    const BenchFigures figures = ReadAsOpenBench(run.output + run.errors);
    EXPECT_EQ(std::to_string(figures.nodes), console[0]) << run.output;
    EXPECT_GT(figures.speed, 0) << run.output;
    StopKelvo(run);
  }
}

TEST(CommandLineBench, ConsoleBenchReadsTheSameWay) {
  const std::string output = RunOutput("bench\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, BenchLines)) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\nNodes/second: [1-9][0-9]*\n"))) << output;
  const BenchFigures figures = ReadAsOpenBench(output);
  EXPECT_EQ(std::to_string(figures.nodes), m[2].str()) << output;
  EXPECT_GT(figures.speed, 0) << output;
}

TEST(CommandLineBench, DepthArgument) {
  KelvoOptions options;
  options.args = {"bench", "6"};
  const KelvoResult shallow = RunKelvo(options, "", 60000);
  ASSERT_EQ(shallow.exitStatus, 0) << shallow.output << shallow.errors;
  const BenchFigures figures = ReadAsOpenBench(shallow.output);
  const std::vector<std::string> full = BenchNodeCounts(KELVO_BINARY, 1);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_GT(figures.nodes, 0) << shallow.output;
  EXPECT_LT(figures.nodes, std::stoll(full[0])) << shallow.output;
  // The same depth searches the same trees again.
  EXPECT_EQ(ReadAsOpenBench(RunKelvo(options, "", 60000).output).nodes, figures.nodes);
}

TEST(CommandLineBench, RefusesABadDepthOrMoreArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {"bench", "0"},      {"bench", "-3"}, {"bench", "128"},
      {"bench", "5x"},     {"bench", ""},   {"bench", "99999999999999999999"},
      {"bench", "5", "6"},
  };
  for (const std::vector<std::string> &args : refused) {
    KelvoOptions options;
    options.args = args;
    const KelvoResult result = RunKelvo(options, "", 10000);
    const std::string shown = args.back();
    EXPECT_EQ(result.exitStatus, 2) << shown;
    EXPECT_NE(result.errors.find("kelvo bench: "), std::string::npos) << shown << result.errors;
    EXPECT_EQ(result.output.find("Nodes"), std::string::npos) << shown << result.output;
  }
}

TEST(ConsoleEpd, ThreePositionsToTwelveDepths) {
  const std::string output = RunOutput("epd " + Fixture("three.epd") + "\nfen\nqsearch\n");
  ExpectPositionRun(PositionLines(output), 3);
  ExpectGrowingTotals(EpdTotals(output));
  // The last position of the file stays the current one.
  EXPECT_NE(output.find("\n2q1rr1k/3bbnnp/p2p1pp1/2pPp3/PpP1P1P1/1P2BNNP/2BQ1PRK/7R b "),
            std::string::npos)
      << output;
  // The run no longer counts as a running search.
  EXPECT_NE(output.find("\nqsearch = "), std::string::npos) << output;
}

TEST(ConsoleEpd, RejectedLineEndsTheRun) {
  const std::string output = RunOutput("epd " + Fixture("rejected.epd") + "\n");
  ExpectPositionRun(PositionLines(output), 1);
  EXPECT_NE(output.find("tellusererror Illegal position: Unrecognized charecter 9 in rank 1 of the "
                        "piece placement data\n"),
            std::string::npos)
      << output;
  ExpectGrowingTotals(EpdTotals(output));
}

TEST(ConsoleEpd, RejectionIsRedOnATerminal) {
  KelvoOptions options;
  options.terminal = true;
  const std::string command = "epd " + Fixture("rejected.epd");
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_TRUE(RunTranscript(kelvo,
                            {
                                {command.c_str(),
                                 "\x1b[0m\x1b[31mtellusererror Illegal position: Unrecognized "
                                 "charecter 9 in rank 1 of the piece placement data\n\x1b[0m"},
                                {nullptr, "\n12 "},
                            },
                            60000));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

TEST(ConsoleEpd, MissingFile) {
  const std::string folder = KELVO_TEST_DATA;
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"epd /nonexistent/suite.epd\n", "\nBad File /nonexistent/suite.epd\n-\n"},
      {"epd\n", "\nBad File \n-\n"},
      // A last line without its line end keeps the whole name.
      {"epd /nonexistent/suite.epd", "\nBad File /nonexistent/suite.epd\n-\n"},
      {"epd", "\nBad File \n-\n"},
      // A folder opens but holds no positions: no totals of nothing.
      {"epd " + folder + "\n", "\nBad File " + folder + "\n-\n"},
      {"epd .\n", "\nBad File .\n-\n"},
  };
  for (const auto &c : cases) {
    const std::string output = RunOutput(c.input);
    EXPECT_NE(output.find(c.output), std::string::npos) << c.input << output;
    EXPECT_EQ(output.find("Position"), std::string::npos) << c.input << output;
    EXPECT_EQ(output.find("\n12 "), std::string::npos) << c.input << output;
  }
}
