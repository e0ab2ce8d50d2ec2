// Opening book: record coding, probing hand-made book files, and building
// books from PGN fixtures and from the shared game collection.

#include "book/book.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "protocol/xboard/xboard.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

const std::string BookData = std::string(KELVO_TEST_DATA) + "/book/";
const std::string GamesSmall = std::string(KELVO_TEST_DATA) + "/games-small.pgn";

uint64_t KeyAfter(const std::string &moves) { return BoardAfter(moves).key; }

void WriteBytes(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string EncodeRecords(const std::vector<BookRecord> &records) {
  std::string bytes;
  for (const BookRecord &r : records) {
    uint8_t raw[BookRecordSize];
    EncodeBookRecord(r, raw);
    bytes.append(reinterpret_cast<const char *>(raw), BookRecordSize);
  }
  return bytes;
}

// Writes records sorted by unsigned key, as a book must be.
void WriteBook(const std::string &path, std::vector<BookRecord> records) {
  std::sort(records.begin(), records.end(),
            [](const BookRecord &a, const BookRecord &b) { return a.key < b.key; });
  WriteBytes(path, EncodeRecords(records));
}

std::vector<BookRecord> ReadBook(const std::string &path) {
  std::string bytes = ReadFile(path);
  std::vector<BookRecord> records;
  for (size_t at = 0; at + BookRecordSize <= bytes.size(); at += BookRecordSize)
    records.push_back(DecodeBookRecord(reinterpret_cast<const uint8_t *>(bytes.data() + at)));
  return records;
}

struct MakeBookRun {
  bool written = false;
  std::string output;
  MakeBookStats stats = {0, 0, 0};
};

MakeBookRun RunMakeBook(const std::vector<std::string> &args) {
  std::vector<const char *> argv = {"kelvo", "makebook"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  MakeBookRun run;
  FILE *out = tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return run;
  run.written = MakeBookTo(int(argv.size()), argv.data(), out, &run.stats);
  fflush(out);
  rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  fclose(out);
  return run;
}

struct Expected {
  const char *moves;
  uint64_t games, wins, draws;
};

// The records the moves sequences should produce, in unsigned key order.
std::vector<BookRecord> ExpectedBook(const std::vector<Expected> &rows) {
  std::vector<BookRecord> records;
  for (const Expected &e : rows) records.push_back({KeyAfter(e.moves), e.games, e.wins, e.draws});
  std::sort(records.begin(), records.end(),
            [](const BookRecord &a, const BookRecord &b) { return a.key < b.key; });
  return records;
}

void ExpectRecords(const std::vector<BookRecord> &actual, const std::vector<BookRecord> &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); i++) {
    EXPECT_EQ(actual[i].key, expected[i].key) << "record " << i;
    EXPECT_EQ(actual[i].games, expected[i].games) << "record " << i;
    EXPECT_EQ(actual[i].wins, expected[i].wins) << "record " << i;
    EXPECT_EQ(actual[i].draws, expected[i].draws) << "record " << i;
  }
}

class BookTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTestTables(); }
  void SetUp() override { dir = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir); }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  std::string dir;
};

// ---------------------------------------------------------------------------
// Records

TEST(BookRecordTest, FieldsAreLittleEndianAtTheirOffsets) {
  BookRecord r = {0x0123456789ABCDEFull, 0x1122334455667788ull, 0x8000000000000001ull, 5};
  uint8_t raw[BookRecordSize];
  EncodeBookRecord(r, raw);
  const uint8_t expected[BookRecordSize] = {
      0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,  // key
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // games
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,  // wins
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // draws
  };
  EXPECT_EQ(0, memcmp(raw, expected, BookRecordSize));
  BookRecord back = DecodeBookRecord(expected);
  EXPECT_EQ(back.key, r.key);
  EXPECT_EQ(back.games, r.games);
  EXPECT_EQ(back.wins, r.wins);
  EXPECT_EQ(back.draws, r.draws);
}

// ---------------------------------------------------------------------------
// Probing

TEST_F(BookTest, ProbeMessagesBeforeAnyLookup) {
  std::string empty = Path("empty.book");
  WriteBytes(empty, "");
  std::string missing = Path("missing.book");
  struct Case {
    const char *fen;  // null: start position
    std::string file;
    std::string message;
  } cases[] = {
      {nullptr, missing, missing + " not found"},
      // One legal move (Kxb2) and none at all (stalemate): no lookup needed.
      {"k7/8/8/8/8/8/1r6/K7 w - - 0 1", empty, "book move unnecessary"},
      {"k7/8/8/8/8/1q6/8/K7 w - - 0 1", empty, "book move unnecessary"},
      // The file is opened before the moves are counted.
      {"k7/8/8/8/8/8/1r6/K7 w - - 0 1", missing, missing + " not found"},
      {nullptr, empty, "no book move"},
  };
  for (const Case &c : cases) {
    Board board = InitialBoard;
    if (c.fen != nullptr) {
      uint32_t ply = 0;
      ASSERT_TRUE(ParseFenBoard(c.fen, board, ply)) << c.fen;
    }
    char message[BookMessageSize];
    strcpy(message, "stale");
    EXPECT_EQ(ProbeBookFile(board, c.file.c_str(), message), 0u) << c.message;
    EXPECT_EQ(std::string(message), c.message);
  }
}

TEST_F(BookTest, ShortAndCutFilesReadOnlyWholeRecords) {
  BookRecord e4 = {KeyAfter("e4"), 5, 2, 1};
  std::string whole = EncodeRecords({e4});
  struct Case {
    std::string bytes;
    const char *message;
  } cases[] = {
      {std::string(31, '\x55'), "no book move"},                       // no whole record
      {whole.substr(0, 31), "no book move"},                           // the one record cut short
      {whole + std::string(31, '\xff'), "e4(100%)"},                   // partial tail ignored
      {std::string(31, '\x00') + whole.substr(0, 1), "no book move"},  // 32 bytes of junk
  };
  for (const Case &c : cases) {
    std::string path = Path("cut.book");
    WriteBytes(path, c.bytes);
    char message[BookMessageSize];
    Move move = ProbeBookFile(InitialBoard, path.c_str(), message);
    EXPECT_EQ(std::string(message), c.message) << c.bytes.size() << " bytes";
    EXPECT_EQ(move != 0, std::string(c.message) != "no book move");
  }
}

