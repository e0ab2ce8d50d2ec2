// The option table: the README's option tables list exactly its rows, values
// are read alike for every front end, and the shared number reader.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "base/text.h"
#include "protocol/engine_options.h"
#include "search/hash.h"
#include "search/timeman.h"
#include "tests/harness.h"

namespace {

// The cells of one markdown table row ("| a | b |" gives a, b), with "\|"
// kept as "|" inside a cell; empty when line is no table row.
std::vector<std::string> Cells(std::string line) {
  std::vector<std::string> cells;
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos || line[first] != '|') return cells;
  line = line.substr(first + 1);
  std::string cell;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      i++;
    } else if (line[i] == '|') {
      cells.push_back(TrimBlanks(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The rows of every README table whose first header cell is header (the
// separator rows left out).
std::vector<std::vector<std::string>> ReadmeTable(const std::string &header) {
  std::istringstream readme(ReadFile(std::string(KELVO_SOURCE_DIR) + "/README.md"));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inside = false;
  while (std::getline(readme, line)) {
    const std::vector<std::string> cells = Cells(line);
    if (!inside) {
      inside = !cells.empty() && cells[0] == header;
      continue;
    }
    if (cells.empty()) {
      inside = false;
      continue;
    }
    if (cells[0].find("---") == std::string::npos) rows.push_back(cells);
  }
  return rows;
}

// Every `quoted` text of a cell.
std::vector<std::string> Quoted(const std::string &cell) {
  std::vector<std::string> texts;
  for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
    const size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    texts.push_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return texts;
}

std::string KindWord(OptionKind kind) {
  switch (kind) {
    case OptionSpin:
      return "spin";
    case OptionCheck:
      return "check";
    case OptionString:
      return "string";
    case OptionFile:
      return "file";
    case OptionCombo:
      return "combo";
    case OptionButton:
      return "button";
  }
  return "";
}

}  // namespace

TEST(OptionTable, ReadmeListsExactlyTheTablesRows) {
  // UCI: name, then the type as the "uci" answer gives it.
  std::set<std::string> readme, table;
  for (const auto &cells : ReadmeTable("Option")) {
    if (cells.size() != 4) continue;  // the annotator's table has three columns
    // "spin 1 to 4095 (i386: 1 to 2047)": the range of this build.
    std::string type = cells[1];
    const size_t i386 = type.find(" (i386: ");
    if (i386 != std::string::npos) {
      type = sizeof(void *) == 4 ? "spin " + type.substr(i386 + 8, type.size() - i386 - 9)
                                 : type.substr(0, i386);
    }
    readme.insert(Quoted(cells[0]).at(0) + " " + type);
  }
  for (const OptionRow &row : AllOptions) {
    if (!row.uciName) continue;
    std::string kind = row.kind == OptionFile ? "string" : KindWord(row.kind);
    if (row.kind == OptionSpin) {
      kind += " " + std::to_string(row.min) + " to " + std::to_string(row.max);
    }
    table.insert(std::string(row.uciName) + " " + kind);
  }
  EXPECT_EQ(readme, table);

  // XBoard: name and type.
  readme.clear();
  table.clear();
  for (const auto &cells : ReadmeTable("XBoard option")) {
    readme.insert(Quoted(cells[0]).at(0) + " " + cells[1]);
  }
  for (const OptionRow &row : AllOptions) {
    if (row.xboardName) table.insert(std::string(row.xboardName) + " " + KindWord(row.kind));
  }
  EXPECT_EQ(readme, table);

  // The command line: every switch name, the ones that are no option row
  // (help, the book maker, the annotator) left out.
  readme.clear();
  table.clear();
  for (const auto &cells : ReadmeTable("Switch")) {
    for (const std::string &text : Quoted(cells[0])) {
      if (text[0] != '-') continue;
      const std::string name = text.substr(1, text.find(' ') - 1);
      if (name != "h" && name != "help") readme.insert(name);
    }
  }
  for (const OptionRow &row : AllOptions) {
    for (const char *const *name = row.switches; *name; name++) table.insert(*name);
  }
  EXPECT_EQ(readme, table);
}

TEST(OptionTable, EveryNameLeadsToItsRow) {
  std::set<std::string> switches, xboard, uci;
  for (const OptionRow &row : AllOptions) {
    EXPECT_TRUE(row.switches[0] || row.xboardName || row.uciName);
    EXPECT_TRUE(row.help && row.help[0]) << "a help line for every row";
    for (const char *const *name = row.switches; *name; name++) {
      EXPECT_TRUE(switches.insert(*name).second) << *name;
      EXPECT_EQ(FindSwitchOption(*name), &row);
    }
    if (row.xboardName) {
      EXPECT_TRUE(xboard.insert(row.xboardName).second) << row.xboardName;
      EXPECT_EQ(FindXboardOption(row.xboardName), &row);
    }
    if (row.uciName) {
      EXPECT_TRUE(uci.insert(LowerCase(row.uciName)).second) << row.uciName;
      EXPECT_EQ(FindUciOption(LowerCase(row.uciName)), &row);
    }
  }
  EXPECT_EQ(FindSwitchOption("HASH"), nullptr);
  EXPECT_EQ(FindXboardOption("bookfil"), nullptr);
  EXPECT_EQ(FindUciOption("Has"), nullptr);
}

TEST(OptionTable, ValuesAreReadForTheirKind) {
  const OptionRow &hash = *FindUciOption("Hash");
  const OptionRow &log = *FindUciOption("Log");
  const OptionRow &talk = *FindXboardOption("icstalk");
  const OptionRow &book = *FindUciOption("BookFile");
  struct Case {
    const OptionRow *row;
    bool given;
    const char *text;
    OptionRefusal refusal;  // RefusedNothing: accepted
    int64_t number;
    bool flag;
    const char *value;
  } cases[] = {
      {&hash, true, "1", RefusedNothing, 1, false, ""},
      {&hash, true, "2047", RefusedNothing, 2047, false, ""},
      {&hash, true, "+16", RefusedNothing, 16, false, ""},
      {&hash, true, "0", RefusedBadValue, 0, false, ""},
      {&hash, true, MaxHashMegabytes == 4095 ? "4096" : "2048", RefusedBadValue, 0, false, ""},
      {&hash, true, "-5", RefusedBadValue, 0, false, ""},
      {&hash, true, "12MB", RefusedBadValue, 0, false, ""},
      {&hash, true, "99999999999999999999", RefusedBadValue, 0, false, ""},
      {&hash, true, " 8", RefusedBadValue, 0, false, ""},
      {&hash, true, "", RefusedMissing, 0, false, ""},
      {&hash, false, "", RefusedMissing, 0, false, ""},
      {&log, true, "true", RefusedNothing, 0, true, ""},
      {&log, true, "FALSE", RefusedNothing, 0, false, ""},
      {&log, true, "1", RefusedNothing, 0, true, ""},
      {&log, true, "0", RefusedNothing, 0, false, ""},
      {&log, true, "yes", RefusedBadValue, 0, false, ""},
      {&log, false, "", RefusedMissing, 0, false, ""},
      {&talk, true, "whisper", RefusedNothing, 0, false, "whisper"},
      {&talk, true, "shout", RefusedBadValue, 0, false, ""},
      {&talk, true, "kibitz whisper", RefusedBadValue, 0, false, ""},
      {&talk, true, "kib", RefusedBadValue, 0, false, ""},
      {&book, true, "dir with blanks/x.bin", RefusedNothing, 0, false, "dir with blanks/x.bin"},
      {&book, true, "<empty>", RefusedNothing, 0, false, ""},
      {&book, false, "", RefusedNothing, 0, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.row->help) + ": " + c.text);
    OptionValue value;
    OptionContext context;
    const bool read = ReadOptionValue(*c.row, c.given, c.text, &value, context);
    EXPECT_EQ(read, c.refusal == RefusedNothing);
    EXPECT_EQ(context.refusal, c.refusal);
    if (!read) {
      EXPECT_FALSE(context.reason.empty());
      continue;
    }
    EXPECT_EQ(value.number, c.number);
    EXPECT_EQ(value.flag, c.flag);
    EXPECT_EQ(value.text, c.value);
  }
}

TEST(OptionTable, IdleOnlyOptionsAreRefusedWhileSearching) {
  OptionContext context;
  context.searching = true;
  EXPECT_FALSE(ApplyOption(*FindUciOption("Hash"), true, "16", context));
  EXPECT_EQ(context.refusal, RefusedBusy);
  EXPECT_EQ(context.reason, "a search is running");
}

TEST(Text, WholeNumbers) {
  struct Case {
    const char *text;
    NumberRead result;
    int64_t value;
  } cases[] = {
      {"0", NumberOk, 0},
      {"  42\n", NumberOk, 42},
      {"+7", NumberOk, 7},
      {"-3", NumberOutOfRange, 0},
      {"101", NumberOutOfRange, 0},
      {"99999999999999999999999", NumberOutOfRange, 0},
      {"", NumberMissing, 0},
      {" \t", NumberMissing, 0},
      {"abc", NumberNotANumber, 0},
      {"4x", NumberNotANumber, 0},
      {"4 5", NumberNotANumber, 0},
      {"+", NumberNotANumber, 0},
      {"0x10", NumberNotANumber, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = -1;
    EXPECT_EQ(ReadWholeNumber(c.text, 0, 100, &value), c.result);
    EXPECT_EQ(value, c.result == NumberOk ? c.value : -1);
  }
}

// --- Move overhead ------------------------------------------------------------

// The overhead comes off what the rule gives, a fixed time included, and
// leaves at least the shortest allotment; the node clock never sees it.
TEST(MoveOverhead, TakenOffEveryTimedAllotment) {
  struct Case {
    uint32_t myTime, increment;
    uint64_t moveTime;
    uint32_t overhead;
    uint64_t expected;
  } cases[] = {
      {300000, 0, 0, 0, 6000},       // the rule alone: a fiftieth of the clock
      {300000, 0, 0, 30, 5970},      // less the default overhead
      {300000, 2100, 0, 500, 7500},  // increment less 100 ms, then the overhead
      {0, 0, 5000, 0, 5000},         // a fixed time as it stands
      {0, 0, 5000, 1200, 3800},      // less the overhead
      {0, 0, 1500, 500, 1000},
      {1500, 0, 0, 500, MinimumAllotmentMs},  // 30 ms from the rule: the floor
      {0, 0, 20, 30, MinimumAllotmentMs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.myTime) + " " + std::to_string(c.moveTime) + " " +
                 std::to_string(c.overhead));
    TimeInputs in = {};
    in.myTime = c.myTime;
    in.incrementMs = c.increment;
    in.moveTimeMs = c.moveTime;
    in.moveOverheadMs = c.overhead;
    in.engineSide = 0;
    in.expectedPonderKey = NoPonderKey;
    const TimeAllotment a = AllotTime(in);
    EXPECT_FALSE(a.infinite);
    EXPECT_EQ(a.timeToUse, c.expected);
  }
}

namespace {

// A UCI session of the program with the given command-line arguments.
struct UciRun {
  KelvoProcess kelvo;
  explicit UciRun(const std::vector<std::string> &args = {}) {
    KelvoOptions options;
    options.args = args;
    EXPECT_TRUE(StartKelvo(kelvo, options));
    SendLine(kelvo, "uci");
    EXPECT_TRUE(WaitFor(kelvo, "uciok\n"));
  }
  ~UciRun() {
    SendLine(kelvo, "quit");
    WaitExit(kelvo);
    StopKelvo(kelvo);
  }
  // What the program answers up to "readyok".
  std::string UntilReady() {
    const size_t from = kelvo.cursor;
    SendLine(kelvo, "isready");
    EXPECT_TRUE(WaitFor(kelvo, "readyok\n", 20000));
    return kelvo.output.substr(from, kelvo.cursor - from);
  }
};

}  // namespace

// lichess-bot's shipped configuration sets these; each is taken without a
// word, and the "uci" answer then shows the new values.
TEST(LichessBot, ShippedOptionsAreAccepted) {
  UciRun run;
  const std::string tables = std::string(KELVO_TEST_DATA) + "/syzygy";
  for (const std::string &line :
       {std::string("setoption name Move Overhead value 100"),
        std::string("setoption name Threads value 2"), std::string("setoption name Hash value 16"),
        "setoption name SyzygyPath value " + tables,
        std::string("setoption name UCI_ShowWDL value true"),
        std::string("setoption name Ponder value true")}) {
    SendLine(run.kelvo, line);
  }
  const std::string answer = run.UntilReady();
  EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("no option"), std::string::npos) << answer;
  SendLine(run.kelvo, "uci");
  ASSERT_TRUE(WaitFor(run.kelvo, "uciok\n"));
  for (const std::string &shown :
       {std::string("option name Move Overhead type spin default 100 min 0 max 5000\n"),
        std::string("option name Threads type spin default 2 "),
        std::string("option name Hash type spin default 16 "),
        "option name SyzygyPath type string default " + tables + "\n",
        std::string("option name UCI_ShowWDL type check default true\n"),
        std::string("option name Ponder type check default true\n")}) {
    EXPECT_NE(run.kelvo.output.find(shown), std::string::npos) << shown;
  }
}

// The overhead reaches the search clock: a fixed time of 1.5 s with 500 ms
// of overhead answers after about one second, and a short clock at once.
TEST(MoveOverhead, TheMoveComesBackEarlier) {
  UciRun run;
  SendLine(run.kelvo, "setoption name Move Overhead value 500");
  SendLine(run.kelvo, "position startpos");
  run.UntilReady();
  struct Case {
    const char *go;
    int32_t least, most;  // milliseconds
  } cases[] = {
      {"go movetime 1500", 850, 1400},
      {"go wtime 1500 btime 1500", 0, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.go);
    const uint32_t start = NowMs();
    SendLine(run.kelvo, c.go);
    ASSERT_TRUE(WaitFor(run.kelvo, "bestmove ", 5000));
    const int32_t took = static_cast<int32_t>(NowMs() - start);
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
  }
}

// --- Long switches ------------------------------------------------------------

// "--name=value" and "--name value" for every switch with a value, UCI names
// with '-' or '_' for blanks, and "--name" alone for a check option.
TEST(CommandLine, LongSwitches) {
  UciRun run({"--hash=16", "--cores", "3", "--move-overhead=250", "--Skill-Level=7",
              "--UCI_ShowWDL", "--log=false", "--hash=0", "--nothing=1", "--threads=300"});
  const std::string answer = run.kelvo.output;
  for (const char *shown :
       {"option name Hash type spin default 16 ", "option name Threads type spin default 3 ",
        "option name Move Overhead type spin default 250 ",
        "option name Skill Level type spin default 7 ",
        "option name UCI_ShowWDL type check default true\n",
        "option name Log type check default false\n"}) {
    EXPECT_NE(answer.find(shown), std::string::npos) << shown << answer;
  }
  const std::string after = run.UntilReady();
  for (const char *error : {"info string Error (bad argument): --hash=0\n",
                            "info string Error (unknown switch): --nothing=1\n",
                            "info string Error (bad argument): --threads=300\n"}) {
    EXPECT_NE(after.find(error), std::string::npos) << error << after;
  }
}

// The largest table a build offers is one it can have: on i386 the whole
// range, up to 2047 MB, is allocated (a 64-bit build's 4095 MB are held to
// the 32-bit setting, not to the memory, and are not allocated here).
TEST(OptionTable, TheLargestOfferedTableCanBeHad) {
  if (sizeof(void *) != 4) GTEST_SKIP() << "the 64-bit range is the setting's, not the memory's";
  UciRun run({"-hash", "1"});
  SendLine(run.kelvo, "setoption name Hash value " + std::to_string(MaxHashMegabytes));
  const std::string answer = run.UntilReady();
  EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
  SendLine(run.kelvo, "setoption name Hash value " + std::to_string(MaxHashMegabytes + 1));
  EXPECT_NE(
      run.UntilReady().find("is not a whole number from 1 to " + std::to_string(MaxHashMegabytes)),
      std::string::npos);
}

// UCI_Elo is read through the measured ratings of the levels: the highest
// level whose rating does not exceed the one asked for. Without the limit
// Skill Level counts; the node budget grows with the level.
TEST(StrengthLevels, EloIsReadAsALevel) {
  const int32_t skill = Settings.skillLevel, elo = Settings.elo;
  const bool limit = Settings.limitStrength;
  Settings.limitStrength = true;
  struct Case {
    int32_t elo, level;
  } cases[] = {{1000, 0},  {1250, 0},  {1300, 1},  {1450, 4},  {1550, 6}, {1999, 11},
               {2000, 12}, {2150, 14}, {2349, 19}, {2350, 20}, {2400, 20}};
  for (const Case &c : cases) {
    Settings.elo = c.elo;
    EXPECT_EQ(StrengthLevel(), c.level) << c.elo;
  }
  Settings.limitStrength = false;
  Settings.skillLevel = 7;
  EXPECT_EQ(StrengthLevel(), 7);
  const uint64_t seven = StrengthNodeLimit(0);
  Settings.skillLevel = 8;
  EXPECT_GT(StrengthNodeLimit(0), seven);
  EXPECT_EQ(StrengthNodeLimit(100), 100u);  // a smaller limit of the go stays
  Settings.skillLevel = MaxSkillLevel;
  EXPECT_EQ(StrengthNodeLimit(0), 0u);  // full strength: no budget
  EXPECT_EQ(StrengthNodeLimit(12345), 12345u);
  Settings.skillLevel = skill;
  Settings.elo = elo;
  Settings.limitStrength = limit;
}
