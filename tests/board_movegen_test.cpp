// Legal move generators: the generation orders, and every generator against
// an independent reference on positions from perft trees and random play.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Reference: pseudo-legal moves from the mailbox, made on a copy, dropped when
// the own king is then attacked. Attacks are found by walking the board.

int ColourOn(const Board &b, int s) {
  // The mailbox holds the type without its colour. The -1 for an empty square equals neither side,
  // so tests for an own or an enemy piece both fail there, while "not own" covers empty squares
  // and captures alike.
  if (b.mailbox[s] == NoPiece) return -1;
  return (b.colour[Black] >> s & 1) ? Black : White;
}

// Ranks and files are checked apart because a bare square number wraps at the edge: h4 is 31, and
// 31 + 1 is a5.
bool Inside(int rank, int file) { return rank >= 0 && rank < 8 && file >= 0 && file < 8; }

// Steps are pairs of rank and file, in that order, as in the two tables below.
const int KnightJumps[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                               {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
const int DiagonalDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const int StraightDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// Whether the piece on `from` attacks `target` (walking the board).
bool PieceHits(const Board &b, int from, int target) {
  // Squares count from a1 along the ranks: e4 is 28, so its rank is 28 / 8 = 3 and its file 28 % 8
  // = 4.
  const int piece = b.mailbox[from], colour = ColourOn(b, from);
  const int r = from / 8, f = from % 8, tr = target / 8, tf = target % 8;
  switch (piece) {
    case Pawn:
      // Covers the diagonal attack and not the push. For a pawn on the a-file f - 1 is -1, which
      // matches no target file, so there is no wrap to the h-file.
      return tr == r + (colour == White ? 1 : -1) && (tf == f + 1 || tf == f - 1);
    case Knight:
      for (auto &j : KnightJumps)
        if (r + j[0] == tr && f + j[1] == tf) return true;
      return false;
    case King:
      // A king does not attack its own square, which the distance test alone would let through.
      return from != target && std::abs(tr - r) <= 1 && std::abs(tf - f) <= 1;
    default:
      break;
  }
  // Kind 0 walks the diagonals and kind 1 the straight lines. A rook skips the first, a bishop the
  // second, and a queen takes both.
  for (int kind = 0; kind < 2; ++kind) {
    if (kind == 0 && piece == Rook) continue;
    if (kind == 1 && piece == Bishop) continue;
    const int(*dirs)[2] = kind == 0 ? DiagonalDirs : StraightDirs;
    for (int d = 0; d < 4; ++d) {
      int rr = r + dirs[d][0], ff = f + dirs[d][1];
      while (Inside(rr, ff)) {
        // The target is tested before the blocker, so an occupied target counts as attacked
        // whatever its colour. This is how a defended piece is seen as closed to the enemy king.
        if (rr * 8 + ff == target) return true;
        if (b.mailbox[rr * 8 + ff] != NoPiece) break;
        rr += dirs[d][0];
        ff += dirs[d][1];
      }
    }
  }
  return false;
}

// Asks each piece of one colour whether it hits the square. Check, castling paths and pins all
// rest on this one set, so it shares no lookup table with the generators under test.
uint64_t RefAttackers(const Board &b, int square, int by) {
  uint64_t result = 0;
  for (int s = 0; s < 64; ++s)
    if (ColourOn(b, s) == by && PieceHits(b, s, square)) result |= 1ull << s;
  return result;
}

// The -1 tells the caller that no such king stands on the board.
int FindKing(const Board &b, int colour) {
  for (int s = 0; s < 64; ++s)
    if (b.mailbox[s] == King && ColourOn(b, s) == colour) return s;
  return -1;
}

// Fields from the low end: target, captured, piece, origin, promotion, en-passant victim. For g1f3
// that is 21 | 6 << 6 | 1 << 9 | 6 << 12 | 6 << 18 = 0x186395, where 6 in a piece field is
// NoPiece. The victim stays 0 in other moves.
Move Word(int from, int to, int piece, int captured, int promotion, int victim = 0) {
  return Move(to | captured << 6 | piece << 9 | from << 12 | promotion << 18 | victim << 21);
}

void AddPawnMove(std::vector<Move> &out, int from, int to, int captured) {
  // One test serves both colours, since a pawn never moves towards its own first rank.
  if (to >= 56 || to < 8) {
    for (int p : {Queen, Rook, Bishop, Knight}) out.push_back(Word(from, to, Pawn, captured, p));
  } else {
    out.push_back(Word(from, to, Pawn, captured, NoPiece));
  }
}

// Builds the moves from piece movement alone and leaves the safety of the king to RefLegal, except
// in castling, where the squares the king crosses must be tested here.
std::vector<Move> RefPseudo(const Board &b) {
  std::vector<Move> out;
  const int us = b.side, them = b.xside;
  for (int from = 0; from < 64; ++from) {
    if (ColourOn(b, from) != us) continue;
    const int piece = b.mailbox[from], r = from / 8, f = from % 8;
    if (piece == Pawn) {
      const int dir = us == White ? 1 : -1;
      const int one = from + 8 * dir;
      // The bounds test has to come first, because it guards the read of the mailbox. The double
      // step is nested inside, as it needs the first square empty too.
      if (Inside(r + dir, f) && b.mailbox[one] == NoPiece) {
        AddPawnMove(out, from, one, NoPiece);
        const int startRank = us == White ? 1 : 6;
        if (r == startRank && b.mailbox[one + 8 * dir] == NoPiece)
          out.push_back(Word(from, one + 8 * dir, Pawn, NoPiece, NoPiece));
      }
      for (int df : {-1, 1}) {
        if (!Inside(r + dir, f + df)) continue;
        const int to = (r + dir) * 8 + f + df;
        if (ColourOn(b, to) == them) AddPawnMove(out, from, to, b.mailbox[to]);
        // The victim stands one rank behind the target as the capturing pawn sees it: from b5 to
        // c6 (42) for white it is 42 - 8 = 34, which is c5.
        const int victim = to - 8 * dir;
        // The square from the record is not enough: the target must be empty, the pawn on its
        // fifth rank and an enemy pawn in place.
        if (b.epSquare && to == b.epSquare && b.mailbox[to] == NoPiece &&
            r == (us == White ? 4 : 3) && b.mailbox[victim] == Pawn && ColourOn(b, victim) == them)
          out.push_back(Word(from, to, Pawn, Pawn, NoPiece, victim));
      }
      // Pawns are done here. The loop below treats attacked squares as moves, which would let a
      // pawn step diagonally onto an empty square.
      continue;
    }
    for (int to = 0; to < 64; ++to)
      if (ColourOn(b, to) != us && PieceHits(b, from, to))
        out.push_back(Word(from, to, piece, b.mailbox[to], NoPiece));
  }
  // Castling by the rules of chess.
  const int base = us == White ? 0 : 56;
  // Both sides share the same offsets from the corner on the a-file, 0 for white and 56 for black,
  // so base + 4 is e1 or e8.
  const bool inCheck = RefAttackers(b, base + 4, them) != 0;
  auto ownPiece = [&](int s, int p) { return b.mailbox[s] == p && ColourOn(b, s) == us; };
  if (!inCheck && ownPiece(base + 4, King)) {
    if ((b.castling & (us == White ? WhiteKingSide : BlackKingSide)) && ownPiece(base + 7, Rook) &&
        b.mailbox[base + 5] == NoPiece && b.mailbox[base + 6] == NoPiece &&
        !RefAttackers(b, base + 5, them) && !RefAttackers(b, base + 6, them))
      out.push_back(CastleKingSide);
    // The b-file square must be empty but may be attacked, because the king passes over d and c
    // only.
    if ((b.castling & (us == White ? WhiteQueenSide : BlackQueenSide)) && ownPiece(base, Rook) &&
        b.mailbox[base + 1] == NoPiece && b.mailbox[base + 2] == NoPiece &&
        b.mailbox[base + 3] == NoPiece && !RefAttackers(b, base + 3, them) &&
        !RefAttackers(b, base + 2, them))
      out.push_back(CastleQueenSide);
  }
  return out;
}

// Makes each candidate on a copy and keeps it if the mover's king is not attacked afterwards. This
// settles pins, evasions and en-passant captures that open a rank without special cases. It relies
// on MakeMove, so the reference is independent in move generation and not in making moves.
std::vector<Move> RefLegal(const Board &b) {
  std::vector<Move> out;
  for (Move m : RefPseudo(b)) {
    Board after = b;
    MakeMove(after, m);
    // Uses the side of the board before the move, since MakeMove has already swapped the sides in
    // the copy.
    const int king = FindKing(after, b.side);
    if (king >= 0 && !RefAttackers(after, king, b.xside)) out.push_back(m);
  }
  return out;
}

// Whether the own pawn on `from` is pinned: removing it exposes the king.
bool RefPinned(const Board &b, int from) {
  // Clearing the mailbox alone is enough, as the attack walk takes a square as empty from there.
  // The answer means a pin only when the king is not in check already, and CheckPosition asks for
  // it in that case alone.
  Board without = b;
  without.mailbox[from] = NoPiece;
  return RefAttackers(without, FindKing(b, b.side), b.xside) != 0;
}

// The class of quiescence captures: captures, en passant and promotions; an
// unpinned black pawn capturing onto rank 1 only promotes to a queen.
bool InCaptureClass(const Board &b, Move m) {
  // En passant passes the next test because its word names a captured pawn.
  if (MoveIsCastle(m)) return false;
  if (MoveCaptured(m) == NoPiece && MovePromotion(m) == NoPiece) return false;
  // With a black pawn on b2 and a rook on a1, b2a1 counts as a queen promotion only, while the
  // push to b1 keeps all four. A pinned pawn keeps all four on its capture too.
  if (b.side == Black && MovePiece(m) == Pawn && MoveCaptured(m) != NoPiece &&
      MovePromotion(m) != NoPiece && MovePromotion(m) != Queen && !RefPinned(b, MoveFrom(m)))
    return false;
  return true;
}

// Quiet knight, bishop, rook or queen moves whose piece then attacks the king.
bool GivesDirectCheck(const Board &b, Move m) {
  // Castling is left out even when the rook then gives check, and a check discovered by the move
  // does not count, since only the moved piece is tested.
  if (MoveIsCastle(m) || MoveCaptured(m) != NoPiece) return false;
  const int piece = MovePiece(m);
  if (piece == Pawn || piece == King) return false;
  Board after = b;
  MakeMove(after, m);
  // After the move the side to move is the opponent, so this finds the king being checked.
  return PieceHits(after, MoveTo(m), FindKing(after, after.side));
}

// Removes the order from a comparison but keeps duplicates, so a move generated twice still makes
// the lists differ.
std::vector<Move> Sorted(std::vector<Move> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<Move> Sorted(const MoveList &list) {
  std::vector<Move> v;
  for (uint32_t i = 0; i < list.count; ++i) v.push_back(list.moves[i].move);
  return Sorted(v);
}

// Serves the failure messages, in the same notation as ListText.
std::string Texts(const Board &b, const std::vector<Move> &moves) {
  std::string out;
  char text[16];
  for (Move m : moves) {
    MoveToText(b, m, text);
    out += text;
    out += ' ';
  }
  return out;
}

// Compares the four generators with the reference on one position.
void CheckPosition(const Board &b) {
  // The record is for failure messages only. It ends with a line end, so the move lists that
  // follow begin on their own line.
  char fen[136];
  BoardToFenPly(b, 2, fen);
  const std::vector<Move> legal = Sorted(RefLegal(b));
  MoveList list;
  GenerateLegal(b, list);
  // A fatal assertion leaves this function but not its callers, which is why they ask
  // HasFatalFailure after calling it.
  ASSERT_EQ(Sorted(list), legal) << fen << "ours: " << ListText(b, list)
                                 << "\nreference: " << Texts(b, legal);

  // In check the evasion generator must give the full legal list. The two quiescence generators
  // are compared only when the king is not attacked, hence the early return.
  const uint64_t checkers = RefAttackers(b, FindKing(b, b.side), b.xside);
  if (checkers) {
    GenerateEvasions(b, list, checkers);
    ASSERT_EQ(Sorted(list), legal) << "evasions " << fen;
    return;
  }
  std::vector<Move> captures, capturesAndChecks;
  for (Move m : legal) {
    // A capture goes into both lists. A checking capture is therefore not added a second time by
    // the branch below.
    if (InCaptureClass(b, m)) {
      captures.push_back(m);
      capturesAndChecks.push_back(m);
    } else if (GivesDirectCheck(b, m)) {
      capturesAndChecks.push_back(m);
    }
  }
  GenerateCaptures(b, list);
  ASSERT_EQ(Sorted(list), Sorted(captures)) << "captures " << fen << "ours: " << ListText(b, list)
                                            << "\nreference: " << Texts(b, captures);
  GenerateCapturesAndChecks(b, list);
  ASSERT_EQ(Sorted(list), Sorted(capturesAndChecks))
      << "captures and checks " << fen << "ours: " << ListText(b, list)
      << "\nreference: " << Texts(b, capturesAndChecks);
}

// Visits every node of the tree to `full` plies and every `stride`-th node of
// the next ply.
void WalkTree(const Board &b, int ply, int full, int stride, uint64_t &counter, int &checked) {
  CheckPosition(b);
  ++checked;
  // A node past the full depth is still checked itself before the walk stops, so the sampled ply
  // is tested but not expanded.
  if (::testing::Test::HasFatalFailure() || ply > full) return;
  MoveList list;
  GenerateLegal(b, list);
  for (uint32_t i = 0; i < list.count; ++i) {
    // The counter is shared by the whole tree, so the stride runs on from one parent to the next.
    // With a stride of 23 the children numbered 0, 23, 46 and so on are taken.
    if (ply == full && (counter++ % stride) != 0) continue;
    Board child = b;
    MakeMove(child, list.moves[i].move);
    WalkTree(child, ply + 1, full, stride, counter, checked);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Takes the generator as a function pointer, so one table can hold cases for different generators.
std::string Generated(const char *fen, void (*generate)(const Board &, MoveList &)) {
  const Board b = FenBoard(fen);
  MoveList list;
  generate(b, list);
  return ListText(b, list);
}

}  // namespace

// Positions rich in castling, en passant, promotions, pins and checks.
const char *const TrickyPositions[] = {
    "8/8/8/KPp4r/8/8/8/7k w - c6 0 1",
    "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",
    "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1",
    "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1",
    "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1",
    "5k2/8/8/8/8/8/8/4K2R w K - 0 1",
    "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1",
    "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1",
    "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1",
    "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1",
    "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1",
    "4k3/1P6/8/8/8/8/K7/8 w - - 0 1",
    "8/P1k5/K7/8/8/8/8/8 w - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
};

TEST(BoardMovegen, StartPositionOrder) {
  InitTestTables();
  MoveList list;
  GenerateLegal(InitialBoard, list);
  // Double pushes come before single ones, then the knights square by square, with targets in
  // rising order. This comparison is sensitive to order, unlike those with the reference.
  EXPECT_EQ(ListText(InitialBoard, list),
            "a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 "
            "b1a3 b1c3 g1f3 g1h3");
  // Every generated word carries clear flag bits and NoPiece for no capture.
  for (uint32_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.moves[i].move & ~MoveBits, 0u);
    EXPECT_EQ(MoveCaptured(list.moves[i].move), uint32_t(NoPiece));
  }
  // Sixteen pawn moves and the two of the b1 knight come first, which puts g1f3 at index 18.
  EXPECT_EQ(list.moves[18].move, 0x186395u);  // g1f3
}

// Whole lists in generation order for small positions.
TEST(BoardMovegen, GenerationOrders) {
  struct Case {
    const char *what;
    const char *fen;
    void (*generate)(const Board &, MoveList &);
    // The whole list in order, and an empty text where the generator must find no moves.
    const char *moves;
  };
  // Out of check, castling leads and the king's steps close the list. In check the king's steps
  // come first, and interpositions and captures of the checking piece follow.
  const Case cases[] = {
      {"castling first, king side then queen side; b1 attacked alone does not stop it",
       "4k3/8/8/8/8/n7/8/R3K2R w KQ - 0 1", GenerateLegal,
       "e1g1 e1c1 a1b1 a1c1 a1d1 a1a2 a1a3 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 e1d1 e1f1 "
       "e1d2 e1e2 e1f2"},
      {"an attacked d1 stops queen-side castling", "4k3/8/8/8/8/2n5/8/R3K2R w KQ - 0 1",
       GenerateLegal,
       "e1g1 a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 "
       "h1h7 h1h8 e1f1 e1d2 e1f2"},
      {"evasions: king, then interpositions by double push, single push, then pieces square by "
       "square",
       "4k3/8/8/b7/8/8/1PP5/1N2K3 w - - 0 1", GenerateLegal,
       "e1d1 e1f1 e1e2 e1f2 b2b4 c2c3 b1d2 b1c3"},
      {"knight check: king moves and captures of the knight, no interposition",
       "4k3/8/8/8/8/3n4/8/R3KB1R w KQ - 0 1", GenerateLegal, "e1d1 e1d2 e1e2 f1d3"},
      {"double check: king moves only", "4k3/5R2/8/8/8/5n2/8/r3K3 w - - 0 1", GenerateLegal,
       "e1e2 e1f2"},
      {"file-pinned pawn pushes and double-pushes, never captures",
       "4r2k/8/8/8/8/3p1p2/4P3/4K3 w - - 0 1", GenerateLegal, "e2e4 e2e3 e1d1 e1f1 e1d2 e1f2"},
      {"diagonally pinned pawn captures the pinner, never pushes",
       "7k/8/8/8/8/5b2/4P3/3K4 w - - 0 1", GenerateLegal, "e2f3 d1c1 d1e1 d1c2 d1d2"},
      {"en passant that opens the fifth rank is not generated", "8/8/8/KPp4r/8/8/8/7k w - c6 0 1",
       GenerateLegal, "b5b6 a5a4 a5a6 a5b6"},
      {"en passant evasion of the checking pawn", "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",
       GenerateLegal, "c5b4 c5c4 c5d4 c5b5 c5d5 c5b6 c5c6 c5d6 e4d3"},
      {"promotions expand queen, rook, bishop, knight", "8/1P6/8/8/8/8/8/k3K3 w - - 0 1",
       GenerateLegal, "b7b8q b7b8r b7b8b b7b8n e1d1 e1f1 e1d2 e1e2 e1f2"},
      {"quiescence: a black capture onto rank 1 promotes to a queen only, pushes give four",
       "4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1", GenerateCaptures, "b2a1q b2b1q b2b1r b2b1b b2b1n"},
      {"quiescence: a white capture onto rank 8 gives four", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
       GenerateCaptures, "b7a8q b7a8r b7a8b b7a8n b7b8q b7b8r b7b8b b7b8n"},
      {"a pinned black pawn capturing onto rank 1 gives four", "8/8/8/8/8/7k/6p1/4KB2 b - - 0 1",
       GenerateCaptures, "g2f1q g2f1r g2f1b g2f1n"},
      {"captures and direct checks: knight checks in, pawn push check out",
       "4k3/8/5P2/1N6/8/8/8/4K3 w - - 0 1", GenerateCapturesAndChecks, "b5d6 b5c7"},
      {"captures only: no quiet checks", "4k3/8/5P2/1N6/8/8/8/4K3 w - - 0 1", GenerateCaptures, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Generated(c.fen, c.generate), c.moves) << c.what;
}

TEST(BoardMovegen, GeneratorsMatchReferenceOnPerftTrees) {
  InitTestTables();
  std::vector<std::string> fens;
  for (const PerftRow &row : ReadPerftRows()) fens.push_back(row.fen);
  // Stops the test if the rows were not read, since the loop would otherwise run on fewer
  // positions without notice.
  ASSERT_EQ(fens.size(), 6u);
  for (const char *fen : TrickyPositions) fens.push_back(fen);
  int checked = 0;
  for (const std::string &fen : fens) {
    SCOPED_TRACE(fen);
    uint64_t counter = 0;
    // Full depth 2 checks the root and all nodes one and two plies on, then each 23rd child of the
    // next ply. The counter starts at 0 for each position, so a tree's sample does not depend on
    // the trees before it.
    WalkTree(FenBoard(fen.c_str()), 0, 2, 23, counter, checked);
    if (HasFatalFailure()) return;
  }
  // A lower bound on the work done, so that trees cut short cannot pass for agreement.
  EXPECT_GT(checked, 20000);
}

TEST(BoardMovegen, GeneratorsMatchReferenceInRandomGames) {
  InitTestTables();
  // A fixed seed gives the same generator output on each run, so a failing position can be reached
  // again.
  std::mt19937 random(20261220);
  int positions = 0;
  for (int game = 0; game < 60; ++game) {
    Board b = InitialBoard;
    for (int ply = 0; ply < 160; ++ply) {
      CheckPosition(b);
      if (HasFatalFailure()) return;
      ++positions;
      MoveList list;
      GenerateLegal(b, list);
      // Mate or stalemate ends the game. It has to be tested before the pick below, which would
      // divide by zero on an empty list.
      if (list.count == 0) break;
      // Prefer captures now and then so that games reach sparse endings.
      uint32_t pick = random() % list.count;
      // In about one move of three the search starts at the random pick and wraps round: with 20
      // moves and pick 18 it looks at 18, 19, 0, 1. If there is no capture the pick stays as
      // drawn.
      if (random() % 3 == 0)
        for (uint32_t i = 0; i < list.count; ++i)
          if (MoveCaptured(list.moves[(pick + i) % list.count].move) != NoPiece) {
            // The index is computed from pick, so the loop must end as soon as pick changes.
            pick = (pick + i) % list.count;
            break;
          }
      MakeMove(b, list.moves[pick].move);
    }
  }
  // Fails if the games end so early that too few positions were compared.
  EXPECT_GT(positions, 3000);
}
