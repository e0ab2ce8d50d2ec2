// UCI sessions with the real program through pipes, as a UCI interface drives
// it: the handshake and the options, positions (long, refused), every kind of
// "go" with its limits and its one bestmove, stop and ponderhit, isready
// while searching, new games, book moves, tablebases, and lines the engine
// does not understand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "eval/eval.h"
#include "eval/modern_eval.h"
#include "protocol/engine_options.h"
#include "search/search.h"
#include "tests/harness.h"
#include "tests/test_support.h"

// The largest table this build offers, as the option lines write it.
const std::string HashMax = std::to_string(MaxHashMegabytes);

namespace {

#ifdef KELVO_SANITIZED
constexpr int TimeSlackMs = 400;  // the sanitizers slow every step down
#else
constexpr int TimeSlackMs = 150;
#endif

const char StartFen[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bestmove line of a go's output: its move and ponder move ("" when
// absent); false when there is none.
bool ReadBestMove(const std::string &output, std::string *move, std::string *ponder) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("(^|\n)bestmove (\\S+)( ponder (\\S+))?\n")))
    return false;
  *move = m[2].str();
  *ponder = m[4].str();
  return true;
}

// The "info depth" lines of an output with a score, in order (not the
// "currmove" lines a search longer than a second adds).
std::vector<std::string> InfoLines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("info depth ", 0) == 0 && line.find(" currmove ") == std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// A number field of an info line ("nodes" gives the count after "nodes").
long long InfoField(const std::string &line, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(" " + name + " (-?[0-9]+)"))) return -1;
  return std::stoll(m[1].str());
}

// Board after coordinate moves from a FEN position (the test fails at an
// illegal one).
Board BoardAfterMoves(const std::string &fen, const std::string &moves) {
  Board board = FenBoard(fen);
  std::istringstream in(moves);
  std::string word;
  while (in >> word) {
    const Move move = ParsedMove(board, word.c_str());
    if (move == 0) break;
    MakeMove(board, move);
  }
  return board;
}

bool IsLegal(const Board &board, const std::string &text) {
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    char moveText[16];
    MoveToText(board, list.moves[i].move, moveText);
    if (text == moveText) return true;
  }
  return false;
}

// A legal game of plies moves from the start, none of them ending the game,
// in coordinate notation.
std::string RandomGame(int plies, unsigned seed) {
  std::mt19937 random(seed);
  Board board = InitialBoard;
  std::string moves;
  for (int ply = 0; ply < plies; ply++) {
    MoveList list;
    GenerateLegal(board, list);
    std::vector<Move> going;
    for (uint32_t i = 0; i < list.count; i++) {
      Board next = board;
      MakeMove(next, list.moves[i].move);
      MoveList replies;
      GenerateLegal(next, replies);
      if (replies.count > 0) going.push_back(list.moves[i].move);
    }
    if (going.empty()) return RandomGame(plies, seed + 1);
    const Move move = going[random() % going.size()];
    char text[16];
    MoveToText(board, move, text);
    if (!moves.empty()) moves += ' ';
    moves += text;
    MakeMove(board, move);
  }
  return moves;
}

// The knight shuffle g1f3 g8f6 f3g1 f6g8 ... cut to plies moves.
std::string KnightShuffle(int plies) {
  static const char *const cycle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  std::string moves;
  for (int i = 0; i < plies; i++) {
    if (i) moves += ' ';
    moves += cycle[i % 4];
  }
  return moves;
}

// A UCI session with the program in a fresh directory.
class Uci : public ::testing::Test {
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

  // Starts the program and completes the handshake; unless keepStartUp,
  // also reads past the start-up messages that follow it.
  bool Start(const std::vector<std::string> &args = {}, bool keepStartUp = false) {
    KelvoOptions options;
    options.args = args;
    options.workDir = dir;
    if (!StartKelvo(kelvo, options)) return false;
    SendLine(kelvo, "uci");
    if (!WaitFor(kelvo, "uciok\n")) return false;
    if (!keepStartUp) UntilReady();
    return true;
  }

  // Everything after the cursor up to the answer of an "isready".
  std::string UntilReady() {
    const size_t from = kelvo.cursor;
    SendLine(kelvo, "isready");
    EXPECT_TRUE(WaitFor(kelvo, "readyok\n", 30000));
    return kelvo.output.substr(from, kelvo.cursor - from);
  }

  // Sends a command and gives the output up to its bestmove.
  std::string Go(const std::string &command, int timeoutMs = 30000) {
    const size_t from = kelvo.cursor;
    SendLine(kelvo, command);
    EXPECT_TRUE(WaitFor(kelvo, "re:(^|\n)bestmove [^\n]*\n", timeoutMs)) << command;
    return kelvo.output.substr(from, kelvo.cursor - from);
  }

  // The move of a go's output, checked to be legal in board.
  std::string BestMoveIn(const std::string &output, const Board &board) {
    std::string move, ponder;
    EXPECT_TRUE(ReadBestMove(output, &move, &ponder)) << output;
    EXPECT_TRUE(IsLegal(board, move)) << "bestmove " << move << "\n" << output;
    return move;
  }

  void Quit() {
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0) << kelvo.errors;
    EXPECT_EQ(kelvo.errors, "");
  }

  // The log file as it stands ("" when there is none).
  std::string LogFile() {
    for (const std::string &name : ListDir(dir)) {
      if (name.size() > 9 && name.compare(name.size() - 9, 9, "_log.html") == 0) {
        return ReadFile(dir + "/" + name);
      }
    }
    return "";
  }

  // The log's text with the HTML undone.
  std::string LogText() {
    const std::string raw = LogFile();
    std::string out;
    for (size_t i = 0; i < raw.size();) {
      if (raw.compare(i, 4, "<br>") == 0) {
        out += '\n';
        i += 4;
      } else if (raw.compare(i, 6, "&nbsp;") == 0) {
        out += ' ';
        i += 6;
      } else if (raw[i] == '<') {
        const size_t end = raw.find('>', i);
        i = end == std::string::npos ? raw.size() : end + 1;
      } else {
        out += raw[i++];
      }
    }
    return out;
  }

  // The allotments the time manager logged, in order.
  std::vector<uint32_t> AllottedTimes() {
    std::vector<uint32_t> times;
    const std::string log = LogText();
    const std::regex line("Timemanager - time to use ([0-9]+) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
      times.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str())));
    }
    return times;
  }

  // A book whose only records are the positions after each line of moves.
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

  std::string dir;
  KelvoProcess kelvo;
};

// A UCI session of each search profile (the program started with "-profile
// NAME"): the analysis features and the rules of the info lines hold for both.
class UciProfiles : public Uci, public ::testing::WithParamInterface<const char *> {
 protected:
  bool Start(std::vector<std::string> args = {}) {
    args.push_back("-profile");
    args.push_back(GetParam());
    return Uci::Start(args);
  }
  bool Modern() const { return std::string(GetParam()) == "modern"; }
};

