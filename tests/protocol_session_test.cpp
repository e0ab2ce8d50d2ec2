// Protocol sessions with the real program, driven as an XBoard interface
// drives it (pipes) and, for the move notation, as a person at a terminal:
// the engine's replies, book moves and their talk lines, game ends, analysis,
// stopping a search, pondering hits and misses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// Runs a program in a fresh directory and removes the directory afterwards.
class Session : public ::testing::Test {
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

  // Writes a book whose only records are the positions after each line of
  // moves (each reached in 10 games, 6 won by the side that moved into it).
  std::string WriteBook(const std::vector<std::string> &lines) {
    std::vector<BookRecord> records;
    for (const std::string &line : lines) records.push_back({BoardAfter(line).key, 10, 6, 0});
    std::sort(records.begin(), records.end(),
              [](const BookRecord &a, const BookRecord &b) { return a.key < b.key; });
    const std::string path = dir + "/test.book";
    FILE *file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return path;
    for (const BookRecord &record : records) {
      uint8_t bytes[BookRecordSize];
      EncodeBookRecord(record, bytes);
      fwrite(bytes, 1, sizeof bytes, file);
    }
    fclose(file);
    return path;
  }

  bool Start(std::vector<std::string> args = {}, bool terminal = false) {
    KelvoOptions options;
    options.args = args;
    options.workDir = dir;
    options.terminal = terminal;
    return StartKelvo(kelvo, options);
  }

  // Everything after the cursor's position at the time of the call, once the
  // program has answered a ping.
  std::string OutputUntilPong(int n) {
    size_t from = kelvo.cursor;
    SendLine(kelvo, "ping " + std::to_string(n));
    EXPECT_TRUE(WaitFor(kelvo, "pong " + std::to_string(n) + "\n"));
    return kelvo.output.substr(from, kelvo.cursor - from);
  }

  // Quits and waits for a clean exit.
  void Quit() {
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0) << kelvo.errors;
  }

  // The contents of the one HTML log in the directory.
  std::string Log() {
    for (const std::string &name : ListDir(dir)) {
      if (name.size() > 9 && name.compare(name.size() - 9, 9, "_log.html") == 0) {
        return ReadFile(dir + "/" + name);
      }
    }
    return "";
  }

  std::string dir;
  KelvoProcess kelvo;
};

const char CoordinateMove[] = "re:move [a-h][1-8][a-h][1-8][qrbn]?\n";

TEST_F(Session, UserMoveGetsAReplyUnlessInForceMode) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr},
                                    {"new", nullptr},
                                    {"sd 2", nullptr},
                                    {"e2e4", CoordinateMove},
                                    {"new", nullptr},
                                    {"force", nullptr},
                                    {"usermove e2e4", nullptr}}));
  EXPECT_EQ(OutputUntilPong(1).find("move "), std::string::npos);
  Quit();
}

TEST_F(Session, GoPlaysTheFirstMoveForWhite) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(
      kelvo, {{"new", nullptr}, {"sd 2", nullptr}, {"go", "re:move [a-h][12][a-h][34]\n"}}));
  Quit();
}

TEST_F(Session, MoveTextsThatAreRefused) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"force", nullptr},
                                    {"usermove e2e5", "Illegal move: e2e5\n"},
                                    {"usermove", "Error (missing parameter): usermove\n"},
                                    {"e2e5", "Error (unknown command): e2e5\n"},
                                    {"undo", "Error (command not legal now): undo\n"},
                                    {"d2d4", nullptr},
                                    {"remove", "Error (command not legal now): remove\n"}}));
  Quit();
}

