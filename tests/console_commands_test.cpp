// The console commands through the real program (help, info, clock,
// Yellow/Jackets, sym/symcolor, eb) and the two symmetry transforms on boards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fen.h"
#include "console/bench.h"
#include "console/console.h"
#include "search/timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// What the program printed for input, after start-up and the command loop's
// opening line end: an unknown word sent first marks where that begins.
std::string Output(const std::string &input) {
  const std::string marker = "Error (unknown command): console-test-start\n\n";
  KelvoResult result = RunKelvo(KelvoOptions{}, "console-test-start\n" + input);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  const size_t at = result.output.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no start marker in:\n" << result.output;
    return result.output;
  }
  return result.output.substr(at + marker.size());
}

// Every field but the key, which FEN reading draws at random.
void ExpectSamePosition(const Board &actual, const Board &expected, const char *what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.occupied, expected.occupied);
  EXPECT_EQ(actual.colour[White], expected.colour[White]);
  EXPECT_EQ(actual.colour[Black], expected.colour[Black]);
  for (int t = Pawn; t <= King; ++t) EXPECT_EQ(actual.pieces[t], expected.pieces[t]) << t;
  EXPECT_EQ(0, std::memcmp(actual.mailbox, expected.mailbox, sizeof actual.mailbox));
  EXPECT_EQ(actual.kingSquare[White], expected.kingSquare[White]);
  EXPECT_EQ(actual.kingSquare[Black], expected.kingSquare[Black]);
  EXPECT_EQ(actual.material[White], expected.material[White]);
  EXPECT_EQ(actual.material[Black], expected.material[Black]);
  EXPECT_EQ(actual.castling, expected.castling);
  EXPECT_EQ(actual.epSquare, expected.epSquare);
  EXPECT_EQ(actual.fifty, expected.fifty);
  EXPECT_EQ(actual.side, expected.side);
  EXPECT_EQ(actual.xside, expected.xside);
}

}  // namespace

TEST(ConsoleCommands, HelpIsPrintedVerbatim) {
  const std::string help =
      "\n"
      "annotate <pgn> - annotates the games of a PGN file (annotate --help for more)\n"
      "bench          - runs a benchmark of the profile set (\"bench classic\",\n"
      "                 \"bench modern\": of that profile)\n"
      "bench2         - runs a timed benchmark (5 seconds a position) and prints nodes/sec\n"
      "clock          - prints the engine's millisecond clock: the time since the epoch\n"
      "                 in milliseconds, modulo 2^32\n"
      "d              - prints the current board position\n"
      "divide <depth> - does a perft for all legal moves individually\n"
      "eb <W> <D> <L> - ELO rating and error bars given a result\n"
      "epd <file>     - searches every position of an EPD file to depths 1 to 12\n"
      "eval           - prints the eval for the current position\n"
      "fen            - prints the current board position in fen\n"
      "hash <memory>  - allocate memory to the hash table (extensions: bytes kb mb gb)\n"
      "                 example: hash 523 kb\n"
      "hashkey        - prints the hexadecimal hashkey of the current board position\n"
      "hashinfo/hashentry - prints information on the current position from the hashtable\n"
      "help           - prints this list\n"
      "info           - prints some info on the current executable\n"
      "legalmoves     - prints the legal moves for the current board position\n"
      "perft <depth>  - starts a perft thread for the current position\n"
      "qmoves         - prints the captures of the current position by exchange value\n"
      "qcmoves        - prints the captures and checks of the current position by exchange value\n"
      "quies/qsearch  - prints the qsearch for the current position\n"
      "quit           - leaves the program\n"
      "see <move>     - prints the static exchange evaluation of a move\n"
      "sym            - performs a symmetry transform on the current position\n"
      "symcolor       - performs a color symmetry transform on the current position\n"
      "tb             - prints the Syzygy WDL and DTZ of the current position\n"
      "\n";
  EXPECT_EQ(Output("help\n"), help);
}

