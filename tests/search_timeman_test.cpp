// Time allotment from the clock settings, with its "Timemanager" log lines,
// and the finite/infinite switches.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "protocol/game.h"
#include "protocol/output.h"
#include "protocol/xboard.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/timeman.h"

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

TEST(TimeAllotment, EndTimeWrapsIn32Bits) {
  TimeInputs in = Inputs();
  in.moveTime = 5;
  in.clockStart = 0xFFFFF000u;
  EXPECT_EQ(AllotTime(in).endTime, 0xFFFFF000u + 5000u);
  EXPECT_EQ(AllotTime(in).endTime, 904u);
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