TEST_F(BookTest, OnlyFoundMoveIsAlwaysChosen) {
  std::string path = Path("one.book");
  // Filler records around the real one, some with the top key bit set.
  WriteBook(path, {{KeyAfter("Nf3") ^ 1, 9, 9, 0},
                   {0xFFFFFFFFFFFFFFF0ull, 9, 9, 0},
                   {KeyAfter("e4"), 5, 2, 1},
                   {3, 9, 9, 0}});
  Move e4 = ParseMove(InitialBoard, "e4");
  srand(7);
  for (int i = 0; i < 200; i++) {
    char message[BookMessageSize];
    ASSERT_EQ(ProbeBookFile(InitialBoard, path.c_str(), message), e4);
    ASSERT_STREQ(message, "e4(100%)");
  }
  // Without a message buffer the choice is the same.
  EXPECT_EQ(ProbeBookFile(InitialBoard, path.c_str(), nullptr), e4);
}

TEST_F(BookTest, ListIsSortedByWeightAndStableForTies) {
  struct Case {
    std::vector<Expected> rows;
    const char *message;
  } cases[] = {
      // Weights 3 and 1: d4 is generated before e4 but scores more, so it leads.
      {{{"e4", 4, 1, 0}, {"d4", 6, 2, 2}}, "d4(75%) e4(25%)"},
      // Equal weights keep generation order (pawn moves before knight moves;
      // a3 before h3, d4 before e4).
      {{{"Nf3", 2, 1, 0}, {"e4", 2, 0, 2}, {"d4", 1, 1, 0}}, "d4(33%) e4(33%) Nf3(33%)"},
      // A move with games but no points is listed at 0%; the list ends at the
      // first move without games (a record with games 0 counts as none), so
      // a4 is listed and c4, generated after the empty b4, is not.
      {{{"e4", 3, 3, 0}, {"b4", 0, 0, 0}, {"a4", 2, 0, 0}, {"c4", 1, 0, 0}}, "e4(100%) a4(0%)"},
      // Rounding to whole percentages.
      {{{"e4", 3, 2, 0}, {"d4", 1, 1, 0}}, "e4(67%) d4(33%)"},
  };
  for (const Case &c : cases) {
    std::string path = Path("list.book");
    std::vector<BookRecord> records;
    for (const Expected &e : c.rows)
      records.push_back({KeyAfter(e.moves), e.games, e.wins, e.draws});
    WriteBook(path, records);
    char message[BookMessageSize];
    Move move = ProbeBookFile(InitialBoard, path.c_str(), message);
    EXPECT_STREQ(message, c.message);
    char san[16];
    MoveToSan(InitialBoard, move, san);
    // The chosen move is one of the listed moves with weight.
    std::string listed = std::string(" ") + message;
    EXPECT_NE(listed.find(std::string(" ") + san + "("), std::string::npos) << san;
    EXPECT_EQ(listed.find(std::string(" ") + san + "(0%)"), std::string::npos) << san;
  }
}

TEST_F(BookTest, OnlyLostGamesGiveNoBookMove) {
  std::string path = Path("lost.book");
  WriteBook(path,
            {{KeyAfter("e4"), 4, 0, 0}, {KeyAfter("d4"), 1, 0, 0}, {KeyAfter("c4"), 0, 0, 0}});
  char message[BookMessageSize];
  EXPECT_EQ(ProbeBookFile(InitialBoard, path.c_str(), message), 0u);
  EXPECT_STREQ(message, "no book move");
}

TEST_F(BookTest, ChoiceFollowsWeights) {
  struct Case {
    std::vector<Expected> rows;
    std::vector<std::pair<const char *, double>> shares;
  } cases[] = {
      {{{"e4", 3, 3, 0}, {"d4", 1, 1, 0}}, {{"e4", 0.75}, {"d4", 0.25}}},
      {{{"e4", 2, 0, 2}, {"d4", 4, 1, 2}, {"Nf3", 3, 2, 0}, {"c4", 0, 0, 0}, {"g3", 5, 0, 0}},
       {{"e4", 0.2}, {"d4", 0.4}, {"Nf3", 0.4}}},
  };
  const int draws = 8000;
  for (const Case &c : cases) {
    std::string path = Path("weights.book");
    std::vector<BookRecord> records;
    for (const Expected &e : c.rows)
      records.push_back({KeyAfter(e.moves), e.games, e.wins, e.draws});
    WriteBook(path, records);
    std::map<Move, int> seen;
    srand(20261220);
    for (int i = 0; i < draws; i++) seen[ProbeBookFile(InitialBoard, path.c_str(), nullptr)]++;
    int total = 0;
    for (const auto &share : c.shares) {
      Move move = ParseMove(InitialBoard, share.first);
      int n = seen[move];
      total += n;
      // Five standard deviations of the binomial count.
      double sd = std::sqrt(draws * share.second * (1 - share.second));
      EXPECT_NEAR(n, draws * share.second, 5 * sd) << share.first;
    }
    EXPECT_EQ(total, draws) << "only book moves are chosen";
  }
}

