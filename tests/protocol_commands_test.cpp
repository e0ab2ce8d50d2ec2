// Protocol command handlers called directly: the clock settings, the engine's
// side, the switches, engine options, the feature block and the chess-server
// talk rules. Searches play no part here (the engine is never to move).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/locks.h"
#include "base/settings.h"
#include "board/tables.h"
#include "game/game.h"
#include "protocol/xboard/announce.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// Feeds command lines to the handlers and compares what they leave in the shared globals
// (XboardClock, XboardState, Settings, GameHistory), or what they print, with fixed expectations.
// Handlers that work on the game also take a GameHold and mostly go through Game; the others need
// just the parsed line. For the clock, RunClockLine runs lines one after another and CurrentClock
// turns the result into one comparable value. Every test starts from a new game and a reset
// protocol state, and tables whose rows could inherit state from each other repeat the reset
// inside their loop.
class ProtocolCommands : public ::testing::Test {
 protected:
  // Runs once, ahead of the first SetUp, so the tables are ready before NewGame is called.
  static void SetUpTestSuite() { InitTestTables(); }
  // The three settings are copied first because tests overwrite them, directly or through a
  // command, and the Settings object outlives each test.
  void SetUp() override {
    savedBookFile = Settings.bookFile;
    savedTalk = Settings.icsTalk.load();
    savedNoPonder = Settings.noPonder;
    NewGame();
    ResetProtocolState();
  }
  // GoogleTest calls this even when the test body failed, so a failing test does not pass its book
  // path, talk mode or ponder setting on to the next one.
  void TearDown() override {
    Settings.bookFile = savedBookFile;
    Settings.icsTalk = savedTalk;
    Settings.noPonder = savedNoPonder;
  }

  // Runs a game command's handler the way the command loop does, but without
  // AfterCommand (these tests never leave the engine to move).
  static void Game(GameCommandHandler handler, const char *line) {
    // The hold exists before the handler is called and is handed to it, so the handler starts with
    // GameLock taken.
    GameHold hold(GameLock);
    handler(ParseCommandLine(line), hold);
  }

  // Standard output of a handler.
  static std::string Output(void (*handler)(const CommandLine &), const char *line) {
    // GoogleTest allows one capture of standard output at a time, so this helper must not be
    // called while a test has its own capture open.
    testing::internal::CaptureStdout();
    handler(ParseCommandLine(line));
    return testing::internal::GetCapturedStdout();
  }

  std::string savedBookFile;
  int32_t savedTalk = TalkAdaptive;
  bool savedNoPonder = false;
};

// Every time in milliseconds.
struct ClockValues {
  uint32_t myTime;
  // Needs 64 bits: "st 4294968" gives 4294968000 ms, which is more than the 4294967295 a 32-bit
  // field can hold.
  uint64_t moveTime;
  // depthLimit and movesPerControl are plain counts, not times. In the table below, 0 in either
  // stands for no such limit.
  uint32_t depthLimit, increment, movesPerControl;
};

// EXPECT_EQ compares through this operator. A field added to ClockValues must be added here too,
// or a wrong value in it would pass unnoticed.
bool operator==(const ClockValues &a, const ClockValues &b) {
  return a.myTime == b.myTime && a.moveTime == b.moveTime && a.depthLimit == b.depthLimit &&
         a.increment == b.increment && a.movesPerControl == b.movesPerControl;
}

// GoogleTest finds this operator through the argument type and uses it in failure messages;
// without it a mismatch would be shown as raw bytes.
std::ostream &operator<<(std::ostream &out, const ClockValues &v) {
  return out << "{myTime " << v.myTime << ", moveTime " << v.moveTime << ", depthLimit "
             << v.depthLimit << ", increment " << v.increment << ", movesPerControl "
             << v.movesPerControl << "}";
}

// The values are listed in the field order of ClockValues; the last three share a type, so
// swapping them would still compile. Each is loaded separately, so the result is one consistent
// state only while nothing else writes the clock, as here, where the handlers have already
// returned.
ClockValues CurrentClock() {
  return {XboardClock.myTime.load(), XboardClock.moveTimeMs.load(), XboardClock.depthLimit.load(),
          XboardClock.incrementMs.load(), XboardClock.movesPerControl.load()};
}