INSTANTIATE_TEST_SUITE_P(Profiles, UciProfiles, ::testing::Values("classic", "modern"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace

// ---------------------------------------------------------------------------
// Start and handshake

TEST_F(Uci, HandshakeComesFirstThenTheStartUpMessages) {
  // A faulty option and the bitbase loader both print at start-up; in UCI
  // mode their lines follow "uciok" as info strings.
  ASSERT_TRUE(Start({"-hash", "32", "-foo"}, true));
  const std::string expected =
      "id author the Kelvo authors\n"
      "option name Hash type spin default 32 min 1 max " +
      HashMax +
      "\n"
      "option name Threads type spin default 1 min 1 max 256\n"
      "option name Ponder type check default false\n"
      "option name OwnBook type check default true\n"
      "option name BookFile type string default default.book\n"
      "option name GaviotaTbPath type string default <empty>\n"
      "option name GaviotaTbCache type spin default 16 min 1 max 4095\n"
      "option name SyzygyPath type string default <empty>\n"
      "option name Clear Hash type button\n"
      "option name Log type check default false\n"
      "option name Move Overhead type spin default 30 min 0 max 5000\n"
      "option name Skill Level type spin default 20 min 0 max 20\n"
      "option name UCI_LimitStrength type check default false\n"
      "option name UCI_Elo type spin default 2400 min 1000 max 2400\n"
      "option name MultiPV type spin default 1 min 1 max 256\n"
      "option name SyzygyProbeLimit type spin default 7 min 0 max 7\n"
      "option name Syzygy50MoveRule type check default true\n"
      "option name UCI_AnalyseMode type check default false\n"
      "option name UCI_ShowWDL type check default false\n"
      "option name UCI_Chess960 type check default false\n"
      "option name Profile type combo default classic var classic var modern\n"
      "uciok\n";
  const std::string handshake = kelvo.output.substr(0, kelvo.cursor);
  ASSERT_TRUE(std::regex_search(
      handshake, std::regex("^id name Kelvo VQ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n")))
      << handshake;
  EXPECT_EQ(handshake.substr(handshake.find('\n') + 1), expected);
  const std::string after = UntilReady();
  EXPECT_EQ(after,
            "info string Error (unknown switch): -foo\n"
            "info string EgbbProbe not Loaded!\n"
            "readyok\n");
  // "uci" again: the same answer, with the options' values of now.
  SendLine(kelvo, "setoption name Hash value 8");
  SendLine(kelvo, "uci");
  ASSERT_TRUE(WaitFor(kelvo, "uciok\n"));
  EXPECT_NE(kelvo.output.find("option name Hash type spin default 8 min 1 max " + HashMax + "\n"),
            std::string::npos);
  Quit();
}

TEST(UciStart, OnlyAFirstUciLineChangesTheProtocol) {
  struct Case {
    const char *input;
    const char *startsWith;
  } cases[] = {
      {"uci\nquit\n", "id name Kelvo VQ "},
      {"  uci  \r\nquit\n", "id name Kelvo VQ "},
      {"\n\nuci\nquit\n", "id name Kelvo VQ "},
      // Anything else first: the XBoard loop, which does not know "uci".
      {"xboard\nuci\nquit\n", "EgbbProbe not Loaded!\n\n\nError (unknown command): uci\n"},
      {"ucinewgame\nquit\n", "EgbbProbe not Loaded!\n\nError (unknown command): ucinewgame\n"},
      {"uciok\nquit\n", "EgbbProbe not Loaded!\n\nError (unknown command): uciok\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    const KelvoResult result = RunKelvo(KelvoOptions(), c.input);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.compare(0, strlen(c.startsWith), c.startsWith), 0) << result.output;
  }
}

TEST(UciStart, AtATerminalAfterTheBanner) {
  KelvoProcess kelvo;
  KelvoOptions options;
  options.terminal = true;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  EXPECT_TRUE(RunTranscript(kelvo, {{nullptr, "EgbbProbe not Loaded!\n\n"},
                                    {"uci", "re:^id name Kelvo VQ [^\n]*\nid author "},
                                    {nullptr, "uciok\n"},
                                    {"isready", "readyok\n"},
                                    {"position startpos moves e2e4", nullptr},
                                    {"go depth 3", "re:\nbestmove [a-h][1-8][a-h][1-8]"},
                                    {"quit", nullptr}}));
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

// ---------------------------------------------------------------------------
// Positions

TEST_F(Uci, PositionTakesAGameOf300Moves) {
  ASSERT_TRUE(Start());
  const std::string moves = RandomGame(300, 11);
  SendLine(kelvo, "position startpos moves " + moves);
  const Board board = BoardAfterMoves(StartFen, moves);
  const std::string output = Go("go depth 3");
  EXPECT_EQ(output.find("info string"), std::string::npos) << output;
  BestMoveIn(output, board);
  // The same game from a FEN start: the first ten moves, then the rest.
  std::istringstream in(moves);
  std::string word, head, tail;
  for (int i = 0; in >> word; i++) (i < 10 ? head : tail) += word + " ";
  char fen[136];
  BoardToFenPly(BoardAfterMoves(StartFen, head), 2, fen);
  std::string fenText = fen;
  fenText.pop_back();  // its line end
  SendLine(kelvo, "position fen " + fenText + " moves " + tail);
  BestMoveIn(Go("go depth 3"), board);
  Quit();
}

TEST_P(UciProfiles, TheMovesAreTheGamesHistory) {
  // Black, a queen down, can repeat a position of the game by Kg8: the
  // search sees the repetition only through the moves of the game.
  ASSERT_TRUE(Start());
  const char fen[] = "7k/8/8/8/8/Q7/8/2K5 b - - 0 1";
  SendLine(kelvo, std::string("position fen ") + fen + " moves h8g8 a3a4 g8h8 a4a3");
  std::string output = Go("go depth 4");
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_NE(lines.back().find(" score cp 0 "), std::string::npos) << output;
  EXPECT_NE(output.find("bestmove h8g8"), std::string::npos) << output;
  // The same position with no history: lost.
  SendLine(kelvo, std::string("position fen ") + fen);
  output = Go("go depth 4");
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_LT(InfoField(lines.back(), "score cp"), -500) << output;
  Quit();
}

TEST_F(Uci, RefusedPositionsLeaveThePreviousOne) {
  ASSERT_TRUE(Start());
  struct Case {
    std::string command;
    std::string message;  // the info string
  } cases[] = {
      {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1",
       "info string position refused: illegal FEN (Unrecognized charecter X in rank 1 of the "
       "piece placement data): rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1\n"},
      {"position fen 8/8/8/8/8/8/8/8 w - - 0 1 moves e2e4",
       "info string position refused: illegal FEN ("},
      {"position fen", "info string position refused: illegal FEN (No piece placement data): \n"},
      {"position startpos moves e2e4 e7e5 g1g3",
       "info string position refused: illegal move g1g3 (move 3)\n"},
      {"position startpos moves e2e4 e7e5 e1g1",
       "info string position refused: illegal move e1g1 (move 3)\n"},
      {"position startpos moves e2e4 e7e5 0000",
       "info string position refused: illegal move 0000 (move 3)\n"},
      {"position startpos moves e2e4e5",
       "info string position refused: illegal move e2e4e5 (move 1)\n"},
      {"position startpos e2e4", "info string position refused: moves expected, not e2e4\n"},
      {"position", "info string position refused: startpos or fen expected\n"},
      {"position start", "info string position refused: startpos or fen expected\n"},
      {"position startpos moves " + KnightShuffle(2048),
       "info string position refused: 2048 moves, the game record holds 2047\n"},
  };
  // The position every refusal must leave: after 1. e4, Black to move.
  const Board afterE4 = BoardAfterMoves(StartFen, "e2e4");
  SendLine(kelvo, "position startpos moves e2e4");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command.substr(0, 80));
    SendLine(kelvo, c.command);
    const std::string output = Go("go depth 1");
    EXPECT_EQ(output.compare(0, c.message.size(), c.message), 0) << output;
    BestMoveIn(output, afterE4);
  }
  // The record's capacity itself is taken, with a move in reply.
  SendLine(kelvo, "position startpos moves " + KnightShuffle(2047));
  const std::string output = Go("go depth 2");
  EXPECT_EQ(output.find("info string"), std::string::npos) << output;
  BestMoveIn(output, BoardAfterMoves(StartFen, KnightShuffle(2047)));
  // Promotions in either case of letter, castling as a king move.
  const char promotion[] = "8/1P6/8/8/8/8/k7/4K2R w K - 0 1";
  SendLine(kelvo, std::string("position fen ") + promotion + " moves b7b8Q a2a3 e1g1");
  BestMoveIn(Go("go depth 2"), BoardAfterMoves(promotion, "b7b8q a2a3 e1g1"));
  Quit();
}

// ---------------------------------------------------------------------------
// Go and its limits

TEST_F(Uci, ClockGoesThroughTheAllotment) {
  // The allotment rule as it stands: no move overhead.
  ASSERT_TRUE(Start({"-log", "-moveoverhead", "0"}));
  struct Case {
    const char *position;
    const char *go;
    uint32_t allotted;  // ms, by the allotment rule
  } cases[] = {
      // Moves to go: the time over the moves to go + 2, plus the increment
      // less 100 ms.
      {"position startpos", "go wtime 3000 btime 2000 winc 100 binc 200 movestogo 4", 500},
      {"position startpos moves e2e4", "go wtime 3000 btime 2000 winc 100 binc 200 movestogo 4",
       433},
      // The rest of the game: a fiftieth.
      {"position startpos", "go wtime 5000 btime 9000", 100},
      {"position startpos moves e2e4", "go wtime 5000 btime 9000 winc 1000 binc 1500", 1580},
      // A fixed time per move.
      {"position startpos", "go movetime 300 wtime 100000", 300},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.go);
    SendLine(kelvo, c.position);
    const int64_t start = NowMillis();
    const std::string output = Go(c.go);
    const int64_t elapsed = NowMillis() - start;
    // One allotment per go, and one more after a fail low.
    const std::vector<uint32_t> times = AllottedTimes();
    ASSERT_GT(times.size(), seen);
    EXPECT_EQ(times[seen], c.allotted);
    seen = times.size();
    // Answered after the allotment (a fail low may add one more).
    EXPECT_GE(elapsed + 20, static_cast<int64_t>(c.allotted)) << output;
    EXPECT_LE(elapsed, 2 * static_cast<int64_t>(c.allotted) + TimeSlackMs) << output;
  }
  // With pondering allowed the rest of the game gives a 25th.
  SendLine(kelvo, "setoption name Ponder value true");
  SendLine(kelvo, "position startpos");
  Go("go wtime 5000 btime 5000");
  ASSERT_GT(AllottedTimes().size(), seen);
  EXPECT_EQ(AllottedTimes()[seen], 200u);
  Quit();
}

TEST_F(Uci, MoveTimeIsKept) {
  ASSERT_TRUE(Start({"-moveoverhead", "0"}));
  SendLine(kelvo, "position startpos moves e2e4 e7e5 g1f3");
  for (int round = 0; round < 3; round++) {
    const int64_t start = NowMillis();
    const std::string output = Go("go movetime 500");
    const int64_t elapsed = NowMillis() - start;
    EXPECT_GE(elapsed, 480) << output;
    EXPECT_LE(elapsed, 500 + TimeSlackMs) << output;
    EXPECT_FALSE(InfoLines(output).empty()) << output;
  }
  Quit();
}

TEST_F(Uci, DepthAndNodeLimits) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves d2d4 d7d5");
  std::string output = Go("go depth 5");
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(InfoField(lines.back(), "depth"), 5) << output;
  for (const std::string &line : lines) EXPECT_LE(InfoField(line, "depth"), 5) << line;
  const long long depthFiveNodes = InfoField(lines.back(), "nodes");

  // A node limit alone stops the search, no clock and no depth given.
  SendLine(kelvo, "ucinewgame");
  SendLine(kelvo, "position startpos moves d2d4 d7d5");
  output = Go("go nodes 20000");
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty());
  for (const std::string &line : lines) EXPECT_LE(InfoField(line, "nodes"), 20000) << line;
  const long long smallDepth = InfoField(lines.back(), "depth");
  SendLine(kelvo, "ucinewgame");
  SendLine(kelvo, "position startpos moves d2d4 d7d5");
  output = Go("go nodes 400000");
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(InfoField(lines.back(), "depth"), smallDepth) << output;
  EXPECT_GT(InfoField(lines.back(), "nodes"), depthFiveNodes);
  for (const std::string &line : lines) EXPECT_LE(InfoField(line, "nodes"), 400000) << line;
  Quit();
}

