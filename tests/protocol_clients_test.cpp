// What XBoard clients other than the GUI rely on, through the real program:
// whole output lines while searches print, the optional features and their
// commands, decimal and node-counted time limits, mate scores, refused
// commands that leave a search alone, ResetHash during a search, and help
// texts that describe the program as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// A program in a fresh working directory, removed afterwards.
class Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTestTables(); }
  void SetUp() override {
    dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    StopKelvo(kelvo);
    RemoveTree(dir);
  }
  bool Start(std::vector<std::string> args = {}) {
    KelvoOptions options;
    options.args = args;
    options.workDir = dir;
    return StartKelvo(kelvo, options);
  }
  // Everything printed from the cursor on until "pong n".
  std::string UntilPong(int n, int timeoutMs = 20000) {
    const size_t from = kelvo.cursor;
    SendLine(kelvo, "ping " + std::to_string(n));
    EXPECT_TRUE(WaitFor(kelvo, "pong " + std::to_string(n) + "\n", timeoutMs)) << kelvo.output;
    return kelvo.output.substr(from, kelvo.cursor - from);
  }
  void Quit() {
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0) << kelvo.errors;
  }
  std::string Log() {
    for (const std::string &name : ListDir(dir)) {
      if (name.size() > 9 && name.compare(name.size() - 9, 9, "_log.html") == 0) {
        std::string log = ReadFile(dir + "/" + name);
        for (size_t at; (at = log.find("&nbsp;")) != std::string::npos;) log.replace(at, 6, " ");
        for (size_t at; (at = log.find("<br>")) != std::string::npos;) log.replace(at, 4, "\n");
        return log;
      }
    }
    return "";
  }
  std::string dir;
  KelvoProcess kelvo;
};

// The same, for the whole-line tests (which also run under ThreadSanitizer).
class WholeLines : public Client {};

// Whether the game is over on board, or one move from a draw by repetition or
// the fifty-move rule (the engine would then announce a result, not a move).
bool NearlyOver(const Board &board, const std::vector<uint64_t> &keys) {
  MoveList list;
  GenerateLegal(board, list);
  return list.count == 0 || board.fifty >= 90 || InsufficientMaterial(board) ||
         std::count(keys.begin(), keys.end(), board.key) >= 2;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex ThinkingLine("^[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ .*$");
const std::regex PongLine("^pong [0-9]+$");

// Every line is a thinking line, a move, a pong or an empty line (the loop's
// greeting); a pong anywhere else means a line was split. Returns the number
// of pongs.
int CheckWholeLines(const std::string &output) {
  int pongs = 0;
  for (const std::string &line : Lines(output)) {
    if (line.find("pong") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, PongLine)) << "split line: " << line;
      pongs++;
      continue;
    }
    if (line.empty() || line.rfind("move ", 0) == 0 || line.rfind("feature ", 0) == 0) continue;
    if (line == "EgbbProbe not Loaded!") continue;      // start-up, without bitbases
    if (line.find('{') != std::string::npos) continue;  // a result line
    EXPECT_TRUE(std::regex_match(line, ThinkingLine)) << "not a whole line: " << line;
  }
  return pongs;
}

// The depth and score fields of every thinking line.
std::vector<std::pair<int, long>> Scores(const std::string &output) {
  std::vector<std::pair<int, long>> scores;
  for (const std::string &line : Lines(output)) {
    if (!std::regex_match(line, ThinkingLine)) continue;
    int depth = 0;
    long score = 0;
    if (sscanf(line.c_str(), "%d %ld", &depth, &score) == 2) scores.push_back({depth, score});
  }
  return scores;
}

// Node count of the last thinking line.
unsigned long long LastNodes(const std::string &output) {
  unsigned long long nodes = 0;
  for (const std::string &line : Lines(output)) {
    int depth, score;
    unsigned cs;
    unsigned long long n;
    if (std::regex_match(line, ThinkingLine) &&
        sscanf(line.c_str(), "%d %d %u %llu", &depth, &score, &cs, &n) == 4)
      nodes = n;
  }
  return nodes;
}