// Picks the handler by the first word. A word without a branch here runs nothing and prints
// nothing, so a new command in the table needs its own branch.
void RunClockLine(const std::string &line) {
  // For a line without a blank, such as "st", find returns npos and substr then takes the whole
  // line.
  const std::string word = line.substr(0, line.find(' '));
  const std::string text = line + "\n";
  if (word == "time") CmdTime(ParseCommandLine(text.c_str()));
  if (word == "level") CmdLevel(ParseCommandLine(text.c_str()));
  if (word == "st") CmdSt(ParseCommandLine(text.c_str()));
  if (word == "sd") CmdSd(ParseCommandLine(text.c_str()));
  if (word == "new") {
    // "new" changes the game as well as the clock, so its handler alone among these needs the
    // hold.
    GameHold hold(GameLock);
    CmdNew(ParseCommandLine(text.c_str()), hold);
  }
}

// Clock commands in sequence, from the starting values (myTime 300000 ms,
// everything else 0), and the error lines they print.
TEST_F(ProtocolCommands, ClockSettings) {
  // All lines of a case run on the same clock state. The expected clock is the one after the last
  // line, and output is everything the lines printed together.
  struct Case {
    std::vector<std::string> lines;
    // The limits show in the large inputs: 4294967297 is 2^32 + 1 and would become depth 1 if cut
    // to 32 bits, but the row expects 128.
    ClockValues expected;
    const char *output;
  };
  // "time" counts hundredths of a second, so 1234 becomes 12340 ms; "level" takes minutes or
  // minutes:seconds, so 2:30 becomes 150000 ms. A "level" with too few parameters reports an error
  // yet applies those it has: after "level 40 1 3", "level 20" changes the move count to 20 and
  // keeps 60000 and 3000. "st" and "sd" replace each other and clear the increment and move count,
  // and "level" clears both. A bare "st" also clears the move count, while a bare "sd" leaves the
  // depth. "new" drops the depth limit but keeps the move time.
  const Case cases[] = {
      {{"time 30000"}, {300000, 0, 0, 0, 0}, ""},
      {{"time 1234"}, {12340, 0, 0, 0, 0}, ""},
      // An interface sends a negative time once the clock has run out.
      {{"time -500"}, {0, 0, 0, 0, 0}, ""},
      {{"time"}, {300000, 0, 0, 0, 0}, "Error (missing parameter): time\n\n"},
      {{"level 40 5 0"}, {300000, 0, 0, 0, 40}, ""},
      {{"level 0 2:30 12"}, {150000, 0, 0, 12000, 0}, ""},
      {{"level 0 0:10 0.1"}, {10000, 0, 0, 100, 0}, ""},
      {{"level 40 5"},
       {300000, 0, 0, 0, 40},
       "Error (incorrect number of parameters): level 40 5\n\n"},
      {{"level 40 1 3", "level 20"},
       {60000, 0, 0, 3000, 20},
       "Error (incorrect number of parameters): level 20\n\n"},
      {{"st 10", "level 40 5 0"}, {300000, 0, 0, 0, 40}, ""},
      {{"sd 6", "level 40 5 0"}, {300000, 0, 0, 0, 40}, ""},
      {{"st 10", "sd 6"}, {300000, 0, 6, 0, 0}, ""},
      {{"sd 6", "st 10"}, {300000, 10000, 0, 0, 0}, ""},
      {{"level 0 2 12", "st 5"}, {120000, 5000, 0, 0, 0}, ""},
      {{"level 40 2 12", "sd 4"}, {120000, 0, 4, 0, 0}, ""},
      {{"st"}, {300000, 0, 0, 0, 0}, "Error (incorrect number of parameters): st\n\n"},
      {{"level 40 5 0", "st"},
       {300000, 0, 0, 0, 0},
       "Error (incorrect number of parameters): st\n\n"},
      {{"sd 6", "sd"}, {300000, 0, 6, 0, 0}, "Error (missing parameter): sd\n\n"},
      {{"st 10", "new"}, {300000, 10000, 0, 0, 0}, ""},
      {{"sd 6", "new"}, {300000, 0, 0, 0, 0}, ""},
      // Decimal seconds for "st" and the increment, kept in milliseconds.
      {{"st 0.5"}, {300000, 500, 0, 0, 0}, ""},
      {{"st 2.25"}, {300000, 2250, 0, 0, 0}, ""},
      {{"st 0.0001"}, {300000, 1, 0, 0, 0}, ""},  // never rounded down to "none"
      {{"level 0 0:30 2.5"}, {30000, 0, 0, 2500, 0}, ""},
      {{"level 40 2.5 0"}, {150000, 0, 0, 0, 40}, ""},  // minutes may be decimal too
      // Negative values are refused and change nothing.
      {{"level 40 5 2", "level -1 5 0"},
       {300000, 0, 0, 2000, 40},
       "Error (bad argument): level -1 5 0\n\n"},
      {{"level 40 5 2", "level 40 -5 0"},
       {300000, 0, 0, 2000, 40},
       "Error (bad argument): level 40 -5 0\n\n"},
      {{"level 40 5 2", "level 40 5:-3 1"},
       {300000, 0, 0, 2000, 40},
       "Error (bad argument): level 40 5:-3 1\n\n"},
      {{"level 40 5 2", "level 40 5 -0.1"},
       {300000, 0, 0, 2000, 40},
       "Error (bad argument): level 40 5 -0.1\n\n"},
      {{"st 3", "st -1"}, {300000, 3000, 0, 0, 0}, "Error (bad argument): st -1\n\n"},
      {{"st 3", "st nan"}, {300000, 3000, 0, 0, 0}, "Error (bad argument): st nan\n\n"},
      {{"sd 5", "sd -2"}, {300000, 0, 5, 0, 0}, "Error (bad argument): sd -2\n\n"},
      // Values beyond the ranges are clamped, never wrapped.
      {{"time 2147483647"}, {MaxClockMs, 0, 0, 0, 0}, ""},
      {{"time 99999999999999999999"}, {MaxClockMs, 0, 0, 0, 0}, ""},
      {{"st 4294968"}, {300000, 4294968000ull, 0, 0, 0}, ""},
      {{"st 1e30"}, {300000, MaxMoveTimeMs, 0, 0, 0}, ""},
      {{"level 0 99999999 99999999"}, {MaxClockMs, 0, 0, MaxClockMs, 0}, ""},
      {{"level 99999999999 5 0"}, {300000, 0, 0, 0, MaxMovesPerControl}, ""},
      {{"sd 4294967297"}, {300000, 0, 128, 0, 0}, ""},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &line : c.lines) trace += line + "; ";
    SCOPED_TRACE(trace);
    // SetUp resets the state for the first row only; without this, a limit set by one row would
    // show up in the next.
    ResetProtocolState();
    testing::internal::CaptureStdout();
    for (const std::string &line : c.lines) RunClockLine(line);
    // Ends the capture before the clock is compared, so a failure message for the clock goes to
    // the real output and not into the captured text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(CurrentClock(), c.expected);
  }
}

