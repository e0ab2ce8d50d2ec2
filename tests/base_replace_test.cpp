// Writing a file beside its final name and renaming it into place: links
// written through, permissions, failures that leave the old file, and the
// pending names a signal handler removes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/replace.h"
#include "tests/harness.h"

namespace {

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir); }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  void Write(const std::string &name, const std::string &text) {
    FILE *file = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // Writes text through the helper onto name; true when it took its place.
  bool Replace(const std::string &name, const std::string &text) {
    Replacement replacement;
    if (!BeginReplacement(replacement, name)) return false;
    std::fputs(text.c_str(), replacement.file);
    return FinishReplacement(replacement, nullptr);
  }
  std::string dir;
};

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string LinkOf(const std::string &path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, size_t(n)) : "";
}

}  // namespace

TEST_F(ReplaceTest, LinksAreWrittenThroughAndPermissionsKept) {
  const mode_t mask = umask(0);
  umask(mask);
  // A new file: what creating it directly gives.
  ASSERT_TRUE(Replace(Path("new.txt"), "one"));
  EXPECT_EQ(ReadFile(Path("new.txt")), "one");
  EXPECT_EQ(ModeOf(Path("new.txt")), 0666 & ~mask);

  // An old file keeps its permissions.
  Write("old.txt", "old contents");
  ASSERT_EQ(chmod(Path("old.txt").c_str(), 0640), 0);
  ASSERT_TRUE(Replace(Path("old.txt"), "two"));
  EXPECT_EQ(ReadFile(Path("old.txt")), "two");
  EXPECT_EQ(ModeOf(Path("old.txt")), mode_t(0640));

  // A chain of links, relative and absolute, ends at the file replaced; a
  // link to a file not there yet makes that file.
  ASSERT_EQ(mkdir(Path("shelf").c_str(), 0755), 0);
  Write("shelf/real.txt", "shelved");
  ASSERT_EQ(symlink("real.txt", Path("shelf/near").c_str()), 0);
  ASSERT_EQ(symlink(Path("shelf/near").c_str(), Path("far").c_str()), 0);
  ASSERT_EQ(symlink("shelf/later.txt", Path("dangling").c_str()), 0);
  EXPECT_EQ(ReplacementTarget(Path("far")), Path("shelf/real.txt"));
  ASSERT_TRUE(Replace(Path("far"), "three"));
  ASSERT_TRUE(Replace(Path("dangling"), "four"));
  EXPECT_EQ(ReadFile(Path("shelf/real.txt")), "three");
  EXPECT_EQ(ReadFile(Path("shelf/later.txt")), "four");
  EXPECT_EQ(LinkOf(Path("far")), Path("shelf/near"));
  EXPECT_EQ(LinkOf(Path("shelf/near")), "real.txt");
  EXPECT_EQ(LinkOf(Path("dangling")), "shelf/later.txt");

  // Nothing else is left behind.
  EXPECT_EQ(ListDir(dir),
            (std::vector<std::string>{"dangling", "far", "new.txt", "old.txt", "shelf"}));
  EXPECT_EQ(ListDir(Path("shelf")), (std::vector<std::string>{"later.txt", "near", "real.txt"}));
}

TEST_F(ReplaceTest, FailuresLeaveTheOldFileAndNoTemporaryOne) {
  Write("keep.txt", "old");
  {
    // Dropped before the end.
    Replacement replacement;
    ASSERT_TRUE(BeginReplacement(replacement, Path("keep.txt")));
    std::fputs("half", replacement.file);
    DiscardReplacement(replacement);
  }
  {
    // The target's place is a folder: the rename fails.
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    Write("folder/inside", "x");
    Replacement replacement;
    ASSERT_TRUE(BeginReplacement(replacement, Path("folder")));
    std::fputs("text", replacement.file);
    ReplaceFailure failure = ReplaceDone;
    EXPECT_FALSE(FinishReplacement(replacement, &failure));
    EXPECT_EQ(failure, ReplaceCannotRename);
  }
  // No folder to write into.
  Replacement missing;
  EXPECT_FALSE(BeginReplacement(missing, Path("no-folder/file")));
  EXPECT_EQ(ReadFile(Path("keep.txt")), "old");
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"folder", "keep.txt"}));
}

TEST_F(ReplaceTest, AFileBeingWrittenHasNoNameOrAPendingOne) {
  // While open, the new file is either nameless or its name is pending, so
  // that the signal handler's call removes it.
  Replacement replacement;
  ASSERT_TRUE(BeginReplacement(replacement, Path("out.txt")));
  std::fputs("contents", replacement.file);
  std::fflush(replacement.file);
  const std::vector<std::string> during = ListDir(dir);
  RemovePendingReplacements();
  EXPECT_TRUE(ListDir(dir).empty()) << (during.empty() ? "" : during[0]);
  DiscardReplacement(replacement);
  EXPECT_TRUE(ListDir(dir).empty());
}