// Thinking lines without their time field, and the move lines.
std::string WithoutTimes(const std::string &output) {
  std::string out;
  for (const std::string &line : Lines(output)) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex("^([0-9]+ -?[0-9]+) [0-9]+ (.*)$"))) {
      out += m[1].str() + " " + m[2].str() + "\n";
    } else if (line.rfind("move ", 0) == 0) {
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace

// "egtpath syzygy PATH" loads the Syzygy tables as "-syzygy PATH" does: the
// console and the "tb" command then see them.
TEST_F(Client, EgtPathLoadsTheSyzygyTables) {
  const std::string tables = std::string(KELVO_TEST_DATA) + "/syzygy";
  ASSERT_TRUE(Start({}));
  SendLine(kelvo, "egtpath syzygy " + tables);
  ASSERT_TRUE(WaitFor(kelvo, "Syzygy: 35 tables, up to 4 men", 30000)) << kelvo.output;
  SendLine(kelvo, "setboard 8/8/8/4k3/8/8/8/4KQ2 w - - 0 1");
  SendLine(kelvo, "tb");
  EXPECT_TRUE(WaitFor(kelvo, "Syzygy: WDL 2 (win)", 30000)) << kelvo.output;
  Quit();
}

// ---------------------------------------------------------------------------
// Whole lines

// The interface pings the moment it reads the engine's move, while the ponder
// search starts printing: 100 rounds, and every pong is a line of its own.
TEST_F(WholeLines, PongAfterEachMoveWhilePondering) {
  ASSERT_TRUE(Start());
  std::mt19937 random(15);
  ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr}, {"protover 2", "done=1"}}));
  SendLine(kelvo, "hard");
  SendLine(kelvo, "post");
  Board game = InitialBoard;
  std::vector<uint64_t> keys;
  int pongs = 0;
  auto newGame = [&] {
    SendLine(kelvo, "new");
    SendLine(kelvo, "level 0 1 0");
    game = InitialBoard;
    keys = {game.key};
  };
  newGame();
  for (int round = 1; round <= 100;) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The user's move: a random legal one.
    MoveList list;
    GenerateLegal(game, list);
    ASSERT_GT(list.count, 0u);
    const Move move = list.moves[random() % list.count].move;
    char text[16];
    MoveToText(game, move, text);
    SendLine(kelvo, "time 100");
    SendLine(kelvo, "otim 100");
    SendLine(kelvo, std::string("usermove ") + text);
    MakeMove(game, move);
    keys.push_back(game.key);
    if (NearlyOver(game, keys)) {
      newGame();
      continue;
    }
    // The engine's reply, and a ping at once.
    ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8][qrbn]?\n", 20000)) << kelvo.output;
    SendLine(kelvo, "ping " + std::to_string(round));
    const size_t at = kelvo.output.rfind("\nmove ");
    const std::string reply = kelvo.output.substr(at + 6, kelvo.output.find('\n', at + 1) - at - 6);
    const Move engineMove = ParseMove(game, reply.c_str());
    ASSERT_NE(engineMove, 0u) << reply;
    MakeMove(game, engineMove);
    keys.push_back(game.key);
    ASSERT_TRUE(WaitFor(kelvo, "pong " + std::to_string(round) + "\n", 20000)) << kelvo.output;
    pongs++;
    round++;
    // A game that is over (or nearly so) makes way for a new one.
    if (NearlyOver(game, keys) || keys.size() > 120) newGame();
  }
  SendLine(kelvo, "easy");
  UntilPong(1000);
  EXPECT_EQ(CheckWholeLines(kelvo.output), pongs + 1);
  Quit();
}