// Book moves: the announcement is coordinate text through a pipe and SAN at a
// terminal; on a chess server a talk line comes first.
TEST_F(Session, BookMoveAnnouncementAndTalk) {
  const std::string book = WriteBook({"e2e4"});
  struct Case {
    const char *name;
    bool terminal;
    std::vector<std::string> setup;
    const char *expected;  // text that ends with the move line
  };
  const Case cases[] = {
      {"pipe", false, {}, "move e2e4\n"},
      {"terminal", true, {}, "move e4\n"},
      {"ics against a human",
       false,
       {"ics freechess.org"},
       "tellothers Bookmove e2e4 \nmove e2e4\n"},
      {"ics against a computer",
       false,
       {"ics freechess.org", "computer"},
       "tellall Bookmove e2e4 \nmove e2e4\n"},
      {"whisper to a computer",
       false,
       {"option icstalk=whisper", "ics freechess.org", "computer"},
       "tellothers Bookmove e2e4 \nmove e2e4\n"},
      {"notalk", false, {"option icstalk=notalk", "ics freechess.org"}, "move e2e4\n"},
      {"host -", false, {"ics -"}, "move e2e4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StopKelvo(kelvo);
    ASSERT_TRUE(Start({"-book", book}, c.terminal));
    SendLine(kelvo, "new");
    for (const std::string &line : c.setup) SendLine(kelvo, line);
    SendLine(kelvo, "go");
    EXPECT_TRUE(WaitFor(kelvo, "move "));
    OutputUntilPong(1);
    const size_t at = kelvo.output.find("\nmove ");
    ASSERT_NE(at, std::string::npos);
    const size_t lineEnd = kelvo.output.find('\n', at + 1);
    const std::string tail = kelvo.output.substr(0, lineEnd + 1);
    const std::string expected = c.expected;
    EXPECT_EQ(tail.substr(tail.size() - std::min(tail.size(), expected.size())), expected)
        << kelvo.output;
    // Exactly one talk line or none.
    EXPECT_EQ(CountOccurrences(kelvo.output, "Bookmove"), CountOccurrences(expected, "Bookmove"));
    Quit();
  }
}

TEST_F(Session, SearchedMoveTalkLine) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(
      kelvo, {{"new", nullptr},
              {"ics freechess.org", nullptr},
              {"sd 3", nullptr},
              {"go",
               "re:^tellothers Depth=[0-9]+ Score=-?[0-9]+ Time\\(s\\)=[0-9]+ "
               "Nodes=[0-9]+ KNPS=[0-9]+ PV=[A-Za-z].*\nmove [a-h][1-8][a-h][1-8]\n"}}));
  Quit();
}

TEST_F(Session, BookFileOptionAndBk) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(
      RunTranscript(kelvo, {{"bk", " default.book not found\n\n"},
                            {"option bookfile=other.book",
                             "Error (cannot open other.book): option bookfile=other.book\n"},
                            {"bk", " default.book not found\n\n"},
                            {"option log=1", nullptr},
                            {"ping 4", "pong 4\n"}}));
  Quit();
  // The log opened by the option holds what came after it.
  const std::string log = Log();
  EXPECT_NE(log.find("pong&nbsp;4"), std::string::npos) << log;
  EXPECT_EQ(log.find("not&nbsp;found"), std::string::npos) << log;
}

