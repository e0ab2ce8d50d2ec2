// Games under the real XBoard GUI against fairymax, through the match
// script: every game must end on the board (no forfeit, no illegal move, no
// hung or crashed engine); one pondering game's time use is checked from
// xboard's debug log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/harness.h"

namespace {

bool Executable(const char *path) { return access(path, X_OK) == 0; }

// Runs the match script with the given options (the first engine: Kelvo
// unless another program is given); gives back its report.
std::string RunMatch(const std::string &options, const std::string &dir, int *status,
                     const std::string &first = KELVO_BINARY) {
  const std::string command = std::string("bash ") + KELVO_SOURCE_DIR +
                              "/tools/xboard-match.sh -k " + first + " " + options + " -o " + dir +
                              " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string report;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
  *status = pclose(pipe);
  return report;
}

TEST(XboardMatch, TwoGamesAgainstFairymax) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timed games are played by the optimised builds only";
#endif
  for (const char *tool : {"/usr/games/xboard", "/usr/bin/Xvfb", "/usr/games/fairymax"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string report = RunMatch("-n 2", dir, &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("ABNORMAL"), std::string::npos) << report;
  EXPECT_NE(report.find("abnormal ends: 0"), std::string::npos) << report;
  // The games and xboard's debug log are kept only when something went wrong.
  if (!HasFailure()) RemoveTree(dir);
  printf("%s", report.c_str());
}

// One game with both engines pondering at 10 s + 0.1 s: it ends on the
// board, and xboard's debug log shows Kelvo's time use: the level line with
// its 0.1 s increment reached it, no move took more than its clock, and on
// average a move took what the allotment rule gives with pondering (a 25th
// of the clock, a 50th after a ponder hit; an increment of 0.1 s just covers
// the rule's 100 ms margin).
TEST(XboardMatch, PonderingGameWithIncrement) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timed games are played by the optimised builds only";
#endif
  for (const char *tool : {"/usr/games/xboard", "/usr/bin/Xvfb", "/usr/games/fairymax"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string report = RunMatch("-n 1 -p -i 0.1", dir, &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("ABNORMAL"), std::string::npos) << report;
  EXPECT_NE(report.find("pondering on"), std::string::npos) << report;
  unsigned moves = 0, total = 0, last = 0, over = 1;
  double share = 0;
  const size_t at = report.find("Kelvo's time use: ");
  ASSERT_NE(at, std::string::npos) << report;
  ASSERT_EQ(sscanf(report.c_str() + at,
                   "Kelvo's time use: %u moves, increment 0.1 s, thinking %u ms in all, on "
                   "average %lf%% of the clock, longest %*u ms with %*u ms on the clock, clock "
                   "%*u ms at the first move and %u ms at the last; over the clock: %u",
                   &moves, &total, &share, &last, &over),
            5)
      << report;
  EXPECT_EQ(over, 0u);
  EXPECT_GE(moves, 10u) << report;
  EXPECT_GT(last, 0u);
  EXPECT_GE(share, 1.5) << report;
  EXPECT_LE(share, 5.0) << report;
  if (!HasFailure()) RemoveTree(dir);
  printf("%s", report.c_str());
}

}  // namespace

// Two games with Kelvo speaking UCI to XBoard's UCI adapter (polyglot),
// pondering on: every game must end on the board.
TEST(XboardMatch, TwoUciGamesAgainstFairymax) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timed games are played by the optimised builds only";
#endif
  for (const char *tool :
       {"/usr/games/xboard", "/usr/bin/Xvfb", "/usr/games/fairymax", "/usr/games/polyglot"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string report = RunMatch("-n 2 -u -p", dir, &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("ABNORMAL"), std::string::npos) << report;
  EXPECT_NE(report.find("abnormal ends: 0"), std::string::npos) << report;
  if (!HasFailure()) RemoveTree(dir);
  printf("%s", report.c_str());
}

// An opponent that plays one move and then dies of SIGSEGV: its crash is
// named in the report and laid at its door; Kelvo's record stays clean, and
// the job is played again before the match gives up on it.
TEST(XboardMatch, OpponentCrashIsTheOpponentsFault) {
  for (const char *tool : {"/usr/games/xboard", "/usr/bin/Xvfb"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string crasher =
      std::string(KELVO_SOURCE_DIR) + "/tests/data/match/crashing-opponent.sh";
  const std::string report = RunMatch("-n 2 -e " + crasher, dir, &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("the opponent crashed (exit status 139, signal 11)"), std::string::npos)
      << report;
  EXPECT_NE(report.find("{Error writing to second chess program} OPPONENT'S FAULT"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("attempt 2 set aside (the opponent's fault)"), std::string::npos) << report;
  EXPECT_EQ(report.find("ABNORMAL"), std::string::npos) << report;
  EXPECT_NE(report.find("abnormal ends: 0"), std::string::npos) << report;
  if (!HasFailure()) RemoveTree(dir);
}

// The same crash on Kelvo's side (the crashing program as the first engine,
// Kelvo itself as the opponent) is Kelvo's fault and fails the match.
TEST(XboardMatch, FirstEngineCrashIsAbnormal) {
  for (const char *tool : {"/usr/games/xboard", "/usr/bin/Xvfb"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string crasher =
      std::string(KELVO_SOURCE_DIR) + "/tests/data/match/crashing-opponent.sh";
  int status = 0;
  const std::string report =
      RunMatch(std::string("-n 2 -e ") + KELVO_BINARY, dir, &status, crasher);
  EXPECT_NE(status, 0) << report;
  EXPECT_NE(report.find("{Error writing to first chess program} ABNORMAL"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("OPPONENT'S FAULT"), std::string::npos) << report;
  EXPECT_EQ(report.find("; abnormal ends: 0"), std::string::npos) << report;
  RemoveTree(dir);
}
