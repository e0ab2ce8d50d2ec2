// FEN reading and writing, the board diagram, the key print and edit mode.
#include <cstring>
#include <string>

#include "base/output.h"
#include "board/movegen.h"
#include "board_fixture.h"
#include "harness.h"

namespace {

// What one ParseFenBoard call left behind. All fields are filled on a rejection too, since the
// tests check the board and the ply counter after failures.
struct Loaded {
  bool accepted;
  Board board;
  uint32_t plyCounter;
  std::string output;
};

// The capture covers both the parse and the report, so an accepted FEN with empty output shows
// that the parser itself prints nothing, and a rejected one must give just the line from
// ReportIllegalPosition. The tables are set up before the capture starts, which keeps that step
// out of the compared text.
Loaded Load(const std::string &text) {
  InitTestTables();
  Loaded r;
  testing::internal::CaptureStdout();
  char reason[FenReasonSize] = "";
  r.accepted = ParseFenBoard(text.c_str(), r.board, r.plyCounter, reason);
  if (!r.accepted) ReportIllegalPosition(reason);
  r.output = testing::internal::GetCapturedStdout();
  return r;
}

// The returned text keeps the line end that BoardToFenPly writes, so the expected strings need a
// "\n" at their end.
std::string Fen(const Board &b, uint32_t plyCounter) {
  char buffer[136];
  BoardToFenPly(b, plyCounter, buffer);
  return buffer;
}

// A byte comparison of the whole struct, so a single field left over from a half-read position,
// the key included, makes it false.
bool IsEmptyBoard(const Board &b) { return memcmp(&b, &EmptyBoard, sizeof(Board)) == 0; }

}  // namespace

