// The annotator: its PGN reader, the judgement of moves and the score texts
// on their own, then whole runs of "kelvo annotate" (and the console command)
// through the real program, read back by pgn-extract and shown in a headless
// chromium when those programs are installed.
#include "annotate/annotate.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/notation.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

const std::string AnnotateData = std::string(KELVO_TEST_DATA) + "/annotate/";
const std::string GamesSmall = std::string(KELVO_TEST_DATA) + "/games-small.pgn";

// Path of an installed program ("" when absent): the usual Debian places.
std::string FindProgram(const char *name) {
  for (const char *dir : {"/usr/games/", "/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string ShellQuote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Exit status of a shell command (-1 when it did not end normally).
int Shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// The first count games of a PGN text.
std::string FirstGames(const std::string &text, int count) {
  size_t at = 0;
  for (int seen = 0; (at = text.find("[Event ", at)) != std::string::npos; at++) {
    if (seen++ == count) return text.substr(0, at);
  }
  return text;
}

KelvoResult Annotate(const std::vector<std::string> &args, int timeoutMs = 60000,
                     const std::string &binary = "") {
  KelvoOptions options;
  options.binary = binary;
  options.args = {"annotate"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return RunKelvo(options, "", timeoutMs);
}

// The moves of every game as pgn-extract reads them (coordinate moves, one
// line per game), and what it said on standard error.
struct PgnExtractReading {
  std::vector<std::string> games;
  std::string errors;
  int status = -1;
};
PgnExtractReading ReadWithPgnExtract(const std::string &program, const std::string &pgn,
                                     const std::string &dir) {
  PgnExtractReading reading;
  const std::string out = dir + "/pgn-extract.out", err = dir + "/pgn-extract.err";
  reading.status = Shell(ShellQuote(program) + " -s -Wuci -C -N -V --noresults -o" +
                         ShellQuote(out) + " " + ShellQuote(pgn) + " 2>" + ShellQuote(err));
  reading.errors = ReadFile(err);
  std::istringstream lines(ReadFile(out));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '[') reading.games.push_back(line);
  }
  return reading;
}

// A game's own reading: every move in coordinates, blank-separated.
std::string CoordinateMoves(const PgnGame &game) {
  std::string text;
  Board board = game.start;
  for (Move move : game.moves) {
    char coordinates[16];
    MoveToText(board, move, coordinates);
    if (!text.empty()) text += ' ';
    text += coordinates;
    MakeMove(board, move);
  }
  return text;
}

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Line ends as blanks, for finding texts that the line wrapping may split.
std::string Flat(std::string text) {
  for (char &c : text)
    if (c == '\n') c = ' ';
  return text;
}

const std::regex ScoreComment("^([+-]?[0-9]+\\.[0-9][0-9]|#-?[0-9]+)/[0-9]+$");

// Every move of every game followed first by a "{score/depth}" comment.
void ExpectScoreAfterEveryMove(const std::vector<PgnGame> &games) {
  for (const PgnGame &game : games) {
    for (size_t i = 1; i < game.comments.size(); i++) {
      const std::string &comment = game.comments[i];
      const std::string first = comment.substr(0, comment.find(' '));
      EXPECT_TRUE(std::regex_match(first, ScoreComment))
          << "game " << game.number << " move " << i << ": {" << comment << "}";
    }
  }
}

}  // namespace

// --- The reader --------------------------------------------------------------------

TEST(AnnotatePgn, ReadsTheFormsOfMovetext) {
  InitTestTables();
  struct Case {
    const char *what;
    std::string text;
    std::vector<size_t> moves;  // per game
    std::vector<std::string> results;
    std::string lastMove;  // SAN of the first game's last move
  };
  const Case cases[] = {
      {"plain", "1. e4 e5 2. Nf3 *", {3}, {"*"}, "Nf3"},
      {"numbers glued to moves, castling with zeros",
       "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.0-0 1-0",
       {9},
       {"1-0"},
       "O-O"},
      {"promotion without '=', and with a small letter",
       "[FEN \"8/P6k/8/8/8/8/1p5K/8 w - - 0 1\"]\n\n1. a8Q b1=q 2. Qa7+ *",
       {3},
       {"*"},
       "Qa7"},
      {"suffixes, NAGs, nested variations, both kinds of comment",
       "1. e4! (1. d4 d5 (1... Nf6 2. c4)) 1... e5?! $6 2. Nf3 {one} ; two\n2... Nc6 *",
       {4},
       {"*"},
       "Nc6"},
      {"escape lines and CR LF line ends",
       "%escaped line\r\n[Event \"x\"]\r\n\r\n1. e4 e5\r\n2. Nf3 0-1\r\n",
       {3},
       {"0-1"},
       "Nf3"},
      {"a game without its result marker ends at the next tags",
       "[Result \"1-0\"]\n\n1. e4 e5\n\n[Event \"b\"]\n\n1. d4 1/2-1/2\n",
       {2, 1},
       {"1-0", "1/2-1/2"},
       "e5"},
      {"a game with tags only, and a game without tags",
       "[Event \"empty\"]\n[Result \"*\"]\n\n{no moves at all} 1. c4 *",
       {1},
       {"*"},
       "c4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PgnGame> games = ReadPgnGames(c.text);
    ASSERT_EQ(games.size(), c.moves.size());
    for (size_t g = 0; g < games.size(); g++) {
      EXPECT_EQ(games[g].moves.size(), c.moves[g]) << "game " << g + 1;
      EXPECT_EQ(games[g].result, c.results[g]) << "game " << g + 1;
      EXPECT_EQ(games[g].error, "") << "game " << g + 1;
      EXPECT_EQ(games[g].comments.size(), games[g].moves.size() + 1);
    }
    const std::vector<Board> positions = GamePositions(games[0]);
    char san[32];
    MoveToSan(positions[positions.size() - 2], games[0].moves.back(), san);
    EXPECT_EQ(san, c.lastMove);
  }
  // The comments stay where they were, those of variations are dropped.
  const std::vector<PgnGame> commented =
      ReadPgnGames("{before} 1. e4 {after e4} (1. d4 {gone}) e5 ; rest of line\n2. Nf3 *");
  ASSERT_EQ(commented.size(), 1u);
  EXPECT_EQ(commented[0].comments,
            (std::vector<std::string>{"before", "after e4", "rest of line", ""}));
}

TEST(AnnotatePgn, StopsAtABadMoveOrPositionAndGoesOnWithTheNextGame) {
  InitTestTables();
  struct Case {
    const char *what;
    std::string text;
    size_t movesRead;
    std::string error;
  };
  const Case cases[] = {
      {"illegal king move", "1. e4 e5 2. Ke3 Nf6 *", 2, "Illegal move 2. Ke3"},
      {"Black's move", "1. e4 e5 2. Nf3 Nf3 *", 3, "Illegal move 2... Nf3"},
      {"ambiguous move", "1. e3 e6 2. Nc3 Nc6 3. Ne2 Nge7 *", 4, "Illegal move 3. Ne2"},
      {"null move", "1. e4 -- 2. d4 *", 1, "Illegal move 1... --"},
      {"a FEN tag that is no position", "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1. e4 *", 0,
       "The FEN tag"},
      {"another variant", "[Variant \"Atomic\"]\n\n1. e4 *", 0, "Variant \"Atomic\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PgnGame> games =
        ReadPgnGames(c.text + "\n\n[Event \"next\"]\n\n1. d4 d5 *\n");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].moves.size(), c.movesRead);
    EXPECT_EQ(games[0].error.compare(0, c.error.size(), c.error), 0) << games[0].error;
    EXPECT_EQ(games[1].moves.size(), 2u);
    EXPECT_EQ(games[1].error, "");
  }
}

TEST(AnnotatePgn, PositionTagsSetTheStartAndTheMoveNumbers) {
  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames(
      "[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n\n"
      "1... e5 2. Nf3 *\n\n"
      "[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n\n"
      "1... c5 *\n");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].startPly, 3u);
  EXPECT_EQ(MoveNumberText(games[0].startPly, true), "1...");
  EXPECT_EQ(games[0].moves.size(), 2u);
  // The same FEN text gives the same key, whatever was read before it.
  EXPECT_EQ(games[0].start.key, games[1].start.key);
}

