// Make-move: keys of known lines, the null move, special moves, and every
// invariant of the position record along long random games.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board_fixture.h"

namespace {

Board Play(Board b, std::initializer_list<const char *> moves) {
  for (const char *text : moves) {
    const Move m = ParseMove(b, text);
    EXPECT_NE(m, 0u) << text;
    if (!m) break;
    MakeMove(b, m);
  }
  return b;
}

// Key of a position reached by play from the start position, recomputed from
// nothing: piece keys of every square that differs from the start, castle
// keys of lost rights, the en-passant key, complemented for black to move.
uint64_t KeyFromScratch(const Board &b) {
  uint64_t key = 0;
  for (int s = 0; s < 64; ++s) {
    const int startPiece = InitialBoard.mailbox[s], piece = b.mailbox[s];
    const int startColour = (InitialBoard.colour[Black] >> s & 1) ? Black : White;
    const int colour = (b.colour[Black] >> s & 1) ? Black : White;
    if (piece == startPiece && (piece == NoPiece || colour == startColour)) continue;
    if (startPiece != NoPiece) key ^= ZobristKeys.pieceKeys[startColour][startPiece][s];
    if (piece != NoPiece) key ^= ZobristKeys.pieceKeys[colour][piece][s];
  }
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 2; ++k)
      if (!(b.castling & (1 << (2 * c + k)))) key ^= ZobristKeys.castleKeys[c][k];
  if (b.epSquare) key ^= ZobristKeys.epKeys[b.epSquare];
  return b.side == Black ? ~key : key;
}

// Every structural invariant of the record, checked square by square.
::testing::AssertionResult Consistent(const Board &b) {
  if ((b.colour[White] & b.colour[Black]) || (b.colour[White] | b.colour[Black]) != b.occupied)
    return ::testing::AssertionFailure() << "colour sets";
  uint64_t all = 0;
  for (int t = Pawn; t <= King; ++t) {
    if (all & b.pieces[t]) return ::testing::AssertionFailure() << "piece sets overlap";
    all |= b.pieces[t];
  }
  if (all != b.occupied) return ::testing::AssertionFailure() << "piece sets vs occupied";
  int counts[2][6] = {};
  for (int s = 0; s < 64; ++s) {
    const int t = b.mailbox[s];
    const bool occupied = b.occupied >> s & 1;
    if (t == NoPiece) {
      if (occupied) return ::testing::AssertionFailure() << "mailbox empty on occupied " << s;
      continue;
    }
    if (t > King || !(b.pieces[t] >> s & 1))
      return ::testing::AssertionFailure() << "mailbox disagrees on " << s;
    counts[(b.colour[Black] >> s & 1) ? Black : White][t]++;
    if (t == King && b.kingSquare[(b.colour[Black] >> s & 1) ? Black : White] != s)
      return ::testing::AssertionFailure() << "king square";
  }
  for (int c = 0; c < 2; ++c) {
    if (counts[c][King] != 1) return ::testing::AssertionFailure() << "king count";
    for (int t = Pawn; t <= Queen; ++t)
      if (int(MaterialCount(b.material[c], t)) != counts[c][t])
        return ::testing::AssertionFailure() << "material word colour " << c << " type " << t;
    if (b.material[c] >> 30) return ::testing::AssertionFailure() << "material high bits";
  }
  if (b.xside != 1 - b.side) return ::testing::AssertionFailure() << "side/xside";
  // Rights name king and rook on their start squares.
  const struct {
    int bit, king, rook, colour;
  } rights[] = {{WhiteKingSide, E1, H1, White},
                {WhiteQueenSide, E1, A1, White},
                {BlackKingSide, E8, H8, Black},
                {BlackQueenSide, E8, A8, Black}};
  for (const auto &r : rights)
    if ((b.castling & r.bit) &&
        !(b.mailbox[r.king] == King && b.mailbox[r.rook] == Rook &&
          (b.colour[r.colour] >> r.king & 1) && (b.colour[r.colour] >> r.rook & 1)))
      return ::testing::AssertionFailure() << "castling right without its pieces";
  if (b.epSquare && SquareRank(b.epSquare) != (b.side == White ? 5 : 2))
    return ::testing::AssertionFailure() << "en-passant square on the wrong rank";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BoardMakeMove, KeysOfKnownLines) {
  InitTestTables();
  struct Case {
    std::initializer_list<const char *> moves;
    uint64_t key;
    int epSquare;
  };
  const Case cases[] = {
      {{"e2e4"}, 0xC9B2D775B083A9FDull, 0},
      {{"e2e4", "e7e5"}, 0x46B6919AF7E8BECFull, 0},
      {{"g1f3"}, 0x84ADB13AD5E5F624ull, 0},
  };
  for (const Case &c : cases) {
    const Board b = Play(InitialBoard, c.moves);
    EXPECT_EQ(b.key, c.key);
    EXPECT_EQ(b.epSquare, c.epSquare);
  }
  // Transpositions share their key.
  EXPECT_EQ(Play(InitialBoard, {"g1f3", "g8f6", "b1c3"}).key,
            Play(InitialBoard, {"b1c3", "g8f6", "g1f3"}).key);
}