TEST_P(UciProfiles, InfoLinesAndTheBestMove) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves e2e4 c7c5 g1f3");
  const Board root = BoardAfterMoves(StartFen, "e2e4 c7c5 g1f3");
  const std::string output = Go("go depth 6");
  const std::vector<std::string> lines = InfoLines(output);
  ASSERT_GE(lines.size(), 6u);
  const std::regex format(
      "info depth [0-9]+ seldepth [0-9]+ score (cp -?[0-9]+|mate -?[0-9]+) nodes [0-9]+ nps "
      "[0-9]+ time [0-9]+ hashfull [0-9]+ tbhits [0-9]+ pv [a-h][1-8][a-h][1-8][qrbn]?( "
      "[a-h][1-8][a-h][1-8][qrbn]?)*");
  int depth = 0;
  for (const std::string &line : lines) {
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    // Depths rise one iteration at a time; each line's variation is legal.
    EXPECT_TRUE(InfoField(line, "depth") == depth || InfoField(line, "depth") == depth + 1) << line;
    depth = static_cast<int>(InfoField(line, "depth"));
    Board board = root;
    std::istringstream pv(line.substr(line.find(" pv ") + 4));
    std::string move;
    while (pv >> move) {
      ASSERT_TRUE(IsLegal(board, move)) << line;
      MakeMove(board, ParseMove(board, move.c_str()));
    }
  }
  // The quiescence search reaches beyond the iteration depth.
  EXPECT_GT(InfoField(lines.back(), "seldepth"), 6) << lines.back();
  // The bestmove is the last line's first move; its ponder move the second.
  std::string best, ponder;
  ASSERT_TRUE(ReadBestMove(output, &best, &ponder));
  std::istringstream pv(lines.back().substr(lines.back().find(" pv ") + 4));
  std::string first, second;
  pv >> first >> second;
  EXPECT_EQ(best, first);
  EXPECT_EQ(ponder, second);
  Quit();
}

TEST_P(UciProfiles, MateScoresAndPositionsWithoutAMove) {
  ASSERT_TRUE(Start());
  struct Case {
    const char *fen;
    const char *score;     // of the last info line
    const char *bestmove;  // the whole line, a regular expression
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "score mate 1 ", "bestmove a1a8\n"},
      // Both moves of Black allow Rg8 mate.
      {"k7/8/1K6/4p3/8/8/8/6R1 b - - 0 1", "score mate -1 ", "bestmove (a8b8|e5e4) ponder g1g8\n"},
      // Mated and stalemated: nothing to search.
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0\n", "bestmove 0000\n"},
      {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", "info depth 0 score cp 0\n", "bestmove 0000\n"},
  };
  // The modern search prunes late quiet moves, checks among them, near the
  // horizon: it sees the mate against Black from depth 6 on.
  const std::string go = Modern() ? "go depth 6" : "go depth 4";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    SendLine(kelvo, std::string("position fen ") + c.fen);
    const std::string output = Go(go);
    const size_t last = output.rfind("info depth");
    ASSERT_NE(last, std::string::npos) << output;
    EXPECT_NE(output.find(c.score, last), std::string::npos) << output;
    EXPECT_TRUE(std::regex_match(output.substr(output.rfind("bestmove")), std::regex(c.bestmove)))
        << output;
    EXPECT_EQ(CountOccurrences(output, "bestmove"), 1u);
  }
  Quit();
}

TEST_F(Uci, PositionsDrawnByRuleStillGetAMove) {
  ASSERT_TRUE(Start());
  struct Case {
    const char *position;
    std::string fen, moves;
  } cases[] = {
      {"fifty moves", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 100 80", ""},
      {"third occurrence", StartFen, KnightShuffle(8)},
      {"too little material", "8/8/8/3k4/8/8/8/2NK4 w - - 0 1", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.position);
    SendLine(kelvo, "position fen " + c.fen + (c.moves.empty() ? "" : " moves " + c.moves));
    BestMoveIn(Go("go depth 3"), BoardAfterMoves(c.fen, c.moves));
  }
  Quit();
}

TEST_P(UciProfiles, SingleLegalMoveIsAnsweredAtOnce) {
  ASSERT_TRUE(Start());
  // Check by the rook: the king has one square.
  SendLine(kelvo, "position fen k7/8/1K6/8/8/8/8/R7 b - - 0 1");
  const int64_t start = NowMillis();
  const std::string output = Go("go wtime 100000 btime 100000");
  EXPECT_NE(output.find("bestmove a8b8"), std::string::npos) << output;
  EXPECT_LT(NowMillis() - start, 1000);
  // A short search gives the move its score.
  EXPECT_TRUE(std::regex_search(output, std::regex("info depth [1-9][^\n]* score (cp|mate) "
                                                   "-?[0-9]+[^\n]* pv a8b8[^\n]*\nbestmove")))
      << output;
  Quit();
}

// ---------------------------------------------------------------------------
// Stop, ponder, isready

TEST_F(Uci, InfiniteUntilStopWithIsReadyMeanwhile) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves e2e4");
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "go infinite");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 4 ", 20000));
  // Answered at once while the search goes on.
  SendLine(kelvo, "isready");
  ASSERT_TRUE(WaitFor(kelvo, "readyok\n", 2000));
  ReadFor(kelvo, 500);
  EXPECT_EQ(kelvo.output.find("bestmove", from), std::string::npos) << kelvo.output.substr(from);
  const std::string output = Go("stop", 5000);
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "bestmove"), 1u);
  BestMoveIn(output, BoardAfterMoves(StartFen, "e2e4"));
  // A clock does not end an analysis either: it goes on far beyond the
  // 2 ms the clock would allot.
  SendLine(kelvo, "ucinewgame");
  SendLine(kelvo, "position startpos moves d2d4");
  const size_t timed = kelvo.cursor;
  SendLine(kelvo, "go infinite wtime 100 btime 100");
  EXPECT_TRUE(WaitFor(kelvo, "info depth 7 ", 20000)) << kelvo.output.substr(timed);
  EXPECT_EQ(kelvo.output.find("bestmove", timed), std::string::npos) << kelvo.output.substr(timed);
  BestMoveIn(Go("stop", 5000), BoardAfterMoves(StartFen, "d2d4"));
  // A second stop, and a ponderhit, with no search: nothing.
  SendLine(kelvo, "stop");
  SendLine(kelvo, "ponderhit");
  EXPECT_EQ(UntilReady(), "readyok\n");
  // An analysis holds even an answer it has at once: no move, one move.
  struct Held {
    const char *fen;
    const char *answer;
  } held[] = {
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", "bestmove 0000\n"},
      {"k7/8/1K6/8/8/8/8/R7 b - - 0 1", "bestmove a8b8"},
  };
  for (const Held &h : held) {
    SCOPED_TRACE(h.fen);
    SendLine(kelvo, std::string("position fen ") + h.fen);
    SendLine(kelvo, "go infinite");
    const std::string before = UntilReady();
    ReadFor(kelvo, 300);
    EXPECT_EQ(kelvo.output.find("bestmove", kelvo.cursor - before.size()), std::string::npos)
        << before;
    EXPECT_NE(Go("stop", 5000).find(h.answer), std::string::npos);
  }
  Quit();
}

