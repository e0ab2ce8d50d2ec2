// Polyglot books: the published key values, a book made by Debian's polyglot
// from the test games (every move the probe plays is one of the book's
// entries for the position, drawn by weight), and the refusal of a file that
// is neither book format in every front end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/polyglot.h"
#include "book/probe.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

const char *const PolyglotProgram = "/usr/games/polyglot";

// A Polyglot book of the test games (the first 16 plies of every game, moves
// played at least twice), made by polyglot itself in dir.
std::string MakePolyglotBook(const std::string &dir) {
  const std::string book = dir + "/games.bin";
  const std::string command = std::string(PolyglotProgram) + " make-book -pgn " + KELVO_TEST_DATA +
                              "/games-small.pgn -bin " + book + " -max-ply 16 -min-game 2 > " +
                              dir + "/make-book.log 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << ReadFile(dir + "/make-book.log");
  return book;
}

// Every entry of the book, by key.
std::multimap<uint64_t, PolyglotEntry> ReadEntries(const std::string &book) {
  std::multimap<uint64_t, PolyglotEntry> entries;
  const std::string bytes = ReadFile(book);
  for (size_t at = 0; at + PolyglotEntrySize <= bytes.size(); at += PolyglotEntrySize) {
    const PolyglotEntry entry =
        DecodePolyglotEntry(reinterpret_cast<const uint8_t *>(bytes.data() + at));
    entries.emplace(entry.key, entry);
  }
  return entries;
}

}  // namespace

// The key values of the Polyglot book format's own examples.
TEST(PolyglotBook, KeysOfThePublishedExamples) {
  InitTestTables();
  struct Case {
    const char *moves;
    uint64_t key;
  } cases[] = {
      {"", 0x463b96181691fc9cull},
      {"e2e4", 0x823c9b50fd114196ull},
      {"e2e4 d7d5", 0x0756b94461c50fb0ull},
      {"e2e4 d7d5 e4e5", 0x662fafb965db29d4ull},
      // After f7f5 the pawn on e5 may take en passant: the file counts.
      {"e2e4 d7d5 e4e5 f7f5", 0x22a48b5a8e47ff78ull},
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652a607ca3f242c1ull},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00fdd303c946bdd9ull},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3c8123ea7b067637ull},
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5c3f9b829b279560ull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.moves);
    EXPECT_EQ(PolyglotKey(BoardAfter(c.moves)), c.key);
  }
}

TEST(PolyglotBook, MovesAreWrittenAsPolyglotWritesThem) {
  InitTestTables();
  const Board castles = FenBoard("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  const Board blackCastles = FenBoard("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
  const Board promotes = FenBoard("8/1P5k/8/8/8/8/8/K7 w - - 0 1");
  struct Case {
    const Board *board;
    const char *move;
    uint16_t word;
  } cases[] = {
      {&castles, "O-O", 4 << 6 | 7},           // e1h1
      {&castles, "O-O-O", 4 << 6 | 0},         // e1a1
      {&blackCastles, "O-O", 60 << 6 | 63},    // e8h8
      {&blackCastles, "O-O-O", 60 << 6 | 56},  // e8a8
      {&castles, "a1a8", 0 << 6 | 56},         // an ordinary move
      {&promotes, "b7b8q", 4 << 12 | 49 << 6 | 57},
      {&promotes, "b7b8n", 1 << 12 | 49 << 6 | 57},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.move);
    EXPECT_EQ(PolyglotMove(*c.board, ParsedMove(*c.board, c.move)), c.word);
  }
}

