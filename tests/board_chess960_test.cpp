// Chess960: perft against counts from an independent engine, castling rules
// (paths, attacks, rights lost), keys per rook file, FEN castling fields and
// the castling notations.
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board_fixture.h"

namespace {

// Sets the variant for one test and puts standard chess back afterwards.
struct VariantScope {
  explicit VariantScope(uint8_t variant) { ChessVariant = variant; }
  ~VariantScope() { ChessVariant = StandardChess; }
};

Board Chess960Board(const std::string &fen) {
  InitTestTables();
  Board board;
  uint32_t ply = 0;
  char reason[FenReasonSize] = "";
  EXPECT_TRUE(ParseFenBoard(fen.c_str(), board, ply, reason)) << fen << ": " << reason;
  return board;
}

Board Play(Board b, const std::string &moves) {
  std::istringstream in(moves);
  std::string word;
  while (in >> word) {
    const Move m = ParseMove(b, word.c_str());
    EXPECT_NE(m, 0u) << word << " in " << moves;
    if (!m) break;
    MakeMove(b, m);
  }
  return b;
}

std::string Fen(const Board &b) {
  char buffer[136];
  BoardToFenPly(b, 2, buffer);
  std::string text = buffer;
  return text.substr(0, text.size() - 1);
}

std::string Text(const Board &b, Move m) {
  char buffer[16];
  MoveToText(b, m, buffer);
  return buffer;
}

}  // namespace

// The table holds all 960 start positions (depths 1-3), double Fischer
// Random set-ups and positions after random play that favours castling
// (depths 1-4); its counts come from Stockfish (see tests/data/README.md).
// Every row is checked at every depth it gives.
TEST(Chess960, PerftMatchesTheIndependentTable) {
  VariantScope variant(Chess960KingTakesRook);
  const std::vector<PerftRow> rows = ReadPerftRows("perft-960.epd");
  ASSERT_GT(rows.size(), 1600u);
  size_t deep = 0;
  for (const PerftRow &row : rows) {
    const Board b = Chess960Board(row.fen);
    for (size_t d = 0; d < row.counts.size(); ++d)
      EXPECT_EQ(PerftCount(b, int(d + 1)), row.counts[d]) << row.fen << " depth " << d + 1;
    deep += row.counts.size() >= 4;
  }
  EXPECT_GT(deep, 600u);
}