TEST_F(Uci, PonderHitAndPonderStop) {
  // The allotment rule as it stands: no move overhead.
  ASSERT_TRUE(Start({"-log", "-moveoverhead", "0"}));
  SendLine(kelvo, "setoption name Ponder value true");
  const Board root = BoardAfterMoves(StartFen, "e2e4 e7e5");
  // Pondering goes on whatever the clock says, until the hit; then the
  // time counts as after a ponder hit: a fiftieth, not the 25th of a search
  // with pondering allowed.
  SendLine(kelvo, "position startpos moves e2e4 e7e5");
  size_t from = kelvo.cursor;
  SendLine(kelvo, "go ponder wtime 4000 btime 4000");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 3 ", 20000));
  ReadFor(kelvo, 600);
  EXPECT_EQ(kelvo.output.find("bestmove", from), std::string::npos);
  EXPECT_TRUE(AllottedTimes().empty());
  int64_t start = NowMillis();
  std::string output = Go("ponderhit", 5000);
  EXPECT_LE(NowMillis() - start, 2 * 80 + TimeSlackMs) << output;
  ASSERT_FALSE(AllottedTimes().empty());
  EXPECT_EQ(AllottedTimes()[0], 80u);
  BestMoveIn(output, root);
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "bestmove"), 1u);
  // The same with a stop instead: the bestmove at once.
  from = kelvo.cursor;
  SendLine(kelvo, "go ponder wtime 4000 btime 4000");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 3 ", 20000));
  BestMoveIn(Go("stop", 5000), root);
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "bestmove"), 1u);
  // A ponder search that ends by itself waits for its hit.
  from = kelvo.cursor;
  SendLine(kelvo, "go ponder wtime 4000 btime 4000 depth 2");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 2 ", 20000));
  ReadFor(kelvo, 400);
  EXPECT_EQ(kelvo.output.find("bestmove", from), std::string::npos);
  start = NowMillis();
  BestMoveIn(Go("ponderhit", 5000), root);
  EXPECT_LE(NowMillis() - start, TimeSlackMs);
  // A search with pondering allowed: a 25th.
  const size_t seen = AllottedTimes().size();
  Go("go wtime 4000 btime 4000");
  ASSERT_GT(AllottedTimes().size(), seen);
  EXPECT_EQ(AllottedTimes()[seen], 160u);
  Quit();
}

TEST_F(Uci, GoWhileSearchingEndsTheFirstGo) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos");
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "go infinite");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 3 ", 20000));
  // A new position and a new go while the first one runs: each go has its
  // bestmove, the first one's for the start position.
  SendLine(kelvo, "position startpos moves e2e4");
  ASSERT_TRUE(WaitFor(kelvo, "re:(^|\n)bestmove [^\n]*\n", 5000));
  BestMoveIn(kelvo.output.substr(from), InitialBoard);
  const std::string second = Go("go depth 3");
  BestMoveIn(second, BoardAfterMoves(StartFen, "e2e4"));
  EXPECT_EQ(CountOccurrences(kelvo.output.substr(from), "bestmove"), 2u);
  Quit();
}

TEST_F(Uci, QuitAndEndOfInputWhileSearching) {
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "end of input");
    ASSERT_TRUE(Start());
    SendLine(kelvo, "position startpos");
    SendLine(kelvo, "go infinite");
    ASSERT_TRUE(WaitFor(kelvo, "info depth 3 ", 20000));
    if (quit) {
      SendLine(kelvo, "quit");
    } else {
      CloseInput(kelvo);
    }
    EXPECT_EQ(WaitExit(kelvo, 3000), 0);
    StopKelvo(kelvo);
  }
}

// ---------------------------------------------------------------------------
// New game, book, options

TEST_F(Uci, NewGameAndClearHashEmptyTheSearchMemory) {
  ASSERT_TRUE(Start());
  // The search is deterministic from empty memory: the same nodes again
  // after ucinewgame or Clear Hash, fewer with the table of the last search.
  auto depthSevenNodes = [&]() {
    SendLine(kelvo, "position startpos moves e2e4 e7e5 g1f3 b8c6");
    const std::vector<std::string> lines = InfoLines(Go("go depth 7"));
    return lines.empty() ? -1 : InfoField(lines.back(), "nodes");
  };
  const long long cold = depthSevenNodes();
  ASSERT_GT(cold, 0);
  EXPECT_LT(depthSevenNodes(), cold);
  SendLine(kelvo, "ucinewgame");
  EXPECT_EQ(depthSevenNodes(), cold);
  EXPECT_LT(depthSevenNodes(), cold);
  SendLine(kelvo, "setoption name clear hash");
  EXPECT_EQ(depthSevenNodes(), cold);
  // The new game is the start position until a position command says more.
  SendLine(kelvo, "ucinewgame");
  BestMoveIn(Go("go depth 2"), InitialBoard);
  Quit();
}

TEST_P(UciProfiles, BookMovesAndOwnBook) {
  const std::string book = WriteBook({"e2e4", "e2e4 e7e5"});
  ASSERT_TRUE(Start());
  SendLine(kelvo, "setoption name BookFile value " + book);
  // The start position and the position after 1. e4, by moves and by FEN
  // (with its needless en-passant square): both are in the book.
  struct Case {
    const char *position;
    const char *answer;
    const char *moves;  // the position from the start
  } cases[] = {
      {"position startpos", "info string book move e2e4 from e4(100%)\n", ""},
      {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "info string book move e2e4 from e4(100%)\n", ""},
      {"position startpos moves e2e4", "info string book move e7e5 from e5(100%)\n", "e2e4"},
      {"position fen rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
       "info string book move e7e5 from e5(100%)\n", "e2e4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.position);
    SendLine(kelvo, c.position);
    const std::string output = Go("go wtime 60000 btime 60000");
    EXPECT_EQ(output.compare(0, strlen(c.answer), c.answer), 0) << output;
    // Then the book move's line (the static score of the profile's
    // evaluation) and the move itself.
    const std::string move = std::string(c.answer).substr(22, 4);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(output, m,
                          std::regex("\ninfo depth 0 score cp (-?[0-9]+) nodes 0 time 0 pv " +
                                     move + "\nbestmove " + move)))
        << output;
    const Board board = BoardAfterMoves(StartFen, c.moves);
    const int32_t expected =
        Modern() ? ModernEvaluate(board) : Evaluate(board, -Infinity, Infinity);
    EXPECT_EQ(std::stoi(m[1].str()), expected) << output;
  }
  // Analysis and OwnBook false search instead.
  SendLine(kelvo, "position startpos");
  SendLine(kelvo, "go infinite");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 2 ", 20000));
  EXPECT_EQ(Go("stop").find("info string book"), std::string::npos);
  SendLine(kelvo, "setoption name OwnBook value false");
  const std::string output = Go("go depth 3");
  EXPECT_EQ(output.find("info string book"), std::string::npos) << output;
  EXPECT_FALSE(InfoLines(output).empty());
  Quit();
}