// --- Scores and marks ------------------------------------------------------------

TEST(AnnotateScores, TextsInPawnsAndMates) {
  const struct {
    int32_t score;
    const char *text;
  } cases[] = {
      {0, "0.00"},
      {35, "+0.35"},
      {-120, "-1.20"},
      {-5, "-0.05"},
      {1234, "+12.34"},
      {AnnotateMate - 1, "#1"},
      {AnnotateMate - 5, "#3"},
      {-(AnnotateMate - 4), "#-2"},
      {AnnotateMate, "#0"},
      {-AnnotateMate, "#-0"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatScore(c.score), c.text) << c.score;
}

TEST(AnnotateScores, CentipawnMarksFollowTheLossAgainstTheBestMove) {
  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames("1. e4 *");
  ASSERT_EQ(games.size(), 1u);
  const Move d4 = ParsedMove(InitialBoard, "d4");
  struct Case {
    const char *what;
    uint8_t kindBefore;
    Move best;
    int32_t before;  // White's score of the best move
    int32_t after;   // Black's score after 1. e4
    int32_t margin;
    const char *nag;
  };
  const int32_t mateInTwo = AnnotateMate - 3;
  const Case cases[] = {
      {"a small loss", PositionSearched, d4, 30, -20, 50, ""},
      {"over the margin", PositionSearched, d4, 30, 30, 50, "?!"},
      {"a pawn", PositionSearched, d4, 30, 80, 50, "?"},
      {"three pawns", PositionSearched, d4, 30, 400, 50, "??"},
      {"from winning to level", PositionSearched, d4, 800, -100, 50, "??"},
      {"won either way", PositionSearched, d4, 900, -600, 50, ""},
      {"a missed mate, still winning", PositionSearched, d4, mateInTwo, -700, 50, ""},
      {"a missed mate, level after", PositionSearched, d4, mateInTwo, 0, 50, "??"},
      {"the engine's own move", PositionSearched, ParsedMove(InitialBoard, "e4"), 30, 400, 50, ""},
      {"a larger margin", PositionSearched, d4, 30, 80, 150, ""},
      {"no margin", PositionSearched, d4, 30, -20, 0, "?!"},
      {"no search before the move", PositionDrawn, 0, 0, 400, 50, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GameAnalysis analysis;
    analysis.game = 0;
    analysis.positions = {{c.kindBefore, White, c.best, c.before, 12, ""},
                          {PositionSearched, Black, 0, c.after, 11, ""}};
    AnnotateOptions options;
    options.marks = MarksByCentipawns;
    options.marginCp = c.margin;
    const MoveVerdict v = JudgeMove(games[0], analysis, 0, options);
    EXPECT_STREQ(v.nag, c.nag);
    EXPECT_EQ(v.playedWhite, -c.after);
    EXPECT_EQ(v.playedDepth, 11);
    EXPECT_GE(v.loss, 0);
  }
}

TEST(AnnotateScores, WinPercentMarksByTheDropOfTheMoversChances) {
  // lichess's model: 50 + 50 * (2 / (1 + exp(-0.00368208 * cp)) - 1).
  const struct {
    int32_t score;
    double percent;
  } model[] = {{0, 50.0},
               {100, 59.10},
               {-300, 24.89},
               {1000, 97.54},
               {5000, 97.54},
               {AnnotateMate - 7, 97.54},
               {-(AnnotateMate - 2), 2.46}};
  for (const auto &m : model) EXPECT_NEAR(WinPercent(m.score), m.percent, 0.01) << m.score;

  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames("1. e4 *");
  const Move d4 = ParsedMove(InitialBoard, "d4");
  const int32_t mateInTwo = AnnotateMate - 3;
  struct Case {
    const char *what;
    uint8_t kindBefore;
    Move best;
    int32_t before;  // White's score of the best move
    int32_t after;   // Black's score after 1. e4
    double drop;     // of White's win percentage
    const char *nag;
    const char *centipawnNag;  // the centipawn rule, margin 50
  };
  const Case cases[] = {
      {"a small loss", PositionSearched, d4, 30, -20, 0.92, "", ""},
      {"an inaccuracy", PositionSearched, d4, 0, 150, 13.47, "?!", "?"},
      {"a mistake", PositionSearched, d4, 0, 300, 25.11, "?", "??"},
      {"a blunder", PositionSearched, d4, 0, 600, 40.11, "??", "??"},
      {"winning still, three pawns less", PositionSearched, d4, 800, -300, 19.89, "?!", "?"},
      {"lost either way", PositionSearched, d4, -600, 900, 6.38, "", ""},
      {"a missed mate, still winning", PositionSearched, d4, mateInTwo, -700, 4.61, "", ""},
      {"a missed mate, level after", PositionSearched, d4, mateInTwo, 0, 47.54, "??", "??"},
      {"the engine's own move", PositionSearched, ParsedMove(InitialBoard, "e4"), 0, 600, 0, "",
       ""},
      {"no search before the move", PositionDrawn, 0, 0, 600, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GameAnalysis analysis;
    analysis.game = 0;
    analysis.positions = {{c.kindBefore, White, c.best, c.before, 12, ""},
                          {PositionSearched, Black, 0, c.after, 11, ""}};
    AnnotateOptions options;
    const MoveVerdict v = JudgeMove(games[0], analysis, 0, options);
    EXPECT_NEAR(v.winDrop, c.drop, 0.01);
    EXPECT_STREQ(v.nag, c.nag);
    options.marks = MarksByCentipawns;
    EXPECT_STREQ(JudgeMove(games[0], analysis, 0, options).nag, c.centipawnNag);
  }
}

// The accuracy figures, against values worked out apart from the engine's
// code from lichess's description (a short script over the same scores).
TEST(AnnotateScores, AccuracyOfMovesAndPlayers) {
  EXPECT_DOUBLE_EQ(MoveAccuracy(50, 50), 100);
  EXPECT_DOUBLE_EQ(MoveAccuracy(40, 70), 100);
  EXPECT_NEAR(MoveAccuracy(60, 50), 63.58, 0.01);
  EXPECT_NEAR(MoveAccuracy(50, 24.887), 31.40, 0.01);
  EXPECT_DOUBLE_EQ(MoveAccuracy(100, 0), 0);

  // White's scores of the positions; each side's score is its own view.
  auto analysed = [](const std::vector<int32_t> &whiteScores, uint8_t firstSide) {
    GameAnalysis analysis;
    analysis.game = 0;
    uint8_t side = firstSide;
    for (int32_t score : whiteScores) {
      analysis.positions.push_back(
          {PositionSearched, side, 0, side == White ? score : -score, 10, ""});
      side ^= 1;
    }
    return analysis;
  };
  struct Case {
    const char *what;
    std::vector<int32_t> scores;
    uint8_t firstSide;
    double white, black;  // accuracy in percent
    double firstMoves[2];
  };
  std::vector<int32_t> long_;  // 40 moves: windows of four
  for (int j = 0; j <= 40; j++) long_.push_back((j * 53) % 170 - 60 - (j >= 25 ? 350 : 0));
  const Case cases[] = {
      {"four moves, windows of two",
       {0, -20, 300, 280, -150},
       White,
       92.907,
       54.509,
       {92.056, 28.740}},
      {"forty moves, windows of four", long_, White, 79.274, 87.025, {100, 80.293}},
      {"Black moves first", {0, 20, -300, -280, 150}, Black, 54.509, 92.907, {92.056, 28.740}},
      {"a level game", {0, 0, 0, 0}, White, 100, 100, {100, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PgnGame game;
    game.moves.assign(c.scores.size() - 1, 0);
    const GameAccuracy accuracy = GameAccuracies(game, analysed(c.scores, c.firstSide));
    ASSERT_EQ(accuracy.moves.size(), c.scores.size() - 1);
    EXPECT_NEAR(accuracy.moves[0], c.firstMoves[0], 0.001);
    EXPECT_NEAR(accuracy.moves[1], c.firstMoves[1], 0.001);
    EXPECT_TRUE(accuracy.played[White] && accuracy.played[Black]);
    EXPECT_NEAR(accuracy.player[White], c.white, 0.001);
    EXPECT_NEAR(accuracy.player[Black], c.black, 0.001);
  }
}

TEST(AnnotateScores, EvalCommandsAndValidText) {
  const struct {
    int32_t score, depth;
    const char *text;
  } evals[] = {
      {39, 12, "[%eval 0.39,12]"},
      {-120, 9, "[%eval -1.20,9]"},
      {0, 3, "[%eval 0.00,3]"},
      {-5, 4, "[%eval -0.05,4]"},
      {AnnotateMate - 5, 15, "[%eval #3,15]"},
      {-(AnnotateMate - 4), 7, "[%eval #-2,7]"},
      {AnnotateMate, 0, ""},
  };
  for (const auto &e : evals) EXPECT_EQ(EvalCommand(e.score, e.depth), e.text) << e.score;

  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } texts[] = {
      {"plain", "plain"},
      {"M\xC3\xBCller \xE2\x80\x93 \xF0\x9F\x98\x80",
       "M\xC3\xBCller \xE2\x80\x93 \xF0\x9F\x98\x80"},
      {"M\xFCller", "M" + replacement + "ller"},                  // Latin-1
      {std::string("a\0b", 3), "ab"},                             // NUL dropped
      {"\xC0\xAF", replacement + replacement},                    // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
      {"cut \xE2\x80", "cut " + replacement + replacement},
  };
  for (const auto &t : texts) EXPECT_EQ(ValidUtf8(t.in), t.out);
}

// --- Options ----------------------------------------------------------------------

TEST(AnnotateOptions, ReadsEveryOptionAndRefusesBadOnes) {
  AnnotateOptions o;
  std::string error;
  ASSERT_TRUE(ParseAnnotateOptions({"--depth", "9", "games.pgn", "--margin=80", "--jobs", "3",
                                    "--html", "r.html", "--jsonl", "m.jsonl", "--hash", "32"},
                                   o, error))
      << error;
  EXPECT_EQ(o.input, "games.pgn");
  EXPECT_EQ(o.output, "games.annotated.pgn");
  EXPECT_EQ(o.limits.depth, 9);
  EXPECT_EQ(o.marginCp, 80);
  EXPECT_EQ(o.jobs, 3u);
  EXPECT_EQ(o.html, "r.html");
  EXPECT_EQ(o.jsonl, "m.jsonl");
  EXPECT_EQ(o.hashMb, 32u);

  EXPECT_EQ(o.marks, MarksByWinChance);
  EXPECT_EQ(o.shardCount, 1u);
  AnnotateOptions m;
  ASSERT_TRUE(ParseAnnotateOptions({"g.pgn", "--marks", "cp", "--shard=2/5"}, m, error)) << error;
  EXPECT_EQ(m.marks, MarksByCentipawns);
  EXPECT_EQ(m.shardIndex, 2u);
  EXPECT_EQ(m.shardCount, 5u);

  AnnotateOptions t;
  ASSERT_TRUE(ParseAnnotateOptions({"dir/x", "--time", "0.25", "--out", "y.pgn"}, t, error));
  EXPECT_EQ(t.limits.depth, 0);
  EXPECT_EQ(t.limits.moveTimeMs, 250u);
  EXPECT_EQ(t.output, "y.pgn");
  AnnotateOptions d;
  ASSERT_TRUE(ParseAnnotateOptions({"a/b.PGN"}, d, error));
  EXPECT_EQ(d.limits.moveTimeMs, 1000u);
  EXPECT_EQ(d.marginCp, 50);
  EXPECT_EQ(d.jobs, 1u);
  EXPECT_EQ(d.output, "a/b.annotated.pgn");

  const struct {
    std::vector<std::string> words;
    const char *error;
  } bad[] = {
      {{}, "no PGN file"},
      {{"a.pgn", "b.pgn"}, "more than one input file"},
      {{"a.pgn", "--speed", "3"}, "unknown option --speed"},
      {{"a.pgn", "--time"}, "missing value after --time"},
      {{"a.pgn", "--time", "0"}, "bad time"},
      {{"a.pgn", "--time", "1s"}, "bad time"},
      {{"a.pgn", "--depth", "0"}, "bad depth"},
      {{"a.pgn", "--depth", "4", "--time", "2"}, "exclude each other"},
      {{"a.pgn", "--margin", "-5"}, "bad margin"},
      {{"a.pgn", "--jobs", "0"}, "bad job count"},
      {{"a.pgn", "--hash", "4096"}, "bad hash size"},
      {{"a.pgn", "--out="}, "empty file name"},
      {{"a.pgn", "--marks", "lichess"}, "bad mark rule lichess (win or cp)"},
      {{"a.pgn", "--shard", "0/3"}, "bad shard 0/3"},
      {{"a.pgn", "--shard", "4/3"}, "bad shard"},
      {{"a.pgn", "--shard", "3"}, "bad shard"},
      {{"a.pgn", "--shard", "1/x"}, "bad shard"},
  };
  for (const auto &c : bad) {
    AnnotateOptions options;
    std::string message;
    EXPECT_FALSE(ParseAnnotateOptions(c.words, options, message)) << c.error;
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
  }
}

// --- Whole runs ---------------------------------------------------------------------

// The queen left en prise (2... Qg5??) and the capture that White misses
// (3. e3??, where 3. Bxg5 wins the queen): both marked, the capture in the
// engine's line. The annotated file reads back with the same moves and a
// score after each, and annotating it again gives the same file.
TEST(AnnotateProgram, MarksTheQueenLeftEnPriseAndShowsTheCapture) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/queen.pgn", out = dir + "/queen.annotated.pgn";
  WriteFile(input, ReadFile(AnnotateData + "queen-en-prise.pgn"));
  const KelvoResult run = Annotate({input, "--depth", "8", "--hash", "16", "--jsonl",
                                    dir + "/queen.jsonl", "--html", dir + "/queen.html"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  // Standard error is no terminal here: nothing on it.
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"queen.annotated.pgn", "queen.html",
                                                    "queen.jsonl", "queen.pgn"}));
  const std::string text = ReadFile(out);
  EXPECT_NE(Flat(text).find("2... Qg5?? {"), std::string::npos) << text;
  EXPECT_NE(Flat(text).find("3. e3?? {"), std::string::npos) << text;
  EXPECT_TRUE(
      std::regex_search(text, std::regex("\\(3\\. Bxg5 \\{\\+[0-9.]+/8 \\[%eval [0-9.]+,8\\]\\}")))
      << text;
  EXPECT_NE(text.find("[Annotator \"Kelvo"), std::string::npos);
  EXPECT_NE(text.find("[AnnotatorSearch \"depth 8\"]"), std::string::npos);

  InitTestTables();
  const std::vector<PgnGame> original = ReadPgnGames(ReadFile(input));
  const std::vector<PgnGame> annotated = ReadPgnGames(text);
  ASSERT_EQ(annotated.size(), 1u);
  EXPECT_EQ(CoordinateMoves(annotated[0]), CoordinateMoves(original[0]));
  EXPECT_EQ(annotated[0].error, "");
  ExpectScoreAfterEveryMove(annotated);

  // One JSON line per move; the fifth names the capture as the best move.
  const std::string jsonl = ReadFile(dir + "/queen.jsonl");
  EXPECT_EQ(CountOccurrences(jsonl, "\n"), original[0].moves.size());
  EXPECT_NE(jsonl.find("{\"game\":1,\"ply\":5,\"move\":\"e3\",\"best\":\"Bxg5\","),
            std::string::npos)
      << jsonl;
  EXPECT_NE(jsonl.find("\"nag\":\"??\""), std::string::npos);
  // Each player's accuracy: the same on every line of the player's moves,
  // and in the report's table.
  const std::vector<std::string> lines = Lines(jsonl);
  ASSERT_EQ(lines.size(), 8u);
  std::string accuracy[2];
  for (size_t i = 0; i < lines.size(); i++) {
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(lines[i], match, std::regex("\"player_accuracy\":([0-9]+\\.[0-9])[,}]")))
        << lines[i];
    if (accuracy[i % 2].empty()) accuracy[i % 2] = match[1];
    EXPECT_EQ(match[1], accuracy[i % 2]) << lines[i];
  }
  EXPECT_LT(std::stod(accuracy[0]), 60.0) << "White missed a queen";
  const std::string html = ReadFile(dir + "/queen.html");
  EXPECT_NE(
      html.find("<tr><th>White</th><td>0</td><td>0</td><td>1</td><td>" + accuracy[0] + " %</td>"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("<tr><th>Black</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>" + accuracy[1] + " %</td>"), std::string::npos);

  const KelvoResult again =
      Annotate({out, "--depth", "8", "--hash", "16", "--out", dir + "/again.pgn"});
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
  EXPECT_EQ(ReadFile(dir + "/again.pgn"), text);
  RemoveTree(dir);
}

TEST(AnnotateProgram, BadMovesAndPositionsAreToldAndTheFileGoesOn) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/faults.pgn", out = dir + "/faults.annotated.pgn";
  WriteFile(input, ReadFile(AnnotateData + "input-faults.pgn"));
  const KelvoResult run = Annotate({input, "--depth", "5", "--hash", "8"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.errors.find("game 1 (line 1): Illegal move 2. Ke3; annotated up to there"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(CountOccurrences(run.errors, "\n"), 1u) << run.errors;
  const std::string text = Flat(ReadFile(out));
  EXPECT_NE(text.find("{Illegal move 2. Ke3: the rest of the game is not annotated} 1-0"),
            std::string::npos)
      << text;
  // The mates after the mating moves, the game's own comments kept.
  EXPECT_NE(text.find("1. Rd8# {#0/0} 1-0"), std::string::npos) << text;
  EXPECT_NE(text.find("2... Qh4# {#-0/0} 0-1"), std::string::npos) << text;
  EXPECT_NE(text.find("{[%clk 0:05:00]}"), std::string::npos) << text;
  EXPECT_NE(text.find("{Morphy}"), std::string::npos) << text;
  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames(text);
  ASSERT_EQ(games.size(), 4u);
  const size_t moves[] = {2, 1, 4, 6};
  for (size_t g = 0; g < games.size(); g++) EXPECT_EQ(games[g].moves.size(), moves[g]);
  RemoveTree(dir);
}

TEST(AnnotateProgram, RefusesBadRunsWithAClearErrorAndNoOutput) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/one.pgn";
  WriteFile(input, "1. e4 e5 *\n");
  WriteFile(dir + "/empty.pgn", "\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char *error;
  } cases[] = {
      {{dir + "/missing.pgn"}, 1, "cannot read"},
      {{dir}, 1, "cannot read"},
      {{dir + "/empty.pgn"}, 1, "no games in"},
      {{input, "--out", dir + "/no/such/dir.pgn"}, 1, "cannot write"},
      {{input, "--html", dir + "/no/such/dir.html"}, 1, "cannot write"},
      {{input, "--bogus"}, 2, "unknown option --bogus"},
      {{input, "--depth", "x"}, 2, "bad depth"},
      {{}, 2, "no PGN file given"},
  };
  for (const auto &c : cases) {
    std::string what;
    for (const std::string &arg : c.args) what += arg + " ";
    SCOPED_TRACE(what);
    const KelvoResult run = Annotate(c.args);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.errors.find(std::string("kelvo annotate: ") + c.error), std::string::npos)
        << run.errors;
    // Nothing written, not even a temporary file.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"empty.pgn", "one.pgn"}));
  }
  RemoveTree(dir);
}

// The first 20 games at 0.1 s a position: pgn-extract reads the annotated
// file without a word and finds the same moves as in the original, and every
// move has its score.
TEST(AnnotateProgram, TwentyGamesReadBackByPgnExtract) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/twenty.pgn", out = dir + "/twenty.annotated.pgn";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 20));
  const KelvoResult run = Annotate({input, "--time", "0.1", "--jobs", "4", "--hash", "16"}, 140000);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  InitTestTables();
  const std::vector<PgnGame> original = ReadPgnGames(ReadFile(input));
  const std::vector<PgnGame> annotated = ReadPgnGames(ReadFile(out));
  ASSERT_EQ(original.size(), 20u);
  ASSERT_EQ(annotated.size(), 20u);
  for (size_t g = 0; g < 20; g++) {
    EXPECT_EQ(CoordinateMoves(annotated[g]), CoordinateMoves(original[g])) << "game " << g + 1;
    EXPECT_EQ(annotated[g].result, original[g].result);
  }
  ExpectScoreAfterEveryMove(annotated);

  const std::string pgnExtract = FindProgram("pgn-extract");
  if (pgnExtract.empty()) {
    RemoveTree(dir);
    GTEST_SKIP() << "pgn-extract is not installed";
  }
  const PgnExtractReading theirs = ReadWithPgnExtract(pgnExtract, input, dir);
  const PgnExtractReading ours = ReadWithPgnExtract(pgnExtract, out, dir);
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.errors, "");
  ASSERT_EQ(theirs.games.size(), 20u) << theirs.errors;
  EXPECT_EQ(ours.games, theirs.games);
  RemoveTree(dir);
}