// A ping storm during analysis, with the analysis restarted by moves (each
// restart prints a burst of shallow lines): every pong is a line of its own.
TEST_F(WholeLines, PingStormDuringAnalysis) {
  ASSERT_TRUE(Start());
  std::mt19937 random(16);
  SendLine(kelvo, "post");
  SendLine(kelvo, "setboard r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  SendLine(kelvo, "analyze");
  Board game = FenBoard("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  int sent = 0;
  for (int cycle = 0; cycle < 60; cycle++) {
    MoveList list;
    GenerateLegal(game, list);
    if (list.count == 0 || cycle % 20 == 19) {
      SendLine(kelvo, "setboard r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
      game = FenBoard("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    } else {
      const Move move = list.moves[random() % list.count].move;
      char text[16];
      MoveToText(game, move, text);
      SendLine(kelvo, text);
      MakeMove(game, move);
    }
    std::string storm;
    for (int i = 0; i < 8; i++) storm += "ping " + std::to_string(++sent) + "\n";
    SendRaw(kelvo, storm);
    ReadFor(kelvo, 5);
  }
  ASSERT_TRUE(WaitFor(kelvo, "pong " + std::to_string(sent) + "\n", 30000));
  SendLine(kelvo, "exit");
  UntilPong(100000);
  EXPECT_EQ(CheckWholeLines(kelvo.output), sent + 1);
  Quit();
}

// ---------------------------------------------------------------------------
// Features and their commands

TEST_F(Client, FeatureBlockDeclaresWhatClientsRequire) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "xboard");
  SendLine(kelvo, "protover 2");
  ASSERT_TRUE(WaitFor(kelvo, "feature done=1\n"));
  const std::string block = kelvo.output.substr(kelvo.output.find("feature done=0"));
  for (const char *feature : {"feature setboard=1\n", "feature memory=1\n", "feature smp=1\n",
                              "feature egt=\"gaviota,syzygy\"\n", "feature nps=1\n"}) {
    const size_t at = block.find(feature);
    EXPECT_NE(at, std::string::npos) << feature;
    EXPECT_LT(at, block.find("feature done=1")) << feature;
  }
  Quit();
}

// The feature commands' messages; a refused value changes nothing.
TEST_F(Client, FeatureCommandMessages) {
  ASSERT_TRUE(Start());
  const struct {
    const char *line;
    const char *answer;  // "" for none
  } cases[] = {
      {"memory 16", ""},
      {"memory 1", ""},
      {"memory 0", "Error (please allocate at least 64 bytes): memory 0\n"},
      {"memory 4096", "Error (bad argument): memory 4096\n"},
      {"memory -5", "Error (bad argument): memory -5\n"},
      {"memory", "Error (missing parameter): memory\n"},
      {"cores 1", ""},
      {"cores 256", ""},
      {"cores 0", "Error (bad argument): cores 0\n"},
      {"cores 257", "Error (bad argument): cores 257\n"},
      {"cores -1", "Error (bad argument): cores -1\n"},
      {"cores two", "Error (bad argument): cores two\n"},
      {"cores", "Error (missing parameter): cores\n"},
      {"nps 0", ""},
      {"nps 4294967295", ""},
      {"nps -1", "Error (bad argument): nps -1\n"},
      {"nps 4294967296", "Error (bad argument): nps 4294967296\n"},
      {"nps", "Error (missing parameter): nps\n"},
      {"egtpath", "Error (missing parameter): egtpath\n"},
      {"egtpath gaviota", "Error (missing parameter): egtpath gaviota\n"},
      {"egtpath nalimov /tmp", "Error (bad argument): egtpath nalimov /tmp\n"},
  };
  // Each error line repeats the command line with its line end, so an empty
  // line follows it.
  int n = 0;
  UntilPong(n);  // past the start-up lines
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    SendLine(kelvo, c.line);
    const std::string out = UntilPong(++n);
    const std::string answer = *c.answer ? std::string(c.answer) + "\n" : "";
    EXPECT_EQ(out, answer + "pong " + std::to_string(n) + "\n");
  }
  Quit();
}

// "cores" stores its value for the search; a refused one keeps the old value.
TEST(FeatureCommands, CoresStoresTheThreadCount) {
  const int32_t saved = Settings.threads;
  const struct {
    const char *line;
    int32_t threads;
  } cases[] = {{"cores 4\n", 4}, {"cores 0\n", 4},  {"cores 256\n", 256}, {"cores 300\n", 256},
               {"cores 1\n", 1}, {"cores -3\n", 1}, {"cores 1x\n", 1}};
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    CmdCores(ParseCommandLine(c.line));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Settings.threads, c.threads) << c.line;
  }
  Settings.threads = saved;
}