TEST_F(Uci, OptionValuesAndRefusals) {
  ASSERT_TRUE(Start());
  struct Case {
    std::string line;
    std::string answer;  // "" when the option is taken silently
  } cases[] = {
      {"setoption name Hash value 16", ""},
      {"setoption name hash value 17", ""},
      {"setoption name HASH value 0",
       "info string setoption Hash refused: value 0 is not a whole number from 1 to " + HashMax +
           "\n"},
      {"setoption name Hash value " + std::to_string(MaxHashMegabytes + 1),
       "info string setoption Hash refused: value " + std::to_string(MaxHashMegabytes + 1) +
           " is not a whole number from 1 to " + HashMax + "\n"},
      {"setoption name Hash value 12MB",
       "info string setoption Hash refused: value 12MB is not a whole number from 1 to " + HashMax +
           "\n"},
      {"setoption name Hash",
       "info string setoption Hash refused: no value (a whole number from 1 to " + HashMax + ")\n"},
      {"setoption name Threads value 4", ""},
      {"setoption name Threads value 257",
       "info string setoption Threads refused: value 257 is not a whole number from 1 to 256\n"},
      {"setoption name Ponder value TRUE", ""},
      {"setoption name Ponder value yes",
       "info string setoption Ponder refused: value yes is not true or false\n"},
      {"setoption name OwnBook value false", ""},
      {"setoption name OwnBook",
       "info string setoption OwnBook refused: no value (true or false)\n"},
      {"setoption name BookFile value no such.book",
       "info string setoption BookFile refused: cannot open no such.book\n"},
      {"setoption name GaviotaTbCache value 8", ""},
      {"setoption name GaviotaTbCache value -8",
       "info string setoption GaviotaTbCache refused: value -8 is not a whole number from 1 to "
       "4095\n"},
      {"setoption name Clear Hash", ""},
      {"setoption name Log value maybe",
       "info string setoption Log refused: value maybe is not true or false\n"},
      {"setoption name Contempt value 10", "info string setoption: no option named Contempt\n"},
      {"setoption name", "info string setoption: name <option> [value <value>] expected\n"},
      {"setoption Hash value 8", "info string setoption: name <option> [value <value>] expected\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    SendLine(kelvo, c.line);
    EXPECT_EQ(UntilReady(), c.answer + "readyok\n");
  }
  // What was taken is what "uci" now gives as the defaults.
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "uci");
  ASSERT_TRUE(WaitFor(kelvo, "uciok\n"));
  const std::string answer = kelvo.output.substr(from);
  for (const char *line :
       {"option name Hash type spin default 17 ", "option name Threads type spin default 4 ",
        "option name Ponder type check default true\n",
        "option name OwnBook type check default false\n",
        "option name BookFile type string default default.book\n",
        "option name GaviotaTbCache type spin default 8 "}) {
    EXPECT_NE(answer.find(line), std::string::npos) << line;
  }
  // Options a search reads wait until it is over.
  SendLine(kelvo, "position startpos");
  SendLine(kelvo, "go infinite");
  ASSERT_TRUE(WaitFor(kelvo, "info depth 2 ", 20000));
  for (const char *name :
       {"Hash value 8", "Threads value 2", "Clear Hash", "GaviotaTbPath value /tmp"}) {
    SendLine(kelvo, std::string("setoption name ") + name);
  }
  const std::string during = UntilReady();
  for (const char *name : {"Hash", "Threads", "Clear Hash", "GaviotaTbPath"}) {
    EXPECT_NE(during.find(std::string("info string setoption ") + name +
                          " refused: a search is running\n"),
              std::string::npos)
        << during;
  }
  Go("stop");
  Quit();
}

TEST_F(Uci, LogOptionOpensAndClosesTheLog) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(LogText(), "");
  SendLine(kelvo, "setoption name Log value true");
  SendLine(kelvo, "position startpos moves e2e4");
  Go("go depth 2");
  SendLine(kelvo, "setoption name Log value false");
  SendLine(kelvo, "position startpos moves d2d4");
  UntilReady();
  const std::string log = LogText();
  // Input lines, the moves of the position and the output are in the log.
  EXPECT_NE(log.find("> position startpos moves e2e4"), std::string::npos) << log;
  EXPECT_NE(log.find("Played move e4"), std::string::npos) << log;
  EXPECT_NE(log.find("bestmove "), std::string::npos) << log;
  EXPECT_EQ(log.find("> position startpos moves d2d4"), std::string::npos) << log;
  EXPECT_NE(LogFile().find("</html>"), std::string::npos);
  Quit();
}

TEST_F(Uci, TablebasePathLoadsTheTables) {
  const char *tables = "/usr/share/gaviotatb/gtb4";
  if (access(tables, R_OK) != 0) GTEST_SKIP() << "no tablebases installed";
  ASSERT_TRUE(Start());
  const char *krk = "position fen 8/8/8/4k3/8/8/8/R3K3 w - - 0 1";
  SendLine(kelvo, std::string("setoption name GaviotaTbPath value ") + tables);
  EXPECT_EQ(UntilReady(), "info string Detected 3-man Gaviota tablebases\nreadyok\n");
  SendLine(kelvo, krk);
  std::string output = Go("go depth 5");
  EXPECT_TRUE(std::regex_search(output, std::regex("score mate [0-9]+ [^\n]*\nbestmove")))
      << output;
  // Detached: a five-ply search sees no mate here.
  SendLine(kelvo, "ucinewgame");
  SendLine(kelvo, "setoption name GaviotaTbPath value <empty>");
  EXPECT_EQ(UntilReady(), "info string Gaviota tablebases detached\nreadyok\n");
  SendLine(kelvo, krk);
  output = Go("go depth 5");
  EXPECT_TRUE(std::regex_search(output, std::regex("score cp [0-9]+ [^\n]*\nbestmove"))) << output;
  SendLine(kelvo, "setoption name GaviotaTbPath value /nonexistent");
  EXPECT_EQ(UntilReady(), "info string Detected no Gaviota tablebases in /nonexistent\nreadyok\n");
  Quit();
}

// ---------------------------------------------------------------------------
// Lines the engine does not understand

// SyzygyPath loads the Syzygy tables; its messages come as info strings,
// and with the tables the position after a capture scores in the tablebase
// band (a KQ-K win found right after the queen takes the rook).
TEST_P(UciProfiles, SyzygyPathLoadsTheTables) {
  ASSERT_TRUE(Start());
  const std::string tables = std::string(KELVO_TEST_DATA) + "/syzygy";
  SendLine(kelvo, "setoption name SyzygyPath value " + tables);
  EXPECT_EQ(UntilReady(), "info string Syzygy: 35 tables, up to 4 men\nreadyok\n");
  SendLine(kelvo, "position fen 8/8/8/4k3/8/2r5/8/2Q1K3 w - - 0 1");
  std::string output = Go("go depth 3");
  EXPECT_TRUE(std::regex_search(output, std::regex("score cp 19[0-9][0-9][0-9] [^\n]* pv c1c3")))
      << output;
  // The probes count in tbhits; SyzygyProbeLimit 3 keeps the search from
  // probing four-man positions (the score is then the evaluation's).
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(InfoField(lines.back(), "tbhits"), 0) << output;
  SendLine(kelvo, "setoption name SyzygyProbeLimit value 3");
  SendLine(kelvo, "ucinewgame");
  output = Go("go depth 3");
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(InfoField(lines.back(), "tbhits"), 0) << output;
  EXPECT_FALSE(std::regex_search(output, std::regex("score cp 19[0-9][0-9][0-9] "))) << output;
  SendLine(kelvo, "setoption name SyzygyProbeLimit value 8");
  EXPECT_NE(UntilReady().find("refused: value 8 is not a whole number from 0 to 7"),
            std::string::npos);
  SendLine(kelvo, "setoption name SyzygyPath value <empty>");
  EXPECT_EQ(UntilReady(), "info string Syzygy tablebases detached\nreadyok\n");
  Quit();
}