TEST(BoardMakeMove, NullMove) {
  InitTestTables();
  Board b = InitialBoard;
  MakeMove(b, NullMove);
  EXPECT_EQ(b.key, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(b.fifty, 1);
  EXPECT_EQ(b.side, Black);
  EXPECT_EQ(b.xside, White);
  EXPECT_EQ(b.nullMoveMade, 1);
  MakeMove(b, ParseMove(b, "e7e5"));
  EXPECT_EQ(b.nullMoveMade, 0);
  // A null move removes a pending en-passant square and its key.
  Board ep = Play(InitialBoard, {"e2e4", "d7d5", "e4e5", "f7f5"});
  ASSERT_EQ(ep.epSquare, F6);
  const uint64_t before = ep.key;
  MakeMove(ep, NullMove);
  EXPECT_EQ(ep.epSquare, 0);
  EXPECT_EQ(ep.key, ~(before ^ ZobristKeys.epKeys[F6]));
}

TEST(BoardMakeMove, EnPassantCapture) {
  InitTestTables();
  const Board b = Play(InitialBoard, {"e2e4", "d7d5", "e4e5", "f7f5"});
  EXPECT_EQ(b.epSquare, F6);
  EXPECT_EQ(b.key, KeyFromScratch(b));  // includes epKeys[f6]
  const Move m = ParseMove(b, "e5f6");
  EXPECT_EQ(m, MakeMoveWord(E5, F6, Pawn, Pawn, NoPiece, F5));
  Board after = b;
  MakeMove(after, m);
  EXPECT_EQ(after.mailbox[F5], NoPiece);
  EXPECT_EQ(after.mailbox[F6], Pawn);
  EXPECT_EQ(after.mailbox[E5], NoPiece);
  EXPECT_TRUE(after.colour[White] >> F6 & 1);
  EXPECT_EQ(after.fifty, 0);
  EXPECT_EQ(MaterialCount(after.material[Black], Pawn), 7u);
  EXPECT_TRUE(Consistent(after));
  // The key keeps the capture term on the target square as well.
  EXPECT_EQ(after.key, KeyFromScratch(after) ^ ZobristKeys.pieceKeys[Black][Pawn][F6]);
}

TEST(BoardMakeMove, CastlingRightsAndKeys) {
  InitTestTables();
  const uint64_t(&white)[6][64] = ZobristKeys.pieceKeys[White];
  const uint64_t(&black)[6][64] = ZobristKeys.pieceKeys[Black];
  const uint64_t(&castle)[2][2] = ZobristKeys.castleKeys;
  struct Case {
    const char *what;
    const char *fen;
    const char *move;
    int castling;
    uint64_t keyTerms;  // XOR of the terms the move adds, before the complement
    int whiteKing, blackKing;
  };
  const Case cases[] = {
      {"king-side castling with both rights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O",
       BlackKingSide | BlackQueenSide,
       castle[0][0] ^ castle[0][1] ^ white[King][E1] ^ white[King][G1] ^ white[Rook][H1] ^
           white[Rook][F1],
       G1, E8},
      {"king-side castling with only that right", "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", "e1g1",
       BlackKingSide | BlackQueenSide,
       castle[0][0] ^ white[King][E1] ^ white[King][G1] ^ white[Rook][H1] ^ white[Rook][F1], G1,
       E8},
      {"black queen-side castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O",
       WhiteKingSide | WhiteQueenSide,
       castle[1][0] ^ castle[1][1] ^ black[King][E8] ^ black[King][C8] ^ black[Rook][A8] ^
           black[Rook][D8],
       E1, C8},
      {"a rook leaving its corner", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1b1",
       WhiteKingSide | BlackKingSide | BlackQueenSide,
       castle[0][1] ^ white[Rook][A1] ^ white[Rook][B1], E1, E8},
      {"a king move drops both rights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1d1",
       BlackKingSide | BlackQueenSide,
       castle[0][0] ^ castle[0][1] ^ white[King][E1] ^ white[King][D1], D1, E8},
      {"capturing the rook on h8", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h8",
       WhiteQueenSide | BlackQueenSide,
       castle[0][0] ^ castle[1][0] ^ black[Rook][H8] ^ white[Rook][H1] ^ white[Rook][H8], E1, E8},
      {"capturing a knight on h8 changes no right", "r3k2n/8/8/8/8/8/1B6/R3K2R w KQq - 0 1", "b2h8",
       WhiteKingSide | WhiteQueenSide | BlackQueenSide,
       black[Knight][H8] ^ white[Bishop][B2] ^ white[Bishop][H8], E1, E8},
  };
  for (const Case &c : cases) {
    const Board b = FenBoard(c.fen);
    const Move m = ParseMove(b, c.move);
    ASSERT_NE(m, 0u) << c.what;
    Board after = b;
    MakeMove(after, m);
    EXPECT_EQ(after.castling, c.castling) << c.what;
    EXPECT_EQ(after.key, ~(b.key ^ c.keyTerms)) << c.what;
    EXPECT_EQ(after.kingSquare[White], c.whiteKing) << c.what;
    EXPECT_EQ(after.kingSquare[Black], c.blackKing) << c.what;
    EXPECT_TRUE(Consistent(after)) << c.what;
    // Castling is not a capture or pawn move, but it still counts one ply.
    if (MoveIsCastle(m)) {
      EXPECT_EQ(after.fifty, b.fifty + 1) << c.what;
    }
  }
}

TEST(BoardMakeMove, PromotionWithCapture) {
  InitTestTables();
  const Board b = FenBoard("r3k3/1P6/8/8/8/8/8/4K3 w - - 7 40");
  const Move m = ParseMove(b, "b7a8q");
  EXPECT_EQ(m, MakeMoveWord(B7, A8, Pawn, Rook, Queen));
  Board after = b;
  MakeMove(after, m);
  EXPECT_EQ(MaterialCount(after.material[Black], Rook), 0u);
  EXPECT_EQ(MaterialCount(after.material[White], Pawn), 0u);
  EXPECT_EQ(MaterialCount(after.material[White], Queen), 1u);
  EXPECT_EQ(after.fifty, 0);
  EXPECT_EQ(after.mailbox[A8], Queen);
  EXPECT_EQ(after.key,
            ~(b.key ^ ZobristKeys.pieceKeys[Black][Rook][A8] ^
              ZobristKeys.pieceKeys[White][Pawn][B7] ^ ZobristKeys.pieceKeys[White][Queen][A8]));
  EXPECT_TRUE(Consistent(after));
  // The quiet promotion word: 60 | 6 << 6 | 0 << 9 | 52 << 12 | 4 << 18.
  const Board push = FenBoard("k7/4P3/8/8/8/8/8/K7 w - - 0 1");
  EXPECT_EQ(ParseMove(push, "e7e8q"), Move(60 | 6 << 6 | 0 << 9 | 52 << 12 | 4 << 18));
}

TEST(BoardMakeMove, CopyLeavesTheSourceUntouched) {
  InitTestTables();
  const Board source = FenBoard("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1");
  MoveList list;
  GenerateLegal(source, list);
  for (uint32_t i = 0; i < list.count; ++i) {
    const Board before = source;
    Board copy = source;
    MakeMove(copy, list.moves[i].move);
    EXPECT_EQ(memcmp(&before, &source, sizeof(Board)), 0);
    EXPECT_NE(memcmp(&copy, &source, sizeof(Board)), 0);
  }
}

// Long random games from the start position (with occasional null moves):
// after every move the record is consistent and the incremental key equals
// the key recomputed from nothing, plus the terms left by en-passant
// captures.
TEST(BoardMakeMove, RandomGamesKeepEveryInvariant) {
  InitTestTables();
  std::mt19937 random(7);
  int moves = 0;
  for (int game = 0; game < 200; ++game) {
    Board b = InitialBoard;
    uint64_t enPassantTerms = 0;
    for (int ply = 0; ply < 300; ++ply) {
      MoveList list;
      GenerateLegal(b, list);
      if (list.count == 0) break;
      Move m = list.moves[random() % list.count].move;
      if (random() % 16 == 0 && !InCheck(b)) m = NullMove;
      if (MoveEpVictim(m) && !MoveIsCastle(m))
        enPassantTerms ^= ZobristKeys.pieceKeys[b.xside][Pawn][MoveTo(m)];
      const Board before = b;
      MakeMove(b, m);
      ++moves;
      ASSERT_TRUE(Consistent(b)) << "game " << game << " ply " << ply;
      ASSERT_TRUE(BoardIsOk(b));
      ASSERT_EQ(b.key, KeyFromScratch(b) ^ enPassantTerms) << "game " << game << " ply " << ply;
      ASSERT_EQ(b.nullMoveMade, m == NullMove ? 1 : 0);
      const bool resets =
          m != NullMove && !MoveIsCastle(m) && (MovePiece(m) == Pawn || MoveCaptured(m) != NoPiece);
      ASSERT_EQ(b.fifty, resets ? 0 : uint8_t(before.fifty + 1));
    }
  }
  EXPECT_GT(moves, 20000);
}

// Debug builds check the board after every move: a board whose mailbox
// disagrees with its bitboards stops the program at the next move made on it.
TEST(BoardMakeMoveDeathTest, DebugBuildsCheckTheBoardAfterEveryMove) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  InitTestTables();
  Board board = InitialBoard;
  board.mailbox[E4] = Queen;  // a queen in the mailbox only
  const Move move = ParsedMove(InitialBoard, "g1f3");
  EXPECT_DEATH(MakeMove(board, move), "BoardIsOk");
  // The same move on the sound board passes the check.
  Board sound = InitialBoard;
  MakeMove(sound, move);
  EXPECT_TRUE(BoardIsOk(sound));
#endif
}

