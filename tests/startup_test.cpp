// The real program, started with command lines and fed input lines through
// pipes (an interface) and through a pseudo-terminal (a person).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// The end of start-up as seen on standard output: the bitbase loader's line
// (no bitbase library is configured in the tests), then the command loop's
// empty line.
const char LoopStart[] = "EgbbProbe not Loaded!\n\n";

const char BannerPattern[] = "re:^Kelvo VQ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n";

// Virtual size of a running program in kB, from /proc.
long VmSizeKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// Starts the program with args, waits for the command loop and gives back the
// virtual size while it waits for input; then quits.
long VmSizeWith(const std::vector<std::string> &args, std::string *output) {
  std::string dir = MakeTempDir();
  KelvoProcess kelvo;
  KelvoOptions options;
  options.args = args;
  options.workDir = dir;
  if (!StartKelvo(kelvo, options)) return -1;
  // The "ping" answer would need the protocol; the unknown-command reply is
  // the command loop's own and proves it runs.
  SendLine(kelvo, "sizeprobe");
  long size = -1;
  if (WaitFor(kelvo, "Error (unknown command): sizeprobe\n")) size = VmSizeKb(kelvo.pid);
  SendLine(kelvo, "quit");
  WaitExit(kelvo);
  StopKelvo(kelvo);
  if (output) *output = kelvo.output;
  RemoveTree(dir);
  return size;
}

std::string LogNameIn(const std::string &dir) {
  for (const std::string &name : ListDir(dir)) {
    if (std::regex_match(name, std::regex("[0-9]{6}_[0-9]{6}_log\\.html"))) return name;
  }
  return "";
}

// Runs the program in a fresh directory; gives back its output, exit status
// and the log it left (empty when none).
struct RunInDir {
  KelvoResult result;
  std::string log;
  std::vector<std::string> files;
};
RunInDir RunWith(const std::vector<std::string> &args, const std::string &input) {
  RunInDir run;
  std::string dir = MakeTempDir();
  KelvoOptions options;
  options.args = args;
  options.workDir = dir;
  run.result = RunKelvo(options, input);
  run.files = ListDir(dir);
  std::string name = LogNameIn(dir);
  if (!name.empty()) run.log = ReadFile(dir + "/" + name);
  RemoveTree(dir);
  return run;
}