TEST_F(ProtocolCommands, TimeAndNewRestartTheClock) {
  // 1 is a marker that the handler has to overwrite; the test asks only that it is gone, not what
  // replaced it.
  XboardClock.clockStart = 1;
  CmdTime(ParseCommandLine("time 100\n"));
  EXPECT_NE(XboardClock.clockStart.load(), 1u);
  // Planted again, since the value left by CmdTime would already satisfy the check for "new".
  XboardClock.clockStart = 1;
  Game(CmdNew, "new\n");
  EXPECT_NE(XboardClock.clockStart.load(), 1u);
}

TEST_F(ProtocolCommands, PingAnswers) {
  EXPECT_EQ(Output(CmdPing, "ping 7\n"), "pong 7\n");
  // The number comes back as sent, sign included.
  EXPECT_EQ(Output(CmdPing, "ping -3\n"), "pong -3\n");
  EXPECT_EQ(Output(CmdPing, "ping\n"), "Error (missing parameter): ping\n\n");
  EXPECT_EQ(Output(CmdOtim, "otim\n"), "Error (missing parameter): otim\n\n");
  // A well-formed "otim" is accepted silently; a reply line here would be stray output to the
  // interface.
  EXPECT_EQ(Output(CmdOtim, "otim 500\n"), "");
}

