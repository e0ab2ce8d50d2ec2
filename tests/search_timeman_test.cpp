// Time allotment from the clock settings, with its "Timemanager" log lines,
// and the finite/infinite switches.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/game.h"
#include "base/output.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"
#include "tests/harness.h"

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
    uint32_t myTime, moveTime, movesPerControl, increment, current;
    int engineSide;
    bool ponder;
    uint64_t ponderKey;
    uint32_t t;
  };
  const uint64_t none = NoPonderKey;
  const Case cases[] = {
      {"move time 5 s", 300000, 5, 40, 0, 20, Black, true, none, 5000},
      {"move time with increment", 300000, 5, 0, 2, 0, Black, false, none, 6900},
      {"40 moves, 10 played (black)", 300000, 0, 40, 0, 20, Black, false, none, 9375},
      {"40 moves, 10 played (white)", 300000, 0, 40, 0, 19, White, false, none, 9375},
      {"40 moves, 39 played", 300000, 0, 40, 0, 78, Black, false, none, 100000},
      {"40 moves, 40 played: next control", 300000, 0, 40, 0, 80, Black, false, none, 7142},
      {"whole game: a fiftieth", 300000, 0, 0, 0, 30, Black, false, none, 6000},
      {"whole game, pondering: a 25th", 300000, 0, 0, 0, 30, Black, true, none, 12000},
      {"continued ponder search: a fiftieth", 300000, 0, 0, 0, 30, Black, true, 0x99, 6000},
      {"empty clock", 0, 0, 0, 0, 30, Black, false, none, 1000},
      {"empty clock, 40 moves", 0, 0, 40, 0, 30, Black, false, none, 1000},
      {"increment 12, one minute", 60000, 0, 0, 12, 30, Black, false, none, 13100},
      // "level" with a negative or overflowing moves count wraps it; where the
      // moves left would come out 0 the whole game counts as one control.
      {"wrapped moves count -2, nothing played", 300000, 0, 0xFFFFFFFEu, 0, 0, Black, false, none,
       6000},
      {"wrapped moves count -1, one played (white)", 300000, 0, 0xFFFFFFFFu, 0, 1, White, false,
       none, 6000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeInputs in = Inputs();
    in.myTime = c.myTime;
    in.moveTime = c.moveTime;
    in.movesPerControl = c.movesPerControl;
    in.increment = c.increment;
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
             "Timemanager - set end time to %u\n",
             c.t, c.myTime, in.clockStart + c.t);
    EXPECT_EQ(log.Text(), expected);
  }
}

// A clock counted in milliseconds (UCI): move time and increment below a
// second count, on top of the whole seconds of the XBoard fields.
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
      // Increment and share together not above the margin: half of them.
      {"increment 50 ms, clock 1 s", 1000, 0, 50, 0, 35},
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
  // Seconds and milliseconds add up.
  TimeInputs in = Inputs();
  in.moveTime = 2;
  in.moveTimeMs = 250;
  EXPECT_EQ(AllotTime(in).timeToUse, 2250u);
  in = Inputs();
  in.increment = 1;
  in.incrementMs = 500;
  EXPECT_EQ(AllotTime(in).timeToUse, 300000u / 50 + 1500 - 100);
}

TEST(TimeAllotment, EndTimeWrapsIn32Bits) {
  TimeInputs in = Inputs();
  in.moveTime = 5;
  in.clockStart = 0xFFFFF000u;
  in.now = in.clockStart;
  EXPECT_EQ(AllotTime(in).endTime, 0xFFFFF000u + 5000u);
  EXPECT_EQ(AllotTime(in).endTime, 904u);
}