TEST_F(Session, MovesAreLoggedWithTheirFen) {
  ASSERT_TRUE(Start({"-log"}));
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr}, {"force", nullptr}, {"e2e4", nullptr}}));
  OutputUntilPong(1);
  Quit();
  const Move e4 = MakeMoveWord(E2, E4, Pawn, NoPiece, NoPiece);
  const std::string log = Log();
  EXPECT_NE(log.find("Played&nbsp;move&nbsp;e4&nbsp;&nbsp;(" + std::to_string(e4) + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq "), std::string::npos)
      << log;
}

TEST_F(Session, CommandsWithoutAnswer) {
  ASSERT_TRUE(Start());
  OutputUntilPong(0);
  SendLine(kelvo, "new");
  for (const char *line : {"accepted ping", "rejected colors",
                           "random",        ".",
                           "draw",          "rating 2100 1800",
                           "otim 100",      "computer",
                           "ics -",         "post",
                           "nopost",        "easy",
                           "force",         "result 1-0 {White mates}",
                           "option log=0",  "option something=else",
                           "time 500",      "level 40 5 0",
                           "st 3",          "sd 4"}) {
    SendLine(kelvo, line);
  }
  EXPECT_EQ(OutputUntilPong(1), "pong 1\n");
  Quit();
}

TEST_F(Session, BookHintAndResetHash) {
  const std::string book = WriteBook({"e2e4"});
  ASSERT_TRUE(Start({"-book", book}));
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"bk", " e4(100%)\n\n"},
                                    {"hint", "Hint: e2e4\n"},
                                    {"force", nullptr},
                                    {"e2e4", nullptr},
                                    {"bk", " no book move\n\n"},
                                    {"sd 3", nullptr},
                                    {"go", CoordinateMove},
                                    // Without a book move the hint is the stored move.
                                    {"hint", "re:^Hint: [a-h][1-8][a-h][1-8]\n"},
                                    {"option ResetHash", nullptr}}));
  EXPECT_EQ(OutputUntilPong(1), "pong 1\n");
  SendLine(kelvo, "hint");
  EXPECT_EQ(OutputUntilPong(2), "pong 2\n") << "the cleared table has no move to hint";
  Quit();
}

TEST_F(Session, EditModeSetsThePosition) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"force", nullptr},
                                    {"edit", nullptr},
                                    {"#", nullptr},
                                    {"Ke1", nullptr},
                                    {"Qd1", nullptr},
                                    {"c", nullptr},
                                    {"Ke8", nullptr},
                                    {".", nullptr},
                                    {"fen", "4k3/8/8/8/8/8/8/3QK3 w "},
                                    // The engine takes White and moves in the new position.
                                    {"sd 2", nullptr},
                                    {"go", "re:^move [a-h][1-8][a-h][1-8]\n"}}));
  Quit();
}

// A move or position that ends the game prints the result and the engine,
// although it is to move, starts no search.
TEST_F(Session, GameEndsStartNothing) {
  struct Case {
    const char *name;
    std::vector<std::string> lines;  // after "new", "sd 1"
    const char *result;
  };
  const Case cases[] = {
      {"fool's mate",
       {"force", "f2f3", "e7e5", "g2g4", "playother", "d8h4"},
       "0-1 {Black mates}\n"},
      {"knight dance",
       {"force", "g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "playother", "f6g8"},
       "1/2-1/2 {Draw by repetition}\n"},
      {"insufficient material",
       {"setboard 8/8/8/4k3/8/8/8/4K1N1 b - - 0 1"},
       "1/2-1/2 {Insufficient material}\n"},
      {"fifty moves",
       {"setboard 8/8/8/4k3/8/8/4P3/4K3 b - - 100 80"},
       "1/2-1/2 {Draw by fifty moves}\n"},
      {"stalemate", {"setboard 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}, "1/2-1/2 {Stalemate}\n"},
  };
  ASSERT_TRUE(Start());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SendLine(kelvo, "new");
    SendLine(kelvo, "sd 1");
    for (const std::string &line : c.lines) SendLine(kelvo, line);
    const std::string output = OutputUntilPong(2);
    EXPECT_EQ(CountOccurrences(output, c.result), 1u) << output;
    EXPECT_EQ(output.find("move "), std::string::npos) << output;
  }
  // The second occurrence is no draw: the engine replies.
  const size_t from = kelvo.output.size();
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"sd 1", nullptr},
                                    {"force", nullptr},
                                    {"g1f3", nullptr},
                                    {"g8f6", nullptr},
                                    {"f3g1", nullptr},
                                    {"playother", nullptr},
                                    {"f6g8", CoordinateMove}}));
  EXPECT_EQ(kelvo.output.find("Draw by repetition", from), std::string::npos);
  Quit();
}

