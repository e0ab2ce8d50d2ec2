/*
 * Turns encoded moves into text and text back into moves. One SAN writer serves the display form,
 * the strict and loose spellings the reader accepts, and the cases the long form hands over.
 * Reading works by writing: ParseMove generates the legal moves, writes each in the accepted
 * spellings and compares them with the input, so a change to a writer also changes what can be
 * read. The board passed in must be the position before the move, because disambiguation and
 * castling squares are taken from it.
 */
#include "board/notation.h"

#include <cstring>

#include "board/movegen.h"
#include "board/tables.h"

namespace {

// Indexed by the piece constants, so the letters must keep their order.
const char SanLetters[8] = "PNBRQK ";
const char TextLetters[8] = "pnbrqk ";

char *PutSquare(char *p, int square) {
  *p++ = char('a' + SquareFile(square));
  *p++ = char('1' + SquareRank(square));
  return p;
}

// SAN; with pinFilter off, pinned pieces that cannot reach the target still
// count for the disambiguation.
void WriteSan(const Board &b, Move move, char *out, bool pinFilter) {
  if (move == NullMove) {
    strcpy(out, "Null");
    return;
  }
  if (move == CastleKingSide) {
    strcpy(out, "O-O");
    return;
  }
  if (MoveIsCastle(move)) {
    strcpy(out, "O-O-O");
    return;
  }
  const int from = MoveFrom(move), to = MoveTo(move), piece = MovePiece(move);
  const bool capture = MoveCaptured(move) != NoPiece;
  char *p = out;
  if (piece == Pawn) {
    if (capture) {
      *p++ = char('a' + SquareFile(from));
      *p++ = 'x';
    }
    p = PutSquare(p, to);
    if (MovePromotion(move) != NoPiece) {
      *p++ = '=';
      *p++ = SanLetters[MovePromotion(move)];
    }
    *p = '\0';
    return;
  }
  *p++ = SanLetters[piece];
  // A side has one king, so its moves need no disambiguation; PieceAttacks would also read King as
  // a queen.
  if (piece != King) {
    const uint64_t own = b.colour[b.side];
    // Attacks are symmetric, so looking out from the target finds the other pieces of this kind
    // that could reach it.
    uint64_t candidates =
        PieceAttacks(piece, to, b.occupied) & b.pieces[piece] & own & ~AttackTables.bitMask[from];
    if (pinFilter && candidates) {
      const uint64_t pinned = PinnedPieces(b);
      const int ksq = b.kingSquare[b.side];
      for (uint64_t c = candidates & pinned; c; c = ClearLowest(c)) {
        const int square = LowestSquare(c);
        // A pinned piece may move only along its line to the king. With the king on e1 and a
        // knight pinned on e2 by a rook on the e-file, the other knight going b1-c3 is written
        // Nc3, not Nbc3, because c3 is off that file.
        if (!(AttackTables.line[square][ksq] & AttackTables.bitMask[to]))
          candidates &= ~AttackTables.bitMask[square];
      }
    }
    if (candidates) {
      bool sameFile = false, sameRank = false;
      for (uint64_t c = candidates; c; c = ClearLowest(c)) {
        const int square = LowestSquare(c);
        sameFile |= SquareFile(square) == SquareFile(from);
        sameRank |= SquareRank(square) == SquareRank(from);
      }
      // The file letter is preferred, then the rank, then both. Rooks on a1 and a5 going to a3
      // need the rank (R1a3), since the file letter fits both.
      if (!sameFile) {
        *p++ = char('a' + SquareFile(from));
      } else if (!sameRank) {
        *p++ = char('1' + SquareRank(from));
      } else {
        p = PutSquare(p, from);
      }
    }
  }
  if (capture) *p++ = 'x';
  p = PutSquare(p, to);
  *p = '\0';
}

// Piece letter, from square, 'x' for a capture, target (pawns, castling and
// the null move as in SAN).
void WriteLong(const Board &b, Move move, char *out) {
  if (move == NullMove || MoveIsCastle(move) || MovePiece(move) == Pawn) {
    WriteSan(b, move, out, true);
    return;
  }
  char *p = out;
  *p++ = SanLetters[MovePiece(move)];
  p = PutSquare(p, MoveFrom(move));
  if (MoveCaptured(move) != NoPiece) *p++ = 'x';
  p = PutSquare(p, MoveTo(move));
  *p = '\0';
}

bool Matches(const char *input, const char *text) {
  const size_t n = strlen(text);
  // Comparing only a prefix lets trailing signs pass, so Nf3+ matches Nf3. Case counts, which
  // keeps the pawn capture bxc3 apart from the bishop's Bxc3.
  if (strncmp(input, text, n) != 0) return false;
  // "O-O" must not take the queen-side castling typed as "O-O-O".
  if (strcmp(text, "O-O") == 0 && strncmp(input, "O-O-O", 5) == 0) return false;
  return true;
}

// Castling as the king's move: onto its target square (two-square form) or
// onto its own rook.
void WriteCastleAsKingMove(const Board &b, Move move, char *out, bool ontoRook) {
  const bool kingSide = move == CastleKingSide;
  const int base = b.side == White ? 0 : 56;
  const int to =
      ontoRook ? b.castleRook[2 * b.side + (kingSide ? 0 : 1)] : base + (kingSide ? 6 : 2);
  char *p = PutSquare(out, b.kingSquare[b.side]);
  p = PutSquare(p, to);
  *p = '\0';
}

}  // namespace