// "egtpath gaviota PATH" loads the tables as "-egtb PATH" does at start-up:
// the depth-5 search then sees the table's mate.
TEST_F(Client, EgtPathLoadsTheGaviotaTables) {
  const char *const tables = "/usr/share/gaviotatb/gtb4";
  struct stat info;
  if (stat((std::string(tables) + "/krk.gtb.cp4").c_str(), &info) != 0)
    GTEST_SKIP() << "Gaviota tables missing under " << tables;
  const char *const fen = "8/8/8/8/3k4/8/8/R3K3 w - - 0 1";
  std::string scores[2];
  for (int withPath = 0; withPath < 2; withPath++) {
    ASSERT_TRUE(Start({"-log"}));
    if (withPath) SendLine(kelvo, std::string("egtpath gaviota ") + tables);
    SendLine(kelvo, "post");
    SendLine(kelvo, "sd 5");
    SendLine(kelvo, std::string("setboard ") + fen);
    SendLine(kelvo, "go");
    ASSERT_TRUE(WaitFor(kelvo, "move ", 30000));
    for (const auto &s : Scores(kelvo.output))
      if (s.first == 5) scores[withPath] = std::to_string(s.second);
    Quit();
    if (withPath) {
      EXPECT_NE(Log().find("Detected 3-man Gaviota tablebases"), std::string::npos);
    }
    StopKelvo(kelvo);
    kelvo = KelvoProcess();
    RemoveTree(dir);
    dir = MakeTempDir();
  }
  // Without tables the search sees no mate at depth 5; with them it shows
  // the table's mate in the thinking output's mate form.
  ASSERT_FALSE(scores[0].empty());
  ASSERT_FALSE(scores[1].empty());
  EXPECT_LT(std::stol(scores[0]), 30000);
  EXPECT_GT(std::stol(scores[1]), XboardMateScore);
  EXPECT_LT(std::stol(scores[1]), XboardMateScore + 30);
}

// ---------------------------------------------------------------------------
// Node clock and decimal times

// "nps 1" + "st N" is a search of N nodes: it stops at the count, and two
// runs print the same lines (times aside) and play the same move.
TEST_F(Client, NodeClockGivesReproducibleNodeLimitedSearches) {
  const struct {
    const char *nps, *st;
    unsigned long long nodes;
  } cases[] = {
      {"nps 1", "st 20000", 20000}, {"nps 1000", "st 3", 3000}, {"nps 100000", "st 0.25", 25000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.nps) + ", " + c.st);
    std::string runs[2], log;
    for (std::string &run : runs) {
      ASSERT_TRUE(Start({"-log"}));
      SendLine(kelvo, "post");
      SendLine(kelvo, c.nps);
      SendLine(kelvo, c.st);
      SendLine(kelvo, "go");
      ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 20000)) << kelvo.output;
      run = kelvo.output;
      Quit();
      log = Log();
      StopKelvo(kelvo);
      kelvo = KelvoProcess();
      RemoveTree(dir);
      dir = MakeTempDir();
    }
    const std::string limit =
        std::string(c.nps).substr(4) + " nodes/s: " + std::to_string(c.nodes) + " nodes\n";
    EXPECT_NE(log.find("Timemanager - node clock at " + limit), std::string::npos) << log;
    EXPECT_EQ(log.find("Timemanager - Finite Time"), std::string::npos) << log;
    EXPECT_LT(LastNodes(runs[0]), c.nodes) << runs[0];
    EXPECT_EQ(WithoutTimes(runs[0]), WithoutTimes(runs[1]));
  }
}