// With a single legal move the book is not consulted: the search plays it.
TEST_F(Session, SingleLegalMoveSkipsTheBook) {
  const std::string book = WriteBook({"e2e4 f7f5 d1h5 g7g6"});
  ASSERT_TRUE(Start({"-log", "-book", book}));
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"force", nullptr},
                                    {"e2e4", nullptr},
                                    {"f7f5", nullptr},
                                    {"playother", nullptr},
                                    {"d1h5", "move g7g6\n"}}));
  OutputUntilPong(1);
  Quit();
  const std::string log = Log();
  EXPECT_NE(log.find("Single&nbsp;legal&nbsp;move"), std::string::npos) << log;
  EXPECT_EQ(log.find("Making&nbsp;book&nbsp;move"), std::string::npos) << log;
}

// Five engine turns in a row without a book move stop the book until "new".
TEST_F(Session, BookRestsAfterFiveMisses) {
  // The book knows only 1.e4 g5, a move a shallow search does not choose.
  const std::string book = WriteBook({"e2e4 g7g5"});
  struct Case {
    int misses;
    bool bookMove;
  };
  const Case cases[] = {{0, true}, {4, true}, {5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("misses " + std::to_string(c.misses));
    StopKelvo(kelvo);
    ASSERT_TRUE(Start({"-book", book}));
    SendLine(kelvo, "new");
    SendLine(kelvo, "sd 1");
    for (int i = 0; i < c.misses; i++) {
      // 1.e3 is not in the book: the engine searches its reply.
      ASSERT_TRUE(RunTranscript(kelvo, {{"e2e3", CoordinateMove}, {"remove", nullptr}}));
    }
    ASSERT_TRUE(RunTranscript(kelvo, {{"e2e4", CoordinateMove}}));
    const std::string last = kelvo.output.substr(kelvo.output.rfind("move "));
    EXPECT_EQ(last == "move g7g5\n", c.bookMove) << last;
    if (!c.bookMove) {
      // "new" gives the book its turns back.
      EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr}, {"e2e4", "move g7g5\n"}}));
    }
    Quit();
  }
}

// Commands that stop a search for the engine's move make it play at once:
// StopSearch waits for the move, so the move line comes before the pong.
TEST_F(Session, StoppingTheEnginesSearch) {
  struct Case {
    const char *command;
    bool movesFirst;
  };
  const Case cases[] = {{"?", true}, {"result 1-0 {White resigns}", true}, {"easy", false}};
  ASSERT_TRUE(Start());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    SendLine(kelvo, "new");
    SendLine(kelvo, "hard");
    SendLine(kelvo, "st 4");
    SendLine(kelvo, "time 100000");
    SendLine(kelvo, "go");
    // The search is under way once it prints its first line.
    ASSERT_TRUE(WaitFor(kelvo, "re:^1 "));
    SendLine(kelvo, c.command);
    const std::string output = OutputUntilPong(3);
    EXPECT_EQ(output.find("move ") != std::string::npos, c.movesFirst) << output;
    // Whatever the command, the engine moves (at once or after its time).
    if (!c.movesFirst) {
      EXPECT_TRUE(WaitFor(kelvo, "move ", 8000));
    }
    SendLine(kelvo, "easy");
    SendLine(kelvo, "force");
    OutputUntilPong(4);
  }
  // After "result" the engine still plays its side: White, so a Black move
  // gets a reply.
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"sd 1", nullptr},
                                    {"go", CoordinateMove},
                                    {"result 1-0 {White resigns}", nullptr},
                                    {"a7a6", CoordinateMove}}));
  Quit();
}

// "new" while the engine thinks: no move comes until the engine is asked to
// play again, and then exactly one.
TEST_F(Session, NewWhileThinkingLeavesNoMoveBehind) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"st 30", nullptr},
                                    {"time 100000", nullptr},
                                    {"go", "re:^1 "},
                                    {"new", nullptr}}));
  EXPECT_EQ(OutputUntilPong(1).find("move "), std::string::npos);
  const size_t from = kelvo.output.size();
  ASSERT_TRUE(RunTranscript(kelvo, {{"sd 1", nullptr}, {"go", CoordinateMove}}));
  OutputUntilPong(2);
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "\nmove "), 1u)
      << kelvo.output.substr(from);
  Quit();
}