TEST(ConsoleCommands, InfoDescribesThisBuild) {
  char compiler[64];
  // The test is built by the same compiler as the program.
#if defined(__clang__)
  std::snprintf(compiler, sizeof compiler, "Compiler: Clang %d.%02d\n", __clang_major__,
                __clang_minor__);
#else
  std::snprintf(compiler, sizeof compiler, "Compiler: GCC %d.%02d\n", __GNUC__, __GNUC_MINOR__);
#endif
  const std::string bits = KELVO_BUILD_BITS == 64 ? "64-bit build\n" : "32-bit build\n";
  const std::string output = Output("info\n");
  // Date as the compiler writes it ("Dec 20 2026", blank before a one-digit
  // day), time as hh:mm:ss.
  const std::string pattern =
      "^\nProgram Version: Kelvo VQ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n"
      "Build Date: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n"
      "Build Time: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n" +
      std::string(compiler) + bits + "\n\n$";
  EXPECT_TRUE(std::regex_search(output, std::regex(pattern))) << output;
  // The version line carries the same date as the build-date line.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex("Kelvo VQ (.*)\nBuild Date: (.*)\n")));
  EXPECT_EQ(m[1], m[2]);
}

TEST(ConsoleCommands, ClockPrintsTheCurrentMilliseconds) {
  const uint64_t before = NowMs();
  const std::string output = Output("clock\n");
  const uint64_t after = NowMs();
  unsigned long long printed = 0;
  char unit[8] = "";
  ASSERT_EQ(std::sscanf(output.c_str(), "%llu %7s", &printed, unit), 2) << output;
  EXPECT_STREQ(unit, "ms");
  EXPECT_GE(printed, before);
  EXPECT_LE(printed, after);
}