const char HelpText[] =
    "\n"
    "Book-Making Options\n"
    "-------------------\n"
    "kelvo makebook <name> <plies> <games> <razor %> <pgnFile1> <pgnFile2> ... <pgnFileN>\n"
    "     <name>      - name/location of the book file\n"
    "     <plies>     - how many plies to use in the book\n"
    "     <games>     - add only positions with at least <games> games\n"
    "     <razor %>   - positions that score below razor% will get pruned\n"
    "     <pgnFileX>  - the locations of the pgn files to use\n"
    "\n"
    "Example: kelvo makebook \"kelvo books/grand.book\" 60 20 35.5 pgns/Massive.pgn\n"
    "\n"
    "Game Annotation\n"
    "---------------\n"
    "kelvo annotate <games.pgn> [--time S | --depth D] [--margin CP] [--out FILE]\n"
    "               [--html FILE] [--jsonl FILE] [--jobs N] [--hash MB]\n"
    "     Searches every position of the games (1 s each unless --time or --depth\n"
    "     says otherwise) and writes them back with a score after every move and\n"
    "     ?!, ? or ?? with the engine's line where a move loses more than --margin\n"
    "     centipawns (default 50). Default output: <games>.annotated.pgn.\n"
    "     \"kelvo annotate --help\" tells more.\n"
    "\n"
    "Regular Options\n"
    "---------------\n"
    "Both - and / will be accepted as option indicators.\n"
    "-bk <file>, -book <file>\n"
    "     Gives the location of the book file to use.\n"
    "     Example: -book small.book\n"
    "     Example: -book \"mybooks/book with space.book\"\n"
    "     Default: default.book\n"
    "-h, -help\n"
    "     Show the command-line help.  This will only work by itself.\n"
    "-hash <megabytes>\n"
    "     Set the amount of memory to use for the hash table in megabytes (1 to 4095).\n"
    "     Example: -hash 64\n"
    "     Default: 64 MB\n"
    "-icstalk <kibitz|whisper|adaptive|notalk>\n"
    "     Determine the manner in which analysis is given on an ics.\n"
    "     Parameter kibitz  : kibitz always\n"
    "     Parameter whisper : whisper always\n"
    "     Parameter adaptive: kibitz to computer, whisper to human\n"
    "     Parameter notalk  : no analysis information given\n"
    "     Example: -icstalk adaptive\n"
    "     Default: adaptive\n"
    "-l, -log\n"
    "     Recommended as the first argument if used.\n"
    "     Engine will write to a log named DDMMYY_HHMMSS_log.html.\n"
    "     DDMMYY_HHMMSS represents the time of creation where\n"
    "     DD=day, MM=month (01-12), YY=year, HH=hour, MM=minute, and SS=second.\n"
    "-lousy\n"
    "     Never ponder, even when the interface asks for it.\n"
    "     Default: off (pondering when the interface asks)\n"
    "-NalimovPath <path>, -egtb <path>\n"
    "     Give the engine the location of the Gaviota endgame tablebases\n"
    "     (several folders separated by ';' or ',').\n"
    "     Example: -egtb \"/usr/share/gaviotatb/gtb3;/usr/share/gaviotatb/gtb4\"\n"
    "     Default: none\n"
    "-NalimovCache <megabytes>, -cache <megabytes>\n"
    "     Cache memory for the endgame tablebases.\n"
    "     Example: -cache 16\n"
    "     Default: 16 MB\n"
    "\n"
    "Kelvo Options\n"
    "-------------\n"
    "-degbb <Scorpio bitbase path>\n"
    "     Folder of the Scorpio bitbases and their library egbbso.so.\n"
    "     Default: none (no bitbases)\n"
    "-dcache <Scorpio cache size>\n"
    "     Cache of the Scorpio bitbases in megabytes.\n"
    "     Default: 32\n"
    "-syzygy <path>\n"
    "     Directories of Syzygy tablebases (.rtbw/.rtbz), separated by ; or :\n"
    "     Example: -syzygy \"/tb/syzygy345;/tb/syzygy6\"\n"
    "-cores <n>\n"
    "     Search threads, 1 to 256 (the main search and n - 1 helpers).\n"
    "     Default: 1\n"
    "-profile <classic|modern>\n"
    "     Search, evaluation and time manager: classic, or the modern profile.\n"
    "     Default: classic\n";

}  // namespace