// Every rejection: its one message line, EmptyBoard left behind.
TEST(BoardFen, Rejections) {
  // A null message marks a row that must be accepted. The ply counter is checked after a rejection
  // as well: the counters are read before the kings are counted, so "KK6 w" without counters
  // leaves 0, while "K7 b - - 3 9" with two black kings leaves 2 * 9 + 1 = 19. A fault in an
  // earlier field, or in a counter itself, leaves 0.
  struct Case {
    std::string fen;
    const char *message;
    uint32_t plyCounter;
  };
  // Rows with more than one fault fix the order of the checks. An empty board lacks both kings but
  // names White's; "4k4N" adds a second black king, yet the overlong rank is reported (4 + 1 + 4
  // is already 9 squares); pawns on both end ranks are reported for the first rank. Changing the
  // order of the parser's checks changes these messages.
  const Case cases[] = {
      {"", "No piece placement data", 0},
      {"   \t ", "No piece placement data", 0},
      {"8/8/8/8/8/8/8/K6k", "No activeColor data", 0},
      {"9/8/8/8/8/8/8/K6k w", "Unrecognized charecter 9 in rank 8 of the piece placement data", 0},
      {"k7/8/8/8/8/8/8/K6z w", "Unrecognized charecter z in rank 1 of the piece placement data", 0},
      {"k7/8/0/8/8/8/8/K7 w", "Unrecognized charecter 0 in rank 6 of the piece placement data", 0},
      {"pppppppppp/8/8/8/8/8/8/K6k w", "The inputs for rank 8 exceeds 8 squares", 0},
      {"k7/8/8/8/8/8/8/K7p w", "The inputs for rank 1 exceeds 8 squares", 0},
      {"k7/8/8/8/8/4k4N/8/K7 w", "The inputs for rank 3 exceeds 8 squares", 0},
      {"8/8/8/8/8/8/8/8 w", "No kings for white", 0},
      {"k7/8/8/8/8/8/8/8 w - - 0 1", "No kings for white", 2},
      {"8/8/8/8/8/8/8/K7 w", "No kings for black", 0},
      {"k7/8/8/8/8/8/8/KK6 w", "Too many kings for white", 0},
      {"kk6/8/8/8/8/8/8/K7 b - - 3 9", "Too many kings for black", 19},
      {"k6R/8/8/8/8/8/8/K7 w", "The side not on move is in check", 0},
      {"k7/1P6/8/8/8/8/8/K7 w", "The side not on move is in check", 0},
      {"k7/8/8/8/8/8/8/Kp6 w", "There are pawns on the first rank", 0},
      {"k6P/8/8/8/8/8/8/p3K3 w", "There are pawns on the first rank", 0},
      {"k6P/8/8/8/8/8/8/4K3 w", "There are pawns on the eighth rank", 0},
      {std::string(5000, '1') + " w", "The inputs for rank 8 exceeds 8 squares", 0},
      // Ranks: their count and each one's length.
      {"k7/8/8/8/8/8/K7 w", "The piece placement has 7 ranks, not 8", 0},
      {"k7/8/8/8/8/8/8/8/K7 w", "The piece placement has more than 8 ranks", 0},
      {"k7/8/8/8/8/8/8/K7/ w", "The piece placement has more than 8 ranks", 0},
      {"k6/8/8/8/8/8/8/K7 w", "The inputs for rank 8 cover 7 squares, not 8", 0},
      {"k7/8/8/8//8/8/K7 w", "The inputs for rank 4 cover 0 squares, not 8", 0},
      {"k7/8/8/8/8/8/8/K3 w", "The inputs for rank 1 cover 4 squares, not 8", 0},
      {"k7/8/8/8/8/8/8/K44 w", "The inputs for rank 1 exceeds 8 squares", 0},
      // Side to move, castling, en passant.
      {"k7/8/8/8/8/8/8/K7 x", "The active colour x is not w or b", 0},
      {"k7/8/8/8/8/8/8/K7 white", "The active colour white is not w or b", 0},
      {"r3k2r/8/8/8/8/8/8/R3K2R w qKxQ- - 12 30",
       "The castling field has a letter other than KQkq, A-H, a-h", 0},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQ-", "The castling field has a letter other than KQkq, A-H, a-h",
       0},
      {"k7/8/8/8/8/8/8/K7 w - z9 x y", "The en-passant field is not - or a square", 0},
      {"k7/8/8/8/8/8/8/K7 w - e36", "The en-passant field is not - or a square", 0},
      {"k7/8/8/8/8/8/8/K7 w - e3", "The en-passant square is not on the rank behind a double step",
       0},
      {"k7/8/8/8/8/8/8/K7 b - e6", "The en-passant square is not on the rank behind a double step",
       0},
      // Counters: digits only, the clock up to 150, the move number up to 9999.
      {"4k3/8/8/8/8/8/8/4K3 b - e3 300 5", "The half-move clock 300 is not a number from 0 to 150",
       0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 256 5", "The half-move clock 256 is not a number from 0 to 150",
       0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 151 1", "The half-move clock 151 is not a number from 0 to 150",
       0},
      {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", "The half-move clock -1 is not a number from 0 to 150", 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - - -", "The half-move clock - is not a number from 0 to 150", 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 3x 1", "The half-move clock 3x is not a number from 0 to 150", 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 10000", "The move number 10000 is not a number from 0 to 9999",
       0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 4294967298",
       "The move number 4294967298 is not a number from 0 to 9999", 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 +1", "The move number +1 is not a number from 0 to 9999", 0},
      {std::string(5000, 'x') + " w",
       "Unrecognized charecter x in rank 8 of the piece placement data", 0},
      {"k7/8/8/8/8/8/8/K7 w " + std::string(3000, 'K') + " -", nullptr, 0},
      {"k7/8/8/8/8/8/8/K7 w - " + std::string(3000, 'e'),
       "The en-passant field is not - or a square", 0},
  };
  for (const Case &c : cases) {
    const Loaded r = Load(c.fen);
    // The row with 3000 castling letters K comes here: each letter is a valid one, so the length
    // alone is no reason to refuse it. Only acceptance is checked, and the checks below, which
    // expect a rejection, must be skipped.
    if (!c.message) {  // long fields that are still a legal position
      EXPECT_TRUE(r.accepted) << r.output;
      continue;
    }
    EXPECT_FALSE(r.accepted) << c.fen.substr(0, 60);
    // The whole output is compared, so a second message for the same FEN, or a missing line end,
    // fails too.
    EXPECT_EQ(r.output, std::string("tellusererror Illegal position: ") + c.message + "\n")
        << c.fen.substr(0, 60);
    EXPECT_TRUE(IsEmptyBoard(r.board)) << c.fen.substr(0, 60);
    EXPECT_EQ(r.plyCounter, c.plyCounter) << c.fen.substr(0, 60);
  }
  // The side to move may be in check.
  EXPECT_TRUE(Load("k6R/8/8/8/8/8/8/K7 b").accepted);
}