// At a fixed depth the games come out the same from one job and from four.
TEST(AnnotateProgram, FourJobsGiveTheSameAnnotationsAsOne) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/twenty.pgn";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 20));
  std::string outputs[2][3];
  double seconds[2];
  for (int run = 0; run < 2; run++) {
    const std::string jobs = run == 0 ? "1" : "4";
    const std::string stem = dir + "/jobs" + jobs;
    const auto start = std::chrono::steady_clock::now();
    const KelvoResult result =
        Annotate({input, "--depth", "5", "--hash", "16", "--jobs", jobs, "--out", stem + ".pgn",
                  "--html", stem + ".html", "--jsonl", stem + ".jsonl"},
                 140000);
    seconds[run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    outputs[run][0] = ReadFile(stem + ".pgn");
    outputs[run][1] = ReadFile(stem + ".html");
    outputs[run][2] = ReadFile(stem + ".jsonl");
  }
  EXPECT_FALSE(outputs[0][0].empty());
  EXPECT_TRUE(outputs[0][0] == outputs[1][0]) << "the annotated PGN differs";
  EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "the report differs";
  EXPECT_TRUE(outputs[0][2] == outputs[1][2]) << "the JSON lines differ";
  InitTestTables();
  size_t moves = 0;
  for (const PgnGame &game : ReadPgnGames(ReadFile(input))) moves += game.moves.size();
  EXPECT_EQ(CountOccurrences(outputs[0][2], "\n"), moves) << "one JSON line per move";
  RecordProperty("seconds_one_job", std::to_string(seconds[0]));
  RecordProperty("seconds_four_jobs", std::to_string(seconds[1]));
  std::printf("one job %.2f s, four jobs %.2f s\n", seconds[0], seconds[1]);
  RemoveTree(dir);
}