TEST_F(Session, PingIsAnsweredWhileThinking) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(RunTranscript(kelvo,
                            {{"new", nullptr},
                             {"st 2", nullptr},
                             {"time 100000", nullptr},
                             {"go", "re:^1 "},
                             {"ping 7", "pong 7\n"},
                             {nullptr, CoordinateMove}},
                            8000));
  Quit();
}

// Analysis restarts on every change of the position and never moves.
TEST_F(Session, AnalysisFollowsThePositionAndExitStopsIt) {
  ASSERT_TRUE(Start());
  // A fresh search prints a depth-1 line first; once the search has printed
  // a depth-3 line, the next depth-1 line belongs to a new search.
  const char *fresh = "re:^1 -?[0-9]+ [0-9]+ [0-9]+ ";
  const char *deeper = "re:^3 -?[0-9]+ [0-9]+ [0-9]+ ";
  EXPECT_TRUE(RunTranscript(kelvo, {{"new", nullptr},
                                    {"force", nullptr},
                                    {"post", nullptr},
                                    {"analyze", fresh},
                                    {nullptr, deeper},
                                    {"e2e4", fresh},
                                    {nullptr, deeper},
                                    {"e7e5", fresh},
                                    {nullptr, deeper},
                                    {"undo", fresh},
                                    {nullptr, deeper},
                                    {"new", fresh},
                                    {nullptr, deeper},
                                    {"setboard 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", fresh},
                                    {nullptr, deeper},
                                    {"exit", nullptr}}));
  OutputUntilPong(5);
  // Nothing runs after "exit": no further thinking output.
  ReadFor(kelvo, 500);
  EXPECT_EQ(kelvo.output.substr(kelvo.cursor), "");
  EXPECT_EQ(kelvo.output.find("move "), std::string::npos) << kelvo.output;
  Quit();
}

// The predicted reply, shown in parentheses in the ponder search's output:
// the last one after from.
std::string PredictedReply(const std::string &output, size_t from) {
  std::regex pattern("^[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ \\(([^)+]+)\\+?\\) ",
                     std::regex::ECMAScript | std::regex::multiline);
  std::string last;
  for (auto it = std::sregex_iterator(output.begin() + from, output.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    last = (*it)[1];
  }
  return last;
}

// A session that follows the game on its own board, to know the engine's
// moves, its predictions and legal replies.
class PonderSession : public Session {
 protected:
  // Plays the engine's last announced move on the board.
  void TrackEngineMove() {
    const size_t at = kelvo.output.rfind("\nmove ");
    ASSERT_NE(at, std::string::npos);
    const size_t end = kelvo.output.find('\n', at + 1);
    const std::string text = kelvo.output.substr(at + 6, end - at - 6);
    Move move = ParseMove(game, text.c_str());
    ASSERT_NE(move, 0u) << text;
    MakeMove(game, move);
  }

  // Waits until the ponder search has reached depth 4 and gives back the
  // reply it expects (SAN), as a legal move of the game. Call it right after
  // the engine's move line has been matched.
  Move Prediction() {
    const size_t from = kelvo.cursor;
    EXPECT_TRUE(WaitFor(kelvo, "re:^[4-9] -?[0-9]+ [0-9]+ [0-9]+ \\(", 8000));
    const std::string predicted = PredictedReply(kelvo.output, from);
    Move move = ParseMove(game, predicted.c_str());
    EXPECT_NE(move, 0u) << "prediction \"" << predicted << "\" in\n" << kelvo.output;
    return move;
  }

  // As Prediction, but without a failure when no ponder search shows up in
  // time: the engine ponders only on a reply its table holds, which a search
  // answered from the table at once may not have left.
  Move PredictionIfAny(int waitMs) {
    const size_t from = kelvo.cursor;
    if (!WaitFor(kelvo, "re:^[4-9] -?[0-9]+ [0-9]+ [0-9]+ \\(", waitMs)) return 0;
    return ParseMove(game, PredictedReply(kelvo.output, from).c_str());
  }

  // A legal move of the game other than avoid.
  Move OtherMove(Move avoid) {
    MoveList list;
    GenerateLegal(game, list);
    for (uint32_t i = 0; i < list.count; i++) {
      if (list.moves[i].move != avoid) return list.moves[i].move;
    }
    return 0;
  }

  // Sends the clock and a move as the interface does, and plays it on the board.
  void Reply(Move move) {
    char text[16];
    MoveToText(game, move, text);
    SendLine(kelvo, "time 100000");
    SendLine(kelvo, std::string("usermove ") + text);
    MakeMove(game, move);
  }

  Board game = InitialBoard;
};

// Pondering: the expected reply keeps the running search (a ponder hit, no
// new depth-1 line before the move), any other reply starts a new search.
TEST_F(PonderSession, HitKeepsTheSearchMissStartsANewOne) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"new", nullptr},
                             {"hard", nullptr},
                             {"post", nullptr},
                             {"st 1", nullptr},
                             {"time 100000", nullptr},
                             {"go", CoordinateMove}},
                            8000));
  TrackEngineMove();

  // Ponder hit.
  Move predicted = Prediction();
  ASSERT_NE(predicted, 0u);
  const size_t from = kelvo.output.size();
  Reply(predicted);
  ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
  const std::string between = kelvo.output.substr(from, kelvo.cursor - from);
  EXPECT_FALSE(std::regex_search(between, std::regex("(^|\n)1 -?[0-9]+ "))) << between;
  TrackEngineMove();

  // Ponder miss: a legal reply other than the predicted one.
  predicted = Prediction();
  ASSERT_NE(predicted, 0u);
  Reply(OtherMove(predicted));
  EXPECT_TRUE(WaitFor(kelvo, "re:^1 -?[0-9]+ ", 8000));
  EXPECT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
  Quit();
}