TEST_F(ProtocolCommands, FeatureBlock) {
  // Gives the bookfile line of the block a known path, whatever book was configured before.
  Settings.bookFile = "books/my.book";
  // Starting from a std::string makes each + a string join. The whole block is compared as one
  // text, so its order counts as well: "done=0" has to come first, asking the interface to wait,
  // and "done=1" last, telling it that the list is complete.
  const std::string expected = std::string() +
                               "feature done=0\n"
                               "feature ping=1\n"
                               "feature playother=1\n"
                               "feature san=0\n"
                               "feature usermove=1\n"
                               "feature time=1\n"
                               "feature draw=1\n"
                               "feature sigint=0\n"
                               "feature sigterm=0\n"
                               "feature reuse=1\n"
                               "feature analyze=1\n"
                               "feature myname=\"" +
                               VersionText +
                               "\"\n"
                               "feature variants=\"normal,fischerandom\"\n"
                               "feature colors=0\n"
                               "feature ics=1\n"
                               "feature name=1\n"
                               "feature pause=0\n"
                               "feature option=\"bookfile -file books/my.book\"\n"
                               "feature option=\"icstalk -combo kibitz /// whisper /// "
                               "*adaptive /// notalk\"\n"
                               "feature option=\"ResetHash -button\"\n"
                               "feature option=\"log -check 0\"\n"
                               "feature option=\"Move Overhead -spin 30 0 5000\"\n"
                               "feature option=\"Skill Level -spin 20 0 20\"\n"
                               "feature option=\"MultiPV -spin 1 1 256\"\n"
                               "feature option=\"Profile -combo *classic /// modern\"\n"
                               "feature exclude=1\n"
                               "feature setboard=1\n"
                               "feature memory=1\n"
                               "feature smp=1\n"
                               "feature egt=\"gaviota,syzygy\"\n"
                               "feature nps=1\n"
                               "feature done=1\n";
  EXPECT_EQ(Output(CmdProtover, "protover 2\n"), expected);
  EXPECT_EQ(Output(CmdXboard, "xboard\n"), "\n");
  // The opponent's name from the command does not appear in the reply, which carries only the
  // engine's own name and version.
  EXPECT_EQ(Output(CmdName, "name Some Body\n"),
            std::string("tellicsnoalias kibitz This is chessengine ") + VersionText + "\n");
}

// Who the engine plays after each side command, and the side to move.
TEST_F(ProtocolCommands, EngineSide) {
  struct Case {
    const char *line;
    GameCommandHandler handler;  // null: "force", which runs without GameLock
    uint8_t engineSide;
    uint8_t sideToMove;
  };
  // "go" gives the engine the side to move and "playother" the other one. "black" and "white" set
  // the side to move and give the engine the opposite colour, so after "black" the engine has
  // White. "force" and "analyze" leave it without a side.
  const Case cases[] = {
      {"force", nullptr, NoSide, White},         {"go", CmdGo, White, White},
      {"playother", CmdPlayOther, Black, White}, {"black", CmdBlack, White, Black},
      {"white", CmdWhite, Black, White},         {"analyze", CmdAnalyze, NoSide, White},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The "black" row leaves Black to move, so each row needs a fresh start position for its
    // expectations to hold.
    NewGame();
    ResetProtocolState();
    if (c.handler == nullptr) {
      CmdForce(ParseCommandLine(c.line));
    } else {
      Game(c.handler, c.line);
    }
    EXPECT_EQ(XboardState.engineSide.load(), c.engineSide);
    const Board board = CurrentBoard();
    EXPECT_EQ(board.side, c.sideToMove);
    // The board stores both colours, and a handler that changed only side would leave the two
    // equal. The ^ 1 works because White and Black differ in just the lowest bit.
    EXPECT_EQ(board.xside, c.sideToMove ^ 1);
    // The side change leaves the rest of the position alone, the key included.
    EXPECT_EQ(board.key, InitialBoard.key);
    EXPECT_EQ(board.occupied, InitialBoard.occupied);
  }
}