// The build of the other word size annotates alike, to the last character.
TEST(AnnotateProgram, BothBuildsGiveTheSameAnnotations) {
#if defined(KELVO_OTHER_BINARY)
  const std::string other = KELVO_OTHER_BINARY;
#else
  const std::string other;
#endif
  if (other.empty()) GTEST_SKIP() << "no other build configured (KELVO_OTHER_BINARY)";
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/five.pgn";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 5));
  std::string texts[2];
  for (int build = 0; build < 2; build++) {
    const std::string out = dir + "/out" + std::to_string(build);
    const KelvoResult run = Annotate(
        {input, "--depth", "5", "--hash", "16", "--out", out + ".pgn", "--jsonl", out + ".jsonl"},
        60000, build == 0 ? "" : other);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    texts[build] = ReadFile(out + ".pgn") + ReadFile(out + ".jsonl");
  }
  EXPECT_FALSE(texts[0].empty());
  EXPECT_TRUE(texts[0] == texts[1]) << "the two builds annotate differently";
  RemoveTree(dir);
}

// On a terminal, standard error shows the game, the move and the time left.
TEST(AnnotateProgram, ShowsProgressOnATerminal) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/queen.pgn";
  WriteFile(input, ReadFile(AnnotateData + "queen-en-prise.pgn"));
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(KELVO_BINARY, KELVO_BINARY, "annotate", input.c_str(), "--depth", "7", "--hash", "8",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("annotate: game 1 of 1, move [0-9]+ of 8, about "
                                                 "([0-9]+:[0-9][0-9]|--:--) left")))
      << seen;
  EXPECT_NE(seen.find("annotated 1 game, 8 moves in "), std::string::npos) << seen;
  RemoveTree(dir);
}

