// Multi-threaded search: the thread setting and what it refuses, helper
// threads that search beside the main search and count in its nodes and its
// node limit, every helper ended when the search ends (however it ends), and
// the -cores option reaching the searches, analysis and pondering of the
// real program.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "board/movegen.h"
#include "console/bench.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// Threads of a process (0: this one), from /proc.
int TaskCount(pid_t pid = 0) {
  const std::string path =
      pid == 0 ? std::string("/proc/self/task") : "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = opendir(path.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count++;
  }
  closedir(dir);
  return count;
}

// Waits until the process has exactly n threads; false after timeoutMs.
bool WaitForTaskCount(int n, int timeoutMs, pid_t pid = 0) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (TaskCount(pid) == n) return true;
    usleep(2000);
  }
  return TaskCount(pid) == n;
}

// What the test's hooks saw: every thinking line with the main search's own
// node count at that moment, and the thread counts of jobs made on the
// search thread when it played its move.
struct Seen {
  std::mutex lock;
  std::vector<ThinkingLine> lines;
  std::vector<uint64_t> mainNodes;
  std::vector<int32_t> jobThreadsOnSearchThread;
} seen;

void RecordThinking(const ThinkingLine &line) {
  std::lock_guard<std::mutex> guard(seen.lock);
  seen.lines.push_back(line);
  seen.mainNodes.push_back(MainWorker().nodes.load());
}

bool AlwaysOwnsMove(const Board &) { return true; }

void RecordJobOnSearchThread(Move) {
  SearchJob *job = NewSearchJob(InitialBoard, 3);
  std::lock_guard<std::mutex> guard(seen.lock);
  seen.jobThreadsOnSearchThread.push_back(job->limits.threads);
  delete job;
}

const SearchHooks RecordingHooks = {RecordThinking, AlwaysOwnsMove, RecordJobOnSearchThread,
                                    nullptr, nullptr};

class ThreadedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTestTables();
    static std::once_flag once;
    std::call_once(once, [] { AllocateHash(16u << 20); });
    StopSearch();
    ResetProtocolState();
    XboardState.engineSide = NoSide;
    XboardState.post = false;
    Search.infinite = true;
    std::lock_guard<std::mutex> guard(seen.lock);
    seen.lines.clear();
    seen.mainNodes.clear();
    seen.jobThreadsOnSearchThread.clear();
  }
  void TearDown() override {
    StopSearch();
    Search.infinite = true;
    SetSearchThreads(1);
    ResetProtocolState();
    NewGame();
  }

  // Starts a search of board with these limits (no thinking, no move unless
  // asked) from empty search memory.
  void Start(const Board &board, SearchLimits limits) {
    StopSearch();
    ClearSearchMemory();
    SetGame(board);
    StartSearch(NewSearchJob(board, limits));
  }
};

SearchLimits Limits(int32_t depth, int32_t threads) {
  SearchLimits limits;
  limits.depth = depth;
  limits.threads = threads;
  limits.playsMove = false;
  return limits;
}