TEST(BoardFen, FieldsAndRoundTrip) {
  struct Case {
    const char *fen;
    // castling is a sum of one bit for each right: K 1, Q 2, k 4, q 8. So "qKQ" gives 8 + 1 + 2 =
    // 11 and "HAh" gives 1 + 2 + 4 = 7. An epSquare of 0 means that no square was given.
    int side, castling, epSquare, fifty;
    // Twice the move number, plus one with Black to move: move 30 for White is 60, move 5 for
    // Black is 11. When the FEN stops before the move number the counter stays 0, for Black too,
    // as the row ending in "B" shows.
    uint32_t plyCounter;
    const char *written;  // BoardToFen text without the line end
  };
  // The reader is looser than the writer: it takes "D" or "B" for Black, "E3" in capitals,
  // backslashes between ranks and extra text after the counters. The writer gives one fixed form,
  // with rights in the order KQkq, so "qKQ" comes back as "KQq". Rights that do not fit the pieces
  // are dropped without an error: with White's king on f1, "KQkq" becomes "kq". An en-passant
  // square is kept even when no pawn stands on the board.
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", Black, 15, E3, 0, 3,
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"8/8/8/8/8/8/8/K6k w", White, 0, 0, 0, 0, "8/8/8/8/8/8/8/K6k w - - 0 0"},
      {"r3k2r/8/8/8/8/8/8/R4K1R w KQkq - 0 1", White, BlackKingSide | BlackQueenSide, 0, 0, 2,
       "r3k2r/8/8/8/8/8/8/R4K1R w kq - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w qKQ - 12 30", White, 11, 0, 12, 60,
       "r3k2r/8/8/8/8/8/8/R3K2R w KQq - 12 30"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w HAh - 0 1", White, 7, 0, 0, 2,
       "r3k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1"},
      // Standard chess gives no right to a rook off its corner.
      {"1r2k1r1/8/8/8/8/8/8/R3K2R w KQkq - 0 1", White, 3, 0, 0, 2,
       "1r2k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 D - E3 150 5", Black, 0, E3, 150, 11,
       "4k3/8/8/8/8/8/8/4K3 b - e3 150 5"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 9999", White, 0, 0, 0, 19998,
       "4k3/8/8/8/8/8/8/4K3 w - - 0 9999"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", White, 0, 0, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 0"},
      {"4k3/8/8/8/8/8/8/4K3 B", Black, 0, 0, 0, 0, "4k3/8/8/8/8/8/8/4K3 b - - 0 0"},
      {"4k3\\8\\8\\8\\8\\8\\8\\4K3 w - - 0 7 extra text", White, 0, 0, 0, 14,
       "4k3/8/8/8/8/8/8/4K3 w - - 0 7"},
  };
  for (const Case &c : cases) {
    const Loaded r = Load(c.fen);
    // An assertion that ends the test, because after a rejection the board is EmptyBoard and the
    // field checks below would only add noise.
    ASSERT_TRUE(r.accepted) << c.fen << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.board.side, c.side) << c.fen;
    // The board stores both sides, and they must always be each other's opposite; code that sets
    // side has to set xside with it, as the tests below do by hand.
    EXPECT_EQ(r.board.xside, 1 - c.side) << c.fen;
    EXPECT_EQ(r.board.castling, c.castling) << c.fen;
    EXPECT_EQ(r.board.epSquare, c.epSquare) << c.fen;
    EXPECT_EQ(r.board.fifty, c.fifty) << c.fen;
    EXPECT_EQ(r.board.nullMoveMade, 0) << c.fen;
    EXPECT_EQ(r.plyCounter, c.plyCounter) << c.fen;
    // The move number written comes from the ply counter, halved and rounded down: 3 gives move 1
    // and 11 gives move 5. The side letter comes from the board.
    EXPECT_EQ(Fen(r.board, r.plyCounter), std::string(c.written) + "\n") << c.fen;
  }
  // The start position: material words, king squares, and a fresh key per load.
  const Loaded a = Load("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const Loaded b = Load("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  // The key does not depend on the position alone: loading the same FEN twice must give different
  // keys. Keys from separate loads therefore cannot be used to tell whether two boards are equal.
  EXPECT_NE(a.board.key, b.board.key);
  EXPECT_EQ(a.board.material[White], 0x01082088u);
  EXPECT_EQ(a.board.material[Black], 0x01082088u);
  Board sameAsStart = a.board;
  // The key is the one field that differs from load to load, so it is cleared before the byte
  // comparison. InitialBoard's own key is 0, which is also what "hashkey" prints at program start.
  sameAsStart.key = 0;
  EXPECT_EQ(memcmp(&sameAsStart, &InitialBoard, sizeof(Board)), 0);
  EXPECT_EQ(Fen(InitialBoard, 2), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n");
}

// ParseSquare reads two characters and ignores what follows, so "e3xyz" is e3. A caller that needs
// the whole field to be a square must check its length itself, as the FEN reader does when it
// refuses "e36".
TEST(BoardFen, SquareAndLetterReaders) {
  EXPECT_EQ(ParseSquare("a1"), A1);
  EXPECT_EQ(ParseSquare("H8"), H8);
  EXPECT_EQ(ParseSquare("e3xyz"), E3);
  EXPECT_EQ(ParseSquare("i1"), -1);
  EXPECT_EQ(ParseSquare("a9"), -1);
  EXPECT_EQ(ParseSquare("a"), -1);
  EXPECT_EQ(ParseSquare(""), -1);
  // The two lists run in parallel, one type for each letter. Capital and small letters give the
  // same type, so the colour has to be worked out by the caller; any other character tested gives
  // NoPiece.
  const char letters[] = "pPnNbBrRqQkKx.";
  const int types[] = {Pawn, Pawn,  Knight, Knight, Bishop, Bishop,  Rook,
                       Rook, Queen, Queen,  King,   King,   NoPiece, NoPiece};
  for (int i = 0; letters[i]; ++i) EXPECT_EQ(PieceFromLetter(letters[i]), types[i]) << letters[i];
}

TEST(BoardFen, DiagramAndKeyPrint) {
  InitTestTables();
  const std::string frame = "\t  +---+---+---+---+---+---+---+---+\n";
  const std::string files = "\t    a   b   c   d   e   f   g   h  \n";
  testing::internal::CaptureStdout();
  PrintBoard(InitialBoard);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\t  \t    White to Move\n" + frame + "\t8 | r | n | b | q | k | b | n | r | \n" +
                     frame + "\t7 | p | p | p | p | p | p | p | p | \n" + frame +
                     "\t6 |   |   |   |   |   |   |   |   | \n" + frame +
                     "\t5 |   |   |   |   |   |   |   |   | \n" + frame +
                     "\t4 |   |   |   |   |   |   |   |   | \n" + frame +
                     "\t3 |   |   |   |   |   |   |   |   | \n" + frame +
                     "\t2 | P | P | P | P | P | P | P | P | \n" + frame +
                     "\t1 | R | N | B | Q | K | B | N | R | \n" + frame + files);

  testing::internal::CaptureStdout();
  // EmptyBoard is what a failed load leaves behind. It gets a heading of its own in place of the
  // side to move, and the grid is still drawn in full.
  PrintBoard(EmptyBoard);
  out = testing::internal::GetCapturedStdout();
  std::string empty = "\t  \t  Illegal Position!\n" + frame;
  // The first frame line is already in the text, so each rank adds its row and the frame below it,
  // from rank 8 down to rank 1.
  for (char rank = '8'; rank >= '1'; --rank) {
    empty += std::string("\t") + rank + " |   |   |   |   |   |   |   |   | \n" + frame;
  }
  EXPECT_EQ(out, empty + files);

  Board black = InitialBoard;
  black.side = Black;
  black.xside = White;
  testing::internal::CaptureStdout();
  PrintBoard(black);
  out = testing::internal::GetCapturedStdout();
  // The heading with its line end is 22 characters; the 23rd is the tab that opens the first frame
  // line, which shows that nothing stands between them.
  EXPECT_EQ(out.substr(0, 23), "\t  \t    Black to Move\n\t");

  testing::internal::CaptureStdout();
  // Each key is 16 capital hex digits, padded with zeros and without a separator or line end, so
  // three calls run together into 48 digits.
  PrintKey(0);
  PrintKey(0xC9B2D775B083A9FDull);
  PrintKey(0x00000000000000ABull);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0000000000000000C9B2D775B083A9FD00000000000000AB");
}