// The console command with the same words; the game at the console is the
// same afterwards.
TEST(AnnotateConsole, AnnotatesAndLeavesTheGameAsItWas) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/queen.pgn";
  WriteFile(input, ReadFile(AnnotateData + "queen-en-prise.pgn"));
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{})) << kelvo.errors;
  EXPECT_TRUE(RunTranscript(
      kelvo,
      {
          {"force", nullptr},
          {"e2e4", nullptr},
          {"e7e5", nullptr},
          {("annotate " + input + " --depth 6").c_str(), "annotated 1 game, 8 moves in "},
          {"fen", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w"},
          {"annotate --depth 2", "Error (annotate): no PGN file"},
      },
      30000));
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  EXPECT_NE(ReadFile(dir + "/queen.annotated.pgn").find("2... Qg5??"), std::string::npos);
  RemoveTree(dir);
}

// The report: one page that needs nothing from outside, read by a headless
// chromium: the plot of each game has one point per move, and a screenshot
// of the page is made.
TEST(AnnotateReport, RendersInAHeadlessBrowser) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/three.pgn", html = dir + "/report.html";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 3));
  const KelvoResult run = Annotate({input, "--depth", "4", "--hash", "8", "--html", html});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string page = ReadFile(html);
  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames(ReadFile(input));
  ASSERT_EQ(games.size(), 3u);
  // Self-contained: no script, style sheet, image or frame from anywhere.
  for (const char *outside : {"<script", "<link", "<img", "<iframe", "src=", "@import", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;

  const std::string chromium = FindProgram("chromium");
  if (chromium.empty()) {
    RemoveTree(dir);
    GTEST_SKIP() << "chromium is not installed";
  }
  const std::string profile = dir + "/profile";
  std::string command = ShellQuote(chromium) +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --user-data-dir=" +
                        ShellQuote(profile);
  if (geteuid() == 0) command += " --no-sandbox";
  const std::string url = ShellQuote("file://" + html);
  ASSERT_EQ(Shell("timeout 120 " + command + " --dump-dom " + url + " >" +
                  ShellQuote(dir + "/dom.html") + " 2>" + ShellQuote(dir + "/dom.err")),
            0)
      << ReadFile(dir + "/dom.err");
  const std::string dom = ReadFile(dir + "/dom.html");
  EXPECT_EQ(CountOccurrences(dom, "<svg class=\"plot\""), 3u);
  // Each game's section: its plot has one point per move.
  for (const PgnGame &game : games) {
    const std::string id = "<section class=\"game\" id=\"g" + std::to_string(game.number) + "\"";
    const size_t begin = dom.find(id);
    ASSERT_NE(begin, std::string::npos) << id;
    const size_t end = dom.find("</section>", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string section = dom.substr(begin, end - begin);
    const size_t svgBegin = section.find("<svg"), svgEnd = section.find("</svg>");
    ASSERT_NE(svgEnd, std::string::npos);
    const std::string svg = section.substr(svgBegin, svgEnd - svgBegin);
    EXPECT_EQ(CountOccurrences(svg, "<circle class=\"pt"), game.moves.size())
        << "game " << game.number;
    EXPECT_EQ(CountOccurrences(svg, "<polyline"), 1u);
    // Every marked point links to its move, which the page holds.
    std::smatch link;
    std::string rest = svg;
    size_t links = 0;
    while (std::regex_search(rest, link, std::regex("<a href=\"#(g[0-9]+-m[0-9]+)\""))) {
      EXPECT_NE(section.find("id=\"" + link[1].str() + "\""), std::string::npos) << link[1];
      rest = link.suffix();
      links++;
    }
    EXPECT_EQ(links, CountOccurrences(section, "<li class=\"q")) << "a link per mistake";
    // A board diagram per mistake, with two arrows (a shaft and a head each)
    // when the better move is not the move played.
    const size_t mistakes = CountOccurrences(section, "<li class=\"q");
    EXPECT_EQ(CountOccurrences(section, "<svg class=\"board\""), mistakes);
    EXPECT_EQ(CountOccurrences(section, "<polygon"), 2 * mistakes);
    EXPECT_EQ(CountOccurrences(section, "\xE2\x99\x9A"), 2 * mistakes) << "kings";
  }

  const std::string shot = dir + "/shot.png";
  ASSERT_EQ(Shell("timeout 120 " + command + " --window-size=800,1000 --screenshot=" +
                  ShellQuote(shot) + " " + url + " >/dev/null 2>&1"),
            0);
  const std::string png = ReadFile(shot);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(word(16), 800u);
  EXPECT_EQ(word(20), 1000u);
  RemoveTree(dir);
}

// --- Conventions other programs read, refusals, signals, shards --------------------

namespace {

// python-chess's reading of an evaluation command in a comment (its published
// pattern): the centipawns, or the mate count, and the depth.
struct ReadEval {
  bool found = false;
  bool mate = false;
  int32_t value = 0;  // centipawns, or moves to mate (negative: Black mates)
  int32_t depth = -1;
};
ReadEval ReadEvalLikePythonChess(const std::string &comment) {
  static const std::regex pattern(
      "\\[%eval\\s(?:\\#([+-]?\\d+)|([+-]?(?:\\d{0,10}\\.\\d{1,2}|\\d{1,10}\\.?)))(?:,(\\d+))?\\]");
  std::smatch match;
  ReadEval eval;
  if (!std::regex_search(comment, match, pattern)) return eval;
  eval.found = true;
  if (match[1].matched) {
    eval.mate = true;
    eval.value = std::stoi(match[1].str());
  } else {
    eval.value = int32_t(std::lround(std::stod(match[2].str()) * 100));
  }
  if (match[3].matched) eval.depth = std::stoi(match[3].str());
  return eval;
}

// The number after "name": in a JSON line (a plain number or null as -99999).
long JsonField(const std::string &line, const std::string &name) {
  const size_t at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return -99999;
  const std::string rest = line.substr(at + name.size() + 3);
  if (rest.compare(0, 4, "null") == 0) return -99999;
  return std::strtol(rest.c_str(), nullptr, 10);
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const std::string &name : ListDir("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state != 'Z')
      children.push_back(pid_t(std::atoi(name.c_str())));
  }
  return children;
}

// A process is gone (or only a zombie waiting for its parent).
bool Gone(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// Processor time a process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long user = 0, system = 0;
  // Fields 3 to 15 of the record: utime and stime are the 14th and 15th.
  for (int k = 3; k <= 15 && fields >> field; k++) {
    if (k == 14) user = std::atol(field.c_str());
    if (k == 15) system = std::atol(field.c_str());
  }
  return user + system;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// An annotated file read the way python-chess reads [%eval]: every move but a
// mating one carries the score and depth the JSON lines give for it, from
// White's view; the people's comments are kept apart, and old engine scores
// of both forms are dropped when the file is annotated again.
TEST(AnnotateProgram, EvalCommandsReadBackAsPythonChessReadsThem) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/games.pgn", out = dir + "/games.annotated.pgn";
  WriteFile(input,
            "[Event \"notes\"]\n[Result \"0-1\"]\n\n"
            "1. e4 {-0.34/3 [%eval -0.34,3] my note} e5 {+0.14/2} {[%eval #4] another note}\n"
            "2. Qh5 Nc6 3. Bc4 Nf6 4. Nc3 Qe7 5. Qxf7+ Kd8 {[%clk 0:01:00]} 0-1\n\n" +
                ReadFile(AnnotateData + "input-faults.pgn"));
  const KelvoResult run =
      Annotate({input, "--depth", "5", "--hash", "8", "--jsonl", dir + "/games.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string text = ReadFile(out);
  InitTestTables();
  const std::vector<PgnGame> games = ReadPgnGames(text);
  const std::vector<std::string> json = Lines(ReadFile(dir + "/games.jsonl"));
  size_t line = 0, read = 0;
  for (const PgnGame &game : games) {
    const std::vector<Board> positions = GamePositions(game);
    for (size_t i = 0; i < game.moves.size(); i++, line++) {
      ASSERT_LT(line, json.size());
      const ReadEval eval = ReadEvalLikePythonChess(game.comments[i + 1]);
      Board after = positions[i + 1];
      MoveList list;
      GenerateLegal(after, list);
      if (list.count == 0 && InCheck(after)) {
        EXPECT_FALSE(eval.found) << game.comments[i + 1];
        continue;
      }
      ASSERT_TRUE(eval.found) << "game " << game.number << " move " << i + 1 << ": "
                              << game.comments[i + 1];
      read++;
      if (eval.mate) {
        EXPECT_EQ(eval.value, JsonField(json[line], "played_mate")) << json[line];
      } else {
        EXPECT_EQ(eval.value, JsonField(json[line], "played")) << json[line];
      }
      EXPECT_EQ(eval.depth, JsonField(json[line], "played_depth")) << json[line];
    }
  }
  EXPECT_EQ(line, json.size());
  EXPECT_GT(read, 15u);
  const std::string flat = Flat(text);
  EXPECT_NE(flat.find("1. e4 {"), std::string::npos);
  EXPECT_NE(flat.find("]} {my note} 1... e5"), std::string::npos) << flat;
  EXPECT_NE(flat.find("]} {another note} 2. Qh5"), std::string::npos) << flat;
  EXPECT_NE(flat.find("]} {[%clk 0:01:00]}"), std::string::npos) << flat;
  for (const char *old : {"-0.34/3", "-0.34,3", "+0.14/2", "#4]"})
    EXPECT_EQ(flat.find(old), std::string::npos) << old;

  // Annotated again, at the same depth: the same file.
  const KelvoResult again =
      Annotate({out, "--depth", "5", "--hash", "8", "--out", dir + "/again.pgn"});
  ASSERT_EQ(again.exitStatus, 0) << again.errors;
  // (The game cut short at its illegal move reads whole the second time.)
  const std::string first = text.substr(0, text.find("[Event \"An illegal move\"]"));
  EXPECT_EQ(ReadFile(dir + "/again.pgn").substr(0, first.size()), first);
  RemoveTree(dir);
}

// Outputs that would overwrite the input or each other are refused before
// any work, with exit status 2, and nothing is touched; a link as output is
// written through.
TEST(AnnotateProgram, RefusesOutputsThatClashAndWritesThroughALink) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/in.pgn";
  WriteFile(input, "1. e4 e5 *\n");
  ASSERT_EQ(symlink(input.c_str(), (dir + "/link.pgn").c_str()), 0);
  WriteFile(dir + "/old.html", "old report");
  const std::vector<std::string> before = ListDir(dir);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--out", input}, "the output --out " + input + " is the input file"},
      {{"--jsonl", dir + "/./in.pgn"}, "the output --jsonl " + dir + "/./in.pgn is the input"},
      {{"--html", dir + "/link.pgn"}, "is the input file"},
      {{"--html", dir + "/r.html", "--jsonl", dir + "/r.html"},
       "the outputs --html and --jsonl name one file: " + dir + "/r.html"},
      {{"--out", dir + "/old.html", "--html", dir + "/old.html"}, "--out and --html name one file"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {input, "--depth", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    const KelvoResult run = Annotate(args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_EQ(ListDir(dir), before);
    EXPECT_EQ(ReadFile(input), "1. e4 e5 *\n");
    EXPECT_EQ(ReadFile(dir + "/old.html"), "old report");
  }

  // A link as output: its target gets the annotated games, the link stays.
  ASSERT_EQ(mkdir((dir + "/shelf").c_str(), 0755), 0);
  WriteFile(dir + "/shelf/kept.pgn", "old");
  ASSERT_EQ(symlink("shelf/kept.pgn", (dir + "/out.pgn").c_str()), 0);
  const KelvoResult run = Annotate({input, "--depth", "2", "--out", dir + "/out.pgn"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(ReadFile(dir + "/shelf/kept.pgn").find("1. e4 {"), std::string::npos);
  char target[256] = {};
  EXPECT_GT(readlink((dir + "/out.pgn").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "shelf/kept.pgn");
  RemoveTree(dir);
}

// Signals and dead workers: the run ends at once, workers included, no
// temporary file is left and the old output stays whole.
TEST(AnnotateProgram, SignalsAndKilledWorkersEndTheWholeRunAtOnce) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/games.pgn", out = dir + "/out.pgn";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 4));
  WriteFile(out, "old games");
  const std::vector<std::string> before = ListDir(dir);
  enum How { TermToTheParent, CtrlC, KillTheParent, KillAWorker };
  const struct {
    const char *what;
    How how;
    const char *jobs;
    int status;  // exit status as the harness gives it (128 + signal when killed)
  } cases[] = {
      {"SIGTERM to the parent, three workers", TermToTheParent, "3", 128 + SIGTERM},
      {"SIGTERM, one job", TermToTheParent, "1", 128 + SIGTERM},
      {"Ctrl-C on the terminal, three workers", CtrlC, "3", 128 + SIGINT},
      {"Ctrl-C on the terminal, one job", CtrlC, "1", 128 + SIGINT},
      {"kill -9 of the parent", KillTheParent, "3", 128 + SIGKILL},
      {"kill -9 of a worker", KillAWorker, "3", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KelvoProcess kelvo;
    KelvoOptions options;
    options.args = {"annotate", input,  "--time", "5", "--hash", "8",
                    "--jobs",   c.jobs, "--out",  out, "--html", dir + "/report.html"};
    options.terminal = c.how == CtrlC;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    // Running: the workers started and searching.
    const size_t workers = std::string(c.jobs) == "1" ? 0 : 3;
    std::vector<pid_t> children;
    for (int wait = 0; wait < 100 && children.size() < workers; wait++) {
      usleep(20000);
      children = ChildrenOf(kelvo.pid);
    }
    ASSERT_EQ(children.size(), workers);
    usleep(300000);
    const auto start = std::chrono::steady_clock::now();
    if (c.how == TermToTheParent) kill(kelvo.pid, SIGTERM);
    if (c.how == CtrlC) SendRaw(kelvo, "\x03");
    if (c.how == KillTheParent) kill(kelvo.pid, SIGKILL);
    if (c.how == KillAWorker) kill(children[1], SIGKILL);
    EXPECT_EQ(WaitExit(kelvo, 5000), c.status) << kelvo.errors;
    EXPECT_LT(SecondsSince(start), 1.0);
    for (pid_t child : children) {
      for (int wait = 0; wait < 50 && !Gone(child); wait++) usleep(20000);
      EXPECT_TRUE(Gone(child)) << "worker " << child;
    }
    EXPECT_LT(SecondsSince(start), 1.5);
    if (c.how == KillAWorker) {
      EXPECT_NE(kelvo.errors.find("kelvo annotate: worker 2 of 3 was killed by signal 9 while "
                                  "it annotated game "),
                std::string::npos)
          << kelvo.errors;
    }
    StopKelvo(kelvo);
    EXPECT_EQ(ListDir(dir), before);
    EXPECT_EQ(ReadFile(out), "old games");
  }
  RemoveTree(dir);
}

// Ctrl-C at the console stops the annotation, not the console.
TEST(AnnotateConsole, CtrlCStopsTheRunAndTheConsoleGoesOn) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/queen.pgn";
  // Two games, so that two jobs make two workers.
  const std::string game = ReadFile(AnnotateData + "queen-en-prise.pgn");
  WriteFile(input, game + "\n" + game);
  bool threadSanitizer = false;
#if defined(KELVO_SANITIZED)
  threadSanitizer = std::string(KELVO_SANITIZED) == "thread";
#endif
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    // ThreadSanitizer does not let a process forked from threads start
    // threads of its own, as a worker does.
    if (threadSanitizer && std::string(jobs) != "1") continue;
    KelvoProcess kelvo;
    KelvoOptions options;
    options.terminal = true;
    ASSERT_TRUE(StartKelvo(kelvo, options)) << kelvo.errors;
    ASSERT_TRUE(RunTranscript(kelvo, {{"fen", "rnbqkbnr/pppppppp"}}));
    const long idle = CpuTicks(kelvo.pid);
    SendLine(kelvo, "annotate " + input + " --time 5 --jobs " + jobs);
    // Under way: the workers started, or the console's own search busy.
    for (int wait = 0; wait < 250; wait++) {
      if (std::string(jobs) == "1" ? CpuTicks(kelvo.pid) >= idle + 10
                                   : ChildrenOf(kelvo.pid).size() == 2)
        break;
      usleep(20000);
    }
    usleep(200000);
    const auto start = std::chrono::steady_clock::now();
    SendRaw(kelvo, "\x03");
    EXPECT_TRUE(WaitFor(kelvo, "interrupted; no output is written", 2000)) << kelvo.output;
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_TRUE(RunTranscript(kelvo, {{"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w"}}));
    EXPECT_TRUE(ChildrenOf(kelvo.pid).empty());
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"queen.pgn"});
  }
  RemoveTree(dir);
}

// Shards run by GNU parallel and joined back as the README shows give what
// one run over the whole file gives.
TEST(AnnotateProgram, ShardsRunByGnuParallelJoinBackInGameOrder) {
  const std::string parallel = FindProgram("parallel");
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is not installed";
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/games.pgn";
  WriteFile(input, FirstGames(ReadFile(GamesSmall), 7));
  const std::string kelvo = KELVO_BINARY;
  const KelvoResult whole = Annotate({input, "--depth", "3", "--hash", "8", "--out",
                                      dir + "/whole.pgn", "--jsonl", dir + "/whole.jsonl"});
  ASSERT_EQ(whole.exitStatus, 0) << whole.errors;
  // The recipe: three shards (the third holds games 3 and 6), then the PGN
  // joined a game from each shard in turn and the JSON lines by game number.
  const std::string recipe =
      "cd " + ShellQuote(dir) + " && " + ShellQuote(parallel) + " --will-cite " +
      ShellQuote(kelvo) +
      " annotate games.pgn --depth 3 --hash 8 --shard {}/3 --out part{}.pgn"
      " --jsonl part{}.jsonl ::: 1 2 3 && "
      "awk 'FNR == 1 { f++ } /^\\[Event / { g[f]++ } { t[f, g[f]] = t[f, g[f]] $0 \"\\n\"; "
      "if (g[f] > m) m = g[f] } END { for (i = 1; i <= m; i++) for (k = 1; k <= f; k++) "
      "printf \"%s\", t[k, i] }' part1.pgn part2.pgn part3.pgn > joined.pgn && "
      "sort -s -t: -k2,2n part1.jsonl part2.jsonl part3.jsonl > joined.jsonl";
  ASSERT_EQ(Shell(recipe), 0);
  EXPECT_EQ(CountOccurrences(ReadFile(dir + "/part3.pgn"), "[Event "), 2u);
  EXPECT_EQ(ReadFile(dir + "/joined.pgn"), ReadFile(dir + "/whole.pgn"));
  EXPECT_EQ(ReadFile(dir + "/joined.jsonl"), ReadFile(dir + "/whole.jsonl"));
  // A shard past the last game writes empty outputs.
  const KelvoResult empty =
      Annotate({input, "--depth", "2", "--shard", "9/9", "--out", dir + "/none.pgn"});
  EXPECT_EQ(empty.exitStatus, 0) << empty.errors;
  EXPECT_EQ(ReadFile(dir + "/none.pgn"), "");
  RemoveTree(dir);
}

// Loose input: a variation left open is an error of its game only, and
// Latin-1 names and NUL bytes never reach the outputs, which are valid UTF-8
// (as iconv reads them).
TEST(AnnotateProgram, UnclosedVariationsAndBytesThatAreNoUtf8) {
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/loose.pgn";
  const std::string nul(1, '\0');
  WriteFile(input,
            "[Event \"open\"]\n[White \"M\xFCller\"]\n[Result \"*\"]\n\n"
            "1. e4 e5 2. Nf3 (2. f4 exf4 {a line" +
                nul +
                " with NUL, caf\xE9}\n"
                "3. Nf3 2... Nc6 *\n\n"
                "[Event \"next\"]\n[Black \"G\xC3\xB6"
                "del\"]\n[Result \"*\"]\n\n"
                "1. d4 {fine \xE2\x80\x93 dash} d5 *\n");
  const KelvoResult run = Annotate({input, "--depth", "3", "--hash", "8", "--html",
                                    dir + "/loose.html", "--jsonl", dir + "/loose.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.errors.find("game 1 (line 1): Unclosed variation (opened on line 5); annotated up "
                            "to there"),
            std::string::npos)
      << run.errors;
  InitTestTables();
  const std::string text = ReadFile(dir + "/loose.annotated.pgn");
  const std::vector<PgnGame> games = ReadPgnGames(text);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].moves.size(), 3u);
  EXPECT_EQ(games[1].moves.size(), 2u);
  EXPECT_EQ(TagValue(games[0], "White"), "M\xEF\xBF\xBDller");
  EXPECT_EQ(TagValue(games[1], "Black"),
            "G\xC3\xB6"
            "del");
  EXPECT_NE(Flat(text).find("fine \xE2\x80\x93 dash"), std::string::npos) << text;
  for (const char *name : {"/loose.annotated.pgn", "/loose.html", "/loose.jsonl"}) {
    const std::string path = dir + name;
    EXPECT_EQ(ReadFile(path).find('\0'), std::string::npos) << name;
    EXPECT_EQ(Shell("iconv -f UTF-8 -t UTF-8 " + ShellQuote(path) + " >/dev/null 2>&1"), 0) << name;
  }
  EXPECT_NE(ReadFile(dir + "/loose.html").find("M\xEF\xBF\xBDller"), std::string::npos);
  RemoveTree(dir);
}

// The board diagram: White at the bottom, a piece per occupied square, and
// the arrows from square centre to square centre (castling as the king's
// two steps).
TEST(AnnotateReport, DiagramsDrawThePiecesAndTheMovesWhereTheyStand) {
  InitTestTables();
  const Board start = BoardAfter("e4 e5 Nf3 Nc6 Bc4 Bc5");
  const Move castle = ParsedMove(start, "O-O"), pawn = ParsedMove(start, "d4");
  const std::string svg = BoardDiagram(start, castle, pawn);
  // 32 pieces; the white king on e1 (x 194, baseline y 312).
  EXPECT_EQ(CountOccurrences(svg, "font-size=\"34\""), 32u);
  EXPECT_NE(svg.find("<text x=\"194.0\" y=\"312.0\" text-anchor=\"middle\" font-size=\"34\" "
                     "fill=\"#fff\""),
            std::string::npos)
      << svg;
  // The black king on e8 (y 32).
  EXPECT_NE(svg.find("<text x=\"194.0\" y=\"32.0\" text-anchor=\"middle\" font-size=\"34\" "
                     "fill=\"#000\""),
            std::string::npos);
  // Castling from e1 towards g1, along the first rank; d2-d4 up the d-file.
  EXPECT_NE(
      svg.find("<line x1=\"194.0\" y1=\"300.0\" x2=\"252.0\" y2=\"300.0\" stroke=\"#c62828\""),
      std::string::npos)
      << svg;
  EXPECT_NE(
      svg.find("<line x1=\"154.0\" y1=\"260.0\" x2=\"154.0\" y2=\"202.0\" stroke=\"#2e7d32\""),
      std::string::npos)
      << svg;
  EXPECT_EQ(CountOccurrences(BoardDiagram(start, pawn, 0), "<polygon"), 1u);
}