// Castling rules on hand-made positions (their castling moves checked against
// the same engine's move lists).
TEST(Chess960, CastlingEdgeCases) {
  VariantScope variant(Chess960KingTakesRook);
  struct Case {
    const char *fen;
    const char *castles;  // the castling moves among the legal ones
  };
  const Case cases[] = {
      // The king already on g1: castling king side moves the rook only.
      {"1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", "g1h1 g1b1"},
      // The queen-side rook on b1 shields c1 from the queen on a1: no castling that way.
      {"4k3/8/8/8/8/8/8/qRK4R w HB - 0 1", "c1h1"},
      // The rook stays where it is, or takes the king's square.
      {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "e1f1"},
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1"},
      // The rook's target is occupied by another piece: refused.
      {"4k3/8/8/8/8/8/8/RN2K3 w A - 0 1", ""},
      {"4k3/8/8/8/8/8/8/R2NK3 w A - 0 1", ""},
      // A square the king crosses is attacked; one it does not cross is not.
      {"4k3/8/8/8/8/8/5r2/1K5R w H - 0 1", ""},
      {"4k3/8/8/8/8/8/r7/1K5R w H - 0 1", "b1h1"},
      // The king on b1 castling queen side moves to c1, rook a1 to d1.
      {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", "b1a1"},
  };
  for (const Case &c : cases) {
    const Board b = Chess960Board(c.fen);
    MoveList list;
    GenerateLegal(b, list);
    std::string castles;
    for (uint32_t i = 0; i < list.count; ++i) {
      if (!MoveIsCastle(list.moves[i].move)) continue;
      if (!castles.empty()) castles += ' ';
      castles += Text(b, list.moves[i].move);
    }
    EXPECT_EQ(castles, c.castles) << c.fen;
  }
  // Where the pieces land.
  const Board after = Play(Chess960Board("4k3/8/8/8/8/8/8/5KR1 w G - 0 1"), "f1g1");
  EXPECT_EQ(Fen(after), "4k3/8/8/8/8/8/8/5RK1 b - - 1 1");
  const Board queenSide = Play(Chess960Board("4k3/8/8/8/8/8/8/RK6 w A - 0 1"), "b1a1");
  EXPECT_EQ(Fen(queenSide), "4k3/8/8/8/8/8/8/2KR4 b - - 1 1");
}

// Rights are lost by a king move, by that rook's move and by its capture;
// the other rook's right stays. The incremental key always equals the key
// made from nothing.
TEST(Chess960, RightsLostAndKeys) {
  VariantScope variant(Chess960KingTakesRook);
  const char *start = "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBea - 0 1";
  const char *open = "rk1r4/8/8/8/8/8/8/R3K1R1 w GAda - 0 1";
  struct Case {
    const char *fen;
    const char *moves;
    int castling;
  };
  const Case cases[] = {
      {start, "", 15},
      {start, "g1h1", 14},
      {start, "b1a1", 13},
      {start, "e1f1", 12},
      {start, "g2g3 b8c8", 3},
      {start, "g2g3 e8f8 b1a1", 9},
      {start, "e1g1", 12},                             // king e1 takes its g1 rook: castled
      {start, "g2g3 b8a8", 3},                         // black castles queen side
      {open, "a1a8", 5},                               // the capture takes Black's a-rook right
      {open, "e1g1 a8a1", 4},                          // a rook taken after castling
      {"4k3/8/8/8/8/8/8/RR2K3 w B - 0 1", "a1a2", 2},  // the other rook moving keeps it
  };
  for (const Case &c : cases) {
    const Board root = Chess960Board(c.fen);
    const Board b = Play(root, c.moves);
    EXPECT_EQ(b.castling, c.castling) << c.fen << " " << c.moves << ": " << Fen(b);
    EXPECT_EQ(b.key, PositionKey(b) ^ PositionKey(root) ^ root.key) << c.moves;
    EXPECT_TRUE(BoardIsOk(b)) << c.moves;
  }
  // Along random games from random start positions, castling whenever a
  // coin says so.
  const std::vector<PerftRow> rows = ReadPerftRows("perft-960.epd");
  std::mt19937 random(960);
  for (int game = 0; game < 200; ++game) {
    const Board first = Chess960Board(rows[random() % 960].fen);
    const uint64_t offset = PositionKey(first) ^ first.key;
    Board b = first;
    for (int ply = 0; ply < 80; ++ply) {
      MoveList list;
      GenerateLegal(b, list);
      if (list.count == 0) break;
      Move m = list.moves[random() % list.count].move;
      for (uint32_t i = 0; i < list.count; ++i)
        if (MoveIsCastle(list.moves[i].move) && random() % 2) m = list.moves[i].move;
      // An en-passant capture's key keeps a term of its own (the engine's
      // classic keys), which a key made from nothing does not have.
      if (MoveEpVictim(m) && !MoveIsCastle(m)) break;
      const Board before = b;
      MakeMove(b, m);
      ASSERT_EQ(b.key ^ offset, PositionKey(b)) << Fen(b) << " after " << Text(before, m);
      ASSERT_TRUE(BoardIsOk(b)) << Fen(b);
    }
  }
}

// Keys: a right is keyed by its rook's file; standard rights keep the keys
// of standard chess.
TEST(Chess960, KeysPerRookFile) {
  VariantScope variant(Chess960KingTakesRook);
  const Board h = Chess960Board("4k3/8/8/8/8/8/8/4K1RR w H - 0 1");
  const Board g = Chess960Board("4k3/8/8/8/8/8/8/4K1RR w G - 0 1");
  const Board none = Chess960Board("4k3/8/8/8/8/8/8/4K1RR w - - 0 1");
  EXPECT_NE(PositionKey(h), PositionKey(g));
  EXPECT_NE(PositionKey(g), PositionKey(none));
  EXPECT_EQ(PositionKey(h) ^ PositionKey(none), ZobristKeys.castleKeys[White][0]);
  for (int right = 0; right < 4; ++right) {
    const int standardFile = (right & 1) ? 0 : 7;
    EXPECT_EQ(CastleRightKey(right, standardFile), ZobristKeys.castleKeys[right >> 1][right & 1]);
    for (int file = 0; file < 8; ++file) {
      for (int other = 0; other < file; ++other)
        EXPECT_NE(CastleRightKey(right, file), CastleRightKey(right, other));
    }
  }
  // The standard start read from FEN in Chess960 mode has the standard key.
  Board start = Chess960Board("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
  EXPECT_EQ(PositionKey(start), 0u);
}

// FEN castling fields: X-FEN letters name the outermost rook, file letters
// any rook; the writer gives K/Q for an outermost rook and the file letter
// otherwise, and what it writes reads back to the same board.
TEST(Chess960, FenCastlingFields) {
  VariantScope variant(Chess960KingTakesRook);
  struct Case {
    const char *fen;
    int castling;
    int rooks[4];  // squares of the held rights, -1 where none
    const char *written;
  };
  const Case cases[] = {
      {"bqnb1rkr/pppppppp/8/8/8/8/PPPPPPPP/BQNB1RKR w KQkq - 0 1", 15, {H1, F1, H8, F8}, "KQkq"},
      {"bqnb1rkr/pppppppp/8/8/8/8/PPPPPPPP/BQNB1RKR w HFhf - 0 1", 15, {H1, F1, H8, F8}, "KQkq"},
      // Two rooks on one side: the inner one only by its file letter.
      {"4k3/8/8/8/8/8/8/RR2K3 w B - 0 1", 2, {-1, B1, -1, -1}, "B"},
      {"4k3/8/8/8/8/8/8/RR2K3 w Q - 0 1", 2, {-1, A1, -1, -1}, "Q"},
      {"4k3/8/8/8/8/8/8/RR2K3 w A - 0 1", 2, {-1, A1, -1, -1}, "Q"},
      // Double Fischer Random: different king files for the two sides.
      {"rkr5/8/8/8/8/8/8/5RKR w KQkq - 0 1", 15, {H1, F1, C8, A8}, "KQkq"},
      // Rights without their rook are dropped.
      {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", 0, {-1, -1, -1, -1}, "-"},
      {"4k2r/8/8/8/8/8/8/4K3 w Gg - 0 1", 0, {-1, -1, -1, -1}, "-"},
  };
  for (const Case &c : cases) {
    const Board b = Chess960Board(c.fen);
    EXPECT_EQ(b.castling, c.castling) << c.fen;
    for (int right = 0; right < 4; ++right) {
      if (c.rooks[right] >= 0) {
        EXPECT_EQ(b.castleRook[right], c.rooks[right]) << c.fen;
      }
    }
    const std::string written = Fen(b);
    EXPECT_EQ(written.substr(written.find(' ', written.find(' ') + 1) + 1, strlen(c.written)),
              c.written)
        << c.fen;
    const Board again = Chess960Board(written);
    EXPECT_EQ(again.castling, b.castling) << written;
    for (int right = 0; right < 4; ++right) {
      if (b.castling & (1 << right)) {
        EXPECT_EQ(again.castleRook[right], b.castleRook[right]);
      }
    }
  }
  // Two rooks named for one right.
  Board b;
  uint32_t ply;
  char reason[FenReasonSize] = "";
  EXPECT_FALSE(ParseFenBoard("4k3/8/8/8/8/8/8/RR2K3 w AB - 0 1", b, ply, reason));
  EXPECT_STREQ(reason, "The castling field gives two rooks one castling right");
  // Standard chess gives no Chess960 rights.
  ChessVariant = StandardChess;
  EXPECT_EQ(Chess960Board("bqnb1rkr/pppppppp/8/8/8/8/PPPPPPPP/BQNB1RKR w HFhf - 0 1").castling, 0);
}

// Castling written and read in each notation.
TEST(Chess960, CastlingNotation) {
  struct Case {
    uint8_t variant;
    const char *kingSide;  // MoveToText of O-O in a position where it is legal
    const char *read[4];   // texts read as that castling
    const char *refused;   // a text not read as a move
  };
  // White's king on g1, rook on h1: O-O moves the rook only.
  const std::string setUp = "bqnb1rkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBR1KR w HEhf - 0 1";
  const Case cases[] = {
      {Chess960KingTakesRook, "g1h1", {"g1h1", "O-O", nullptr, nullptr}, "g1g1"},
      {Chess960Castles, "O-O", {"O-O", "g1h1", nullptr, nullptr}, "g1g1"},
  };
  for (const Case &c : cases) {
    VariantScope variant(c.variant);
    const Board b = Chess960Board(setUp);
    EXPECT_EQ(Text(b, CastleKingSide), c.kingSide);
    for (const char *text : c.read) {
      if (text) {
        EXPECT_EQ(ParseMove(b, text), CastleKingSide) << text;
      }
    }
    EXPECT_EQ(ParseMove(b, c.refused), 0u);
  }
  // The classic set-up in Chess960: king takes rook written, the two-square
  // step read as well.
  VariantScope variant(Chess960KingTakesRook);
  const Board classic = Chess960Board("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  EXPECT_EQ(Text(classic, CastleKingSide), "e1h1");
  EXPECT_EQ(Text(classic, CastleQueenSide), "e1a1");
  EXPECT_EQ(ParseMove(classic, "e1g1"), CastleKingSide);
  EXPECT_EQ(ParseMove(classic, "e1c1"), CastleQueenSide);
  EXPECT_EQ(ParseMove(classic, "e1h1"), CastleKingSide);
  // Standard chess: the two-square step only.
  ChessVariant = StandardChess;
  EXPECT_EQ(Text(classic, CastleKingSide), "e1g1");
  EXPECT_EQ(ParseMove(classic, "e1h1"), 0u);
}