// Command lines and the error lines they must produce, in this order, before
// the command loop's empty line; whether the log is opened.
TEST(CommandLine, ErrorMessagesAndContinuation) {
  struct Case {
    std::vector<std::string> args;
    std::string errors;  // the exact output before the command loop's "\n"
    bool logOpened;
  } cases[] = {
      {{}, "", false},
      {{"-hash", "128", "-log"}, "", true},
      {{"-log", "-hash", "128"}, "", true},
      {{"/hash", "32"}, "", false},
      {{"/l"}, "", true},
      {{"-hash"}, "Error (missing argument): -hash\n", false},
      // "missing argument" ends the reading: -l is never reached.
      {{"-foo", "-book"}, "Error (unknown switch): -foo\nError (missing argument): -book\n", false},
      {{"-hash", "0", "-l"},
       "Error (bad argument): -hash\nError (misplaced command-line option): 0\n",
       true},
      {{"-hash", "-log"}, "Error (bad argument): -hash\n", true},
      {{"-hash", "abc"},
       "Error (bad argument): -hash\nError (misplaced command-line option): abc\n",
       false},
      {{"-hash", "4096"},
       "Error (bad argument): -hash\nError (misplaced command-line option): 4096\n",
       false},
      {{"-NalimovCache", "4096"},
       "Error (bad argument): -NalimovCache\nError (misplaced command-line option): 4096\n",
       false},
      {{"-cache", "0"},
       "Error (bad argument): -cache\nError (misplaced command-line option): 0\n",
       false},
      {{"-HASH", "32"},
       "Error (unknown switch): -HASH\nError (misplaced command-line option): 32\n",
       false},
      {{"-log", "-help"}, "Error (unknown switch): -help\n", true},
      {{"-icstalk", "shout"},
       "Error (bad argument): -icstalk\nError (misplaced command-line option): shout\n",
       false},
      {{"-icstalk", "kibitz", "-lousy", "-dcache", "-7", "-degbb", "-x", "-bk", "my book"},
       "",
       false},
      {{"-dcache", "many"},
       "Error (bad argument): -dcache\nError (misplaced command-line option): many\n",
       false},
      {{"-NalimovPath", "a;b", "-egtb", "c", "-NalimovCache", "8MB", "-book", "-log"}, "", false},
      // A first argument that is not an option: nothing is examined.
      {{"xboard", "-hash", "abc", "-log"}, "", false},
  };
  for (const Case &c : cases) {
    std::string joined;
    for (const std::string &arg : c.args) joined += arg + " ";
    SCOPED_TRACE("arguments: " + joined);
    RunInDir run = RunWith(c.args, "");
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.output, c.errors + LoopStart);
    EXPECT_EQ(!run.log.empty(), c.logOpened);
    // The log opened while the options were read also gets the tablebase line.
    if (c.logOpened) {
      EXPECT_NE(
          run.log.find("<font color=\"blue\">Detected&nbsp;no&nbsp;Nalimov&nbsp;EGTBs<br></font>"),
          std::string::npos);
    }
    EXPECT_EQ(run.result.output.find('\x1b'), std::string::npos) << "no colour off a terminal";
    EXPECT_EQ(run.result.errors, "");
  }
}

TEST(CommandLine, HashSizeFollowsTheOptions) {
  long standard = VmSizeWith({}, nullptr);
  long large = VmSizeWith({"-hash", "128", "-log"}, nullptr);
  long largeToo = VmSizeWith({"-log", "-hash", "128"}, nullptr);
  long small = VmSizeWith({"/hash", "32"}, nullptr);
  long missing = VmSizeWith({"-hash"}, nullptr);
  ASSERT_GT(standard, 0);
  // Sizes in kB; 64 MB more or less, with some slack for the allocator.
  EXPECT_NEAR(large - standard, 65536, 4096);
  EXPECT_NEAR(largeToo - standard, 65536, 4096);
  EXPECT_NEAR(standard - small, 32768, 4096);
  EXPECT_NEAR(missing, standard, 4096);
}

TEST(CommandLine, HelpAloneEndsTheRun) {
  for (const char *word : {"--h", "--help", "-h", "-help", "/h", "/help", "h", "help"}) {
    SCOPED_TRACE(word);
    RunInDir run = RunWith({word, "-log"}, "foo\n");
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.output, HelpText);
    EXPECT_TRUE(run.files.empty()) << "no log, nothing else set up";
  }
}

TEST(CommandLine, MakebookTakesTheWholeRun) {
  // Whatever the book maker makes of its arguments, the engine itself does
  // not start: no table, no databases, no command loop reading the input.
  // Here it has too few arguments: a failed run, which exits with 1.
  RunInDir run = RunWith({"makebook", "-log"}, "foo\nquit\n");
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.output, "Not enough parameters\n");
  EXPECT_EQ(run.result.output.find("unknown command"), std::string::npos) << run.result.output;
  EXPECT_EQ(run.result.output.find("EgbbProbe"), std::string::npos) << run.result.output;
  EXPECT_TRUE(run.log.empty()) << "-log after makebook is the book maker's argument";
}

