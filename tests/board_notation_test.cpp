// Move text: coordinate form, SAN with pin-aware disambiguation, the move
// reader and the legality check.
#include <string>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board_fixture.h"

namespace {

// Returning a std::string copies the text out of the local buffer before it dies and lets
// EXPECT_EQ compare characters rather than pointers.
std::string San(const Board &b, Move m) {
  char text[16];
  MoveToSan(b, m, text);
  return text;
}

std::string Text(const Board &b, Move m) {
  char text[16];
  MoveToText(b, m, text);
  return text;
}

}  // namespace

// The moves are built by hand, so this checks only the formatting. The board still matters,
// because a castling word names no side: CastleKingSide reads e1g1 with White to move and e8g8
// with Black to move.
TEST(BoardNotation, CoordinateText) {
  InitTestTables();
  const Board white = FenBoard("r3k2r/4P3/8/8/8/8/8/R3K2R w KQkq - 0 1");
  const Board black = FenBoard("r3k2r/8/8/8/8/8/4p3/R3K2R b KQkq - 0 1");
  EXPECT_EQ(Text(white, NullMove), "null");
  EXPECT_EQ(Text(white, CastleKingSide), "e1g1");
  EXPECT_EQ(Text(white, CastleQueenSide), "e1c1");
  EXPECT_EQ(Text(black, CastleKingSide), "e8g8");
  EXPECT_EQ(Text(black, CastleQueenSide), "e8c8");
  // A promotion appends a lower-case piece letter for either colour.
  EXPECT_EQ(Text(white, MakeMoveWord(E7, E8, Pawn, NoPiece, Queen)), "e7e8q");
  EXPECT_EQ(Text(white, MakeMoveWord(E7, E8, Pawn, NoPiece, Knight)), "e7e8n");
  EXPECT_EQ(Text(black, MakeMoveWord(E2, E1, Pawn, NoPiece, Rook)), "e2e1r");
  EXPECT_EQ(Text(white, MakeMoveWord(A1, A8, Rook, Rook, NoPiece)), "a1a8");
  // En passant: the last argument is the square of the captured pawn, D5, but the text uses the
  // arrival square D6. No pawn stands on e5 or d5 here, so the squares must come from the move
  // word.
  EXPECT_EQ(Text(white, MakeMoveWord(E5, D6, Pawn, Pawn, NoPiece, D5)), "e5d6");
  // Flag bits set by move ordering do not change the text.
  EXPECT_EQ(Text(white, MakeMoveWord(A1, A8, Rook, Rook, NoPiece) | MoveFlagCheck), "a1a8");
}