// Every way of changing or ending a search in one session, the engine
// answering throughout: ponder hits and misses, "?", "result", "force" and
// "new" while searching, analysis with moves, "undo" and "new", and "easy".
// Built with ThreadSanitizer, the run also checks the threads for races.
TEST_F(PonderSession, EverySearchChangeInOneSession) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"xboard", nullptr},
                             {"protover 2", "feature done=1\n"},
                             {"new", nullptr},
                             {"hard", nullptr},
                             {"post", nullptr},
                             {"st 1", nullptr},
                             {"time 100000", nullptr},
                             {"go", CoordinateMove}},
                            8000));
  TrackEngineMove();
  for (int round = 0; round < 2; round++) {
    // Hit, then miss.
    Move predicted = Prediction();
    ASSERT_NE(predicted, 0u);
    Reply(predicted);
    ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
    TrackEngineMove();
    predicted = Prediction();
    ASSERT_NE(predicted, 0u);
    Reply(OtherMove(predicted));
    ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
    TrackEngineMove();
  }
  // "?" right after a reply: the engine moves at once.
  Reply(OtherMove(0));
  SendLine(kelvo, "?");
  ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
  TrackEngineMove();
  // "result" while pondering, then "force" and "new" while the engine thinks.
  SendLine(kelvo, "result 1/2-1/2 {Adjourned}");
  OutputUntilPong(1);
  SendLine(kelvo, "st 30");
  Reply(OtherMove(0));
  SendLine(kelvo, "force");
  SendLine(kelvo, "new");
  game = InitialBoard;
  OutputUntilPong(2);
  // Analysis while a search may still run.
  const char *fresh = "re:^1 -?[0-9]+ [0-9]+ [0-9]+ ";
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"st 1", nullptr},
                             {"go", nullptr},
                             {"force", nullptr},
                             {"analyze", fresh},
                             {"e2e4", fresh},
                             {"e7e5", fresh},
                             {"undo", fresh},
                             {"new", fresh},
                             {"d2d4", fresh},
                             {"exit", nullptr},
                             {"new", nullptr},
                             {"hard", nullptr},
                             {"time 100000", nullptr},
                             {"go", CoordinateMove}},
                            8000));
  TrackEngineMove();
  // "new" while pondering, then "easy" while pondering. The engine ponders
  // only on a reply its table holds, which a search answered from the table
  // at once may not have left: then a new game is played, up to three times.
  const auto ponderingAfterNewGames = [&](bool pondering) {
    for (int attempt = 0; attempt < 3 && !pondering; attempt++) {
      SendLine(kelvo, "new");
      game = InitialBoard;
      if (!RunTranscript(kelvo, {{"go", CoordinateMove}}, 8000)) return false;
      TrackEngineMove();
      pondering = PredictionIfAny(8000) != 0;
    }
    return pondering;
  };
  ASSERT_TRUE(ponderingAfterNewGames(PredictionIfAny(8000) != 0)) << kelvo.output;
  SendLine(kelvo, "new");
  game = InitialBoard;
  ASSERT_TRUE(RunTranscript(kelvo, {{"go", CoordinateMove}}, 8000));
  TrackEngineMove();
  ASSERT_TRUE(ponderingAfterNewGames(PredictionIfAny(8000) != 0)) << kelvo.output;
  SendLine(kelvo, "easy");
  OutputUntilPong(3);
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo, 20000), 0) << kelvo.errors;
  EXPECT_EQ(kelvo.errors.find("ThreadSanitizer"), std::string::npos) << kelvo.errors;
}