// The end time counts from the clock stamp while it is fresher than the time
// to use; a stamp whose allotment has already run out counts from now.
TEST(TimeAllotment, StaleClockStampCountsFromNow) {
  struct Case {
    const char *what;
    uint32_t clockStart, now, moveTime, endTime;
  };
  const Case cases[] = {
      {"taken 4999 ms ago: 1 ms left", 1000000, 1004999, 5, 1005000},
      {"taken 5000 ms ago: used up", 1000000, 1005000, 5, 1010000},
      {"never taken (console \"st 5\" then \"go\")", 0, 123456789, 5, 123461789},
      {"stamp before the wrap, 5376 ms ago, 6 s to use", 0xFFFFF000u, 0x500u, 6, 0x1770u - 0x1000u},
      {"stamp before the wrap, 5376 ms ago, 5 s to use", 0xFFFFF000u, 0x500u, 5, 0x500u + 5000u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeInputs in = Inputs();
    in.clockStart = c.clockStart;
    in.now = c.now;
    in.moveTime = c.moveTime;
    LogCapture log;
    const TimeAllotment a = AllotTime(in);
    EXPECT_FALSE(a.infinite);
    EXPECT_EQ(a.timeToUse, c.moveTime * 1000);
    EXPECT_EQ(a.endTime, c.endTime);
    char expected[200];
    snprintf(expected, sizeof expected,
             "Timemanager - time to use %u (from myTime 300000) ms\n"
             "Timemanager - set end time to %u\n",
             c.moveTime * 1000, c.endTime);
    EXPECT_EQ(log.Text(), expected);
  }
}

TEST(TimeAllotment, DepthLimitMeansInfiniteSilently) {
  TimeInputs in = Inputs();
  in.depthLimit = 6;
  in.moveTime = 5;
  LogCapture log;
  const TimeAllotment a = AllotTime(in);
  EXPECT_TRUE(a.infinite);
  EXPECT_EQ(log.Text(), "");
}

// The full operations on the shared records, as the protocol calls them.
TEST(TimeManager, ProtocolCallingOrder) {
  TimeControl.myTime = 300000;
  TimeControl.moveTime = 0;
  TimeControl.movesPerControl = 40;
  TimeControl.increment = 0;
  TimeControl.depthLimit = 0;
  GameHistory.current = 20;
  ProtocolState.engineSide = Black;
  ProtocolState.ponderEnabled = false;
  SearchState.expectedPonderKey = NoPonderKey;
  {
    LogCapture log;
    StartClock();
    const uint32_t start = TimeControl.clockStart.load();
    EXPECT_LE(start - NowMs() + 1000u, 1000u);  // taken just now
    SetInfiniteTime();
    EXPECT_TRUE(SearchState.infinite.load());
    EXPECT_FALSE(TimeUp());
    ComputeTimeAllotment();
    SetFiniteTime();
    EXPECT_FALSE(SearchState.infinite.load());
    EXPECT_EQ(SearchState.endTime.load(), start + 9375u);
    EXPECT_FALSE(TimeUp());
    char expected[300];
    snprintf(expected, sizeof expected,
             "Timemanager - Infinite Time\n"
             "Timemanager - time to use 9375 (from myTime 300000) ms\n"
             "Timemanager - set end time to %u\n"
             "Timemanager - Finite Time\n",
             start + 9375u);
    EXPECT_EQ(log.Text(), expected);
  }
  // An end time in the past: the time is up, except in infinite mode.
  SearchState.endTime = NowMs() - 10;
  EXPECT_TRUE(TimeUp());
  SearchState.infinite = true;
  EXPECT_FALSE(TimeUp());
  SearchState.infinite = false;
  ResetProtocolState();
  NewGame();
}

TEST(TimeManager, FixedDepthStaysInfinite) {
  TimeControl.depthLimit = 7;
  TimeControl.moveTime = 5;
  SearchState.endTime = 12345;
  LogCapture log;
  SetInfiniteTime();
  ComputeTimeAllotment();
  SetFiniteTime();
  EXPECT_TRUE(SearchState.infinite.load());
  EXPECT_EQ(SearchState.endTime.load(), 12345u);
  EXPECT_EQ(log.Text(),
            "Timemanager - Infinite Time\n"
            "Timemanager - Error trying to set finite time on sd\n");
  EXPECT_FALSE(TimeUp());
  ResetProtocolState();
  SearchState.infinite = false;
}

TEST(TimeManager, ElapsedSinceSearchStart) {
  SearchState.startTime = NowMs() - 250;
  const uint32_t elapsed = ElapsedSinceStart();
  EXPECT_GE(elapsed, 250u);
  EXPECT_LT(elapsed, 5000u);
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
    const uint32_t sent = NowMs();
    SendLine(kelvo, "go");
    EXPECT_TRUE(WaitFor(kelvo, "re:\nmove [a-h][1-8][a-h][1-8]\n", 5000));
    const uint32_t took = NowMs() - sent;
    EXPECT_GE(took, c.minMs);
    EXPECT_EQ(kelvo.output.find("Error (no move in hash table)"), std::string::npos);
    EXPECT_NE(kelvo.output.find("\n1 "), std::string::npos);  // thinking output of depth 1
    SendLine(kelvo, "quit");
    WaitExit(kelvo);
    StopKelvo(kelvo);
  }
}