TEST(BoardNotation, San) {
  InitTestTables();
  struct Case {
    const char *fen;
    const char *move;  // coordinate text
    const char *san;
  };
  // Disambiguation prefers the file, then the rank, then the whole square. With queens on a1, a5
  // and e1 all reaching e5, e1 is alone on its file (Qee5), a5 shares its file but not its rank
  // (Q5e5), and a1 shares both (Qa1e5). Check is not marked: e7e8q attacks the king on g8 along
  // the back rank, yet the text is plain e8=Q.
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", "Rad1"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "a1a3", "R1a3"},
      {"8/8/7k/Q7/8/8/8/Q3Q1K1 w - - 0 1", "a1e5", "Qa1e5"},
      {"8/8/7k/Q7/8/8/8/Q3Q1K1 w - - 0 1", "a5e5", "Q5e5"},
      {"8/8/7k/Q7/8/8/8/Q3Q1K1 w - - 0 1", "e1e5", "Qee5"},
      {"4k3/8/8/1N6/8/1N3N2/8/4K3 w - - 0 1", "b3d4", "Nb3d4"},
      {"4k3/8/8/1N6/8/1N3N2/8/4K3 w - - 0 1", "b5d4", "N5d4"},
      {"4k3/8/8/1N6/8/1N3N2/8/4K3 w - - 0 1", "f3d4", "Nfd4"},
      {"4k3/8/8/3p4/4N3/8/8/2N1K3 w - - 0 1", "e4d2", "Nd2"},
      {"4k3/8/8/3p4/4N3/8/8/2N1K3 w - - 0 1", "e4d6", "Nd6"},
      {"4k3/8/8/3p4/4N3/8/8/4K3 w - - 0 1", "e4f6", "Nf6"},
      {"4k3/8/8/3p4/4N3/8/8/4K3 w - - 0 1", "e1d1", "Kd1"},
      {"4k3/8/8/3p4/4N3/8/8/4K3 b - - 0 1", "e8d7", "Kd7"},
      {"4k3/8/8/3p4/4N3/8/8/4K3 b - - 0 1", "d5e4", "dxe4"},
      {"4k3/8/8/3p4/2N1N3/8/8/4K3 w - - 0 1", "c4d6", "Ncd6"},
      {"4k3/8/8/3p1p2/4N3/8/8/2N1K3 w - - 0 1", "e4f2", "Nf2"},
      {"4k3/8/8/3pPp2/8/8/8/4K3 w - f6 0 1", "e5f6", "exf6"},
      {"3r2k1/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7d8n", "exd8=N"},
      {"3r2k1/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7e8q", "e8=Q"},
      {"4k3/8/8/8/8/8/3p4/6K1 b - - 0 1", "d2d1r", "d1=R"},
      {"k7/8/8/3r4/8/8/3R4/3RK3 w - - 0 1", "d2d5", "Rxd5"},
      // One knight pinned against its king cannot go there: no disambiguation.
      {"4r2k/8/8/8/8/2N1N3/8/4K3 w - - 0 1", "c3d5", "Nd5"},
      // The pinned rook may move along its pin line, so it still counts.
      {"4r2k/8/8/8/8/8/4R3/R3K3 w - - 0 1", "a1a2", "Ra2"},
      {"4r2k/8/8/8/8/R7/4R3/4K3 w - - 0 1", "a3e3", "Rae3"},
  };
  // Looking the move up in the generated list gives the complete move word, captured piece
  // included, so the round trip through ParseMove can compare whole words and not just squares.
  for (const Case &c : cases) {
    const Board b = FenBoard(c.fen);
    MoveList list;
    GenerateLegal(b, list);
    Move move = 0;
    for (uint32_t i = 0; i < list.count; ++i)
      if (Text(b, list.moves[i].move) == c.move) move = list.moves[i].move;
    // Zero means that no legal move had this text. The assertion ends the whole test, so San is
    // not asked to format a word that is no move.
    ASSERT_NE(move, 0u) << c.fen << " " << c.move;
    EXPECT_EQ(San(b, move), c.san) << c.fen << " " << c.move;
    // Every SAN reads back as the same move.
    EXPECT_EQ(ParseMove(b, c.san), move) << c.fen << " " << c.san;
  }
  EXPECT_EQ(San(InitialBoard, NullMove), "Null");
}