TEST_F(ProtocolCommands, GoAndNewResetTheBookMisses) {
  // Starts from a nonzero count, so the check passes only if "go" really clears it.
  XboardState.bookMisses = 4;
  Game(CmdGo, "go\n");
  EXPECT_EQ(XboardState.bookMisses, 0u);
  // "go" has already cleared the count, so it is set again to give "new" something to reset.
  XboardState.bookMisses = 5;
  XboardState.opponentIsComputer = true;
  Game(CmdNew, "new\n");
  EXPECT_EQ(XboardState.bookMisses, 0u);
  EXPECT_FALSE(XboardState.opponentIsComputer.load());
  // After "new" the engine has Black, which leaves White and the first move to the user.
  EXPECT_EQ(XboardState.engineSide.load(), Black);
}

TEST_F(ProtocolCommands, TakeBackNeedsHistory) {
  // One capture spans both commands, so the expected text also fixes the order of their errors.
  testing::internal::CaptureStdout();
  Game(CmdUndo, "undo\n");
  Game(CmdRemove, "remove\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error (command not legal now): undo\n"
            "Error (command not legal now): remove\n");
  // At index 0 there is no earlier position to return to, so both commands must leave the index
  // where it is.
  EXPECT_EQ(GameHistory.current.load(), 0u);
}

TEST_F(ProtocolCommands, SetboardSkipsExtraBlanks) {
  Game(CmdSetBoard, "setboard   8/8/8/4k3/8/8/8/4K1N1 b - - 7 40\n");
  const Board board = CurrentBoard();
  // A knight on g1 shows that the board field was read from its true start, past the three blanks
  // after the command word.
  EXPECT_EQ(board.mailbox[G1], Knight);
  EXPECT_EQ(board.side, Black);
  EXPECT_EQ(board.fifty, 7);
  // The position set becomes the start of the record, so no move can be taken back beyond it.
  EXPECT_EQ(GameHistory.current.load(), 0u);
  // The counter is twice the full-move number, plus one when Black is to move: 2 * 40 + 1 = 81. A
  // new game, at move 1 with White to move, has 2.
  EXPECT_EQ(GameHistory.plyCounter.load(), 81u);
}

TEST_F(ProtocolCommands, PonderSwitches) {
  // This setting outranks the command: "hard" must not turn pondering on while it is set. The same
  // command is repeated below with the setting off, where it must work.
  Settings.noPonder = true;
  CmdHard(ParseCommandLine("hard\n"));
  EXPECT_FALSE(XboardState.ponderEnabled.load());
  Settings.noPonder = false;
  CmdHard(ParseCommandLine("hard\n"));
  EXPECT_TRUE(XboardState.ponderEnabled.load());
  // Pondering is on at this point, so the check shows that "easy" really turns it off.
  CmdEasy(ParseCommandLine("easy\n"));
  EXPECT_FALSE(XboardState.ponderEnabled.load());
  // "nopost" comes first so that "post" has to change the flag back, instead of finding it already
  // set.
  CmdNoPost(ParseCommandLine("nopost\n"));
  EXPECT_FALSE(XboardState.post.load());
  CmdPost(ParseCommandLine("post\n"));
  EXPECT_TRUE(XboardState.post.load());
}

