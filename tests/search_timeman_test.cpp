// Time allotment from the clock settings, with its "Timemanager" log lines,
// and the finite/infinite switches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/output.h"
#include "base/settings.h"
#include "game/game.h"
#include "protocol/uci/uci.h"
#include "protocol/xboard/clock.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// Sends the log to a temporary file for the life of the object and gives its
// text back with the HTML undone (tags dropped, "&nbsp;" and "<br>" restored).
struct LogCapture {
  FILE *file;
  FILE *previous;
  LogCapture() : file(tmpfile()), previous(LogFile.stream.exchange(file)) {}
  ~LogCapture() {
    LogFile.stream.store(previous);
    fclose(file);
  }
  std::string Text() {
    fflush(file);
    std::string raw;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;) raw += (char)c;
    std::string out;
    for (size_t i = 0; i < raw.size();) {
      if (raw.compare(i, 4, "<br>") == 0) {
        out += '\n';
        i += 4;
      } else if (raw[i] == '<') {
        i = raw.find('>', i) + 1;
      } else if (raw.compare(i, 6, "&nbsp;") == 0) {
        out += ' ';
        i += 6;
      } else {
        out += raw[i++];
      }
    }
    return out;
  }
};

TimeInputs Inputs() {
  TimeInputs in = {};
  in.myTime = 300000;
  in.clockStart = 1000000;
  in.now = in.clockStart;  // the clock was set just now
  in.engineSide = Black;
  in.expectedPonderKey = NoPonderKey;
  return in;
}

}  // namespace

