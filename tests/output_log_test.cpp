// Print, LogPrint, ReportError and the HTML log, called in-process. Standard
// output is redirected into a file around each call so the test can read
// exactly what reached it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/settings.h"
#include "tests/harness.h"

namespace {

std::string HtmlOf(int level, const char *format, ...) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  va_list args;
  va_start(args, format);
  WriteHtml(stream, level, format, args);
  va_end(args);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// Runs the body inside a fresh temporary directory with standard output sent
// to a file; gives back what reached standard output.
class LogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LogFile.stream.load(), nullptr);
    dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    CloseLog();
    EXPECT_EQ(chdir(previous), 0);
    RemoveTree(dir);
  }
  void CaptureStdout() {
    fflush(stdout);
    savedStdout = dup(STDOUT_FILENO);
    int fd = open("stdout.txt", O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  std::string EndCapture() {
    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::string text = ReadFile("stdout.txt");
    unlink("stdout.txt");
    return text;
  }
  // The one log file in the directory.
  std::string LogName() {
    for (const std::string &name : ListDir(".")) {
      if (name.size() > 9 && name.compare(name.size() - 9, 9, "_log.html") == 0) return name;
    }
    return "";
  }
  std::string dir;
  char previous[4096];
  int savedStdout = -1;
};

const char Header[] =
    "<html><head><meta HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; "
    "charset=UTF-8\"><title>";
const char Footer[] = "</body>\n</html>\n";

}  // namespace

TEST(HtmlForm, FormatTextAndArgumentText) {
  struct Case {
    std::string html;
    std::string expected;
  } cases[] = {
      // The format's blanks and line ends are converted ...
      {HtmlOf(0, "a b\n"), "a&nbsp;b<br>"},
      // ... the blanks and line ends an argument brings in are not.
      {HtmlOf(0, "%s\n", "x y"), "x y<br>"},
      {HtmlOf(0, "%u > %s\n", 17u, "foo\n"), "17&nbsp;>&nbsp;foo\n<br>"},
      // Markup in arguments is escaped; in the format it is left alone.
      {HtmlOf(0, "<b>%s</b>", "<script>alert(\"x\")&</script>"),
       "<b>&lt;script&gt;alert(&quot;x&quot;)&amp;&lt;/script&gt;</b>"},
      // Levels wrap the text in their colour.
      {HtmlOf(1, "in"), "<font color=\"red\">in</font>"},
      {HtmlOf(2, "x"), "<font color=\"green\">x</font>"},
      {HtmlOf(3, "x"), "<font color=\"blue\">x</font>"},
      // Conversions of every kind the engine uses keep their printf meaning;
      // the padding they produce is argument text, so its blanks stay.
      {HtmlOf(0, "%d|%5d|%-3d|%03u|%x|%llu", -5, 42, 7, 9u, 255u, 18446744073709551615ull),
       "-5|   42|7  |009|ff|18446744073709551615"},
      {HtmlOf(0, "%% %c %.2f %*d %.*s", 'q', 3.14159, 4, 1, 2, "abc"),
       "%&nbsp;q&nbsp;3.14&nbsp;   1&nbsp;ab"},
      {HtmlOf(0, "%ld %lu %zu", -3L, 4UL, static_cast<size_t>(5)), "-3&nbsp;4&nbsp;5"},
      {HtmlOf(0, "%s", std::string(5000, 'z').c_str()), std::string(5000, 'z')},
  };
  for (const Case &c : cases) EXPECT_EQ(c.html, c.expected);
}

TEST(HtmlForm, LogFileNameCountsTheMonthFromOne) {
  struct tm local = {};
  local.tm_mday = 5;
  local.tm_mon = 2;  // March
  local.tm_year = 110;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  char name[32];
  LogFileName(local, name);
  EXPECT_STREQ(name, "050310_140709_log.html");
  local.tm_mday = 31;
  local.tm_mon = 11;
  local.tm_year = 126;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  LogFileName(local, name);
  EXPECT_STREQ(name, "311226_235958_log.html");
}