TEST_F(Uci, UnknownAndMalformedLines) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves e2e4");
  struct Case {
    const char *line;
    const char *answer;
  } cases[] = {
      {"foo", "info string unknown command: foo\n"},
      {"xboard", "info string unknown command: xboard\n"},
      {"e2e4", "info string unknown command: e2e4\n"},
      {"UCI", "info string unknown command: UCI\n"},
      {"   \t ", ""},
      // Unknown words before a command are skipped.
      {"joho debug on", ""},
      {"debug maybe", "info string debug: on or off expected\n"},
      {"register later", ""},
      {"go nodes -5 depth 1", "info string go: refused nodes -5\n"},
      {"go movetime", "info string go: refused movetime (no value)\n"},
      {"go mate 0 depth 1", "info string go: refused mate 0\n"},
      {"go searchmoves e7e5 zz depth 1",
       "info string go: searchmoves zz is not a legal move here, left out\n"},
  };
  const Board afterE4 = BoardAfterMoves(StartFen, "e2e4");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    SendLine(kelvo, c.line);
    std::string output = UntilReady();
    EXPECT_EQ(output.compare(0, strlen(c.answer), c.answer), 0) << output;
    // Each go ends by itself with one bestmove.
    if (std::string(c.line).rfind("go", 0) == 0) {
      if (output.find("bestmove") == std::string::npos) {
        const size_t from = kelvo.cursor;
        ASSERT_TRUE(WaitFor(kelvo, "re:(^|\n)bestmove [^\n]*\n", 10000)) << output;
        output += kelvo.output.substr(from, kelvo.cursor - from);
      }
      BestMoveIn(output, afterE4);
      EXPECT_EQ(CountOccurrences(output, "bestmove"), 1u);
    }
  }
  // The position was never lost.
  BestMoveIn(Go("go depth 2"), afterE4);
  Quit();
}

// A go with a refused value leaves it out and says so: the search runs with
// the limits left, and with none left that ends it, the go answers at once
// from one ply rather than searching until a "stop" that may never come.
TEST_F(Uci, RefusedLimitsAreLeftOutAndEveryGoEndsByItself) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "setoption name OwnBook value false");
  SendLine(kelvo, "position startpos moves e2e4");
  const Board afterE4 = BoardAfterMoves(StartFen, "e2e4");
  const std::string atOnce = "info string go: no limit left to search with, answering at once\n";
  const struct {
    const char *line;
    const char *said;  // the info string on the refused or unknown value
    bool atOnce;       // no limit left
    int depth;         // the deepest iteration shown (0: not checked)
  } cases[] = {
      {"go movetime 0", "refused movetime 0", true, 1},
      {"go depth -1", "refused depth -1", true, 1},
      {"go depth 0", "refused depth 0", true, 1},
      {"go nodes -5", "refused nodes -5", true, 1},
      {"go btime abc", "refused btime abc", true, 1},
      {"go movetime", "refused movetime (no value)", true, 1},
      {"go mate abc", "refused mate abc", true, 1},
      // White's clock is not the side to move's.
      {"go btime abc wtime 100000", "refused btime abc", true, 1},
      {"go nodes -5 depth 3", "refused nodes -5", false, 3},
      {"go movetime 0 depth 4", "refused movetime 0", false, 4},
      {"go depth -1 btime 300 wtime 300", "refused depth -1", false, 0},
      {"go movetime -5 nodes 3000", "refused movetime -5", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t sent = NowMs();
    const std::string output = Go(c.line, 10000);
    const uint32_t took = NowMs() - sent;
    EXPECT_NE(output.find(std::string("info string go: ") + c.said + "\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find(atOnce) != std::string::npos, c.atOnce) << output;
    if (c.atOnce) {
      EXPECT_LT(took, 1000u) << output;
    }
    int deepest = 0;
    const std::regex depth("(^|\n)info depth ([0-9]+) ");
    for (std::sregex_iterator it(output.begin(), output.end(), depth), end; it != end; ++it) {
      deepest = std::max(deepest, std::stoi((*it)[2]));
    }
    if (c.depth != 0) {
      EXPECT_EQ(deepest, c.depth) << output;
    }
    BestMoveIn(output, afterE4);
    EXPECT_EQ(CountOccurrences(output, "bestmove"), 1u) << output;
  }

  // Asked for, "infinite" and "ponder" still wait: the analysis for its stop,
  // the ponder search for its hit, which then answers at once.
  SendLine(kelvo, "go infinite depth -1");
  ReadFor(kelvo, 300);
  EXPECT_EQ(kelvo.output.find("bestmove", kelvo.cursor), std::string::npos);
  BestMoveIn(Go("stop"), afterE4);
  SendLine(kelvo, "setoption name Ponder value true");
  SendLine(kelvo, "go ponder movetime 0");
  ReadFor(kelvo, 300);
  EXPECT_EQ(kelvo.output.find("bestmove", kelvo.cursor), std::string::npos);
  const std::string hit = Go("ponderhit", 5000);
  EXPECT_NE(hit.find(atOnce), std::string::npos) << hit;
  BestMoveIn(hit, afterE4);
  Quit();
}

// A line longer than the input limit is dropped whole: no part of it runs,
// not even a "quit" that a cut at any buffer size would have set free.
TEST_F(Uci, OverlongLinesAreDroppedWhole) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves e2e4");
  for (const size_t padding : {size_t(2047), size_t(70000)}) {
    SCOPED_TRACE(padding);
    SendLine(kelvo, std::string(padding, 'x') + "quit");
    const std::string output = UntilReady();
    EXPECT_EQ(output.find("bestmove"), std::string::npos) << output;
    if (padding > 65536) {
      EXPECT_NE(output.find("info string line too long"), std::string::npos) << output;
    }
  }
  EXPECT_NE(CountOccurrences(UntilReady(), "readyok"), 0u);
  BestMoveIn(Go("go depth 2"), BoardAfterMoves(StartFen, "e2e4"));
  Quit();
}

// ---------------------------------------------------------------------------
// Commands at random moments (also run under ThreadSanitizer)

// Hundreds of commands with random pauses: searches of every kind started,
// stopped, hit, overtaken by new positions and new games, isready and option
// changes in between. Every go ends with exactly one bestmove, every isready
// gets its readyok, and quit in the middle of a search ends the program
// cleanly.
TEST(UciStress, CommandsAtRandomMoments) {
  InitTestTables();
  std::mt19937 random(4711);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char *const positions[] = {
      "position startpos",
      "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
      "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "position fen k7/8/1K6/8/8/8/8/R7 b - - 0 1",   // one legal move
      "position fen k7/1Q6/1K6/8/8/8/8/8 b - - 0 1",  // mated
      "position fen 8/8/8/8/8/8/8/8 w - - 0 1",       // refused
      "position startpos moves e2e4 e2e4",            // refused
  };
  const std::string dir = MakeTempDir();
  KelvoProcess kelvo;
  KelvoOptions options;
  options.workDir = dir;
  ASSERT_TRUE(StartKelvo(kelvo, options));
  ASSERT_TRUE(RunTranscript(kelvo, {{"uci", "uciok\n"}}));
  int gos = 0, readies = 0;
  for (int i = 0; i < 500; i++) {
    switch (pick(16)) {
      case 0:
      case 1:
      case 2:
        SendLine(kelvo, positions[pick(8)]);
        break;
      case 3:
        SendLine(kelvo, "go depth " + std::to_string(1 + pick(6)));
        gos++;
        break;
      case 4:
        SendLine(kelvo, "go movetime " + std::to_string(5 + pick(60)));
        gos++;
        break;
      case 5:
        SendLine(kelvo, "go wtime " + std::to_string(pick(3000)) + " btime " +
                            std::to_string(pick(3000)) + " winc 10 binc 10 movestogo " +
                            std::to_string(1 + pick(30)));
        gos++;
        break;
      case 6:
        SendLine(kelvo, "go infinite");
        gos++;
        break;
      case 7:
        SendLine(kelvo, "go ponder wtime " + std::to_string(100 + pick(2000)) + " btime 1000");
        gos++;
        break;
      case 8:
        SendLine(kelvo, "go nodes " + std::to_string(1 + pick(20000)));
        gos++;
        break;
      case 9:
      case 10:
        SendLine(kelvo, "stop");
        break;
      case 11:
        SendLine(kelvo, "ponderhit");
        break;
      case 12:
        SendLine(kelvo, "isready");
        readies++;
        break;
      case 13:
        SendLine(kelvo, "ucinewgame");
        break;
      case 14:
        SendLine(kelvo, pick(2) ? "setoption name Clear Hash" : "setoption name Hash value 4");
        break;
      case 15:
        SendLine(kelvo, pick(2) ? "setoption name Ponder value true" : "debug off");
        break;
    }
    if (pick(4) == 0) ReadFor(kelvo, pick(40));
  }
  SendLine(kelvo, "stop");
  SendLine(kelvo, "isready");
  readies++;
  for (int n = 0; n < 1000 && CountOccurrences(kelvo.output, "readyok\n") < (size_t)readies; n++) {
    ReadFor(kelvo, 50);
  }
  EXPECT_EQ(CountOccurrences(kelvo.output, "readyok\n"), static_cast<size_t>(readies));
  EXPECT_EQ(CountOccurrences(kelvo.output, "bestmove "), static_cast<size_t>(gos));
  const std::regex bestmove(
      "bestmove (0000|[a-h][1-8][a-h][1-8][qrbn]?( ponder [a-h][1-8][a-h][1-8][qrbn]?)?)");
  std::istringstream in(kelvo.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("bestmove", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, bestmove)) << line;
    }
    // A search stopped before its first iteration ended finds no move in the
    // table and says so before it plays its first legal move; nothing else
    // may complain.
    if (line.find("Error") != std::string::npos) {
      EXPECT_EQ(line, "Error (no move in hash table): search 364");
    }
  }
  // Quit while a search runs.
  SendLine(kelvo, "position startpos");
  SendLine(kelvo, "go infinite");
  ReadFor(kelvo, pick(200));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo, 20000), 0);
  EXPECT_EQ(kelvo.errors, "");
  StopKelvo(kelvo);
  RemoveTree(dir);
}