TEST_F(BookTest, KeysAreSearchedAsUnsignedNumbers) {
  // Books of many sizes, each with every first move of the start position
  // and filler keys on both sides of the top bit.
  MoveList list;
  GenerateLegal(InitialBoard, list);
  std::vector<BookRecord> targets;
  for (uint32_t i = 0; i < list.count; i++) {
    Board next = InitialBoard;
    MakeMove(next, list.moves[i].move);
    targets.push_back({next.key, 1, 1, 0});
  }
  bool topBitSeen[2] = {false, false};
  for (const BookRecord &t : targets) topBitSeen[t.key >> 63] = true;
  ASSERT_TRUE(topBitSeen[0] && topBitSeen[1]) << "keys on both sides of the top bit";
  for (int fillers = 0; fillers < 40; fillers += 3) {
    std::vector<BookRecord> records = targets;
    for (int f = 0; f < fillers; f++) {
      uint64_t key = (uint64_t(f) * 0x9E3779B97F4A7C15ull) ^ 0x5555;
      records.push_back({key, 1, 0, 0});
    }
    std::string path = Path("unsigned.book");
    WriteBook(path, records);
    char message[BookMessageSize];
    ProbeBookFile(InitialBoard, path.c_str(), message);
    // All twenty moves found, each at 5%.
    EXPECT_EQ(CountOccurrences(message, "(5%)"), 20u) << fillers << " fillers: " << message;
  }
}

TEST_F(BookTest, CorruptBooksStayInsideTheFile) {
  uint64_t e4 = KeyAfter("e4");
  uint64_t d4 = KeyAfter("d4");
  const uint64_t huge = ~0ull;
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"reverse order",
       EncodeRecords(
           {{huge, 1, 1, 0}, {d4 | e4, 1, 1, 0}, {e4, 3, 1, 1}, {d4, 2, 2, 0}, {0, 1, 0, 1}})},
      {"repeated keys", EncodeRecords({{e4, 1, 1, 0}, {e4, 2, 0, 0}, {e4, 3, 3, 0}})},
      {"absurd counts",
       EncodeRecords({{std::min(e4, d4), 1, huge, huge}, {std::max(e4, d4), huge, huge, 0}})},
      {"wins above games",
       EncodeRecords({{std::min(e4, d4), 1, 1000, 0}, {std::max(e4, d4), 2, 0, 5000}})},
      {"random bytes",
       [] {
         std::string s;
         uint64_t x = 88172645463325252ull;
         for (int i = 0; i < 32 * 500 + 17; i++) {
           x ^= x << 13, x ^= x >> 7, x ^= x << 17;
           s.push_back(char(x));
         }
         return s;
       }()},
  };
  MoveList legal;
  GenerateLegal(InitialBoard, legal);
  for (const Case &c : cases) {
    std::string path = Path("corrupt.book");
    WriteBytes(path, c.bytes);
    for (int i = 0; i < 20; i++) {
      char message[BookMessageSize];
      Move move = ProbeBookFile(InitialBoard, path.c_str(), message);
      if (move != 0) {
        EXPECT_EQ(CheckMoveLegal(InitialBoard, move), 0) << c.name;
      }
      EXPECT_LT(strlen(message), BookMessageSize) << c.name;
    }
  }
}

TEST_F(BookTest, SmallMessageBuffersAreNotOverrun) {
  std::string path = Path("many.book");
  std::vector<BookRecord> records;
  for (const char *m : {"e4", "d4", "c4", "Nf3", "g3", "b3"})
    records.push_back({KeyAfter(m), 1, 1, 0});
  WriteBook(path, records);
  char message[16];
  memset(message, 'x', sizeof message);
  ProbeBookFile(InitialBoard, path.c_str(), message, 10);
  EXPECT_LT(strlen(message), 10u);
  EXPECT_EQ(message[10], 'x');
  EXPECT_EQ(std::string(message), std::string("c4(17%) d4(17%)").substr(0, strlen(message)));
}

TEST_F(BookTest, PositionsSetUpFromFenAreNotInTheBook) {
  std::string path = Path("fen.book");
  WriteBook(path, {{KeyAfter("e4 e5"), 3, 1, 1}, {KeyAfter("e4 c5"), 2, 2, 0}});
  char message[BookMessageSize];
  Board played = BoardAfter("e4");
  EXPECT_NE(ProbeBookFile(played, path.c_str(), message), 0u);
  EXPECT_STREQ(message, "c5(57%) e5(43%)");
  // The same position from FEN text carries a key of its own.
  Board board;
  uint32_t ply = 0;
  ASSERT_TRUE(
      ParseFenBoard("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", board, ply));
  EXPECT_EQ(ProbeBookFile(board, path.c_str(), message), 0u);
  EXPECT_STREQ(message, "no book move");
}

TEST_F(BookTest, ProbeBookUsesTheBookFileSetting) {
  std::string path = Path("setting.book");
  WriteBook(path, {{KeyAfter("e4 e5"), 2, 1, 1}});
  std::string saved = Settings.bookFile;
  Settings.bookFile = path;
  Board board = BoardAfter("e4");
  char message[BookMessageSize];
  Move move = ProbeBook(board, message);
  Settings.bookFile = saved;
  EXPECT_EQ(move, ParseMove(board, "e5"));
  EXPECT_STREQ(message, "e5(100%)");
}

// ---------------------------------------------------------------------------
// Book making

TEST_F(BookTest, MakeBookArgumentChecks) {
  std::string out = Path("args.book");
  std::string pgn = BookData + "one-game.pgn";
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{out, "2", "1", "0"}, "Not enough parameters\n"},
      {{}, "Not enough parameters\n"},
      {{out, "x", "1", "0", pgn}, "Bad ply parameter\n"},
      {{out, "2", "few", "0", pgn}, "Bad ply parameter\n"},
      {{out, "0", "1", "0", pgn}, "Bad ply parameter\n"},
      {{out, "-5", "1", "0", pgn}, "Bad ply parameter\n"},
      {{out, "2", "1", "pct", pgn}, "Bad razor parameter\n"},
  };
  for (const Case &c : cases) {
    MakeBookRun run = RunMakeBook(c.args);
    EXPECT_FALSE(run.written);
    EXPECT_EQ(run.output, c.message);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "nothing written for " << c.message;
  }
}