TEST(BoardNotation, ParseMove) {
  InitTestTables();
  const char *start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const char *castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const char *promotion = "k7/4P3/8/8/8/8/8/K7 w - - 0 1";
  // The knight on e3 is pinned to e1 by the rook on e8, which leaves c3 as the only knight that
  // can legally go to d5.
  const char *pinned = "4r2k/8/8/8/8/2N1N3/8/4K3 w - - 0 1";
  struct Case {
    const char *fen;
    const char *input;
    const char *expected;  // coordinate text of the answer, or null for no move
  };
  // The rows fix how lenient the reader is. Trailing marks are dropped, as is a promotion letter
  // on an ordinary move, but case matters, a capture written with its origin square needs its x,
  // and a promotion must name its piece. A needless file is refused (Ngf3) while a full origin
  // square is accepted (Ng1f3). Ncd5 passes although Nd5 is enough, since the pinned knight also
  // attacks d5.
  const Case cases[] = {
      {start, "e2e4", "e2e4"},       {start, "e4", "e2e4"},        {start, "e4+", "e2e4"},
      {start, "e2e4q", "e2e4"},      {start, "E4", nullptr},       {start, "e2-e4", nullptr},
      {start, "Nf3", "g1f3"},        {start, "Ng1f3", "g1f3"},     {start, "g1f3", "g1f3"},
      {start, "Nf3!?", "g1f3"},      {start, "Ngf3", nullptr},     {start, "ng1f3", nullptr},
      {start, "", nullptr},          {start, "e5", nullptr},       {start, "O-O", nullptr},
      {castles, "O-O", "e1g1"},      {castles, "O-O-O", "e1c1"},   {castles, "O-O+", "e1g1"},
      {castles, "e1g1", "e1g1"},     {castles, "e1c1", "e1c1"},    {castles, "Ra1d1", "a1d1"},
      {castles, "Rxa8", "a1a8"},     {castles, "Ra1xa8", "a1a8"},  {castles, "Ra1a8", nullptr},
      {promotion, "e7e8q", "e7e8q"}, {promotion, "e8=Q", "e7e8q"}, {promotion, "e8=N", "e7e8n"},
      {promotion, "e7e8n", "e7e8n"}, {promotion, "e7e8", nullptr}, {promotion, "e8", nullptr},
      {pinned, "Nd5", "c3d5"},       {pinned, "Ncd5", "c3d5"},     {pinned, "Ned5", nullptr},
  };
  for (const Case &c : cases) {
    const Board b = FenBoard(c.fen);
    const Move m = ParseMove(b, c.input);
    if (!c.expected) {
      EXPECT_EQ(m, 0u) << c.fen << " '" << c.input << "'";
    } else {
      // Text needs a real move, so a missing answer stops the test here.
      ASSERT_NE(m, 0u) << c.fen << " '" << c.input << "'";
      EXPECT_EQ(Text(b, m), c.expected) << c.fen << " '" << c.input << "'";
    }
  }
  const Board black = FenBoard("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
  // Castling typed as king squares must come back as the shared castling constant, not as a word
  // holding those squares. Comparing the raw words shows this, where comparing text would not.
  EXPECT_EQ(ParseMove(black, "e8g8"), CastleKingSide);
  EXPECT_EQ(ParseMove(black, "O-O-O"), CastleQueenSide);
  EXPECT_EQ(ParseMove(FenBoard(castles), "e1g1"), CastleKingSide);
}

// The result is 0 for a legal move and 1 for a refused one, the reverse of a boolean.
TEST(BoardNotation, CheckMoveLegal) {
  InitTestTables();
  const Move e4 = ParseMove(InitialBoard, "e2e4");
  EXPECT_EQ(CheckMoveLegal(InitialBoard, e4), 0);
  EXPECT_EQ(CheckMoveLegal(InitialBoard, MakeMoveWord(E2, E5, Pawn, NoPiece, NoPiece)), 1);
  // The bishop on f1 and the knight on g1 still block this castling.
  EXPECT_EQ(CheckMoveLegal(InitialBoard, CastleKingSide), 1);
  EXPECT_EQ(CheckMoveLegal(InitialBoard, NullMove), 1);
  EXPECT_EQ(CheckMoveLegal(EmptyBoard, e4), 1);
  // A move of the wrong side.
  Board after = InitialBoard;
  // MakeMove changes the board in place, hence the copy. Black is now to move and e2 is empty.
  MakeMove(after, e4);
  EXPECT_EQ(CheckMoveLegal(after, e4), 1);
  // The reply has to be parsed on the new board; on the initial one "e5" matches no legal move.
  EXPECT_EQ(CheckMoveLegal(after, ParseMove(after, "e5")), 0);
}