TEST(ConsoleCommands, YellowAndJacketsAnswerEachOther) {
  const struct {
    const char *line;
    const char *answer;
  } cases[] = {
      {"Yellow\n", "Jackets\n"},
      {"yellow\n", "Jackets\n"},
      {"Jackets\n", "Yellow\n"},
      {"jackets\n", "Yellow\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Output(c.line), c.answer) << c.line;
}

TEST(ConsoleCommands, RatingErrorBars) {
  const struct {
    const char *line;
    const char *output;
  } cases[] = {
      // No spread: every bound at the clip.
      {"eb 10 0 0\n",
       "80% confidence 2000 <= 2000 <= 2000\n90% confidence 2000 <= 2000 <= 2000\n"
       "95% confidence 2000 <= 2000 <= 2000\n98% confidence 2000 <= 2000 <= 2000\n"
       "99% confidence 2000 <= 2000 <= 2000\n"},
      {"eb 0 0 10\n",
       "80% confidence -2000 <= -2000 <= -2000\n90% confidence -2000 <= -2000 <= -2000\n"
       "95% confidence -2000 <= -2000 <= -2000\n98% confidence -2000 <= -2000 <= -2000\n"
       "99% confidence -2000 <= -2000 <= -2000\n"},
      {"eb 5 0 5\n",
       "80% confidence -169 <=    0 <=  169\n90% confidence -229 <=    0 <=  229\n"
       "95% confidence -294 <=    0 <=  294\n98% confidence -399 <=    0 <=  399\n"
       "99% confidence -521 <=    0 <=  521\n"},
      // One game: the interval is the whole range.
      {"eb 1 0 0\n",
       "80% confidence -2000 <= 2000 <= 2000\n90% confidence -2000 <= 2000 <= 2000\n"
       "95% confidence -2000 <= 2000 <= 2000\n98% confidence -2000 <= 2000 <= 2000\n"
       "99% confidence -2000 <= 2000 <= 2000\n"},
      // Draws count half; the upper bound reaches the clip at 98%.
      {"eb 6 3 1\n",
       "80% confidence   70 <=  191 <=  384\n90% confidence   39 <=  191 <=  490\n"
       "95% confidence   13 <=  191 <=  685\n98% confidence  -17 <=  191 <= 2000\n"
       "99% confidence  -37 <=  191 <= 2000\n"},
      {"eb 10 10\n", "Error (not enough parameters): eb 10 10\n\n"},
      {"eb\n", "Error (not enough parameters): eb\n\n"},
      {"eb 0 0 0\n", "Error (no games): eb 0 0 0\n\n"},
      // Counts are plain decimal numbers that fit in 32 bits.
      {"eb 99999999999 1 1\n", "Error (bad argument): eb 99999999999 1 1\n\n"},
      {"eb 4294967296 0 0\n", "Error (bad argument): eb 4294967296 0 0\n\n"},
      {"eb -1 -1 -1\n", "Error (bad argument): eb -1 -1 -1\n\n"},
      {"eb 1 +2 3\n", "Error (bad argument): eb 1 +2 3\n\n"},
      {"eb 1.5 2 3\n", "Error (bad argument): eb 1.5 2 3\n\n"},
      {"eb 1 2 3x\n", "Error (bad argument): eb 1 2 3x\n\n"},
      {"eb 1 2 3 4\n", "Error (bad argument): eb 1 2 3 4\n\n"},
      {"eb 1 x\n", "Error (bad argument): eb 1 x\n\n"},
      // The largest counts: the estimate is clipped like its bounds.
      {"eb 4294967295 1 1\n",
       "80% confidence 2000 <= 2000 <= 2000\n90% confidence 2000 <= 2000 <= 2000\n"
       "95% confidence 2000 <= 2000 <= 2000\n98% confidence 2000 <= 2000 <= 2000\n"
       "99% confidence 2000 <= 2000 <= 2000\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Output(c.line), c.output) << c.line;
}

// Whatever the counts, each line reads lower <= estimate <= upper, within
// -2000 .. 2000.
TEST(ConsoleCommands, RatingErrorBarsStayOrdered) {
  const char *const lines[] = {
      "eb 4294967295 1 1\n", "eb 1 1 4294967295\n",
      "eb 4294967295 0 1\n", "eb 1000000000 3 7\n",
      "eb 7 0 1000000\n",    "eb 3 4294967295 0\n",
      "eb 2 0 1\n",          "eb 4294967295 4294967295 4294967295\n",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    testing::internal::CaptureStdout();
    CmdEb(ParseCommandLine(line));
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream in(out);
    std::string text;
    int rows = 0;
    while (std::getline(in, text)) {
      int percent, lower, mean, upper;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d%% confidence %d <= %d <= %d", &percent, &lower, &mean,
                            &upper),
                4)
          << text;
      EXPECT_LE(lower, mean) << text;
      EXPECT_LE(mean, upper) << text;
      EXPECT_GE(lower, -2000);
      EXPECT_LE(upper, 2000);
      rows++;
    }
    EXPECT_EQ(rows, 5);
  }
}

TEST(ConsoleCommands, ScoreIntervalEdges) {
  // Rating differences at and beyond the ends of the score range.
  EXPECT_EQ(RatingDifference(0), -2000);
  EXPECT_EQ(RatingDifference(-0.5), -2000);
  EXPECT_EQ(RatingDifference(1), 2000);
  EXPECT_EQ(RatingDifference(1.5), 2000);
  EXPECT_NEAR(RatingDifference(0.75), 400 * std::log10(3.0), 1e-9);
  // Just inside the ends the formula passes the clip; it is clipped too.
  EXPECT_EQ(RatingDifference(1 - 1e-12), 2000);
  EXPECT_EQ(RatingDifference(1e-12), -2000);
  // Counts near the top of 32 bits are summed without wrapping.
  ScoreInterval big = ComputeScoreInterval(4000000000u, 0, 4000000000u, 1.28155);
  EXPECT_DOUBLE_EQ(big.mean, 0.5);
  EXPECT_GT(big.lower, 0.49);
  EXPECT_LT(big.upper, 0.51);
}

TEST(ConsoleCommands, MirrorTurnsTheBoardAndExchangesColours) {
  const struct {
    const char *fen;
    const char *mirrored;
  } cases[] = {
      // Castling rights, an en-passant square and a half-move clock.
      {"r3k2r/p6p/8/3pP3/8/8/P6P/R3K2R w KQq d6 7 1",
       "r3k2r/p6p/8/8/3Pp3/8/P6P/R3K2R b Qkq d3 7 1"},
      // Unequal material and kings off their starting squares.
      {"8/2k5/8/1q6/8/5N2/6K1/8 b - - 0 1", "8/6k1/5n2/8/1Q6/8/2K5/8 w - - 0 1"},
  };
  for (const auto &c : cases) {
    const Board board = FenBoard(c.fen);
    const Board mirrored = MirrorBoard(board);
    ExpectSamePosition(mirrored, FenBoard(c.mirrored), c.fen);
    EXPECT_EQ(mirrored.key, board.key) << "the key is kept, not recomputed";
    Board flagged = board;
    flagged.nullMoveMade = 1;
    const Board twice = MirrorBoard(MirrorBoard(flagged));
    ExpectSamePosition(twice, board, "mirrored twice");
    EXPECT_EQ(twice.key, board.key);
    EXPECT_EQ(twice.nullMoveMade, 0);
  }
}

TEST(ConsoleCommands, ColourExchangeKeepsPiecesOnTheirSquares) {
  const Board board = FenBoard("4k3/8/8/8/8/8/3Q4/R3K3 w Q - 5 1");
  const Board swapped = SwapColours(board);
  // The white queen-side right follows its pieces' new colour.
  Board expected = FenBoard("4K3/8/8/8/8/8/3q4/r3k3 b - - 5 1");
  expected.castling = BlackQueenSide;
  ExpectSamePosition(swapped, expected, "swapped");
  EXPECT_EQ(swapped.key, board.key);
  ExpectSamePosition(SwapColours(swapped), board, "swapped twice");
}

TEST(ConsoleCommands, SymmetryCommandsOnTheCurrentPosition) {
  const struct {
    const char *input;
    const char *expect;  // regular expression on the whole output
  } cases[] = {
      {"sym\nfen\n", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1\n"},
      // force: with Black to move the engine (Black) would otherwise start
      // thinking and might move before "sym".
      {"force\nsetboard 4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1\nsym\nfen\n",
       "4k3/8/8/4p3/8/8/8/4K3 w - e6 0 1\n"},
      {"symcolor\nfen\n",
       "Pawns on board, cannot do symmetry on color\n"
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n"},
      {"setboard 4k3/8/8/8/8/8/3Q4/R3K3 w Q - 0 1\nsymcolor\nfen\n",
       "4K3/8/8/8/8/8/3q4/r3k3 b q - 0 1\n"},
      {"setboard 4k3/8/8/8/8/8/3Q4/R3K3 w Q - 0 1\nsymcolor\nsymcolor\nfen\n",
       "4k3/8/8/8/8/8/3Q4/R3K3 w Q - 0 1\n"},
  };
  for (const auto &c : cases) {
    const std::string output = Output(c.input);
    EXPECT_NE(output.find(c.expect), std::string::npos) << c.input << "\n--\n" << output;
  }
}

// A rejected set-up leaves no position: the commands that would generate
// moves or evaluate on it refuse, and a new position makes them work again.
TEST(ConsoleCommands, RejectedPositionHasNoMovesToShow) {
  const std::string output = Output(
      "setboard 8/8/8/8/8/8/8/8 w - - 0 1\n"
      "legalmoves\nperft 1\nperft 3\ndivide 2\nqmoves\nqcmoves\nqsearch\neval\n"
      "see e1e2\nnew\nperft 1\n");
  EXPECT_EQ(output,
            "tellusererror Illegal position: No kings for white\n"
            "Error (command not legal now): legalmoves\n"
            "Error (command not legal now): perft\n"
            "Error (command not legal now): perft\n"
            "Error (command not legal now): divide\n"
            "Error (command not legal now): qmoves\n"
            "Error (command not legal now): qcmoves\n"
            "Error (command not legal now): qsearch\n"
            "Error (command not legal now): eval\n"
            "Error (command not legal now): see\n"
            "20 legal moves\n");
}