TEST_F(LogDir, PrintMirrorsIntoTheLogAndLogPrintOnlyThere) {
  CaptureStdout();
  LogPrint(LogInput, "closed %d\n", 1);  // no log: nothing anywhere
  OpenLog();
  Print("a b\n");
  Print("%s\n", "x y");
  LogPrint(LogEvents, "only %s\n", "here");
  PrintNumber(0);
  PrintNumber(18446744073709551615ull);
  std::string out = EndCapture();
  EXPECT_EQ(out, "a b\nx y\n018446744073709551615");
  std::string name = LogName();
  ASSERT_FALSE(name.empty());
  CloseLog();
  std::string log = ReadFile(name);
  EXPECT_EQ(log, std::string(Header) + VersionText +
                     " Logfile</title></head><body><font face=\"courier\">a&nbsp;b<br>x y<br>"
                     "<font color=\"blue\">only&nbsp;here<br></font>018446744073709551615" +
                     Footer);
  EXPECT_EQ(log.find("closed"), std::string::npos);
}

TEST_F(LogDir, HeaderTwiceWhenOpenedTwiceFooterOnce) {
  OpenLog();
  OpenLog();
  std::string name = LogName();
  ASSERT_FALSE(name.empty());
  CloseLog();
  CloseLog();
  std::string log = ReadFile(name);
  EXPECT_EQ(CountOccurrences(log, Header), 2u);
  EXPECT_EQ(CountOccurrences(log, Footer), 1u);
  EXPECT_EQ(log.size() - log.rfind(Footer), sizeof Footer - 1) << "footer is last";
  EXPECT_EQ(ListDir(".").size(), 1u) << "the second open writes into the same file";
}

TEST_F(LogDir, ReportErrorReachesOutputAndLogWithoutColourOffTerminal) {
  // The test's standard input is not a terminal here, as under ctest.
  if (StdinIsTerminal()) GTEST_SKIP() << "standard input is a terminal";
  CaptureStdout();
  OpenLog();
  ReportError("unknown command", "foo");
  SetColour(BoldGreen);
  ResetColour();
  std::string out = EndCapture();
  EXPECT_EQ(out, "Error (unknown command): foo\n");
  std::string name = LogName();
  CloseLog();
  EXPECT_NE(ReadFile(name).find("Error&nbsp;(unknown command):&nbsp;foo<br>"), std::string::npos);
}

TEST_F(LogDir, UncreatableLogLeavesLoggingOff) {
  // A directory that cannot be written to.
  ASSERT_EQ(mkdir("ro", 0500), 0);
  ASSERT_EQ(chdir("ro"), 0);
  if (access(".", W_OK) == 0) {
    EXPECT_EQ(chdir(".."), 0);
    GTEST_SKIP() << "running with rights that ignore directory permissions";
  }
  OpenLog();
  EXPECT_EQ(LogFile.stream.load(), nullptr);
  LogPrint(LogInput, "nothing\n");
  EXPECT_EQ(chdir(".."), 0);
}

// The names the log would get in this second and the next two.
static std::vector<std::string> LogNamesFromNow() {
  std::vector<std::string> names;
  const time_t now = time(nullptr);
  for (time_t t = now; t < now + 3; t++) {
    struct tm local;
    localtime_r(&t, &local);
    char name[32];
    LogFileName(local, name);
    names.push_back(name);
  }
  return names;
}