TEST(TimeAllotment, RulesAndLogLines) {
  struct Case {
    const char *what;
    uint32_t myTime;
    uint64_t moveTime;                             // ms
    uint32_t movesPerControl, increment, current;  // increment in ms
    int engineSide;
    bool ponder;
    uint64_t ponderKey;
    uint32_t t;
  };
  const uint64_t none = NoPonderKey;
  const Case cases[] = {
      {"move time 5 s", 300000, 5000, 40, 0, 20, Black, true, none, 5000},
      {"move time with increment", 300000, 5000, 0, 2000, 0, Black, false, none, 6900},
      {"40 moves, 10 played (black)", 300000, 0, 40, 0, 20, Black, false, none, 9375},
      {"40 moves, 10 played (white)", 300000, 0, 40, 0, 19, White, false, none, 9375},
      {"40 moves, 39 played", 300000, 0, 40, 0, 78, Black, false, none, 100000},
      {"40 moves, 40 played: next control", 300000, 0, 40, 0, 80, Black, false, none, 7142},
      {"whole game: a fiftieth", 300000, 0, 0, 0, 30, Black, false, none, 6000},
      {"whole game, pondering: a 25th", 300000, 0, 0, 0, 30, Black, true, none, 12000},
      {"continued ponder search: a fiftieth", 300000, 0, 0, 0, 30, Black, true, 0x99, 6000},
      {"increment 12, one minute", 60000, 0, 0, 12000, 30, Black, false, none, 13100},
      // A fixed time per move is used as it stands, whatever the clock says.
      {"move time 0.5 s", 300000, 500, 0, 0, 0, Black, false, none, 500},
      {"move time 10 s on a 1 s clock", 1000, 10000, 0, 0, 0, Black, false, none, 10000},
      // Fractional increments, in milliseconds: 0.1 s just covers the 100 ms
      // the rule keeps back; 2.5 s adds 2.4 s.
      {"increment 0.1, ten seconds", 10000, 0, 0, 100, 0, Black, false, none, 200},
      {"increment 0.1, pondering", 10000, 0, 0, 100, 0, Black, true, none, 400},
      {"increment 2.5, one minute", 60000, 0, 0, 2500, 30, Black, false, none, 3600},
      {"increment 0.05: too small to add anything", 10000, 0, 0, 50, 0, Black, false, none, 200},
      // The clock caps every allotment taken from it: it keeps a tenth of
      // itself, at least 100 ms, and a move gets at least 10 ms.
      {"increment 12, 5 s left", 5000, 0, 0, 12000, 30, Black, false, none, 4500},
      {"increment 12, 2 s left", 2000, 0, 0, 12000, 30, Black, false, none, 1800},
      {"increment 2, 1 s left", 1000, 0, 0, 2000, 30, Black, false, none, 900},
      {"increment 2, 150 ms left", 150, 0, 0, 2000, 30, Black, false, none, 50},
      {"40 moves, 39 played, 3 s left", 3000, 0, 40, 0, 78, Black, false, none, 1000},
      {"40 moves, 39 played, 1 s left", 1000, 0, 40, 0, 78, Black, false, none, 333},
      {"empty clock", 0, 0, 0, 0, 30, Black, false, none, 10},
      {"empty clock, 40 moves", 0, 0, 40, 0, 30, Black, false, none, 10},
      {"30 ms left", 30, 0, 0, 0, 30, Black, false, none, 10},
      // "level" with a negative or overflowing moves count wraps it; where the
      // moves left would come out 0 the whole game counts as one control.
      {"wrapped moves count -2, nothing played", 300000, 0, 0xFFFFFFFEu, 0, 0, Black, false, none,
       6000},
      {"wrapped moves count -1, one played (white)", 300000, 0, 0xFFFFFFFFu, 0, 1, White, false,
       none, 6000},
      // The largest settings the protocol lets through.
      {"whole clock range", MaxClockMs, 0, 0, MaxClockMs, 0, Black, true, none, 900000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeInputs in = Inputs();
    in.myTime = c.myTime;
    in.moveTimeMs = c.moveTime;
    in.movesPerControl = c.movesPerControl;
    in.incrementMs = c.increment;
    in.current = c.current;
    in.engineSide = c.engineSide;
    in.ponderEnabled = c.ponder;
    in.expectedPonderKey = c.ponderKey;
    LogCapture log;
    const TimeAllotment a = AllotTime(in);
    EXPECT_FALSE(a.infinite);
    EXPECT_EQ(a.timeToUse, c.t);
    EXPECT_EQ(a.endTime, in.clockStart + c.t);
    char expected[200];
    snprintf(expected, sizeof expected,
             "Timemanager - time to use %u (from myTime %u) ms\n"
             "Timemanager - set end time to %llu\n",
             c.t, c.myTime, static_cast<unsigned long long>(in.clockStart + c.t));
    EXPECT_EQ(log.Text(), expected);
  }
}

// A clock counted in milliseconds (UCI): move times and increments below a
// second count.
TEST(TimeAllotment, MillisecondClock) {
  struct Case {
    const char *what;
    uint32_t myTime, moveTimeMs, incrementMs, movesPerControl, t;
  };
  const Case cases[] = {
      {"move time 500 ms", 300000, 500, 0, 0, 500},
      {"move time 1 ms", 300000, 1, 0, 0, 1},
      {"increment 100 ms: the increment less the margin", 10000, 0, 100, 0, 200},
      {"increment 2.5 s, 40 moves to go", 60000, 0, 2500, 40, 3828},
      {"10 moves to go", 6000, 0, 0, 10, 500},
      // An increment that does not cover the 100 ms margin adds nothing.
      {"increment 50 ms, clock 1 s", 1000, 0, 50, 0, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeInputs in = Inputs();
    in.myTime = c.myTime;
    in.moveTimeMs = c.moveTimeMs;
    in.incrementMs = c.incrementMs;
    in.movesPerControl = c.movesPerControl;
    LogCapture log;
    const TimeAllotment a = AllotTime(in);
    EXPECT_FALSE(a.infinite);
    EXPECT_EQ(a.timeToUse, c.t);
    EXPECT_EQ(a.endTime, in.clockStart + c.t);
  }
}

// A fixed time per move longer than the longest wall-clock allotment ends at
// it; the allotment itself keeps its length (the
// node clock converts all of it).
TEST(TimeAllotment, HugeMoveTimeKeepsTheEndTimeInRange) {
  TimeInputs in = Inputs();
  in.moveTimeMs = MaxMoveTimeMs;
  const TimeAllotment a = AllotTime(in);
  EXPECT_EQ(a.timeToUse, MaxMoveTimeMs);
  EXPECT_EQ(a.endTime, in.clockStart + MaxWallAllotmentMs);
}

// t ms at n nodes a second: t x n / 1000 nodes, at least one, never wrapping.
TEST(TimeAllotment, NodeClock) {
  const struct {
    uint64_t ms;
    uint32_t nps;
    uint64_t nodes;
  } cases[] = {
      {1000000, 1, 1000},        // "nps 1" + "st 1000": 1000 nodes
      {5000, 1000000, 5000000},  // 5 s at a million nodes a second
      {500, 1000, 500},
      {1, 1, 1},  // below one node: one
      {1999, 1, 1},
      {2500, 3, 7},
      {MaxMoveTimeMs, 1, 1000000000},
      {MaxMoveTimeMs, UINT32_MAX, 4294967295000000000ull},
      {UINT64_MAX, UINT32_MAX, UINT64_MAX},  // saturates
      {1000, 0, 0},                          // the wall clock: no node limit
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AllotmentNodes(c.ms, c.nps), c.nodes) << c.ms << " ms at " << c.nps;
  }
}

// Stamps are 64-bit: an allotment that runs past 2^32 ms ends after it.
TEST(TimeAllotment, EndTimeDoesNotWrapAt32Bits) {
  TimeInputs in = Inputs();
  in.moveTimeMs = 5000;
  in.clockStart = 0xFFFFF000u;
  in.now = in.clockStart;
  EXPECT_EQ(AllotTime(in).endTime, 0x100000388ull);
}

// The end time counts from the clock stamp while it is fresher than the time
// to use; a stamp whose allotment has already run out counts from now.
TEST(TimeAllotment, StaleClockStampCountsFromNow) {
  struct Case {
    const char *what;
    uint64_t clockStart, now;
    uint32_t moveTime;  // seconds
    uint64_t endTime;
  };
  const Case cases[] = {
      {"taken 4999 ms ago: 1 ms left", 1000000, 1004999, 5, 1005000},
      {"taken 5000 ms ago: used up", 1000000, 1005000, 5, 1010000},
      {"never taken (console \"st 5\" then \"go\")", 0, 123456789, 5, 123461789},
      {"stamp before 2^32 ms, 5376 ms ago, 6 s to use", 0xFFFFF000u, 0x100000500ull, 6,
       0xFFFFF000ull + 6000},
      {"stamp before 2^32 ms, 5376 ms ago, 5 s to use", 0xFFFFF000u, 0x100000500ull, 5,
       0x100000500ull + 5000u},
      {"stamp later than now: counts from now", 2000000, 1000000, 5, 1005000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeInputs in = Inputs();
    in.clockStart = c.clockStart;
    in.now = c.now;
    in.moveTimeMs = c.moveTime * 1000;
    LogCapture log;
    const TimeAllotment a = AllotTime(in);
    EXPECT_FALSE(a.infinite);
    EXPECT_EQ(a.timeToUse, c.moveTime * 1000);
    EXPECT_EQ(a.endTime, c.endTime);
    char expected[200];
    snprintf(expected, sizeof expected,
             "Timemanager - time to use %u (from myTime 300000) ms\n"
             "Timemanager - set end time to %llu\n",
             c.moveTime * 1000, static_cast<unsigned long long>(c.endTime));
    EXPECT_EQ(log.Text(), expected);
  }
}

TEST(TimeAllotment, DepthLimitMeansInfiniteSilently) {
  TimeInputs in = Inputs();
  in.depthLimit = 6;
  in.moveTimeMs = 5000;
  LogCapture log;
  const TimeAllotment a = AllotTime(in);
  EXPECT_TRUE(a.infinite);
  EXPECT_EQ(log.Text(), "");
}

// The full operations on the shared records, as the protocol calls them.
TEST(TimeManager, ProtocolCallingOrder) {
  // The rule as it stands: no move overhead.
  const uint32_t overhead = Settings.moveOverheadMs.load();
  Settings.moveOverheadMs = 0;
  XboardClock.myTime = 300000;
  XboardClock.moveTimeMs = 0;
  XboardClock.movesPerControl = 40;
  XboardClock.incrementMs = 0;
  XboardClock.depthLimit = 0;
  GameHistory.current = 20;
  XboardState.engineSide = Black;
  XboardState.ponderEnabled = false;
  Search.expectedPonderKey = NoPonderKey;
  {
    LogCapture log;
    StartClock();
    const uint64_t start = XboardClock.clockStart.load();
    EXPECT_LE(start - NowMs() + 1000u, 1000u);  // taken just now
    SetInfiniteTime();
    EXPECT_TRUE(Search.infinite.load());
    EXPECT_FALSE(TimeUp());
    ComputeTimeAllotment();
    SetFiniteTime();
    EXPECT_FALSE(Search.infinite.load());
    EXPECT_EQ(Search.endTime.load(), start + 9375u);
    EXPECT_FALSE(TimeUp());
    char expected[300];
    snprintf(expected, sizeof expected,
             "Timemanager - Infinite Time\n"
             "Timemanager - time to use 9375 (from myTime 300000) ms\n"
             "Timemanager - set end time to %llu\n"
             "Timemanager - Finite Time\n",
             static_cast<unsigned long long>(start + 9375u));
    EXPECT_EQ(log.Text(), expected);
  }
  // An end time in the past: the time is up, except in infinite mode.
  Search.endTime = NowMs() - 10;
  EXPECT_TRUE(TimeUp());
  Search.infinite = true;
  EXPECT_FALSE(TimeUp());
  Search.infinite = false;
  ResetProtocolState();
  NewGame();
  Settings.moveOverheadMs = overhead;
}

TEST(TimeManager, FixedDepthStaysInfinite) {
  XboardClock.depthLimit = 7;
  XboardClock.moveTimeMs = 5000;
  Search.endTime = 12345;
  LogCapture log;
  SetInfiniteTime();
  ComputeTimeAllotment();
  SetFiniteTime();
  EXPECT_TRUE(Search.infinite.load());
  EXPECT_EQ(Search.endTime.load(), 12345u);
  EXPECT_EQ(log.Text(),
            "Timemanager - Infinite Time\n"
            "Timemanager - Error trying to set finite time on sd\n");
  EXPECT_FALSE(TimeUp());
  ResetProtocolState();
  Search.infinite = false;
}

TEST(TimeManager, ElapsedSinceSearchStart) {
  Search.startTime = NowMs() - 250;
  const uint32_t elapsed = ElapsedSinceStart();
  EXPECT_GE(elapsed, 250u);
  EXPECT_LT(elapsed, 5000u);
}

// The engine's clock put 700 ms before 2^32 ms: each way of giving a search a
// fixed time (XBoard "st", UCI "go movetime", the search's own move time)
// keeps its allotment although it runs past that value, where a 32-bit clock
// would wrap and end the search after its first iteration.
TEST(TimeManager, AllotmentsRunningPast32BitMillisecondsAreKept) {
  constexpr uint32_t MoveMs = 1000;
  const Board board = FenBoard("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  const struct {
    const char *what;
    int way;
  } cases[] = {{"XBoard st", 0}, {"UCI go movetime", 1}, {"the search's own move time", 2}};
  // The whole fixed time, without the move overhead taken off it.
  const uint32_t overhead = Settings.moveOverheadMs.load();
  Settings.moveOverheadMs = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    StopSearch();
    ClearSearchMemory();
    SetGame(board);
    SetClockOffsetMs(int64_t((1ull << 32) - 700) - int64_t(NowMs()));
    SearchLimits limits;
    limits.post = false;
    limits.playsMove = false;
    SetInfiniteTime();
    if (c.way == 0) {
      XboardClock.moveTimeMs = MoveMs;
      XboardClock.depthLimit = 0;
      StartClock();
      ComputeTimeAllotment();
      SetFiniteTime();
    } else if (c.way == 1) {
      const GoRequest go = ParseGo("movetime 1000");
      TimeInputs in;
      ASSERT_TRUE(GoClock(go, board.side, false, NowMs(), &in));
      const TimeAllotment a = AllotTime(in);
      ASSERT_FALSE(a.infinite);
      EXPECT_GT(a.endTime, 1ull << 32);
      Search.endTime = a.endTime;
      SetFiniteClock();
    } else {
      limits.moveTimeMs = MoveMs;
    }
    const auto start = std::chrono::steady_clock::now();
    StartSearch(NewSearchJob(board, limits));
    WaitForSearchThreads();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_GT(NowMs(), 1ull << 32) << "the clock ran past 2^32 ms";
    SetClockOffsetMs(0);
    EXPECT_GE(took, MoveMs - 20);
    EXPECT_LT(took, MoveMs + 1500);
  }
  Settings.moveOverheadMs = overhead;
  Search.infinite = true;
  ResetProtocolState();
  NewGame();
}

// At a console nothing sends "time": "st 1" (or the default clock) then "go"
// must still search for its allotment and play a searched move, not move at
// once with the no-move error.
TEST(TimeManagerProgram, MoveTimeWithoutTimeCommandSearches) {
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    uint32_t minMs;
  };
  const Case cases[] = {
      {"st 1 right after start-up", {"st 1"}, 800},
      {"st 1 two seconds after new", {"new", "sleep", "st 1"}, 800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
    for (const std::string &line : c.lines) {
      if (line == "sleep")
        ReadFor(kelvo, 2000);
      else
        SendLine(kelvo, line);
    }
    ReadFor(kelvo, 100);
    kelvo.cursor = kelvo.output.size();
    const uint64_t sent = NowMs();
    SendLine(kelvo, "go");
    EXPECT_TRUE(WaitFor(kelvo, "re:\nmove [a-h][1-8][a-h][1-8]\n", 5000));
    const uint64_t took = NowMs() - sent;
    EXPECT_GE(took, c.minMs);
    EXPECT_EQ(kelvo.output.find("Error (no move in hash table)"), std::string::npos);
    EXPECT_NE(kelvo.output.find("\n1 "), std::string::npos);  // thinking output of depth 1
    SendLine(kelvo, "quit");
    WaitExit(kelvo);
    StopKelvo(kelvo);
  }
}