// Edit mode driven line by line on a board of the test's own.
TEST(BoardFen, EditModeLines) {
  InitTestTables();
  Board board = InitialBoard;
  board.side = Black;
  board.xside = White;
  // The session works directly on the board it points to. It starts at ply 40 so that the later
  // check for 2 shows a real reset and not a value left alone.
  EditSession session{&board, 40, White, false};
  // Pieces are White's until "c" switches the colour, so the case of a letter does not choose the
  // side: "Pe7" and "bE4" both place black men. Placing on an occupied square replaces the piece
  // there, and x or X empties a square. Lines may end in "\n", "\r\n" or nothing. An empty line
  // does nothing, and "xz9" is ignored without an error, unlike "Pz9".
  const char *lines[] = {"#\n", "Ke1\n", "Ra1\r\n", "Rh1", "",    "p",   "Pz9\n",
                         "xz9", "c",     "Ke8",     "Pe7", "Ra8", "nE4", "bE4",
                         "qd4", "xd4",   "Xa8",     "y5",  "Bq1"};
  testing::internal::CaptureStdout();
  // The result says whether edit mode goes on, not whether the line was good: bad lines print an
  // error and still return true. Only "." returns false here.
  for (const char *line : lines) EXPECT_TRUE(EditLine(session, line)) << line;
  EXPECT_FALSE(EditLine(session, ".\n"));
  const std::string errors = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors,
            "Error (bad coordinate): p\n"
            "Error (bad coordinate): Pz9\n"
            "Error (unknown command): y5\n"
            "Error (bad coordinate): Bq1\n");
  EXPECT_EQ(session.plyCounter, 2u);
  testing::internal::CaptureStdout();
  // No edit line names castling rights, so they follow from the placement: White's king on e1 with
  // rooks on a1 and h1 gives KQ. The ply counter of 2 is written as move 1, with Black to move.
  EXPECT_TRUE(EditFinishBoard(session));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // "#" kept black to move; the black bishop replaced the knight on e4; the
  // rook on a8 was removed again, so black has no queen-side right.
  EXPECT_EQ(Fen(board, session.plyCounter), "4k3/4p3/8/8/4b3/8/8/R3K2R b KQ - 0 1\n");
  EXPECT_EQ(board.kingSquare[White], E1);
  EXPECT_EQ(board.kingSquare[Black], E8);
  // Kings add nothing to the material word: Black's king, pawn and bishop count as a pawn and a
  // bishop.
  EXPECT_EQ(board.material[Black], MaterialUnit(Pawn) + MaterialUnit(Bishop));
  EXPECT_EQ(board.material[White], 2 * MaterialUnit(Rook));
  // Two kings, two white rooks, a pawn and a bishop. The replaced knight and the removed queen and
  // rook must be gone from the occupied set as well as from their own piece sets.
  EXPECT_EQ(PopCount(board.occupied), 6);
  EXPECT_EQ(board.pieces[Knight], 0u);

  // A set-up that fails validation leaves EmptyBoard.
  EditSession bad{&board, 2, White, false};
  // The board still holds the position finished above, with a black king on e8. "#" clears it, so
  // that "Ke1" leaves White's king alone on the board.
  EditLine(bad, "#");
  EditLine(bad, "Ke1");
  char reason[FenReasonSize] = "";
  EXPECT_FALSE(EditFinishBoard(bad, reason));
  EXPECT_STREQ(reason, "No kings for black");
  EXPECT_TRUE(IsEmptyBoard(board));
}