TEST_F(BookTest, OneGameGivesTwoRecordsAndTheStatistics) {
  std::string out = Path("b.book");
  std::string pgn = BookData + "one-game.pgn";
  MakeBookRun run = RunMakeBook({out, "2", "1", "0", pgn});
  ASSERT_TRUE(run.written) << run.output;
  ExpectRecords(ReadBook(out), ExpectedBook({{"e4", 1, 1, 0}, {"e4 e5", 1, 0, 0}}));
  EXPECT_EQ(run.output, "\nReading " + pgn + "\n\nWriting to " + out +
                            "\nFinished writing\n\nBook Statistics\n"
                            "Number of Positions Read      = 2\n"
                            "Number of Positions Discarded = 0\n"
                            "Number of Positions in Book   = 2\n");
}

TEST_F(BookTest, FiltersAndMerging) {
  std::string one = BookData + "one-game.pgn";
  std::string mate = BookData + "short-mate.pgn";
  struct Case {
    std::vector<std::string> args;  // plies, games, razor, files
    std::vector<Expected> book;
    uint64_t discarded;
  } cases[] = {
      // The same game twice merges into the same keys.
      {{"2", "1", "0", one, one}, {{"e4", 2, 2, 0}, {"e4 e5", 2, 0, 0}}, 0},
      // Razor 40 drops the position after 1... e5 (score 0%).
      {{"2", "1", "40", one}, {{"e4", 1, 1, 0}}, 1},
      // A score exactly at the razor passes (50%: a win and a loss, or a draw).
      {{"1", "1", "50", one, BookData + "movetext.pgn"},
       {{"e4", 2, 1, 0}, {"d4", 1, 0, 1}, {"Nf3", 1, 0, 1}, {"c4", 1, 1, 0}},
       0},
      {{"1", "1", "50.5", one, BookData + "movetext.pgn"}, {{"c4", 1, 1, 0}}, 3},
      // Minimum games.
      {{"2", "2", "0", one, mate}, {{"e4", 2, 2, 0}, {"e4 e5", 2, 0, 0}}, 0},
      {{"3", "2", "0", one, mate}, {{"e4", 2, 2, 0}, {"e4 e5", 2, 0, 0}}, 2},
      // A minimum of 0 or less admits everything.
      {{"1", "-3", "0", one}, {{"e4", 1, 1, 0}}, 0},
      // The ply limit stops a game early.
      {{"2", "1", "0", mate}, {{"e4", 1, 1, 0}, {"e4 e5", 1, 0, 0}}, 0},
      {{"9", "1", "0", mate},
       {{"e4", 1, 1, 0},
        {"e4 e5", 1, 0, 0},
        {"e4 e5 Qh5", 1, 1, 0},
        {"e4 e5 Qh5 Ke7", 1, 0, 0},
        {"e4 e5 Qh5 Ke7 Qxe5", 1, 1, 0}},
       0},
  };
  for (const Case &c : cases) {
    std::string out = Path("filter.book");
    std::vector<std::string> args = {out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MakeBookRun run = RunMakeBook(args);
    ASSERT_TRUE(run.written) << run.output;
    std::vector<BookRecord> expected = ExpectedBook(c.book);
    ExpectRecords(ReadBook(out), expected);
    EXPECT_EQ(run.stats.discarded, c.discarded);
    EXPECT_EQ(run.stats.read, expected.size() + c.discarded);
  }
}

TEST_F(BookTest, MovetextConstructs) {
  std::string out = Path("movetext.book");
  std::string pgn = BookData + "movetext.pgn";
  MakeBookRun run = RunMakeBook({out, "60", "1", "0", pgn});
  ASSERT_TRUE(run.written) << run.output;
  ExpectRecords(ReadBook(out), ExpectedBook({
                                   {"d4", 1, 0, 1},
                                   {"d4 d5", 1, 0, 1},
                                   {"d4 d5 c4", 1, 0, 1},
                                   {"d4 d5 c4 e6", 1, 0, 1},
                                   {"d4 d5 c4 e6 Nc3", 1, 0, 1},
                                   {"Nf3", 1, 0, 1},
                                   {"e4", 1, 0, 0},
                                   {"c4", 1, 1, 0},
                                   {"c4 c5", 1, 0, 0},
                                   {"c4 c5 g3", 1, 1, 0},
                               }));
  EXPECT_EQ(run.stats.games, 6u);
  EXPECT_NE(run.output.find("\nIllegal Move: 1...Ke7 in game 4\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\nIllegal Move: 1.Ke2 in game 6\n"), std::string::npos) << run.output;
}

TEST_F(BookTest, GameNumbersRestartInEveryFile) {
  std::string out = Path("files.book");
  MakeBookRun run =
      RunMakeBook({out, "60", "1", "0", BookData + "movetext.pgn", BookData + "second-file.pgn"});
  ASSERT_TRUE(run.written) << run.output;
  std::string o = run.output;
  size_t second = o.find("\nReading " + BookData + "second-file.pgn\n");
  ASSERT_NE(second, std::string::npos) << o;
  EXPECT_GT(o.find("Illegal Move: 1...Qd5 in game 1\n"), second) << o;
  EXPECT_NE(o.find("Illegal Move: 1...Qd5 in game 1\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Illegal Move: 2...Bxh3 in game 2\n"), std::string::npos) << o;
  EXPECT_EQ(run.stats.games, 8u);
}

TEST_F(BookTest, UnwritableOutputWritesNothing) {
  std::string out = Path("no-dir/out.book");
  MakeBookRun run = RunMakeBook({out, "2", "1", "0", BookData + "one-game.pgn"});
  EXPECT_FALSE(run.written);
  EXPECT_NE(
      run.output.find("\nWriting to " + out + "\nError: could not open " + out + " for writing\n"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Book Statistics"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Replacing a book, and failed runs that must leave it alone

// Every file and folder under dir by its path relative to dir, with the
// file's bytes, "<folder>" for a folder or "<link> target" for a link.
std::map<std::string, std::string> Snapshot(const std::string &dir,
                                            const std::string &prefix = "") {
  std::map<std::string, std::string> entries;
  for (const std::string &name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      entries[prefix + name] = "<link> " + std::string(target, n > 0 ? size_t(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      entries[prefix + name] = "<folder>";
      for (const auto &entry : Snapshot(path, prefix + name + "/")) entries.insert(entry);
    } else {
      entries[prefix + name] = ReadFile(path);
    }
  }
  return entries;
}

std::vector<std::string> Names(const std::map<std::string, std::string> &entries) {
  std::vector<std::string> names;
  for (const auto &entry : entries) names.push_back(entry.first);
  return names;
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(BookTest, ReplacingABookKeepsItsPlaceAndPermissions) {
  std::string pgn = BookData + "one-game.pgn";
  std::string fresh = Path("fresh.book");
  ASSERT_TRUE(RunMakeBook({fresh, "2", "1", "0", pgn}).written);
  std::string book = ReadFile(fresh);
  ASSERT_EQ(book.size(), 2 * BookRecordSize);
  // A new book gets what creating the file directly gives.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);

  // An old book is replaced whole and keeps its permissions.
  std::string old = Path("old.book");
  WriteBytes(old, std::string(1000, 'x'));
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  ASSERT_TRUE(RunMakeBook({old, "2", "1", "0", pgn}).written);
  EXPECT_TRUE(ReadFile(old) == book);
  EXPECT_EQ(ModeOf(old), mode_t(0640));

  // A link is written through: the file it names gets the book.
  ASSERT_EQ(mkdir(Path("shelf").c_str(), 0755), 0);
  std::string shelved = Path("shelf/real.book");
  WriteBytes(shelved, std::string(1000, 'y'));
  std::string link = Path("link.book");
  ASSERT_EQ(symlink(shelved.c_str(), link.c_str()), 0);
  ASSERT_TRUE(RunMakeBook({link, "2", "1", "0", pgn}).written);
  EXPECT_TRUE(ReadFile(shelved) == book);

  // Nothing else is left behind.
  std::map<std::string, std::string> entries = Snapshot(dir);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"fresh.book", "link.book", "old.book",
                                                      "shelf", "shelf/real.book"}));
  EXPECT_EQ(entries["link.book"], "<link> " + shelved);
}

// Random legal games in SAN, each played out to plies (or to its end) from
// a generator seeded with seed: nearly every position after the first few
// moves is new, about plies positions per game.
std::string RandomGames(int games, int plies, uint64_t seed) {
  std::string text;
  uint64_t x = seed;
  for (int g = 0; g < games; g++) {
    text += "[Event \"random\"]\n[Result \"1/2-1/2\"]\n\n";
    Board board = InitialBoard;
    for (int ply = 0; ply < plies; ply++) {
      MoveList list;
      GenerateLegal(board, list);
      if (list.count == 0) break;
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      Move move = list.moves[x % list.count].move;
      char san[16];
      MoveToSan(board, move, san);
      if (ply % 2 == 0) text += std::to_string(ply / 2 + 1) + ". ";
      text += std::string(san) + (ply % 16 == 15 ? "\n" : " ");
      MakeMove(board, move);
    }
    text += "1/2-1/2\n\n";
  }
  return text;
}

bool Sanitized() {
#if defined(KELVO_SANITIZED)
  return true;
#else
  return false;
#endif
}

TEST_F(BookTest, FailedRunsOfTheProgramKeepTheOldBook) {
  // The working folder: an old book, an empty folder, a folder that cannot
  // be written to with a book of its own, and a PGN file too big to fit in
  // the memory the out-of-memory case leaves the program.
  std::string old = Path("old.book");
  WriteBytes(old, EncodeRecords({{KeyAfter("e4"), 7, 3, 2}, {KeyAfter("d4"), 5, 1, 1}}));
  std::string folder = Path("pgns");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string locked = Path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::string lockedBook = locked + "/old.book";
  WriteBytes(lockedBook, std::string(200, 'L'));
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  std::string typo = Path("gmaes-small.pgn");
  std::string big = Path("big.pgn");
  if (!Sanitized()) WriteBytes(big, RandomGames(15000, 60, 0x9E3779B97F4A7C15ull));

  // root writes to any folder, whatever its permissions; without the
  // capability that allows it, root is held to them like anyone else.
  std::string asOwner =
      geteuid() == 0 ? "exec setpriv --bounding-set=-dac_override,-dac_read_search --" : "exec";
  struct Case {
    const char *name;
    std::string launch;  // shell words before the program
    std::vector<std::string> args;
    std::string message;  // the last the run prints
    bool skip;
  } cases[] = {
      {"PGN file name with a typo",
       "exec",
       {old, "20", "1", "0", GamesSmall, typo},
       "\nReading " + typo + "\nError: could not open " + typo + "\n",
       false},
      {"folder as PGN file",
       "exec",
       {old, "20", "1", "0", folder, GamesSmall},
       "\nReading " + folder + "\nError: could not read " + folder + "\n",
       false},
      {"too few arguments", "exec", {old, "20", "1", "0"}, "Not enough parameters\n", false},
      // The book itself given as the PGN file: no game in it.
      {"a file without games",
       "exec",
       {old, "20", "1", "0", old},
       "Error: no game found in the PGN files; " + old + " is kept as it was\n",
       false},
      // <games> read as a count of games to read: no position passes.
      {"a minimum no position reaches",
       "exec",
       {old, "20", "100000", "0", GamesSmall},
       "Error: none of the 7651 positions read was reached in at least 100000 games with a "
       "score of at least 0%; " +
           old + " is kept as it was\n",
       false},
      {"bad ply count",
       "exec",
       {old, "twenty", "1", "0", GamesSmall},
       "Bad ply parameter\n",
       false},
      {"folder that cannot be written to",
       asOwner,
       {lockedBook, "20", "1", "0", GamesSmall},
       "\nWriting to " + lockedBook + "\nError: could not open " + lockedBook + " for writing\n",
       false},
      {"folder as the book",
       "exec",
       {folder, "20", "1", "0", GamesSmall},
       "\nWriting to " + folder + "\nError: could not replace " + folder + "\n",
       false},
      // The limit (in 512-byte blocks) is far below the book's size; a write
      // past it fails as on a full disk.
      {"file size limit",
       "ulimit -f 8; exec",
       {old, "40", "1", "0", GamesSmall},
       "\nWriting to " + old + "\nError: could not write " + old + "\n",
       false},
      // 32 MB of address space: the program starts in about 9 MB, the tree
      // of these games needs over 45 MB on either build. A sanitizer's
      // shadow memory would not fit at all.
      {"out of memory",
       "ulimit -v 32768; exec",
       {old, "60", "1", "0", big},
       "\nReading " + big + "\nError: out of memory while reading " + big + "\n",
       Sanitized()},
  };
  std::map<std::string, std::string> before = Snapshot(dir);
  for (const Case &c : cases) {
    if (c.skip) continue;
    SCOPED_TRACE(c.name);
    KelvoOptions options;
    options.binary = "/bin/sh";
    options.args = {"-c", c.launch + " \"$0\" \"$@\"", KELVO_BINARY, "makebook"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    KelvoResult result = RunKelvo(options, "", 60000);
    EXPECT_EQ(result.exitStatus, 1) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::string &o = result.output;
    EXPECT_TRUE(o.size() >= c.message.size() &&
                o.compare(o.size() - c.message.size(), c.message.size(), c.message) == 0)
        << "does not end with: " << c.message << "\noutput: " << o;
    // Old books the same bytes, no file added (no temporary file left).
    std::map<std::string, std::string> after = Snapshot(dir);
    EXPECT_EQ(Names(after), Names(before));
    EXPECT_TRUE(after == before) << "a file changed";
  }
  chmod(locked.c_str(), 0755);
}

// A disk that really fills up: a small memory file system, which only root
// can mount.
TEST_F(BookTest, FullDiskKeepsTheOldBook) {
  std::string disk = Path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a file system here: " << strerror(errno);
  }
  std::string old = disk + "/old.book";
  WriteBytes(old, std::string(5000, 'B'));
  std::map<std::string, std::string> before = Snapshot(disk);
  KelvoOptions options;
  options.args = {"makebook", old, "40", "1", "0", GamesSmall};
  KelvoResult result = RunKelvo(options, "", 60000);
  std::map<std::string, std::string> after = Snapshot(disk);
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(result.exitStatus, 1) << result.output;
  EXPECT_NE(result.output.find("\nWriting to " + old + "\nError: could not write " + old + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(Names(after), Names(before));
  EXPECT_TRUE(after == before) << "the old book changed";
}

TEST_F(BookTest, GamesEndAtTheirResultOrAtTheNextTags) {
  struct Case {
    const char *file;
    std::vector<Expected> book;
  } cases[] = {
      // Movetext without its final result: the next game's moves are its
      // own, credited with its result.
      {"missing-result.pgn",
       {{"e4", 1, 1, 0},
        {"e4 e5", 1, 0, 0},
        {"e4 e5 Nf3", 1, 1, 0},
        {"d4", 1, 0, 0},
        {"d4 d5", 1, 1, 0}}},
      // Movetext after the result token belongs to no game; an empty line
      // among the tags does not start the movetext.
      {"after-result.pgn",
       {{"e4", 1, 1, 0},
        {"e4 e5", 1, 0, 0},
        {"e4 e5 Nf3", 1, 1, 0},
        {"d4", 1, 0, 0},
        {"d4 Nf6", 1, 1, 0},
        {"c4", 1, 0, 1},
        {"c4 e5", 1, 0, 1}}},
  };
  for (const Case &c : cases) {
    std::string out = Path("ends.book");
    MakeBookRun run = RunMakeBook({out, "60", "1", "0", BookData + c.file});
    ASSERT_TRUE(run.written) << run.output;
    ExpectRecords(ReadBook(out), ExpectedBook(c.book));
    EXPECT_EQ(run.output.find("Illegal"), std::string::npos) << run.output;
  }
}

// ---------------------------------------------------------------------------
// Line ends, tabs and long lines

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Blanks of the movetext (not of the tag lines) turned into tabs.
std::string TabsInMovetext(const std::string &text) {
  std::string result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '[') line = Replace(line, " ", "\t");
    result += line + "\n";
  }
  return result;
}

TEST_F(BookTest, LineEndsAndTabsGiveTheSameBook) {
  for (const std::string &source :
       {GamesSmall, BookData + "movetext.pgn", BookData + "after-result.pgn"}) {
    std::string lf = ReadFile(source);
    ASSERT_FALSE(lf.empty()) << source;
    ASSERT_EQ(lf.find('\r'), std::string::npos);
    struct Variant {
      const char *name;
      std::string text;
    } variants[] = {
        {"lf", lf},
        {"crlf", Replace(lf, "\n", "\r\n")},
        {"tabs", TabsInMovetext(lf)},
        {"crlf-tabs", Replace(TabsInMovetext(lf), "\n", "\r\n")},
    };
    std::string reference;
    std::string referenceNotes;
    for (const Variant &v : variants) {
      std::string pgn = Path(std::string(v.name) + ".pgn");
      std::string out = Path(std::string(v.name) + ".book");
      WriteBytes(pgn, v.text);
      MakeBookRun run = RunMakeBook({out, "60", "1", "0", pgn});
      ASSERT_TRUE(run.written) << v.name;
      std::string book = ReadFile(out);
      EXPECT_FALSE(book.empty());
      // The illegal-move notices of the run must match as well.
      std::string notes = Replace(run.output, pgn, "");
      notes = Replace(notes, out, "");
      if (reference.empty()) {
        reference = book;
        referenceNotes = notes;
      } else {
        EXPECT_TRUE(book == reference) << source << ": " << v.name << " differs";
        EXPECT_EQ(notes, referenceNotes) << v.name;
      }
    }
  }
}

// One game's movetext on a single line, with each token preceded by pad
// blanks and the line by lead blanks.
std::string OneLineGame(const std::string &result, const std::string &movetext, size_t lead,
                        size_t pad) {
  std::string text = "[Event \"One long line\"]\n[Result \"" + result + "\"]\n\n";
  std::string line(lead, ' ');
  std::istringstream in(movetext);
  std::string token;
  while (in >> token) line += std::string(pad, ' ') + token;
  return text + line + "\n";
}

TEST_F(BookTest, TokensCutByTheLineBufferContinue) {
  const std::string moves =
      "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O "
      "9. h3 Nb8 10. d4 Nbd7 11. c4 c6 12. cxb5 axb5 13. Nc3 Bb7 14. Bg5 b4 15. Nb1 h6 1/2-1/2";
  std::string reference = Path("reference.book");
  {
    std::string pgn = Path("reference.pgn");
    WriteBytes(pgn, OneLineGame("1/2-1/2", moves, 0, 1));
    ASSERT_TRUE(RunMakeBook({reference, "60", "1", "0", pgn}).written);
  }
  ASSERT_EQ(ReadBook(reference).size(), 30u);
  // Lead blanks move the tokens across the buffer's end in turn; padding of
  // 70 blanks makes lines of over 5000 characters, cut twice.
  for (size_t lead = 1990; lead <= 2047; lead++) {
    for (size_t pad : {1, 70}) {
      std::string pgn = Path("long.pgn");
      std::string text = OneLineGame("1/2-1/2", moves, lead, pad);
      if (pad > 1) {
        ASSERT_GT(text.size(), 5000u);
      }
      WriteBytes(pgn, text);
      std::string out = Path("long.book");
      MakeBookRun run = RunMakeBook({out, "60", "1", "0", pgn});
      ASSERT_TRUE(run.written);
      EXPECT_EQ(run.output.find("Illegal"), std::string::npos)
          << "lead " << lead << " pad " << pad << ": " << run.output;
      EXPECT_TRUE(ReadFile(out) == ReadFile(reference)) << "lead " << lead << " pad " << pad;
    }
  }
}

TEST_F(BookTest, HostilePgnFilesDoNotDerailTheReader) {
  std::string one = ReadFile(BookData + "one-game.pgn");
  std::string longTag = "[Annotator \"" + std::string(3000, 'x') + "\"]\n";
  std::string garbage;
  uint64_t x = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 20000; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    garbage.push_back(char(x));
  }
  // A tag line whose second piece looks like a result tag of its own.
  std::string fakeResult =
      "[Annotator \"" + std::string(PgnLineSize - 1 - 12, 'y') + "[Result \"0-1\"]\"]\n";
  struct Case {
    const char *name;
    std::string text;
    int e4Wins;  // the game (1. e4 e5) is in the book with this result for 1. e4; -1: no game
  } cases[] = {
      {"line piece that looks like a result tag", Replace(one, "[Site \"?\"]\n", fakeResult), 1},
      {"long tag line before the game", longTag + one, 1},
      {"long tag line after the result tag",
       Replace(one, "[Result \"1-0\"]\n", "[Result \"1-0\"]\n" + longTag), 1},
      {"long tag line holding a result tag", "[Result \"0-1\"]" + longTag.substr(1) + one, 0},
      // The comment's further pieces must not be read as moves.
      {"long comment line in the movetext",
       Replace(one, "1. e4 e5", "1. e4 ;" + std::string(5000, 'c') + " Nc6\ne5"), 1},
      {"long escape line in the movetext",
       Replace(one, "1. e4 e5", "1. e4\n%" + std::string(5000, 'c') + " Nc6\ne5"), 1},
      {"binary garbage then the game", garbage + "\n\n" + one, 1},
      {"only garbage", garbage, -1},
      {"a result tag and nothing else", "[Result \"1-0\"]\n", -1},
      {"movetext cut before its end", one.substr(0, one.size() - 6), 1},
      {"empty file", "", -1},
  };
  for (const Case &c : cases) {
    std::string pgn = Path("hostile.pgn");
    std::string out = Path("hostile.book");
    WriteBytes(pgn, c.text);
    MakeBookRun run = RunMakeBook({out, "2", "1", "0", pgn});
    // A file without a game writes no book.
    ASSERT_EQ(run.written, c.e4Wins >= 0) << c.name;
    if (!run.written) continue;
    std::vector<BookRecord> book = ReadBook(out);
    for (size_t i = 1; i < book.size(); i++) EXPECT_LT(book[i - 1].key, book[i].key) << c.name;
    if (c.e4Wins >= 0) {
      std::map<uint64_t, BookRecord> byKey;
      for (const BookRecord &r : book) byKey[r.key] = r;
      EXPECT_EQ(byKey.count(KeyAfter("e4 e5")), 1u) << c.name;
      EXPECT_EQ(byKey[KeyAfter("e4")].games, 1u) << c.name;
      EXPECT_EQ(byKey[KeyAfter("e4")].wins, uint64_t(c.e4Wins)) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// A real collection

// For every game of a PGN file: its first move text and its result tag.
std::vector<std::pair<std::string, std::string>> FirstMoves(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> games;
  std::istringstream in(text);
  std::string line, result;
  bool inMovetext = false;
  while (std::getline(in, line)) {
    if (line.rfind("[Result \"", 0) == 0) {
      result = line.substr(9, line.find('"', 9) - 9);
      inMovetext = false;
    } else if (!result.empty() && !inMovetext && !line.empty() && line[0] != '[') {
      inMovetext = true;
      std::istringstream words(line);
      std::string number, move;
      words >> number >> move;
      EXPECT_EQ(number, "1.");
      games.push_back({move, result});
      result.clear();
    }
  }
  return games;
}

TEST_F(BookTest, CollectionBookMatchesTheGames) {
  std::string out = Path("small.book");
  MakeBookRun run = RunMakeBook({out, "60", "1", "0", GamesSmall});
  ASSERT_TRUE(run.written) << run.output;
  EXPECT_EQ(run.output.find("Illegal"), std::string::npos);
  std::vector<BookRecord> book = ReadBook(out);
  EXPECT_EQ(ReadFile(out).size(), book.size() * BookRecordSize);
  EXPECT_EQ(run.stats.discarded, 0u);
  EXPECT_EQ(run.stats.read, book.size());
  for (size_t i = 1; i < book.size(); i++) ASSERT_LT(book[i - 1].key, book[i].key);
  char line[200];
  snprintf(line, sizeof line,
           "Number of Positions Read      = %zu\nNumber of Positions Discarded = 0\n"
           "Number of Positions in Book   = %zu\n",
           book.size(), book.size());
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;

  // Counted independently from the text: games and points of each first move.
  auto games = FirstMoves(ReadFile(GamesSmall));
  ASSERT_EQ(games.size(), run.stats.games);
  std::map<std::string, double> points;
  std::map<std::string, uint64_t> count;
  double total = 0;
  for (const auto &g : games) {
    double p = g.second == "1-0" ? 1.0 : g.second == "0-1" ? 0.0 : 0.5;
    points[g.first] += p;
    count[g.first]++;
    total += p;
  }
  std::map<uint64_t, BookRecord> byKey;
  for (const BookRecord &r : book) byKey[r.key] = r;
  std::string expectedList;
  for (const auto &c : count) {
    const BookRecord &r = byKey[KeyAfter(c.first)];
    EXPECT_EQ(r.games, c.second) << c.first;
    EXPECT_DOUBLE_EQ(double(r.wins) + 0.5 * double(r.draws), points[c.first]) << c.first;
  }

  // The probe lists those moves with their shares, highest first: every move
  // that scored is listed; moves that only lost are listed at 0% until the
  // first move without games in generation order ends the list.
  char message[BookMessageSize];
  srand(1);
  Move move = ProbeBookFile(InitialBoard, out.c_str(), message);
  EXPECT_NE(move, 0u);
  std::istringstream entries(message);
  std::string entry;
  double last = 101;
  size_t listed = 0;
  while (entries >> entry) {
    size_t open = entry.find('(');
    ASSERT_NE(open, std::string::npos) << entry;
    std::string san = entry.substr(0, open);
    int pct = atoi(entry.c_str() + open + 1);
    ASSERT_TRUE(count.count(san)) << "listed move not played first: " << entry;
    char want[32];
    snprintf(want, sizeof want, "%s(%0.f%%)", san.c_str(), 100.0 * points[san] / total);
    EXPECT_EQ(entry, want);
    EXPECT_LE(pct, last);
    last = pct;
    if (points[san] > 0) listed++;
  }
  size_t scored = 0;
  for (const auto &p : points) scored += p.second > 0 ? 1 : 0;
  EXPECT_EQ(listed, scored) << message;
  EXPECT_GE(scored, 5u) << message;
}

TEST_F(BookTest, EngineListsAndPlaysBookMoves) {
  std::string out = Path("engine.book");
  ASSERT_TRUE(RunMakeBook({out, "8", "1", "0", GamesSmall}).written);
  char start[BookMessageSize];
  ProbeBookFile(InitialBoard, out.c_str(), start);
  // The replies to 1. e4 that scored in the games.
  std::map<uint64_t, BookRecord> byKey;
  for (const BookRecord &r : ReadBook(out)) byKey[r.key] = r;
  Board afterE4 = BoardAfter("e4");
  MoveList list;
  GenerateLegal(afterE4, list);
  std::vector<std::string> replies;
  for (uint32_t i = 0; i < list.count; i++) {
    Board next = afterE4;
    MakeMove(next, list.moves[i].move);
    auto found = byKey.find(next.key);
    if (found != byKey.end() && found->second.wins + found->second.draws > 0) {
      char text[16];
      MoveToText(afterE4, list.moves[i].move, text);
      replies.push_back(text);
    }
  }
  ASSERT_GE(replies.size(), 2u);

  KelvoOptions options;
  options.args = {"-book", out};
  KelvoResult result = RunKelvo(options, "bk\nnew\ne2e4\nquit\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find(std::string(" ") + start + "\n\n"), std::string::npos)
      << result.output;
  size_t at = result.output.find("move ");
  ASSERT_NE(at, std::string::npos) << result.output;
  std::string played = result.output.substr(at + 5, result.output.find('\n', at) - at - 5);
  EXPECT_NE(std::find(replies.begin(), replies.end(), played), replies.end()) << played;
}

TEST_F(BookTest, ProgramMakesTheSameBookOnEveryBuild) {
  std::string own = Path("own.book");
  std::string program = Path("program.book");
  ASSERT_TRUE(RunMakeBook({own, "40", "1", "0", GamesSmall}).written);
  KelvoOptions options;
  options.args = {"makebook", program, "40", "1", "0", GamesSmall};
  KelvoResult result = RunKelvo(options, "", 60000);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("Book Statistics"), std::string::npos) << result.output;
  EXPECT_TRUE(ReadFile(program) == ReadFile(own)) << "the program's book differs";
#ifdef KELVO_OTHER_BINARY
  // The other word size's build writes the same bytes, and this build reads
  // its book.
  std::string other = Path("other.book");
  options.binary = KELVO_OTHER_BINARY;
  options.args = {"makebook", other, "40", "1", "0", GamesSmall};
  result = RunKelvo(options, "", 60000);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  std::string otherBytes = ReadFile(other);
  ASSERT_FALSE(otherBytes.empty()) << result.output << result.errors;
  EXPECT_TRUE(otherBytes == ReadFile(own)) << "books of the two builds differ";
  Board board = BoardAfter("e4 c5 Nf3");
  char ownMessage[BookMessageSize], otherMessage[BookMessageSize];
  ProbeBookFile(board, own.c_str(), ownMessage);
  ProbeBookFile(board, other.c_str(), otherMessage);
  EXPECT_STREQ(otherMessage, ownMessage);
  EXPECT_NE(strchr(ownMessage, '%'), nullptr) << ownMessage;
#else
  GTEST_SKIP() << "no other build configured (KELVO_OTHER_BINARY)";
#endif
}

}  // namespace