// A ponder hit on the node clock: the ponder search makes way for a search
// with the hit's node allotment (a 50th of the clock instead of a 25th).
TEST_F(Client, NodeClockPonderHitSearchesItsOwnNodeCount) {
  ASSERT_TRUE(Start({"-log"}));
  for (const char *line : {"new", "hard", "post", "nps 100000", "level 0 1 0", "time 3000",
                           "otim 3000", "usermove e2e4"})
    SendLine(kelvo, line);
  ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 20000)) << kelvo.output;
  // The reply the ponder search expects, from its thinking lines.
  ASSERT_TRUE(WaitFor(kelvo, "re:^[3-9] -?[0-9]+ [0-9]+ [0-9]+ \\(", 20000)) << kelvo.output;
  std::smatch m;
  const std::string rest = kelvo.output.substr(kelvo.output.rfind("\nmove "));
  ASSERT_TRUE(std::regex_search(rest, m, std::regex("\n[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ \\(([^)+]+)")))
      << rest;
  SendLine(kelvo, "time 3000");
  SendLine(kelvo, "usermove " + m[1].str());
  ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 20000)) << kelvo.output;
  SendLine(kelvo, "easy");
  UntilPong(1);
  Quit();
  const std::string log = Log();
  const size_t first = log.find("node clock at 100000 nodes/s: 120000 nodes\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("node clock at 100000 nodes/s: 60000 nodes\n", first), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Timemanager - Finite Time"), std::string::npos) << log;
}

// "nps 0" returns to the wall clock, where "st 0.5" is half a second (not
// the 500 nodes it would be at "nps 1000").
TEST_F(Client, DecimalMoveTimeAndTheWallClockAgain) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "post");
  SendLine(kelvo, "nps 1000");
  SendLine(kelvo, "nps 0");
  SendLine(kelvo, "st 0.5");
  UntilPong(1);
  const uint64_t sent = NowMs();
  SendLine(kelvo, "go");
  ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 10000));
  const uint64_t took = NowMs() - sent;
  EXPECT_GE(took, 450u);
  EXPECT_LT(took, 3000u);
  Quit();
}

// "st" is the whole time of the move whatever "time" said before the move:
// neither a clock stamp taken earlier nor a clock shorter than the move time
// cuts it.
TEST_F(Client, FixedMoveTimeIgnoresThePrecedingTimeCommand) {
  for (const char *clock : {"time 100000", "time 30"}) {
    SCOPED_TRACE(clock);
    ASSERT_TRUE(Start());
    SendLine(kelvo, "st 1");
    SendLine(kelvo, clock);
    UntilPong(1);
    ReadFor(kelvo, 700);
    const uint32_t sent = NowMs();
    SendLine(kelvo, "go");
    ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 10000));
    const uint32_t took = NowMs() - sent;
    EXPECT_GE(took, 950u);
    EXPECT_LT(took, 3000u);
    Quit();
    StopKelvo(kelvo);
    kelvo = KelvoProcess();
  }
}

// ---------------------------------------------------------------------------
// Mate scores

TEST_F(Client, MatesAreShownAsMates) {
  const struct {
    const char *fen;
    long last;  // score of the last line of depth 4
  } cases[] = {
      {"6k1/8/6K1/8/8/8/8/R7 w - - 0 1", XboardMateScore + 1},                  // Ra8 mate
      {"7k/8/5K2/8/8/8/8/R7 w - - 0 1", XboardMateScore + 2},                   // mate in 2
      {"7k/p7/6K1/8/8/8/8/1R6 b - - 0 1", -(XboardMateScore + 1)},              // Rb8 mate next
      {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 0},  // no mate
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fen);
    ASSERT_TRUE(Start());
    SendLine(kelvo, "force");
    SendLine(kelvo, "post");
    SendLine(kelvo, "sd 4");
    SendLine(kelvo, std::string("setboard ") + c.fen);
    SendLine(kelvo, "go");
    ASSERT_TRUE(WaitFor(kelvo, "move ", 20000));
    const auto scores = Scores(kelvo.output);
    ASSERT_FALSE(scores.empty()) << kelvo.output;
    EXPECT_EQ(scores.back().first, 4);
    if (c.last != 0) {
      EXPECT_EQ(scores.back().second, c.last) << kelvo.output;
    } else {
      for (const auto &s : scores) EXPECT_LT(std::labs(s.second), 3000) << kelvo.output;
    }
    Quit();
    StopKelvo(kelvo);
    kelvo = KelvoProcess();
  }
}