TEST_F(ProtocolCommands, IcsTalkOption) {
  struct Case {
    const char *line;
    // In the rows with a valid choice this differs from after, so a handler that does nothing
    // fails them. In the last two, an unknown word and a missing value, the two are equal because
    // the setting must stay.
    int32_t before;
    int32_t after;
  };
  const Case cases[] = {
      {"option icstalk=whisper\n", TalkAdaptive, TalkWhisper},
      {"option icstalk=kibitz\n", TalkAdaptive, TalkKibitz},
      {"option icstalk=notalk\n", TalkAdaptive, TalkNone},
      {"option icstalk=adaptive\n", TalkKibitz, TalkAdaptive},
      {"option icstalk=shout\n", TalkWhisper, TalkWhisper},
      {"option icstalk\n", TalkKibitz, TalkKibitz},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Settings.icsTalk = c.before;
    CmdOption(ParseCommandLine(c.line));
    EXPECT_EQ(Settings.icsTalk.load(), c.after);
  }
}

TEST_F(ProtocolCommands, BookFileOption) {
  const std::string dir = MakeTempDir();
  const std::string other = dir + "/other.book", blanks = dir + "/with blanks.book";
  // The files are created empty, which is enough: the option needs a file that can be opened and
  // does not ask for any book content.
  for (const std::string &name : {other, blanks}) fclose(fopen(name.c_str(), "wb"));
  CmdOption(ParseCommandLine(("option bookfile=" + other + "\n").c_str()));
  EXPECT_EQ(Settings.bookFile, other);
  // The name runs to the end of the line, not to the first blank, and the line end is not part of
  // it.
  CmdOption(ParseCommandLine(("option bookfile=" + blanks + "\n").c_str()));
  EXPECT_EQ(Settings.bookFile, blanks);
  // A file that cannot be opened is refused with the reason; the book stays.
  EXPECT_EQ(
      Output(CmdOption, ("option bookfile=" + dir + "/missing.book\n").c_str()),
      "Error (cannot open " + dir + "/missing.book): option bookfile=" + dir + "/missing.book\n\n");
  EXPECT_EQ(Settings.bookFile, blanks);
  // The name starts after the separator; nothing after it is an empty name.
  CmdOption(ParseCommandLine("option bookfile\n"));
  // Giving no name is accepted and replaces the book set before, unlike naming a file that cannot
  // be opened.
  EXPECT_EQ(Settings.bookFile, "");
  // The checks above are EXPECT and not ASSERT, so the directory is removed even after one of them
  // fails.
  RemoveTree(dir);
}

// The talk prefix by icsTalk and opponent, and when talk lines go out at all.
TEST_F(ProtocolCommands, TalkRules) {
  struct Case {
    const char *ics;  // "ics" line, or null for none
    int32_t talk;
    bool computer;
    bool enabled;
    const char *prefix;
  };
  // Prefix and permission are decided separately: without a server, or with TalkNone, talk is off,
  // yet a prefix is still returned. "ics -" counts as no server. TalkAdaptive picks "tellall "
  // against a computer and "tellothers " against a human, while TalkWhisper and TalkKibitz give
  // the same prefix for either opponent.
  const Case cases[] = {
      {nullptr, TalkAdaptive, false, false, "tellothers "},
      {"ics -\n", TalkKibitz, false, false, "tellall "},
      {"ics freechess.org\n", TalkAdaptive, false, true, "tellothers "},
      {"ics freechess.org\n", TalkAdaptive, true, true, "tellall "},
      {"ics freechess.org\n", TalkWhisper, true, true, "tellothers "},
      {"ics freechess.org\n", TalkKibitz, false, true, "tellall "},
      {"ics freechess.org\n", TalkNone, false, false, "tellall "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ics ? c.ics : "no ics") + " talk " + std::to_string(c.talk) +
                 (c.computer ? " computer" : " human"));
    // Clears the server and the computer flag of the previous row, which the rows without those
    // commands rely on.
    ResetProtocolState();
    if (c.ics) CmdIcs(ParseCommandLine(c.ics));
    // Set directly in every row, so the outcome does not depend on the talk mode the process
    // started with.
    Settings.icsTalk = c.talk;
    if (c.computer) CmdComputer(ParseCommandLine("computer\n"));
    EXPECT_EQ(TalkEnabled(), c.enabled);
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(TalkPrefix(), c.prefix);
  }
}

}  // namespace