TEST(SearchThreads, SettingTakesOneTo256AndKeepsTheOldValueOtherwise) {
  struct Case {
    const char *text;
    int32_t accepted;  // 0: refused
    const char *reason;
  } cases[] = {
      {"1", 1, nullptr},          {"4", 4, nullptr},
      {" 8 \n", 8, nullptr},      {"+16", 16, nullptr},
      {"256", 256, nullptr},  // above this machine's processors: still accepted
      {"257", 0, "1 to 256"},     {"0", 0, "1 to 256"},
      {"-2", 0, "1 to 256"},      {"99999999999999999999999", 0, "1 to 256"},
      {"abc", 0, "not a number"}, {"4x", 0, "not a number"},
      {"4 5", 0, "not a number"}, {"", 0, "not a number"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(SetSearchThreads(3), nullptr);
    const char *reason = SetSearchThreadsFromText(c.text);
    if (c.accepted) {
      EXPECT_EQ(reason, nullptr);
      EXPECT_EQ(Settings.threads, c.accepted);
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_NE(strstr(reason, c.reason), nullptr) << reason;
      EXPECT_EQ(Settings.threads, 3);
    }
  }
  for (int32_t n : {0, -1, 257, 1 << 30}) {
    EXPECT_NE(SetSearchThreads(n), nullptr) << n;
    EXPECT_EQ(Settings.threads, 3);
  }
  EXPECT_EQ(SetSearchThreads(1), nullptr);
  EXPECT_EQ(Settings.threads, 1);
}

TEST_F(ThreadedSearch, JobTakesItsCountFromTheSettingUnlessItHasOne) {
  const Board board = FenBoard(BenchPositions[0].fen);
  ASSERT_EQ(SetSearchThreads(5), nullptr);
  struct Case {
    int32_t asked;
    int32_t expected;
  } cases[] = {{0, 5}, {1, 1}, {2, 2}, {-4, 5}, {1000, MaxSearchThreads}};
  for (const Case &c : cases) {
    SearchLimits limits;
    limits.threads = c.asked;
    SearchJob *job = NewSearchJob(board, limits);
    EXPECT_EQ(job->limits.threads, c.expected) << c.asked;
    delete job;
  }
  SearchJob *job = NewSearchJob(board, 4);
  EXPECT_EQ(job->limits.threads, 5);
  delete job;
  // On a search thread (the move hook: where a ponder search is started) a
  // job takes the count of the search running there, not the setting.
  InstallSearchHooks(&RecordingHooks);
  SearchLimits limits = Limits(2, 3);
  limits.playsMove = true;
  limits.post = false;
  Start(board, limits);
  WaitForSearchThreads();
  std::lock_guard<std::mutex> guard(seen.lock);
  ASSERT_EQ(seen.jobThreadsOnSearchThread.size(), 1u);
  EXPECT_EQ(seen.jobThreadsOnSearchThread[0], 3);
}

// The helpers search, and the thinking lines and SearchNodes count them; a
// single-threaded search has none and counts the main search only.
TEST_F(ThreadedSearch, HelpersSearchAndEveryThreadsNodesCount) {
  const Board board = FenBoard(BenchPositions[1].fen);
  InstallSearchHooks(&RecordingHooks);
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    {
      std::lock_guard<std::mutex> guard(seen.lock);
      seen.lines.clear();
      seen.mainNodes.clear();
    }
    SearchLimits limits = Limits(9, threads);
    Start(board, limits);
    WaitForSearchThreads();
    // A search runs on no more threads than there are processors.
    const int32_t helpers = std::min(threads, AvailableProcessors()) - 1;
    ASSERT_EQ(Workers.helpers.load(), helpers);
    uint64_t helperNodes = 0;
    for (int32_t i = 0; i < helpers; i++) {
      EXPECT_GT(Workers.worker[i + 1].nodes.load(), 0u) << "helper " << i + 1;
      helperNodes += Workers.worker[i + 1].nodes.load();
    }
    EXPECT_EQ(SearchNodes(), MainWorker().nodes.load() + helperNodes);
    // The main search decided: its iteration of depth 9 is the root entry.
    HashEntry entry;
    ASSERT_TRUE(LookupHash(board.key, &entry));
    EXPECT_EQ(entry.depth, 9);
    EXPECT_EQ(CheckMoveLegal(board, HashEntryMove(entry)), 0);
    std::lock_guard<std::mutex> guard(seen.lock);
    ASSERT_FALSE(seen.lines.empty());
    const ThinkingLine &last = seen.lines.back();
    EXPECT_TRUE(last.final);
    EXPECT_EQ(last.depth, 9);
    for (size_t i = 0; i < seen.lines.size(); i++) {
      if (threads == 1) {
        EXPECT_EQ(seen.lines[i].nodes, seen.mainNodes[i]);
      }
    }
    if (threads > 1) {
      EXPECT_GT(last.nodes, seen.mainNodes.back());
    }
  }
}

TEST_F(ThreadedSearch, NodeLimitCountsEveryThread) {
  constexpr uint64_t Limit = 300000;
  const Board board = FenBoard(BenchPositions[3].fen);
  SearchLimits limits = Limits(MaxSearchDepth, 4);
  limits.nodes = Limit;
  Start(board, limits);
  WaitForSearchThreads();
  EXPECT_GE(SearchNodes(), Limit);
  EXPECT_LT(SearchNodes(), Limit + Limit / 2);
  EXPECT_LT(MainWorker().nodes.load(), Limit) << "the main search stopped on its own nodes";
}