// ---------------------------------------------------------------------------
// Analysis: MultiPV, searchmoves, go mate, go perft, the info lines

namespace {

// A string field of an info line (the word after name).
std::string InfoWord(const std::string &line, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(" " + name + " (\\S+)"))) return "";
  return m[1].str();
}

// The first move of an info line's principal variation.
std::string FirstPvMove(const std::string &line) { return InfoWord(line, "pv"); }

// The score of an info line in centipawns, mates far beyond any of them.
long long ScoreOf(const std::string &line) {
  const long long mate = InfoField(line, "score mate");
  if (mate != -1 || line.find("score mate -1") != std::string::npos)
    return mate > 0 ? 100000 - mate : -100000 - mate;
  return InfoField(line, "score cp");
}

}  // namespace

// MultiPV 3: every depth gives lines 1, 2 and 3 in that order, on three
// different moves, the best first; the bestmove is line 1's. With fewer legal
// moves than lines, each depth has a line per move. MultiPV 1 lines carry no
// number.
TEST_P(UciProfiles, MultiPvReportsTheBestLinesBestFirst) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "setoption name MultiPV value 3");
  SendLine(kelvo, "position startpos moves e2e4 e7e5 g1f3");
  const Board root = BoardAfterMoves(StartFen, "e2e4 e7e5 g1f3");
  std::string output = Go("go depth 6");
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_EQ(lines.size(), 18u) << output;
  for (size_t i = 0; i < lines.size(); i += 3) {
    SCOPED_TRACE(lines[i]);
    for (size_t k = 0; k < 3; k++) {
      EXPECT_EQ(InfoField(lines[i + k], "depth"), (long long)(i / 3 + 1)) << lines[i + k];
      EXPECT_EQ(InfoField(lines[i + k], "multipv"), (long long)(k + 1)) << lines[i + k];
      EXPECT_TRUE(IsLegal(root, FirstPvMove(lines[i + k]))) << lines[i + k];
    }
    EXPECT_NE(FirstPvMove(lines[i]), FirstPvMove(lines[i + 1]));
    EXPECT_NE(FirstPvMove(lines[i]), FirstPvMove(lines[i + 2]));
    EXPECT_NE(FirstPvMove(lines[i + 1]), FirstPvMove(lines[i + 2]));
    EXPECT_GE(ScoreOf(lines[i]), ScoreOf(lines[i + 1]));
    EXPECT_GE(ScoreOf(lines[i]), ScoreOf(lines[i + 2]));
  }
  EXPECT_EQ(BestMoveIn(output, root), FirstPvMove(lines[15]));

  // Two legal moves (the king in check from the rook): two lines a depth.
  SendLine(kelvo, "position fen 7k/8/8/8/8/8/8/K6R b - - 0 1");
  output = Go("go depth 4");
  lines = InfoLines(output);
  ASSERT_EQ(lines.size(), 8u) << output;
  EXPECT_EQ(InfoField(lines[7], "multipv"), 2);
  EXPECT_NE(FirstPvMove(lines[6]), FirstPvMove(lines[7]));

  SendLine(kelvo, "setoption name MultiPV value 1");
  SendLine(kelvo, "position startpos");
  for (const std::string &line : InfoLines(Go("go depth 4")))
    EXPECT_EQ(line.find("multipv"), std::string::npos) << line;
  EXPECT_NE(UntilReady().find("readyok"), std::string::npos);
  SendLine(kelvo, "setoption name MultiPV value 0");
  EXPECT_NE(UntilReady().find("info string setoption MultiPV refused: value 0 is not a whole "
                              "number from 1 to 256"),
            std::string::npos);
  Quit();
}

// searchmoves: the search chooses among the named moves only, alone and with
// MultiPV (as many lines as moves named); a go without them chooses freely
// again.
TEST_P(UciProfiles, SearchMovesLimitTheRootMoves) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos");
  std::string output = Go("go depth 5 searchmoves a2a3 h2h3");
  const std::string move = BestMoveIn(output, FenBoard(StartFen));
  EXPECT_TRUE(move == "a2a3" || move == "h2h3") << output;
  for (const std::string &line : InfoLines(output)) {
    const std::string first = FirstPvMove(line);
    EXPECT_TRUE(first == "a2a3" || first == "h2h3") << line;
  }
  SendLine(kelvo, "setoption name MultiPV value 4");
  output = Go("go depth 3 searchmoves g2g4 b1a3");
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_EQ(lines.size(), 6u) << output;
  for (const std::string &line : lines) {
    const std::string first = FirstPvMove(line);
    EXPECT_TRUE(first == "g2g4" || first == "b1a3") << line;
  }
  SendLine(kelvo, "setoption name MultiPV value 1");
  output = Go("go depth 5");
  const std::string free = BestMoveIn(output, FenBoard(StartFen));
  EXPECT_TRUE(free != "a2a3" && free != "h2h3" && free != "g2g4") << output;
  Quit();
}

// go mate: a mate in two is found and answered at once with its score, and
// a mate goal the position does not have searches on to the depth limit.
// A timed search that has proven a mate stops iterating long before its
// time is up.
TEST_P(UciProfiles, MateGoalsEndTheSearch) {
  ASSERT_TRUE(Start());
  // White: Kb6 and the rook; a rook move to the side, then mate on the 8th rank.
  SendLine(kelvo, "position fen 1k6/8/1K6/8/8/8/8/2R5 w - - 0 1");
  const Board root = FenBoard("1k6/8/1K6/8/8/8/8/2R5 w - - 0 1");
  const int64_t start = NowMillis();
  std::string output = Go("go mate 2", 10000);
  EXPECT_LT(NowMillis() - start, 5000);
  std::vector<std::string> lines = InfoLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_NE(lines.back().find("score mate 2 "), std::string::npos) << output;
  BestMoveIn(output, root);

  const int64_t timed = NowMillis();
  output = Go("go movetime 20000", 25000);
  EXPECT_LT(NowMillis() - timed, 5000) << "iterations went on after the mate was proven";
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_NE(lines.back().find("score mate 2 "), std::string::npos) << output;
  EXPECT_LT(InfoField(lines.back(), "depth"), 20) << output;

  SendLine(kelvo, "position startpos");
  output = Go("go mate 1 depth 4");
  lines = InfoLines(output);
  ASSERT_FALSE(lines.empty()) << output;
  EXPECT_EQ(InfoField(lines.back(), "depth"), 4) << output;
  Quit();
}

