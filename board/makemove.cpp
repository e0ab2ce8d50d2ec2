/*
 * Applies a move to a Board in place and, separately, cross-checks the Board's redundant fields.
 * Null moves and castling return early; other moves settle castling rights first, then the from
 * and to squares, then the pawn specials, which correct what the general step did. The key is
 * changed by XOR alongside the fields and inverted once per move as the sides swap. Nothing saves
 * the old state, so a caller that needs it must copy the Board beforehand.
 */
#include "board/makemove.h"

#include <cassert>

#include "board/tables.h"

namespace {

// Removes a held castling right and its key term.
inline void DropRight(Board &b, int colour, int sideIndex) {
  const uint8_t bit = uint8_t(colour == White ? (sideIndex == 0 ? WhiteKingSide : WhiteQueenSide)
                                              : (sideIndex == 0 ? BlackKingSide : BlackQueenSide));
  // XOR would put the term back if the right were already gone, so the test lets callers drop a
  // right without asking whether it is held.
  if (b.castling & bit) {
    b.castling &= uint8_t(~bit);
    const int right = 2 * colour + sideIndex;
    b.key ^= CastleRightKey(right, b.castleRook[right]);
  }
}

inline void Castle(Board &b, Move move) {
  const int us = b.side;
  const bool kingSide = move == CastleKingSide;
  const int base = us == White ? 0 : 56;
  const int kingFrom = b.kingSquare[us], kingTo = base + (kingSide ? 6 : 2);
  const int rookFrom = b.castleRook[2 * us + (kingSide ? 0 : 1)],
            rookTo = base + (kingSide ? 5 : 3);
  // Both pieces leave before either lands: in Chess960 a target square may be
  // the other piece's origin, or a piece may stay where it is.
  const uint64_t from = AttackTables.bitMask[kingFrom] | AttackTables.bitMask[rookFrom];
  const uint64_t to = AttackTables.bitMask[kingTo] | AttackTables.bitMask[rookTo];
  // Masking out and then setting stays correct when the squares overlap, where XOR would not: king
  // f1 and rook g1 swap places, so from and to are the same two bits.
  b.occupied = (b.occupied & ~from) | to;
  b.colour[us] = (b.colour[us] & ~from) | to;
  b.pieces[King] =
      (b.pieces[King] & ~AttackTables.bitMask[kingFrom]) | AttackTables.bitMask[kingTo];
  b.pieces[Rook] =
      (b.pieces[Rook] & ~AttackTables.bitMask[rookFrom]) | AttackTables.bitMask[rookTo];
  // Clear both origins before writing, or a piece that landed on the other's origin would be
  // erased.
  b.mailbox[kingFrom] = NoPiece;
  b.mailbox[rookFrom] = NoPiece;
  b.mailbox[kingTo] = King;
  b.mailbox[rookTo] = Rook;
  b.kingSquare[us] = uint8_t(kingTo);
  const uint64_t(&keys)[6][64] = ZobristKeys.pieceKeys[us];
  b.key ^= keys[King][kingFrom] ^ keys[King][kingTo] ^ keys[Rook][rookFrom] ^ keys[Rook][rookTo];
}

}  // namespace