std::atomic<uint8_t> ChessVariant{StandardChess};

void MoveToText(const Board &b, Move move, char *out) {
  if (move == NullMove) {
    strcpy(out, "null");
    return;
  }
  if (MoveIsCastle(move)) {
    // Loaded once, so both tests below see the same variant even if another thread changes it
    // meanwhile.
    const uint8_t variant = ChessVariant.load(std::memory_order_relaxed);
    if (variant == Chess960Castles)
      strcpy(out, move == CastleKingSide ? "O-O" : "O-O-O");
    else
      WriteCastleAsKingMove(b, move, out, variant == Chess960KingTakesRook);
    return;
  }
  char *p = PutSquare(out, MoveFrom(move));
  p = PutSquare(p, MoveTo(move));
  if (MovePiece(move) == Pawn && MovePromotion(move) != NoPiece)
    *p++ = TextLetters[MovePromotion(move)];
  *p = '\0';
}

void MoveToSan(const Board &b, Move move, char *out) { WriteSan(b, move, out, true); }

Move ParseMove(const Board &b, const char *input) {
  if (!input) return 0;
  MoveList list;
  GenerateLegal(b, list);
  // The longest text is six characters plus the terminator, as in exd8=Q or Qa1xb2.
  char text[16];
  for (uint32_t i = 0; i < list.count; ++i) {
    const Move move = list.moves[i].move;
    MoveToText(b, move, text);
    if (Matches(input, text)) return move;
    WriteSan(b, move, text, true);
    if (Matches(input, text)) return move;
    WriteSan(b, move, text, false);
    if (Matches(input, text)) return move;
    WriteLong(b, move, text);
    if (Matches(input, text)) return move;
    if (MoveIsCastle(move) && IsChess960()) {
      WriteCastleAsKingMove(b, move, text, true);
      if (Matches(input, text)) return move;
      // The two-square form stands for castling only in the standard set-up,
      // where it cannot be an ordinary king move.
      const int base = b.side == White ? 0 : 56;
      const int rook = b.castleRook[2 * b.side + (move == CastleKingSide ? 0 : 1)];
      if (b.kingSquare[b.side] == base + 4 && rook == base + (move == CastleKingSide ? 7 : 0)) {
        WriteCastleAsKingMove(b, move, text, false);
        if (Matches(input, text)) return move;
      }
    }
  }
  return 0;
}

int CheckMoveLegal(const Board &b, Move move) {
  if (b.occupied == 0) return 1;
  MoveList list;
  GenerateLegal(b, list);
  // Whole encoded moves are compared, so the piece, captured and promotion fields must match too,
  // not just the squares.
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.moves[i].move == move) return 0;
  return 1;
}