// Searches on four threads (now and then two or seven) started and ended at
// random moments: stopped at once, left to finish, moving now, ended by their
// clock with pondering on (the move starts a ponder search). When the stop
// returns no helper searches any more, and the threads all end.
TEST_F(ThreadedSearch, StartAndStopManySearchesOnFourThreads) {
  std::mt19937 rng(11);
  std::vector<Board> positions;
  for (const BenchPosition &p : BenchPositions) positions.push_back(FenBoard(p.fen));
  positions.push_back(InitialBoard);
  // One search first, so that threads started once for good (the thread
  // sanitizer's own, say) are counted in the baseline.
  ASSERT_EQ(SetSearchThreads(4), nullptr);
  SetGame(positions[0]);
  StartSearch(NewSearchJob(positions[0], 2));
  WaitForSearchThreads();
  usleep(200000);
  const int baseline = TaskCount();
  ASSERT_GT(baseline, 0);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 120; i++) {
    SCOPED_TRACE(i);
    const Board &board = positions[rng() % positions.size()];
    const int mode = i % 4;
    const int32_t threads = rng() % 8 == 0 ? 2 + 5 * (rng() % 2) : 4;
    ASSERT_EQ(SetSearchThreads(threads), nullptr);
    SetGame(board);
    XboardState.engineSide = mode >= 2 ? board.side : (uint8_t)NoSide;
    XboardState.ponderEnabled = mode == 3;
    XboardState.post = rng() % 8 == 0;
    Search.expectedPonderKey = NoPonderKey;
    if (mode == 3) {
      Search.infinite = false;
      Search.endTime = NowMs() + rng() % 20;
    } else {
      Search.infinite = true;
    }
    if (rng() % 4 == 0) StopSearch();
    ClearSearchMemory();
    StartSearch(NewSearchJob(board, mode == 1 ? 1 + rng() % 6 : MaxSearchDepth));
    switch (mode) {
      case 0:
        if (rng() % 2) usleep(rng() % 3000);
        StopSearch();
        break;
      case 1:
        WaitForSearchThreads();
        break;
      case 2:
        usleep(rng() % 5000);
        StopSearch();
        break;
      case 3:
        usleep(rng() % 30000);
        StopSearch();
        break;
    }
    EXPECT_FALSE(Search.running.load());
    const uint64_t after = SearchNodes();
    usleep(rng() % 4 == 0 ? 20000 : 500);
    EXPECT_EQ(SearchNodes(), after) << "a thread still searches";
  }
  std::string out = testing::internal::GetCapturedStdout();
  XboardState.ponderEnabled = false;
  Search.infinite = true;
  // The detached search threads end a moment after they report their end.
  EXPECT_TRUE(WaitForTaskCount(baseline, 2000))
      << TaskCount() << " threads, " << baseline << " before";
  EXPECT_NE(out.find("move "), std::string::npos);
}

// The real program: -cores and its refusals; the threads of analysis and of
// pondering with -cores 4 against -cores 1 (the helpers are the difference),
// and none left when they end.
TEST(SearchThreadsProgram, CoresOptionAndItsRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{"-cores", "4"}, ""},
      {{"-cores", "256"}, ""},
      {{"/cores", "2", "-hash", "16"}, ""},
      {{"-cores", "257"},
       "Error (bad argument): -cores\nError (misplaced command-line option): 257\n"},
      {{"-cores", "0"}, "Error (bad argument): -cores\nError (misplaced command-line option): 0\n"},
      {{"-cores", "four"},
       "Error (bad argument): -cores\nError (misplaced command-line option): four\n"},
      {{"-cores"}, "Error (missing argument): -cores\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    KelvoOptions options;
    options.args = c.args;
    KelvoResult run = RunKelvo(options, "quit\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.substr(0, c.errors.size()), c.errors) << run.output;
    if (c.errors.empty()) {
      EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    }
  }
}

// The program's usual thread count over waitMs: the median of samples, so
// that the iteration threads, one ended and the next started each depth,
// do not count twice for the moment the kernel still lists the old one.
int UsualTasksWithin(pid_t pid, int waitMs) {
  std::vector<int> samples;
  for (int waited = 0; waited < waitMs; waited += 2) {
    samples.push_back(TaskCount(pid));
    usleep(2000);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

TEST(SearchThreadsProgram, AnalysisAndPonderingSearchOnTheSetThreads) {
  int extra[2] = {0, 0};  // threads above the idle program, analysing and pondering
  int index = 0;
  for (const char *cores : {"1", "4"}) {
    SCOPED_TRACE(cores);
    KelvoProcess kelvo;
    KelvoOptions options;
    options.args = {"-cores", cores};
    ASSERT_TRUE(StartKelvo(kelvo, options));
    // A first short analysis, so that threads a run starts once for good
    // (the thread sanitizer's own, say) are there when the idle count is taken.
    ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr},
                                      {"post", nullptr},
                                      {"analyze", "re:^2 -?[0-9]+ "},
                                      {"exit", nullptr},
                                      {"ping 1", "pong 1"}}));
    usleep(300000);
    const int idle = TaskCount(kelvo.pid);
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(RunTranscript(kelvo, {{"analyze", "re:^3 -?[0-9]+ "}}));
    const int analysing = UsualTasksWithin(kelvo.pid, 400);
    ASSERT_TRUE(RunTranscript(kelvo, {{"e2e4", "re:^3 -?[0-9]+ "}, {"exit", nullptr}}));
    EXPECT_TRUE(WaitForTaskCount(idle, 3000, kelvo.pid)) << "analysis left threads behind";
    ASSERT_TRUE(RunTranscript(kelvo,
                              {{"new", nullptr},
                               {"hard", nullptr},
                               {"st 1", nullptr},
                               {"go", "re:move [a-h][1-8][a-h][1-8]\n"}},
                              8000));
    // The ponder search on the reply the engine expects.
    ASSERT_TRUE(WaitFor(kelvo, "re:^3 -?[0-9]+ [0-9]+ [0-9]+ \\(", 8000));
    const int pondering = UsualTasksWithin(kelvo.pid, 400);
    ASSERT_TRUE(RunTranscript(kelvo, {{"new", nullptr}, {"ping 2", "pong 2"}}));
    EXPECT_TRUE(WaitForTaskCount(idle, 3000, kelvo.pid)) << "pondering left threads behind";
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo, 20000), 0) << kelvo.errors;
    EXPECT_EQ(kelvo.errors.find("ThreadSanitizer"), std::string::npos) << kelvo.errors;
    StopKelvo(kelvo);
    extra[index] = analysing - idle;
    EXPECT_EQ(pondering - idle, extra[index]);
    index++;
  }
  // Three helpers more with four threads (as many as the processors allow).
  EXPECT_EQ(extra[1] - extra[0], std::min(4, (int)AvailableProcessors()) - 1);
}

