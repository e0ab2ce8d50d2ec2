// The HTML log of the real program under hostile conditions: logs opened in
// the same second (one program switching its log off and on, two programs in
// one directory) never replace each other, and a full disk is reported once
// while the engine plays on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

std::vector<std::string> LogsIn(const std::string &dir) {
  std::vector<std::string> logs;
  for (const std::string &name : ListDir(dir)) {
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "_log.html") == 0) {
      logs.push_back(ReadFile(dir + "/" + name));
    }
  }
  return logs;
}

// A complete log: one header, one footer at the end.
void ExpectComplete(const std::string &log) {
  EXPECT_EQ(CountOccurrences(log, "<title>"), 1u) << log;
  EXPECT_EQ(CountOccurrences(log, "</body>\n</html>\n"), 1u) << log;
  EXPECT_EQ(log.size() - log.rfind("</body>\n</html>\n"), 16u) << log;
}

}  // namespace

TEST(HtmlLog, LogSwitchedOffAndOnKeepsTheFirst) {
  const std::string dir = MakeTempDir();
  KelvoOptions options;
  options.workDir = dir;
  KelvoResult run = RunKelvo(options,
                             "option log=1\nfirst-line\noption log=0\noption log=1\nsecond-line\n"
                             "option log=0\noption log=1\nthird-line\nquit\n");
  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<std::string> logs = LogsIn(dir);
  ASSERT_EQ(logs.size(), 3u) << run.output;
  int found = 0;
  for (const std::string &log : logs) {
    ExpectComplete(log);
    // Each log holds the line of its own turn only.
    const int lines = (log.find("first-line") != std::string::npos) +
                      (log.find("second-line") != std::string::npos) +
                      (log.find("third-line") != std::string::npos);
    EXPECT_EQ(lines, 1) << log;
    found += lines;
  }
  EXPECT_EQ(found, 3);
  RemoveTree(dir);
}

TEST(HtmlLog, TwoProgramsInOneDirectoryKeepTheirOwnLogs) {
  const std::string dir = MakeTempDir();
  KelvoOptions options;
  options.workDir = dir;
  options.args = {"-log"};
  KelvoProcess one, two;
  ASSERT_TRUE(StartKelvo(one, options));
  ASSERT_TRUE(StartKelvo(two, options));
  EXPECT_TRUE(RunTranscript(one, {{"ping 1", "pong 1\n"}}));
  EXPECT_TRUE(RunTranscript(two, {{"ping 2", "pong 2\n"}}));
  SendLine(one, "quit");
  SendLine(two, "quit");
  EXPECT_EQ(WaitExit(one), 0);
  EXPECT_EQ(WaitExit(two), 0);
  StopKelvo(one);
  StopKelvo(two);
  const std::vector<std::string> logs = LogsIn(dir);
  ASSERT_EQ(logs.size(), 2u);
  for (const std::string &log : logs) ExpectComplete(log);
  // Each log holds its own program's input line.
  EXPECT_NE(logs[0].find("ping 1") == std::string::npos,
            logs[1].find("ping 1") == std::string::npos);
  EXPECT_NE(logs[0].find("ping 2") == std::string::npos,
            logs[1].find("ping 2") == std::string::npos);
  EXPECT_NE(logs[0].find("ping 1") == std::string::npos,
            logs[0].find("ping 2") == std::string::npos);
  RemoveTree(dir);
}

// A file-size limit of 1 KB stands for a full disk (the shell ignores the
// signal such a write raises, and so does the program it runs).
TEST(HtmlLog, FullDiskIsReportedOnceAndPlayGoesOn) {
  const std::string dir = MakeTempDir();
  KelvoOptions options;
  options.workDir = dir;
  options.binary = "/bin/bash";
  options.args = {"-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" -log", KELVO_BINARY};
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_TRUE(RunTranscript(kelvo,
                            {{"xboard", nullptr},
                             {"new", nullptr},
                             {"sd 4", nullptr},
                             {"go", "re:move [a-h][1-8][a-h][1-8]\n"},
                             {"e7e5", "re:move [a-h][1-8][a-h][1-8]\n"},
                             {"ping 1", "pong 1\n"}},
                            20000));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  EXPECT_EQ(CountOccurrences(kelvo.output, "Error (cannot write log): "), 1u) << kelvo.output;
  EXPECT_NE(kelvo.output.find("_log.html: File too large; logging stops\n"), std::string::npos);
  const std::vector<std::string> logs = LogsIn(dir);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LE(logs[0].size(), 1024u);
  EXPECT_EQ(logs[0].find("Error&nbsp;(cannot&nbsp;write"), std::string::npos);
  RemoveTree(dir);
}
