// Two games under the real XBoard GUI against fairymax, through the match
// script, with Kelvo speaking XBoard and, through XBoard's UCI adapter, UCI:
// every game must end on the board (no forfeit, no illegal move, no hung or
// crashed engine).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/harness.h"

namespace {

bool Executable(const char *path) { return access(path, X_OK) == 0; }

// Runs the match script with its options; fails on any abnormal end.
void PlayMatch(const std::string &scriptOptions) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string command = std::string("bash ") + KELVO_SOURCE_DIR +
                              "/tools/xboard-match.sh -k " + KELVO_BINARY + " " + scriptOptions +
                              " -o " + dir + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("ABNORMAL"), std::string::npos) << report;
  EXPECT_NE(report.find("abnormal ends: 0"), std::string::npos) << report;
  // The games and xboard's debug log are kept only when something went wrong.
  if (!::testing::Test::HasFailure()) RemoveTree(dir);
  printf("%s", report.c_str());
}

TEST(XboardMatch, TwoGamesAgainstFairymax) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timed games are played by the optimised builds only";
#endif
  for (const char *tool : {"/usr/games/xboard", "/usr/bin/Xvfb", "/usr/games/fairymax"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  PlayMatch("-n 2");
}

// The same with Kelvo speaking UCI to XBoard's UCI adapter, pondering on.
TEST(XboardMatch, TwoUciGamesAgainstFairymax) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timed games are played by the optimised builds only";
#endif
  for (const char *tool :
       {"/usr/games/xboard", "/usr/bin/Xvfb", "/usr/games/fairymax", "/usr/games/polyglot"}) {
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  PlayMatch("-n 2 -u -p");
}

}  // namespace