namespace {

inline void MakeMoveInPlace(Board &b, Move move) {
  b.fifty++;
  // Zero means no en-passant square; the old square's key term must go before the field is
  // cleared.
  if (b.epSquare) {
    b.key ^= ZobristKeys.epKeys[b.epSquare];
    b.epSquare = 0;
  }
  b.nullMoveMade = 0;
  const int us = b.side, them = b.xside;

  if (move == NullMove) {
    b.key = ~b.key;
    b.side = uint8_t(them);
    b.xside = uint8_t(us);
    b.nullMoveMade = 1;
    return;
  }

  const int piece = MovePiece(move);
  if (piece == 6) {
    // DropRight leaves castleRook untouched, so Castle can still read the rook's origin from it.
    DropRight(b, us, 0);
    DropRight(b, us, 1);
    Castle(b, move);
    b.key = ~b.key;
    b.side = uint8_t(them);
    b.xside = uint8_t(us);
    return;
  }

  const int from = MoveFrom(move), to = MoveTo(move), captured = MoveCaptured(move);
  if (b.castling) {
    if (piece == Rook) {
      if (from == b.castleRook[2 * us]) DropRight(b, us, 0);
      if (from == b.castleRook[2 * us + 1]) DropRight(b, us, 1);
    } else if (piece == King) {
      DropRight(b, us, 0);
      DropRight(b, us, 1);
    }
    // A rook taken on its castling square ends that right too; Rh1xh8 can cost both sides their
    // king-side right.
    if (captured == Rook) {
      if (to == b.castleRook[2 * them]) DropRight(b, them, 0);
      if (to == b.castleRook[2 * them + 1]) DropRight(b, them, 1);
    }
  }
  if (piece == King) b.kingSquare[us] = uint8_t(to);

  const uint64_t F = AttackTables.bitMask[from], T = AttackTables.bitMask[to];
  const uint64_t(&ourKeys)[6][64] = ZobristKeys.pieceKeys[us];
  if (captured == NoPiece) {
    b.key ^= ourKeys[piece][from] ^ ourKeys[piece][to];
    b.pieces[piece] ^= F | T;
    b.occupied ^= F | T;
    b.colour[us] ^= F | T;
  } else {
    b.fifty = 0;
    b.key ^= ZobristKeys.pieceKeys[them][captured][to] ^ ourKeys[piece][from] ^ ourKeys[piece][to];
    b.colour[them] ^= T;
    // Order is free here: when a rook takes a rook, T is toggled twice in the same bitboard and
    // stays set.
    b.pieces[captured] ^= T;
    b.pieces[piece] ^= F | T;
    b.colour[us] ^= F | T;
    // Only F changes, because the target square was already occupied by the captured piece.
    b.occupied ^= F;
    b.material[them] -= MaterialUnit(captured);
  }
  b.mailbox[from] = NoPiece;
  b.mailbox[to] = uint8_t(piece);

  if (piece == Pawn) {
    b.fifty = 0;
    const uint64_t theirPawns = b.pieces[Pawn] & b.colour[them];
    const int victim = MoveEpVictim(move);
    const int promotion = MovePromotion(move);
    // The square is recorded only if an enemy pawn stands beside the arrival square: for e2-e4 (12
    // to 28) it is e3 (20), and the mask covers d4 and f4.
    if (us == White && to == from + 16 &&
        (AttackTables.pawnAttacks[White][from + 8] & theirPawns)) {
      b.epSquare = uint8_t(from + 8);
      b.key ^= ZobristKeys.epKeys[from + 8];
    } else if (us == Black && from == to + 16 &&
               (AttackTables.pawnAttacks[Black][to + 8] & theirPawns)) {
      b.epSquare = uint8_t(to + 8);
      b.key ^= ZobristKeys.epKeys[to + 8];
    } else if (victim != 0) {
      const uint64_t V = AttackTables.bitMask[victim];
      b.key ^= ZobristKeys.pieceKeys[them][Pawn][victim];
      // The capture step treated the empty target as the victim's square, leaving T clear in
      // pieces[Pawn] and occupied but set in colour[them]. Toggling T with V corrects all three
      // and removes the victim.
      b.pieces[Pawn] ^= T | V;
      b.occupied ^= T | V;
      b.colour[them] ^= T | V;
      b.mailbox[victim] = NoPiece;
    } else if (promotion != NoPiece) {
      // The general step has already placed a pawn on the target, so that pawn is exchanged for
      // the new piece.
      b.key ^= ourKeys[Pawn][to] ^ ourKeys[promotion][to];
      b.mailbox[to] = uint8_t(promotion);
      b.pieces[Pawn] ^= T;
      b.pieces[promotion] ^= T;
      b.material[us] = b.material[us] - MaterialUnit(Pawn) + MaterialUnit(promotion);
    }
  }

  b.key = ~b.key;
  b.side = uint8_t(them);
  b.xside = uint8_t(us);
}

}  // namespace

void MakeMove(Board &b, Move move) {
  MakeMoveInPlace(b, move);
  // Debug builds check every position the engine makes (compiled out of the
  // release build). A move that takes a king has no legal position to come
  // from: only "white" or "black" can hand the move to a side whose opponent
  // stands in check, and the board after such a move is not checked.
  assert(MoveCaptured(move) == King || BoardIsOk(b));
}

// The key, epSquare and fifty are not examined.
bool BoardIsOk(const Board &b) {
  if ((b.colour[White] & b.colour[Black]) != 0) return false;
  if ((b.colour[White] | b.colour[Black]) != b.occupied) return false;
  uint64_t all = 0;
  for (int t = Pawn; t <= King; ++t) {
    if (all & b.pieces[t]) return false;
    all |= b.pieces[t];
  }
  if (all != b.occupied) return false;
  for (int s = 0; s < 64; ++s) {
    const uint64_t bit = 1ull << s;
    const int t = b.mailbox[s];
    if (t > NoPiece) return false;
    if (t == NoPiece ? (b.occupied & bit) != 0 : (b.pieces[t] & bit) == 0) return false;
  }
  for (int c = White; c <= Black; ++c) {
    const uint64_t kings = b.pieces[King] & b.colour[c];
    // A side without a king passes; kingSquare is compared only when one exists.
    if (kings && !(kings & (1ull << b.kingSquare[c]))) return false;
    MaterialSignature m = 0;
    for (int t = Pawn; t <= Queen; ++t)
      m += MaterialUnit(t) * uint32_t(__builtin_popcountll(b.pieces[t] & b.colour[c]));
    if (m != b.material[c]) return false;
  }
  if (b.side > Black || b.xside != 1 - b.side) return false;
  // A held castling right has its rook on its square.
  for (int right = 0; right < 4; ++right) {
    // The range test must precede the mailbox lookup; right >> 1 gives the colour, so 3 is Black's
    // queen side.
    const int rook = b.castleRook[right];
    if ((b.castling & (1 << right)) &&
        (rook > 63 || b.mailbox[rook] != Rook || !(b.colour[right >> 1] & (1ull << rook))))
      return false;
  }
  return true;
}