// PositionKey gives, from the position alone, the key play reaches it with:
// along random games (no en-passant capture, whose key keeps an extra term),
// and for a FEN record's position, whose own key is drawn.
TEST(BoardMakeMove, PositionKeyIsTheKeyOfPlay) {
  InitTestTables();
  std::mt19937 random(11);
  int checked = 0;
  for (int game = 0; game < 100; ++game) {
    Board b = InitialBoard;
    for (int ply = 0; ply < 200; ++ply) {
      ASSERT_EQ(PositionKey(b), b.key) << "game " << game << " ply " << ply;
      ASSERT_EQ(PositionKey(b), KeyFromScratch(b));
      ++checked;
      MoveList list;
      GenerateLegal(b, list);
      std::vector<Move> moves;
      for (uint32_t i = 0; i < list.count; ++i) {
        const Move m = list.moves[i].move;
        if (!(MoveEpVictim(m) && !MoveIsCastle(m))) moves.push_back(m);
      }
      if (moves.empty()) break;
      MakeMove(b, moves[random() % moves.size()]);
    }
  }
  EXPECT_GT(checked, 10000);
  const Board played = Play(InitialBoard, {"e2e4", "d7d5", "e4e5", "f7f5", "g1f3", "e8f7"});
  Board read;
  uint32_t ply = 0;
  ASSERT_TRUE(
      ParseFenBoard("rnbq1bnr/ppp1pkpp/8/3pPp2/8/5N2/PPPP1PPP/RNBQKB1R w KQ - 1 4", read, ply));
  EXPECT_NE(read.key, played.key);
  EXPECT_EQ(PositionKey(read), played.key);
}