TEST(CommandLine, HelpOnATerminalHasNoBanner) {
  std::string dir = MakeTempDir();
  KelvoProcess kelvo;
  KelvoOptions options;
  options.args = {"-help"};
  options.workDir = dir;
  options.terminal = true;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  EXPECT_EQ(kelvo.output, HelpText);
  RemoveTree(dir);
}

// Input lines through a pipe and what the command loop answers.
TEST(CommandLoop, LinesThroughAPipe) {
  std::string long1 = "foo" + std::string(2997, 'x');  // 3000 characters: still one line
  struct Case {
    std::string input;
    std::string output;  // after the command loop's empty line
  } cases[] = {
      {"foo\n", "Error (unknown command): foo\n\n"},
      {"  foo bar\n", "Error (unknown command):   foo bar\n\n"},
      // Empty lines, blank lines and a line of a carriage return do nothing.
      {"\n   \n\t\n\r\n", ""},
      {"\nfoo\n\n", "Error (unknown command): foo\n\n"},
      // The line end is part of the line: without it no empty line follows.
      {"foo", "Error (unknown command): foo\n"},
      {long1 + "\n", "Error (unknown command): " + long1 + "\n\n"},
      // "quit" ends the loop; nothing after it is read.
      {"quit\nfoo\n", ""},
      {" quit now\nfoo\n", ""},
      // Words are matched whole and exactly.
      {"QUIT\nquitx\n", "Error (unknown command): QUIT\n\nError (unknown command): quitx\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("input: " + c.input.substr(0, 40));
    RunInDir run = RunWith({}, c.input);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.output, LoopStart + c.output);
    EXPECT_EQ(run.result.errors, "");
  }
}

TEST(CommandLoop, EndOfInputEndsLikeQuit) {
  // Both shut down the same way: status 0 and the log closed with its footer.
  for (const char *input : {"foo\n", "foo\nquit\n"}) {
    SCOPED_TRACE(input);
    RunInDir run = RunWith({"-log"}, input);
    EXPECT_EQ(run.result.exitStatus, 0);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(CountOccurrences(run.log, "</body>\n</html>\n"), 1u);
    EXPECT_EQ(run.log.size() - run.log.rfind("</body>\n</html>\n"), 16u);
  }
}

TEST(CommandLoop, SignalsAreIgnored) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
  ASSERT_TRUE(RunTranscript(kelvo, {{"foo", "Error (unknown command): foo\n"}}));
  kill(kelvo.pid, SIGINT);
  kill(kelvo.pid, SIGTERM);
  EXPECT_TRUE(RunTranscript(kelvo, {{"bar", "Error (unknown command): bar\n"}}));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

TEST(HtmlLog, InputLinesErrorsAndEscapedMarkup) {
  RunInDir run = RunWith({"-log", "-book", "<b>\"x\" & y</b>", "-nope<i>"},
                         "foo  bar\n<script>alert(\"x\")</script>\n");
  ASSERT_FALSE(run.log.empty());
  const std::string &log = run.log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^<html><head><meta HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; "
                      "charset=UTF-8\"><title>Kelvo VQ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                      "Logfile</title></head><body><font face=\"courier\">")));
  // Errors from the command line, with the argument's text escaped.
  EXPECT_NE(log.find("Error&nbsp;(unknown switch):&nbsp;-nope&lt;i&gt;<br>"), std::string::npos);
  // Each input line in red with the clock; blanks inside the line stay blanks.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("<font color=\"red\">[0-9]+&nbsp;>&nbsp;foo  bar\n<br></font>")));
  EXPECT_NE(log.find("Error&nbsp;(unknown command):&nbsp;foo  bar\n<br>"), std::string::npos);
  EXPECT_NE(log.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(log.find("<script"), std::string::npos);
  EXPECT_EQ(log.find("<i>"), std::string::npos);
  // Standard output carries the text unchanged.
  EXPECT_NE(run.result.output.find("Error (unknown command): <script>alert(\"x\")</script>\n"),
            std::string::npos);
}