// The program started on the first three processors this test may use (the
// child takes the affinity of the thread that starts it); false when there
// are fewer than three.
bool StartOnThreeProcessors(KelvoProcess &kelvo) {
  cpu_set_t all, three;
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 3) return false;
  CPU_ZERO(&three);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &three);
      taken++;
    }
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof three, &three), 0);
  const bool started = StartKelvo(kelvo, KelvoOptions());
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_TRUE(started) << kelvo.errors;
  return started;
}

// One "go" and its bestmove: the move (empty when none came) and the
// milliseconds it took.
std::string GoAndTime(KelvoProcess &kelvo, const std::string &go, uint64_t *took) {
  kelvo.cursor = kelvo.output.size();
  const uint64_t sent = NowMs();
  SendLine(kelvo, go);
  const bool answered = WaitFor(kelvo, "re:bestmove [^\n]*\n", 5000);
  *took = NowMs() - sent;
  if (!answered) return "";
  std::smatch m;
  const std::string before = kelvo.output.substr(0, kelvo.cursor);
  std::regex_search(before, m, std::regex("bestmove (\\S+)[^\n]*\n$"));
  return m.empty() ? "" : m[1].str();
}

// 64 threads set on three processors: "go wtime 100" answers well inside
// the clock, and a game at 2 s + 20 ms a move, its clock kept here from the
// measured times, never runs out.
TEST(SearchThreadsProgram, MoreThreadsThanProcessorsKeepTheClock) {
  KelvoProcess kelvo;
  if (!StartOnThreeProcessors(kelvo)) GTEST_SKIP() << "fewer than three processors";
  ASSERT_TRUE(RunTranscript(
      kelvo,
      {{"uci", "uciok"}, {"setoption name Threads value 64", nullptr}, {"isready", "readyok"}}));
  // The sanitizers slow the start of every thread many times over; there the
  // bound only tells a search that keeps to its clock from one that does not.
#ifdef KELVO_SANITIZED
  const uint64_t bound = 300;
#else
  const uint64_t bound = 100;
#endif
  for (int i = 0; i < 5; i++) {
    SendLine(kelvo, "position startpos moves e2e4 e7e5 g1f3");
    uint64_t took = 0;
    EXPECT_NE(GoAndTime(kelvo, "go wtime 100 btime 100", &took), "");
    EXPECT_LT(took, bound) << "go wtime 100, try " << i + 1;
  }
  SendLine(kelvo, "ucinewgame");
  int64_t clock[2] = {2000, 2000};
  std::string moves;
  for (int ply = 0; ply < 40; ply++) {
    SendLine(kelvo, "position startpos" + (moves.empty() ? "" : " moves" + moves));
    char go[128];
    snprintf(go, sizeof go, "go wtime %lld btime %lld winc 20 binc 20", (long long)clock[0],
             (long long)clock[1]);
    uint64_t took = 0;
    const std::string move = GoAndTime(kelvo, go, &took);
    ASSERT_NE(move, "") << go;
    if (move == "0000") break;  // the game is over
    clock[ply % 2] -= (int64_t)took;
    ASSERT_GT(clock[ply % 2], 0) << "out of time at ply " << ply + 1 << ": " << go;
    clock[ply % 2] += 20;
    moves += " " + move;
  }
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo, 20000), 0);
}

}  // namespace