TEST(ThinkingScore, XboardMateConvention) {
  const struct {
    int32_t score, shown;
  } cases[] = {
      {Infinity - 1, 100001},
      {Infinity - 3, 100002},
      {Infinity - 4, 100002},
      {Infinity - 127, 100064},
      {MateBound, 100064},
      {MateBound - 1, MateBound - 1},
      {-(Infinity - 2), -100001},
      {-(Infinity - 4), -100002},
      {-MateBound, -100064},
      {-(MateBound - 1), -(MateBound - 1)},
      {0, 0},
      {123, 123},
      {-4567, -4567},
  };
  for (const auto &c : cases) EXPECT_EQ(ThinkingScore(c.score), c.shown) << c.score;
}

// ---------------------------------------------------------------------------
// Refused commands and ResetHash leave the running search alone

TEST_F(Client, RefusedTakeBackLeavesTheSearchAlone) {
  for (const char *command : {"undo", "remove"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(Start());
    SendLine(kelvo, "post");
    SendLine(kelvo, "st 2");
    const uint64_t sent = NowMs();
    SendLine(kelvo, "go");
    ASSERT_TRUE(WaitFor(kelvo, "re:^1 ", 5000));
    SendLine(kelvo, command);
    ASSERT_TRUE(WaitFor(kelvo, std::string("Error (command not legal now): ") + command + "\n"));
    ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 10000));
    EXPECT_GE(NowMs() - sent, 1800u);
    UntilPong(1);
    // No search for the side the engine does not play.
    ReadFor(kelvo, 500);
    EXPECT_EQ(kelvo.output.find("Error (no move in hash table)"), std::string::npos);
    EXPECT_EQ(kelvo.output.size(), kelvo.cursor) << kelvo.output.substr(kelvo.cursor);
    Quit();
    StopKelvo(kelvo);
    kelvo = KelvoProcess();
  }
}

// ResetHash while the engine thinks: the search runs its full time and the
// tables are cleared before the next search starts.
TEST_F(Client, ResetHashDuringTheSearchWaitsForIt) {
  ASSERT_TRUE(Start({"-log"}));
  SendLine(kelvo, "post");
  SendLine(kelvo, "st 2");
  const uint64_t sent = NowMs();
  SendLine(kelvo, "go");
  ASSERT_TRUE(WaitFor(kelvo, "re:^3 ", 5000));
  SendLine(kelvo, "option ResetHash");
  ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 10000));
  EXPECT_GE(NowMs() - sent, 1800u);
  // The next search (the engine's second move) starts on cleared tables.
  SendLine(kelvo, "st 0.2");
  SendLine(kelvo, "e7e5");
  ASSERT_TRUE(WaitFor(kelvo, "re:^move [a-h][1-8][a-h][1-8]\n", 10000));
  Quit();
  const std::string log = Log();
  const size_t option = log.find("got engine option:ResetHash");
  const size_t deferred = log.find("cleared before the next search", option);
  const size_t moved = log.find("Making a move now", option);
  const size_t cleared = log.find("Cleared the hash table", option);
  const size_t next = log.find("Started search thread", option);
  ASSERT_NE(option, std::string::npos) << log;
  EXPECT_NE(deferred, std::string::npos);
  EXPECT_LT(moved, cleared);
  EXPECT_LT(cleared, next);
}