TEST(HtmlLog, TablebaseCountReachesTheLog) {
  const char *dir = "/usr/share/gaviotatb/gtb4";
  if (access(dir, R_OK) != 0) GTEST_SKIP() << "no tablebases installed";
  RunInDir run = RunWith({"-log", "-egtb", dir}, "quit\n");
  EXPECT_TRUE(std::regex_search(
      run.log,
      std::regex("<font color=\"blue\">Detected&nbsp;[3-6]-man&nbsp;Nalimov&nbsp;EGTBs<br>")));
  // Given after the log option, the path is still read before the count.
  RunInDir later = RunWith({"-egtb", dir, "-l"}, "quit\n");
  EXPECT_TRUE(std::regex_search(later.log, std::regex("Detected&nbsp;[3-6]-man")));
}

TEST(HtmlLog, HeaderTwiceFooterOnce) {
  RunInDir run = RunWith({"-log", "-l"}, "quit\n");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.files.size(), 1u);
  EXPECT_EQ(CountOccurrences(run.log, "<title>"), 2u);
  EXPECT_EQ(CountOccurrences(run.log, "</html>"), 1u);
}

// The terminal case: banner first, colours on errors.
TEST(Terminal, BannerThenEmptyLineThenRedErrors) {
  std::string dir = MakeTempDir();
  KelvoProcess kelvo;
  KelvoOptions options;
  options.terminal = true;
  options.workDir = dir;
  options.args = {"-HASH"};
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_TRUE(
      RunTranscript(kelvo, {
                               // Option errors come before the banner, in red.
                               {nullptr, "\x1b[0m\x1b[31mError (unknown switch): -HASH\n\x1b[0m"},
                               {nullptr, "re:Kelvo VQ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n"},
                               {nullptr, "re:\n\n"},  // the banner's empty line
                               {nullptr, LoopStart},
                               {"foo", "\x1b[0m\x1b[31mError (unknown command): foo\n\n\x1b[0m"},
                           }));
  CloseInput(kelvo);
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  EXPECT_EQ(kelvo.errors, "");
  RemoveTree(dir);
}

TEST(Terminal, BannerIsTheFirstOutput) {
  KelvoProcess kelvo;
  KelvoOptions options;
  options.terminal = true;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_TRUE(RunTranscript(kelvo, {{nullptr, BannerPattern}, {"quit", nullptr}}));
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  EXPECT_EQ(kelvo.output.compare(0, 9, "Kelvo VQ "), 0) << kelvo.output;
  // Pipes: no banner, the loop's empty line first.
  KelvoResult piped = RunKelvo(KelvoOptions(), "quit\n");
  EXPECT_EQ(piped.output, LoopStart);
}

// Start-up and shutdown under valgrind: no invalid access and nothing lost
// (the sanitizer builds check the same through the whole suite).
TEST(Memory, StartupAndShutdownUnderValgrind) {
#ifdef KELVO_SANITIZED
  GTEST_SKIP() << "the sanitizer build checks memory itself";
#endif
  if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  // Valgrind cannot start 32-bit programs without the i386 C library's debug
  // symbols (libc6-dbg:i386); the 64-bit and the sanitizer builds cover this.
  if (KELVO_BUILD_BITS == 32) GTEST_SKIP() << "valgrind needs libc6-dbg:i386 for 32-bit programs";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string expect;
  } cases[] = {
      {{}, "foo\nquit\n", "Error (unknown command): foo\n"},
      {{"-log", "-hash", "1", "-bk", "none.book", "-HASH"},
       "bar\n",
       "Error (unknown command): bar\n"},
      {{"-help"}, "", "Book-Making Options\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::string dir = MakeTempDir();
    KelvoOptions options;
    options.binary = "/usr/bin/valgrind";
    options.args = {"-q", "--error-exitcode=99", "--leak-check=full",
                    "--errors-for-leak-kinds=definite,indirect", KELVO_BINARY};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.workDir = dir;
    KelvoResult run = RunKelvo(options, c.input, 120000);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.output.find(c.expect), std::string::npos) << run.output;
    RemoveTree(dir);
  }
}