// MultiPV and searchmoves with two threads: the main search reports, every
// line a depth on a different named move, and the bestmove is line 1's.
TEST_P(UciProfiles, MultiPvAndSearchMovesOnTwoThreads) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "setoption name Threads value 2");
  SendLine(kelvo, "setoption name MultiPV value 3");
  SendLine(kelvo, "position startpos moves e2e4 e7e5");
  const Board root = BoardAfterMoves(StartFen, "e2e4 e7e5");
  const std::vector<std::string> named = {"g1f3", "f1c4", "b1c3", "d2d4", "a2a3"};
  const std::string output = Go("go depth 8 searchmoves g1f3 f1c4 b1c3 d2d4 a2a3");
  const std::vector<std::string> lines = InfoLines(output);
  ASSERT_EQ(lines.size(), 24u) << output;
  for (size_t i = 0; i < lines.size(); i += 3) {
    SCOPED_TRACE(lines[i]);
    for (size_t k = 0; k < 3; k++) {
      EXPECT_EQ(InfoField(lines[i + k], "depth"), (long long)(i / 3 + 1)) << lines[i + k];
      EXPECT_EQ(InfoField(lines[i + k], "multipv"), (long long)(k + 1)) << lines[i + k];
      const std::string first = FirstPvMove(lines[i + k]);
      EXPECT_NE(std::find(named.begin(), named.end(), first), named.end()) << lines[i + k];
    }
    EXPECT_NE(FirstPvMove(lines[i]), FirstPvMove(lines[i + 1]));
    EXPECT_NE(FirstPvMove(lines[i]), FirstPvMove(lines[i + 2]));
    EXPECT_NE(FirstPvMove(lines[i + 1]), FirstPvMove(lines[i + 2]));
    // The modern search puts its lines in the order of their scores; the
    // classic one reports them in the order found, and the table entries a
    // helper leaves may give a later line the higher score.
    if (Modern()) {
      EXPECT_GE(ScoreOf(lines[i]), ScoreOf(lines[i + 1]));
      EXPECT_GE(ScoreOf(lines[i + 1]), ScoreOf(lines[i + 2]));
    }
  }
  EXPECT_EQ(BestMoveIn(output, root), FirstPvMove(lines[21]));
  Quit();
}

// After the first second a search tells the root move it begins
// ("info depth D currmove M currmovenumber N"): a legal move of the root,
// numbered from 1 up to the number of root moves; before it, never.
TEST_P(UciProfiles, CurrentMoveLinesAfterTheFirstSecond) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "position startpos moves d2d4 g8f6 c2c4 e7e6");
  const Board root = BoardAfterMoves(StartFen, "d2d4 g8f6 c2c4 e7e6");
  MoveList legal;
  GenerateLegal(root, legal);
  const int64_t start = NowMillis();
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "go infinite");
  ASSERT_TRUE(WaitFor(kelvo, "re:info depth [0-9]+ currmove ", 30000)) << kelvo.output.substr(from);
  EXPECT_GE(NowMillis() - start, 1000);
  const std::string output = Go("stop", 5000);
  const std::string all = kelvo.output.substr(from);
  const std::regex line("info depth ([0-9]+) currmove (\\S+) currmovenumber ([0-9]+)\n");
  int count = 0;
  for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it) {
    count++;
    EXPECT_TRUE(IsLegal(root, (*it)[2].str())) << (*it)[0];
    EXPECT_GE(std::stoi((*it)[3].str()), 1) << (*it)[0];
    EXPECT_LE(std::stoi((*it)[3].str()), (int)legal.count) << (*it)[0];
    EXPECT_GE(std::stoi((*it)[1].str()), 1) << (*it)[0];
  }
  EXPECT_GT(count, 0);
  BestMoveIn(output, root);
  // A search of less than a second tells none.
  EXPECT_EQ(Go("go depth 3").find("currmove"), std::string::npos);
  Quit();
}

// go perft: each root move with its count, a blank line and the total, with
// no bestmove; the counts are the known ones.
TEST_F(Uci, GoPerftPrintsEachMoveAndTheTotal) {
  ASSERT_TRUE(Start());
  const struct {
    const char *position;
    int depth;
    int moves;
    long long total;
  } cases[] = {
      {"position startpos", 3, 20, 8902},
      {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2, 48,
       2039},
      {"position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 4, 14, 43238},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.position);
    SendLine(kelvo, c.position);
    const std::string output = UntilReady();
    SendLine(kelvo, "go perft " + std::to_string(c.depth));
    const std::string perft = UntilReady();
    const std::regex row("^([a-h][1-8][a-h][1-8][qrbn]?): ([0-9]+)$");
    std::istringstream in(perft);
    std::string line;
    int moves = 0;
    long long sum = 0;
    while (std::getline(in, line) && !line.empty()) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, row)) << line;
      moves++;
      sum += std::stoll(m[2].str());
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "Nodes searched: " + std::to_string(c.total));
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(sum, c.total);
    EXPECT_EQ(perft.find("bestmove"), std::string::npos) << perft;
    (void)output;
  }
  SendLine(kelvo, "go perft 0");
  EXPECT_NE(UntilReady().find("info string go: refused perft 0"), std::string::npos);
  Quit();
}

// The info lines of a search: one per completed depth, depths rising one at
// a time, seldepth never below depth; the bestmove's move begins the last
// line; a search cut short in an iteration that had already changed its
// move sends that iteration's line, marked lowerbound, before the bestmove.
TEST_P(UciProfiles, OneInfoLinePerDepthAndALastLineForTheBestMove) {
  ASSERT_TRUE(Start());
  const struct {
    const char *position;
    const char *go;
  } cases[] = {
      {"position startpos moves e2e4 c7c5", "go depth 9"},
      {"position startpos moves d2d4 d7d5 c2c4", "go movetime 700"},
      {"position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
       "go wtime 3000 btime 3000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.go);
    SendLine(kelvo, c.position);
    const std::string output = Go(c.go);
    const std::vector<std::string> lines = InfoLines(output);
    ASSERT_FALSE(lines.empty()) << output;
    long long depth = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string &line = lines[i];
      const bool last = i + 1 == lines.size();
      EXPECT_GE(InfoField(line, "seldepth"), InfoField(line, "depth")) << line;
      if (last) {
        // The last line (a lowerbound one from an unfinished iteration, or
        // the fail-low extension's iteration after one that the clock cut
        // short on a slow build) may be one depth further on.
        EXPECT_GT(InfoField(line, "depth"), depth) << "one line a depth:\n" << output;
        EXPECT_LE(InfoField(line, "depth"), depth + 2) << "one line a depth:\n" << output;
      } else {
        EXPECT_EQ(InfoField(line, "depth"), depth + 1) << "one line a depth:\n" << output;
      }
      depth = InfoField(line, "depth");
    }
    std::string move, ponder;
    ASSERT_TRUE(ReadBestMove(output, &move, &ponder));
    EXPECT_EQ(FirstPvMove(lines.back()), move) << output;
  }
  Quit();
}

// UCI_ShowWDL: every info line carries "wdl W D L" per mille, summing to
// 1000; a queen up wins far more often than it loses, a mate is certain, and
// an even position is mostly drawn or balanced. Off, the lines have none.
TEST_P(UciProfiles, ShowWdlAddsTheChancesToEveryLine) {
  ASSERT_TRUE(Start());
  SendLine(kelvo, "setoption name UCI_ShowWDL value true");
  const struct {
    const char *position;
    const char *what;
    int minWin, maxWin;
  } cases[] = {
      {"position fen 4k3/8/8/8/8/8/3QK3/8 w - - 0 1", "a queen up", 901, 1000},
      {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "mate in one", 1000, 1000},
      {"position startpos", "the start", 0, 499},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SendLine(kelvo, c.position);
    const std::vector<std::string> lines = InfoLines(Go("go depth 5"));
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, std::regex(" wdl ([0-9]+) ([0-9]+) ([0-9]+) ")))
          << line;
      const int w = std::stoi(m[1].str()), d = std::stoi(m[2].str()), l = std::stoi(m[3].str());
      EXPECT_EQ(w + d + l, 1000) << line;
      EXPECT_GE(w, c.minWin) << line;
      EXPECT_LE(w, c.maxWin) << line;
    }
  }
  SendLine(kelvo, "setoption name UCI_ShowWDL value false");
  for (const std::string &line : InfoLines(Go("go depth 3")))
    EXPECT_EQ(line.find(" wdl "), std::string::npos) << line;
  Quit();
}