// The same changes on four searching threads: ponder hit and miss, "?",
// analysis with moves, "undo" and "new", "new" while pondering, and "quit"
// while pondering. Every change stops the helpers before the next search.
TEST_F(PonderSession, SearchChangesOnFourThreads) {
  ASSERT_TRUE(Start({"-cores", "4"}));
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"xboard", nullptr},
                             {"protover 2", "feature done=1\n"},
                             {"new", nullptr},
                             {"hard", nullptr},
                             {"post", nullptr},
                             {"st 1", nullptr},
                             {"time 100000", nullptr},
                             {"go", CoordinateMove}},
                            8000));
  TrackEngineMove();
  Move predicted = Prediction();
  ASSERT_NE(predicted, 0u);
  Reply(predicted);
  ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
  TrackEngineMove();
  predicted = Prediction();
  ASSERT_NE(predicted, 0u);
  Reply(OtherMove(predicted));
  SendLine(kelvo, "?");
  ASSERT_TRUE(WaitFor(kelvo, CoordinateMove, 8000));
  TrackEngineMove();
  const char *fresh = "re:^1 -?[0-9]+ [0-9]+ [0-9]+ ";
  ASSERT_TRUE(RunTranscript(kelvo,
                            {{"new", nullptr},
                             {"force", nullptr},
                             {"analyze", fresh},
                             {"e2e4", fresh},
                             {"e7e5", fresh},
                             {"undo", fresh},
                             {"new", fresh},
                             {"exit", nullptr},
                             {"new", nullptr},
                             {"hard", nullptr},
                             {"go", CoordinateMove}},
                            8000));
  game = InitialBoard;
  TrackEngineMove();
  ASSERT_NE(Prediction(), 0u);
  // "new" while pondering, then a game whose ponder search "quit" ends (a
  // new game again if the engine found no reply to ponder on).
  bool pondering = false;
  for (int attempt = 0; attempt < 3 && !pondering; attempt++) {
    SendLine(kelvo, "new");
    game = InitialBoard;
    ASSERT_TRUE(RunTranscript(kelvo, {{"go", CoordinateMove}}, 8000));
    TrackEngineMove();
    pondering = PredictionIfAny(8000) != 0;
  }
  EXPECT_TRUE(pondering) << kelvo.output;
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo, 20000), 0) << kelvo.errors;
  EXPECT_EQ(kelvo.errors.find("ThreadSanitizer"), std::string::npos) << kelvo.errors;
}

}  // namespace