// Every move the probe plays from polyglot's book is one of the position's
// entries, and over many draws each is played about as often as its weight
// says.
TEST(PolyglotBook, ProbePlaysTheBooksMovesByWeight) {
  if (access(PolyglotProgram, X_OK) != 0) GTEST_SKIP() << "Debian's polyglot is not installed";
  InitTestTables();
  const std::string dir = MakeTempDir();
  const std::string book = MakePolyglotBook(dir);
  std::string reason;
  ASSERT_EQ(BookFileFormat(book.c_str(), &reason), BookFormatPolyglot) << reason;
  const auto entries = ReadEntries(book);
  ASSERT_GT(entries.size(), 20u);

  srand(12345);
  for (const char *line : {"", "e2e4", "d2d4", "e2e4 c7c5", "d2d4 g8f6 c2c4"}) {
    SCOPED_TRACE(line);
    const Board board = BoardAfter(line);
    std::map<uint16_t, uint32_t> weights;
    uint32_t total = 0;
    for (auto it = entries.lower_bound(PolyglotKey(board));
         it != entries.end() && it->first == PolyglotKey(board); ++it) {
      weights[it->second.move] += it->second.weight;
      total += it->second.weight;
    }
    ASSERT_GE(weights.size(), 2u) << "the fixture position has several book moves";

    // The listing names every book move once.
    char message[BookMessageSize];
    ASSERT_NE(ProbeBookFile(board, book.c_str(), message), 0u);
    EXPECT_EQ(CountOccurrences(message, "%)"), weights.size()) << message;

    const int tries = 4000;
    std::map<uint16_t, int> played;
    for (int i = 0; i < tries; i++) {
      const Move move = ProbeBookFile(board, book.c_str(), nullptr);
      ASSERT_NE(move, 0u);
      ASSERT_EQ(CheckMoveLegal(board, move), 0);
      const uint16_t word = PolyglotMove(board, move);
      ASSERT_EQ(weights.count(word), 1u) << "a move the book does not hold";
      played[word]++;
    }
    for (const auto &w : weights) {
      const double expected = double(w.second) / total;
      const double seen = double(played[w.first]) / tries;
      // Four standard deviations of a binomial share (and a floor for tiny ones).
      const double margin = 4 * std::sqrt(expected * (1 - expected) / tries) + 0.005;
      EXPECT_NEAR(seen, expected, margin) << "move word " << w.first;
    }
  }
  // A position the book does not hold.
  char message[BookMessageSize];
  EXPECT_EQ(ProbeBookFile(BoardAfter("h2h4 h7h5 g2g4"), book.c_str(), message), 0u);
  EXPECT_STREQ(message, "no book move");
  RemoveTree(dir);
}

// A file that is neither book format is refused by every front end, also at
// start-up; a Polyglot book is taken by its content whatever its name.
TEST(PolyglotBook, EveryFrontEndRefusesAFileOfNeitherFormat) {
  if (access(PolyglotProgram, X_OK) != 0) GTEST_SKIP() << "Debian's polyglot is not installed";
  const std::string dir = MakeTempDir();
  const std::string polyglotBook = MakePolyglotBook(dir);
  const std::string named = dir + "/named.book";
  ASSERT_EQ(rename(polyglotBook.c_str(), named.c_str()), 0);
  const std::string text = std::string(KELVO_SOURCE_DIR) + "/README.md";
  const std::string why = text + " is neither a Kelvo book nor a Polyglot book";

  // Command line: refused with the reason, the engine goes on with its own.
  KelvoOptions options;
  options.args = {"-book", text};
  KelvoResult run = RunKelvo(options, "bk\nquit\n");
  EXPECT_NE(run.output.find("Error (" + why + "): -book " + text + "\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(" default.book not found"), std::string::npos) << run.output;
  // The Polyglot book under another name answers "bk" with its moves.
  options.args = {"--book=" + named};
  run = RunKelvo(options, "bk\nquit\n");
  EXPECT_NE(run.output.find("e4("), std::string::npos) << run.output;

  // XBoard.
  run = RunKelvo(KelvoOptions(), "xboard\noption bookfile=" + text + "\nbk\nquit\n");
  EXPECT_NE(run.output.find("Error (" + why + "): option bookfile=" + text + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(" default.book not found"), std::string::npos) << run.output;

  // UCI: refused; the Polyglot book plays its move.
  run = RunKelvo(KelvoOptions(), "uci\nsetoption name BookFile value " + text +
                                     "\nsetoption name BookFile value " + named +
                                     "\nposition startpos\ngo wtime 1000 btime 1000\n"
                                     "isready\nquit\n");
  EXPECT_NE(run.output.find("info string setoption BookFile refused: " + why + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("info string book move "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("bestmove "), std::string::npos) << run.output;
  RemoveTree(dir);
}