// Without a running search ResetHash clears at once: "hint" finds no entry.
TEST_F(Client, ResetHashWithoutASearchClearsAtOnce) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "force");
  SendLine(kelvo, "sd 4");
  SendLine(kelvo, "go");
  ASSERT_TRUE(WaitFor(kelvo, "move ", 10000));
  SendLine(kelvo, "force");
  SendLine(kelvo, "undo");
  SendLine(kelvo, "hint");
  EXPECT_NE(UntilPong(1).find("Hint: "), std::string::npos);
  SendLine(kelvo, "option ResetHash");
  SendLine(kelvo, "hint");
  EXPECT_EQ(UntilPong(2), "pong 2\n");
  Quit();
}

// ---------------------------------------------------------------------------
// bench2's speed: total nodes over the run's whole seconds, both divisions on
// integers.

TEST_F(Client, Bench2NodesPerSecondOverWholeSeconds) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "bench2");
  ASSERT_TRUE(WaitFor(kelvo, "re:^Nodes/Sec: [0-9]+\n", 90000));
  unsigned ms = 0;
  unsigned long long nodes = 0, speed = 0;
  const size_t at = kelvo.output.rfind("\nTime: ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(sscanf(kelvo.output.c_str() + at, "\nTime: %u ms\nNodes: %llu\nNodes/Sec: %llu", &ms,
                   &nodes, &speed),
            3)
      << kelvo.output;
  ASSERT_GE(ms, 30000u);
  EXPECT_EQ(speed, nodes / (ms / 1000));
  Quit();
}

// ---------------------------------------------------------------------------
// Help texts

TEST_F(Client, HelpTextsTellTheTruth) {
  KelvoOptions options;
  options.args = {"-help"};
  const KelvoResult help = RunKelvo(options, "");
  ASSERT_TRUE(Start());
  SendLine(kelvo, "help");
  const std::string console = UntilPong(1);
  Quit();
  for (const std::string &text : {help.output, console}) {
    for (const char *wrong : {"Fenk", "fenk", "atleast", "amout", "Reccomended", "plys",
                              "evaluvation", "MMDDYY", "Nalimov \""}) {
      EXPECT_EQ(text.find(wrong), std::string::npos) << wrong;
    }
  }
  // The program's own name, every switch the command line reads, and the
  // log name as it is made (day, then month 01-12).
  EXPECT_NE(help.output.find("kelvo makebook <name>"), std::string::npos);
  EXPECT_NE(help.output.find("Example: kelvo makebook "), std::string::npos);
  for (const char *name : {"bk", "book", "hash", "icstalk", "l", "log", "lousy", "NalimovPath",
                           "egtb", "NalimovCache", "cache", "degbb", "dcache"}) {
    const std::regex listed(std::string("(\n|, )-") + name + "[ ,\n]");
    EXPECT_TRUE(std::regex_search(help.output, listed)) << name;
  }
  EXPECT_NE(help.output.find("DDMMYY_HHMMSS_log.html"), std::string::npos);
  EXPECT_NE(help.output.find("DD=day, MM=month (01-12)"), std::string::npos);
  EXPECT_NE(help.output.find("-lousy\n     Never ponder, even when the interface asks for it.\n"
                             "     Default: off"),
            std::string::npos);
  EXPECT_NE(help.output.find("-dcache <megabytes>\n     Bitbase cache in megabytes (1 to 4095).\n"
                             "     Default: 32\n"),
            std::string::npos);
  // Every console command the engine answers has a line of its own.
  for (const char *command :
       {"bench", "bench2",     "clock", "d",       "divide",   "eb",        "epd",
        "eval",  "fen",        "hash",  "hashkey", "hashinfo", "hashentry", "help",
        "info",  "legalmoves", "perft", "qmoves",  "qcmoves",  "quies",     "qsearch",
        "quit",  "see",        "sym",   "symcolor"}) {
    const std::regex listed("(^|\n)([a-z0-9]+/)?" + std::string(command) + "(/[a-z]+)?[ <]");
    EXPECT_TRUE(std::regex_search(console, listed)) << command;
  }
  EXPECT_NE(console.find("modulo 2^32"), std::string::npos);
}