// "setboard", "edit", "d", "fen" and "hashkey" through the real program.
TEST(BoardFen, ConsoleAndProtocolCommands) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  // State carries over from row to row. The refused setboard replaces the game with the empty
  // board instead of keeping the old one, as the next "fen" shows. After "edit" the clock of 5 and
  // move number 20 are back to 0 and 1, and the right K is gone because the new set-up has no
  // rook.
  EXPECT_TRUE(RunTranscript(
      kelvo, {
                 {"hashkey", "hashkey 0000000000000000\n"},
                 {"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n"},
                 {"d", "\t  \t    White to Move\n\t  +---+"},
                 {nullptr, "\t1 | R | N | B | Q | K | B | N | R | \n"},
                 {"setboard 9/8/8/8/8/8/8/K6k w",
                  "tellusererror Illegal position: Unrecognized charecter 9 in rank 8 of the piece "
                  "placement data\n"},
                 {"fen", "8/8/8/8/8/8/8/8 w - - 0 0\n"},
                 {"setboard 4k3/8/8/8/8/8/8/4K2R w K - 5 20", nullptr},
                 {"fen", "4k3/8/8/8/8/8/8/4K2R w K - 5 20\n"},
                 {"edit", nullptr},
                 {"#", nullptr},
                 {"Ke1", nullptr},
                 {"Qd1", nullptr},
                 {"Pz9", "Error (bad coordinate): Pz9\n"},
                 {"c", nullptr},
                 {"Ke8", nullptr},
                 {".", nullptr},
                 {"fen", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1\n"},
                 {"quit", nullptr},
             }));
  EXPECT_EQ(WaitExit(kelvo), 0);
}
