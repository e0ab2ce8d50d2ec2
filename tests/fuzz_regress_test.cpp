// Replays saved inputs through the fuzz checks: every input that once broke
// an input reader (tests/data/regress/<check>/) and the seed corpora
// (fuzz/corpus/<check>/). Standard output is sent to /dev/null around each
// check, and the run happens in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/targets.h"
#include "tests/harness.h"

namespace {

class FuzzReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FuzzStartUp(); }
  void SetUp() override {
    scratch = MakeTempDir();
    ASSERT_EQ(getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(chdir(scratch.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous), 0);
    RemoveTree(scratch);
  }
  // One check with standard output to /dev/null and an empty standard input.
  static const char *Quietly(const FuzzCheck &check, const std::string &input) {
    fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    int savedStdin = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDIN_FILENO);
    close(null);
    const char *fault = check.check(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdout);
    close(savedStdin);
    return fault;
  }
  // Runs every file of dir through the check; the number of files replayed.
  size_t Replay(const FuzzCheck &check, const std::string &dir) {
    size_t replayed = 0;
    for (const std::string &name : ListDir(dir)) {
      std::string input = ReadFile(dir + "/" + name);
      const char *fault = Quietly(check, input);
      EXPECT_EQ(fault, nullptr) << check.name << " input " << dir << "/" << name << ": "
                                << (fault ? fault : "");
      replayed++;
    }
    return replayed;
  }
  std::string scratch;
  char previous[4096];
};

}  // namespace

TEST_F(FuzzReplay, SavedFaultsAndSeedCorpora) {
  for (const FuzzCheck &check : FuzzChecks) {
    Replay(check, std::string(KELVO_TEST_DATA) + "/regress/" + check.name);
    // Every check has seeds; an empty folder means the corpus went missing.
    EXPECT_GT(Replay(check, std::string(KELVO_SOURCE_DIR) + "/fuzz/corpus/" + check.name), 0u)
        << check.name;
  }
}