// A log is never written over an existing file, whatever is already there:
// the next free "_N" before "_log.html" is taken.
TEST_F(LogDir, ExistingFilesAreNeverReplaced) {
  const std::vector<std::string> bases = LogNamesFromNow();
  const std::string stem0 = bases[0].substr(0, bases[0].size() - 9);
  struct Case {
    const char *name;
    std::vector<std::string> existing;  // besides the plain names of the three seconds
    std::string expected;               // for the first second; "_1" names the others'
  };
  const Case cases[] = {
      {"plain name taken", {}, stem0 + "_1_log.html"},
      {"_1 taken too", {stem0 + "_1_log.html"}, stem0 + "_2_log.html"},
      {"_1 to _3 taken",
       {stem0 + "_1_log.html", stem0 + "_2_log.html", stem0 + "_3_log.html"},
       stem0 + "_4_log.html"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &name : ListDir(".")) unlink(name.c_str());
    std::vector<std::string> existing = c.existing;
    existing.insert(existing.end(), bases.begin(), bases.end());
    for (const std::string &name : existing) {
      FILE *file = fopen(name.c_str(), "w");
      ASSERT_NE(file, nullptr);
      fputs("an older log", file);
      fclose(file);
    }
    CaptureStdout();
    OpenLog();
    Print("new text\n");
    CloseLog();
    EXPECT_EQ(EndCapture(), "new text\n");
    for (const std::string &name : existing) EXPECT_EQ(ReadFile(name), "an older log") << name;
    const std::vector<std::string> files = ListDir(".");
    ASSERT_EQ(files.size(), existing.size() + 1);
    std::string created;
    for (const std::string &name : files) {
      if (ReadFile(name) != "an older log") created = name;
    }
    // Opened in the first second, or (rarely) just after it rolled over.
    const bool later = created == bases[1].substr(0, bases[1].size() - 9) + "_1_log.html" ||
                       created == bases[2].substr(0, bases[2].size() - 9) + "_1_log.html";
    EXPECT_TRUE(created == c.expected || later) << created;
    EXPECT_NE(ReadFile(created).find("new&nbsp;text<br>"), std::string::npos);
    EXPECT_EQ(CountOccurrences(ReadFile(created), Footer), 1u);
  }
}

// A log that cannot be created (its directory is gone; even root cannot
// create a file there) is reported on standard output; output goes on.
TEST_F(LogDir, LogThatCannotBeCreatedIsReported) {
  CaptureStdout();
  ASSERT_EQ(mkdir("gone", 0700), 0);
  ASSERT_EQ(chdir("gone"), 0);
  ASSERT_EQ(rmdir("../gone"), 0);
  OpenLog();
  Print("still here\n");
  EXPECT_EQ(chdir(dir.c_str()), 0);
  const std::string out = EndCapture();
  EXPECT_EQ(LogFile.stream.load(), nullptr);
  EXPECT_TRUE(std::regex_match(
      out, std::regex("Error \\(cannot open log\\): [0-9]{6}_[0-9]{6}_log\\.html: No such file "
                      "or directory\nstill here\n")))
      << out;
}

// A write that fails (a full disk) is reported once, on standard output, and
// stops the writing; standard output goes on, and a new log works again.
TEST_F(LogDir, FailedWriteIsReportedOnceAndLoggingStops) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  snprintf(LogFile.name, sizeof LogFile.name, "full_log.html");
  LogFile.stream.store(full);
  CaptureStdout();
  Print("first\n");
  LogPrint(LogInput, "log only\n");
  Print("second\n");
  CloseLog();
  OpenLog();
  Print("third\n");
  const std::string out = EndCapture();
  EXPECT_EQ(out,
            "first\nError (cannot write log): full_log.html: No space left on device; logging "
            "stops\nsecond\nthird\n");
  const std::string name = LogName();
  ASSERT_FALSE(name.empty());
  CloseLog();
  EXPECT_NE(ReadFile(name).find("third<br>"), std::string::npos);
  // A failure in a log-only line is reported as well.
  full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  snprintf(LogFile.name, sizeof LogFile.name, "full_log.html");
  LogFile.stream.store(full);
  CaptureStdout();
  LogPrint(LogInput, "log only\n");
  LogPrint(LogInput, "log only\n");
  CloseLog();
  EXPECT_EQ(EndCapture(),
            "Error (cannot write log): full_log.html: No space left on device; logging stops\n");
}
