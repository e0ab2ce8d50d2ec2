#include "board/movegen.h"

#include "board/tables.h"

namespace {

// Squares count from a1 = 0 along the ranks to h8 = 63, so a file is every eighth bit and a rank
// is one byte.
constexpr uint64_t FileA = 0x0101010101010101ull;
constexpr uint64_t FileH = 0x8080808080808080ull;
constexpr uint64_t Rank2 = 0x000000000000FF00ull;
constexpr uint64_t Rank7 = 0x00FF000000000000ull;
constexpr uint64_t Rank1 = 0x00000000000000FFull;
constexpr uint64_t Rank8 = 0xFF00000000000000ull;

// Quiet move with no promotion: captured and promotion fields both NoPiece.
constexpr Move QuietBits = 0x180180u;

// Moves are appended through a raw cursor into the caller's list.
struct Writer {
  // Next free entry. Its distance from list.moves becomes the count at the end, so the array needs
  // room for every move appended.
  ScoredMove *cursor;
  void Add(Move m) { (cursor++)->move = m; }
};

// Packs to into bits 0-5, the captured piece into 6-8, the mover into 9-11, from into 12-17 and
// the promotion into 18-20. The captured piece is read from the mailbox, so b must be the position
// before the move, with NoPiece on empty squares. The pawn move e2 (12) to e4 (28) becomes 28 | 6
// << 6 | 0 << 9 | 12 << 12 | 6 << 18.
inline Move Compose(const Board &b, int from, int to, int piece) {
  return uint32_t(to) | uint32_t(b.mailbox[to]) << 6 | uint32_t(piece) << 9 | uint32_t(from) << 12 |
         uint32_t(NoPiece) << 18;
}

// Pawn move to the last rank: queen, rook, bishop, knight.
inline void AddPromotions(Writer &w, Move base) {
  // The field arrives holding NoPiece (6) and must be cleared first: 6 | Queen (4) would still
  // read as 6.
  const Move m = base & ~(7u << 18);
  w.Add(m | Queen << 18);
  w.Add(m | Rook << 18);
  w.Add(m | Bishop << 18);
  w.Add(m | Knight << 18);
}

// Colour-dependent pawn geometry.
template <int Us>
struct PawnGeometry {
  // The deltas serve both as shift counts for whole pawn sets and as the amount subtracted from a
  // target to get its origin back.
  static constexpr int Push = Us == White ? 8 : -8;
  static constexpr int TowardsH = Us == White ? 9 : -7;  // capture onto a higher file
  static constexpr int TowardsA = Us == White ? 7 : -9;  // capture onto a lower file
  static constexpr uint64_t DoubleRank = Us == White ? Rank2 : Rank7;
  static constexpr uint64_t LastRank = Us == White ? Rank8 : Rank1;
  // C++ leaves a shift by a negative count undefined, so a negative delta becomes a right shift by
  // its positive size.
  static uint64_t Shift(uint64_t b, int by) { return by > 0 ? b << by : b >> -by; }
  static uint64_t PushSet(uint64_t pawns) { return Shift(pawns, Push); }
  // Pawns on the h-file go before the shift, or they would wrap: h2 (15) + 9 is 24, which is a4.
  static uint64_t HSet(uint64_t pawns) { return Shift(pawns & ~FileH, TowardsH); }
  // The a-file has the same problem the other way: a2 (8) + 7 is 15, which is h2.
  static uint64_t ASet(uint64_t pawns) { return Shift(pawns & ~FileA, TowardsA); }
};

// Finds own pieces that are the sole piece between ksq and an enemy slider. It looks out from the
// king, lifts the own pieces it hits, and looks again; a slider now in view has such a piece in
// between. With a king on e1, an own rook on e2 and an enemy rook on e8, lifting e2 uncovers e8,
// and between[e8][e1] & blockers gives e2.
uint64_t ComputePinned(const Board &b, int us, int ksq) {
  const int them = us ^ 1;
  const uint64_t own = b.colour[us];
  uint64_t pinned = 0;
  const uint64_t diagonal = (b.pieces[Bishop] | b.pieces[Queen]) & b.colour[them];
  const uint64_t straight = (b.pieces[Rook] | b.pieces[Queen]) & b.colour[them];
  // The empty-board rays are a cheap first test that saves both slider lookups when no enemy
  // slider shares a diagonal with the king.
  if (AttackTables.bishopRays[ksq] & diagonal) {
    const uint64_t blockers = BishopAttacks(ksq, b.occupied) & own;
    // A slider that already attacks the king also turns up here, but adds nothing, as no blocker
    // stands between the two.
    for (uint64_t x = BishopAttacks(ksq, b.occupied ^ blockers) & diagonal; x; x = ClearLowest(x))
      pinned |= AttackTables.between[LowestSquare(x)][ksq] & blockers;
  }
  if (AttackTables.rookRays[ksq] & straight) {
    const uint64_t blockers = RookAttacks(ksq, b.occupied) & own;
    for (uint64_t x = RookAttacks(ksq, b.occupied ^ blockers) & straight; x; x = ClearLowest(x))
      pinned |= AttackTables.between[LowestSquare(x)][ksq] & blockers;
  }
  return pinned;
}

// Whether square is attacked by colour `by` with the given occupancy.
inline bool Attacked(const Board &b, int square, int by, uint64_t occupancy) {
  const uint64_t them = b.colour[by];
  // Pawn attacks are looked up backwards: a pawn of colour `by` hits square exactly when a pawn of
  // the other colour on square would hit it.
  if (AttackTables.pawnAttacks[by ^ 1][square] & b.pieces[Pawn] & them) return true;
  if (AttackTables.knightAttacks[square] & b.pieces[Knight] & them) return true;
  if (AttackTables.kingAttacks[square] & b.pieces[King] & them) return true;
  const uint64_t diagonal = (b.pieces[Bishop] | b.pieces[Queen]) & them;
  // The occupancy argument affects sliders alone; knights, kings and pawns are taken from the
  // board as it stands.
  if ((AttackTables.bishopRays[square] & diagonal) && (BishopAttacks(square, occupancy) & diagonal))
    return true;
  const uint64_t straight = (b.pieces[Rook] | b.pieces[Queen]) & them;
  return (AttackTables.rookRays[square] & straight) && (RookAttacks(square, occupancy) & straight);
}

// Enemy pieces attacking the king square; slider lookups only when a slider
// of the right kind stands on one of the king's empty-board rays.
inline uint64_t CheckersOf(const Board &b, int ksq, int them) {
  const uint64_t enemy = b.colour[them];
  // Each term looks out from the king square with one kind of attack and keeps enemy pieces of
  // that same kind, so the result can hold two checkers at once.
  uint64_t result = enemy & ((AttackTables.pawnAttacks[them ^ 1][ksq] & b.pieces[Pawn]) |
                             (AttackTables.knightAttacks[ksq] & b.pieces[Knight]) |
                             (AttackTables.kingAttacks[ksq] & b.pieces[King]));
  const uint64_t diagonal = (b.pieces[Bishop] | b.pieces[Queen]) & enemy;
  const uint64_t straight = (b.pieces[Rook] | b.pieces[Queen]) & enemy;
  if (AttackTables.bishopRays[ksq] & diagonal) result |= BishopAttacks(ksq, b.occupied) & diagonal;
  if (AttackTables.rookRays[ksq] & straight) result |= RookAttacks(ksq, b.occupied) & straight;
  return result;
}

// En-passant target usable by the side to move: right rank, empty, and an
// enemy pawn on the victim square. A hand-written FEN may name any square,
// and only these can lead to a sound capture.
template <int Us>
inline bool EnPassantUsable(const Board &b) {
  const int ep = b.epSquare;
  // Square 0 is a1, which can never be an en-passant target, so 0 can mean that there is none.
  if (ep == 0) return false;
  const int victim = Us == White ? ep - 8 : ep + 8;
  // This test must come before victim is used as an index, since a target on the wrong rank can
  // put victim off the board. For White, e6 (44) has rank index 5 and its victim is e5 (36).
  if (SquareRank(ep) != (Us == White ? 5 : 2)) return false;
  return !(b.occupied & AttackTables.bitMask[ep]) &&
         (b.colour[Us ^ 1] & b.pieces[Pawn] & AttackTables.bitMask[victim]);
}

// En-passant captures; pinned pawns need the target on their pin line; the
// capture is dropped if removing both pawns exposes the king.
template <int Us>
void AddEnPassant(const Board &b, Writer &w, uint64_t pinned, bool allowPinned) {
  if (!EnPassantUsable<Us>(b)) return;
  const int ep = b.epSquare;
  const int ksq = b.kingSquare[Us];
  const int victim = Us == White ? ep - 8 : ep + 8;
  // Own pawns that can reach ep stand where an enemy pawn on ep would attack, hence the table of
  // the other colour.
  uint64_t pawns = AttackTables.pawnAttacks[Us ^ 1][ep] & b.pieces[Pawn] & b.colour[Us];
  // In check a pinned pawn cannot help, because leaving one line never answers a check on another.
  if (!allowPinned) pawns &= ~pinned;
  const uint64_t diagonal = (b.pieces[Bishop] | b.pieces[Queen]) & b.colour[Us ^ 1];
  const uint64_t straight = (b.pieces[Rook] | b.pieces[Queen]) & b.colour[Us ^ 1];
  for (; pawns; pawns = ClearLowest(pawns)) {
    const int from = LowestSquare(pawns);
    if ((pinned & AttackTables.bitMask[from]) &&
        !(AttackTables.line[from][ksq] & AttackTables.bitMask[ep]))
      continue;
    // The board as it will be after the capture: both pawns gone and ep filled. This catches a
    // case the pin set misses, as two pieces leave one rank. With a king on a5, pawns on d5 and e5
    // and an enemy rook on h5, lifting d5 alone still leaves e5 in the way; here both go, the rook
    // attack from a5 reaches h5, and the capture is dropped.
    const uint64_t scratch =
        (b.occupied ^ AttackTables.bitMask[from] ^ AttackTables.bitMask[victim]) |
        AttackTables.bitMask[ep];
    if (RookAttacks(ksq, scratch) & straight) continue;
    if (BishopAttacks(ksq, scratch) & diagonal) continue;
    // The word is built here and not by Compose, because the mailbox at ep is empty while the
    // captured pawn stands on victim.
    w.Add(MakeMoveWord(from, ep, Pawn, Pawn, NoPiece, victim));
  }
}

// Appends pawn moves from a target set; from = to - delta.
inline void AddPawnTargets(const Board &b, Writer &w, uint64_t targets, int delta,
                           uint64_t lastRank) {
  // Targets come out from the lowest square up, which fixes the order of the moves within one set.
  for (; targets; targets = ClearLowest(targets)) {
    const int to = LowestSquare(targets);
    const Move m = Compose(b, to - delta, to, Pawn);
    // Callers pass lastRank as 0 for double pushes, which turns the promotion branch off.
    if (AttackTables.bitMask[to] & lastRank)
      AddPromotions(w, m);
    else
      w.Add(m);
  }
}

// Pinned-pawn variant: each target kept only on its pawn's pin line.
inline void AddPinnedPawnTargets(const Board &b, Writer &w, uint64_t targets, int delta,
                                 uint64_t lastRank, int ksq) {
  for (; targets; targets = ClearLowest(targets)) {
    const int to = LowestSquare(targets);
    const int from = to - delta;
    // The line runs through pawn and king from edge to edge, so moves towards the pinning piece,
    // including its capture, and back towards the king both pass.
    if (!(AttackTables.line[from][ksq] & AttackTables.bitMask[to])) continue;
    const Move m = Compose(b, from, to, Pawn);
    if (AttackTables.bitMask[to] & lastRank)
      AddPromotions(w, m);
    else
      w.Add(m);
  }
}

// Piece is a template constant, so each instance keeps a single lookup; every value other than
// Knight, Bishop and Rook is treated as a queen.
template <int Piece>
inline uint64_t AttacksOf(int square, uint64_t occupancy) {
  if (Piece == Knight) return AttackTables.knightAttacks[square];
  if (Piece == Bishop) return BishopAttacks(square, occupancy);
  if (Piece == Rook) return RookAttacks(square, occupancy);
  return QueenAttacks(square, occupancy);
}

// Piece moves of one kind from a set of origins to targets, ascending by
// origin then by target; pinned origins are restricted to their pin line.
template <int Piece>
inline void AddPieceMoves(const Board &b, Writer &w, uint64_t origins, uint64_t targets,
                          bool pinnedOrigins, int ksq) {
  constexpr int piece = Piece;
  for (; origins; origins = ClearLowest(origins)) {
    const int from = LowestSquare(origins);
    uint64_t to = AttacksOf<Piece>(from, b.occupied) & targets;
    // A piece that cannot move along its pin line ends up with no targets, such as a rook pinned
    // on a diagonal.
    if (pinnedOrigins) to &= AttackTables.line[from][ksq];
    // Mover, origin and empty promotion stay the same for all targets of this origin; the loop
    // adds the target and what stands on it.
    const Move base = uint32_t(piece) << 9 | uint32_t(from) << 12 | uint32_t(NoPiece) << 18;
    for (; to; to = ClearLowest(to)) {
      const int t = LowestSquare(to);
      w.Add(base | uint32_t(t) | uint32_t(b.mailbox[t]) << 6);
    }
  }
}

// Captures of the checking piece by the unpinned pieces of one kind.
inline void AddCheckerCaptures(const Board &b, Writer &w, int piece, uint64_t free, int checker,
                               uint64_t checkerBit, int ksq) {
  // Attacks are symmetric under one occupancy, so looking out from the checker finds each piece of
  // this kind that can capture it. Pinned pieces are already left out of free.
  const uint64_t origins = free & b.pieces[piece] & PieceAttacks(piece, checker, b.occupied);
  switch (piece) {
    case Knight:
      return AddPieceMoves<Knight>(b, w, origins, checkerBit, false, ksq);
    case Bishop:
      return AddPieceMoves<Bishop>(b, w, origins, checkerBit, false, ksq);
    case Rook:
      return AddPieceMoves<Rook>(b, w, origins, checkerBit, false, ksq);
    default:
      return AddPieceMoves<Queen>(b, w, origins, checkerBit, false, ksq);
  }
}

// King steps to the given targets that no enemy piece attacks once the king
// has left its square.
template <int Us>
inline void AddKingMoves(const Board &b, Writer &w, uint64_t targets) {
  const int ksq = b.kingSquare[Us];
  // The king is lifted so that it cannot shield the square behind it: with a king on e4 checked by
  // a rook on e8, e3 must still count as attacked.
  const uint64_t occupancy = b.occupied ^ AttackTables.bitMask[ksq];
  const Move base = uint32_t(King) << 9 | uint32_t(ksq) << 12 | uint32_t(NoPiece) << 18;
  for (; targets; targets = ClearLowest(targets)) {
    const int t = LowestSquare(targets);
    // A defended enemy piece is refused too, since a slider's attack set includes the first
    // occupied square it meets.
    if (Attacked(b, t, Us ^ 1, occupancy)) continue;
    w.Add(base | uint32_t(t) | uint32_t(b.mailbox[t]) << 6);
  }
}

// Castling of a side not in check with its king and rook on any files: the
// squares between king, rook and their targets empty but for those two, and
// none of the king's squares attacked once the rook has left its own (a rook
// beside the king may shield the king's target from a slider behind it).
// Kept out of line: standard chess never comes here.
template <int Us>
[[gnu::noinline, gnu::cold]] bool Chess960CastlingAllowed(const Board &b, int right) {
  const int rook = b.castleRook[right];
  const AttackTableSet::CastlingPath &path =
      AttackTables.castlingPaths[Us][SquareFile(b.kingSquare[Us])][SquareFile(rook)];
  if (b.occupied & path.mustBeEmpty) return false;
  const uint64_t occupancy = b.occupied ^ AttackTables.bitMask[rook];
  for (uint64_t squares = path.kingPath; squares; squares = ClearLowest(squares))
    if (Attacked(b, LowestSquare(squares), Us ^ 1, occupancy)) return false;
  return true;
}

// Castling king side or queen side of a side not in check. The standard
// set-up (king on e1/e8, rook in its corner) has a path of fixed squares:
// those between king and rook empty, the king's two squares not attacked.
template <int Us, bool KingSide>
inline bool CastlingAllowed(const Board &b) {
  constexpr int base = Us == White ? 0 : 56;
  constexpr int right = 2 * Us + (KingSide ? 0 : 1);
  if (b.chess960Rights & (1 << right)) return Chess960CastlingAllowed<Us>(b, right);
  if (KingSide)
    return !(b.occupied & (AttackTables.bitMask[base + 5] | AttackTables.bitMask[base + 6])) &&
           !Attacked(b, base + 5, Us ^ 1, b.occupied) && !Attacked(b, base + 6, Us ^ 1, b.occupied);
  return !(b.occupied & (AttackTables.bitMask[base + 1] | AttackTables.bitMask[base + 2] |
                         AttackTables.bitMask[base + 3])) &&
         !Attacked(b, base + 2, Us ^ 1, b.occupied) && !Attacked(b, base + 3, Us ^ 1, b.occupied);
}

// Handles a side in check. The checkers argument must be the pieces that attack this king: with
// exactly one, capturing it or blocking its line is added to the king moves; with any other
// number, king moves are all that is generated.
template <int Us>
void Evasions(const Board &b, MoveList &list, uint64_t checkers) {
  using G = PawnGeometry<Us>;
  Writer w{list.moves};
  const int ksq = b.kingSquare[Us];
  const uint64_t own = b.colour[Us];

  // King moves.
  AddKingMoves<Us>(b, w, AttackTables.kingAttacks[ksq] & ~own);

  // Double check: nothing else helps.
  if (ClearLowest(checkers) == 0 && checkers) {
    const int checker = LowestSquare(checkers);
    const uint64_t pinned = ComputePinned(b, Us, ksq);
    // A pinned piece can neither capture the checker nor block it without leaving its own pin
    // line, so free is the source for everything below.
    const uint64_t free = own & ~pinned;
    const uint64_t checkerBit = AttackTables.bitMask[checker];

    // En passant, when the checker is the pawn that just advanced two squares.
    if (b.epSquare && checker == (Us == White ? b.epSquare - 8 : b.epSquare + 8))
      AddEnPassant<Us>(b, w, pinned, false);

    // Captures of the checker.
    uint64_t pawns = AttackTables.pawnAttacks[Us ^ 1][checker] & b.pieces[Pawn] & free;
    for (; pawns; pawns = ClearLowest(pawns)) {
      // Only Pawn and the checker's square vary here, and the mailbox supplies the captured piece.
      const Move m = Compose(b, LowestSquare(pawns), checker, Pawn);
      if (checkerBit & (Rank1 | Rank8))
        AddPromotions(w, m);
      else
        w.Add(m);
    }
    for (int piece = Knight; piece <= Queen; ++piece)
      AddCheckerCaptures(b, w, piece, free, checker, checkerBit, ksq);

    // Interpositions.
    const uint64_t gap = AttackTables.between[checker][ksq];
    // The gap is empty for a knight, a pawn or an adjacent slider, so no block is tried against
    // those.
    if (gap) {
      const uint64_t empty = ~b.occupied;
      const uint64_t pawnsFree = b.pieces[Pawn] & free;
      // Singles are not cut down to the gap yet, because a double push may cross a square off the
      // checking line and still land on it.
      const uint64_t singles = G::PushSet(pawnsFree) & empty;
      // PushSet(DoubleRank) is the rank a pawn crosses on a double push. For White, e2-e4 needs e3
      // in singles and e4 both empty and in the gap.
      AddPawnTargets(b, w, G::PushSet(singles & G::PushSet(G::DoubleRank)) & empty & gap,
                     2 * G::Push, G::LastRank);
      AddPawnTargets(b, w, singles & gap, G::Push, G::LastRank);
      // Blocks are listed by target square first and then by piece kind, unlike AddPieceMoves,
      // which goes by origin.
      for (uint64_t squares = gap; squares; squares = ClearLowest(squares)) {
        const int to = LowestSquare(squares);
        for (int piece = Knight; piece <= Queen; ++piece) {
          uint64_t from = free & b.pieces[piece] & PieceAttacks(piece, to, b.occupied);
          for (; from; from = ClearLowest(from))
            w.Add(uint32_t(to) | QuietBits | uint32_t(piece) << 9 |
                  uint32_t(LowestSquare(from)) << 12);
        }
      }
    }
  }
  list.count = uint32_t(w.cursor - list.moves);
}

template <int Us>
void Legal(const Board &b, MoveList &list) {
  using G = PawnGeometry<Us>;
  const int them = Us ^ 1;
  const int ksq = b.kingSquare[Us];
  const uint64_t checkers = CheckersOf(b, ksq, them);
  if (checkers) {
    Evasions<Us>(b, list, checkers);
    return;
  }
  Writer w{list.moves};
  const uint64_t own = b.colour[Us];
  const uint64_t empty = ~b.occupied;
  const uint64_t pinned = ComputePinned(b, Us, ksq);

  // Castling: king side first, then queen side.
  if (b.castling & (Us == White ? WhiteKingSide : BlackKingSide))
    if (CastlingAllowed<Us, true>(b)) w.Add(CastleKingSide);
  if (b.castling & (Us == White ? WhiteQueenSide : BlackQueenSide))
    if (CastlingAllowed<Us, false>(b)) w.Add(CastleQueenSide);

  AddEnPassant<Us>(b, w, pinned, true);

  const uint64_t pawns = b.pieces[Pawn] & own;
  const uint64_t freePawns = pawns & ~pinned, pinnedPawns = pawns & pinned;
  const uint64_t enemy = b.colour[them];

  // Double pushes: unpinned, then pinned on their line.
  const uint64_t freeSingles = G::PushSet(freePawns) & empty;
  const uint64_t pinnedSingles = G::PushSet(pinnedPawns) & empty;
  const uint64_t doubleFrom = G::PushSet(G::DoubleRank);
  AddPawnTargets(b, w, G::PushSet(freeSingles & doubleFrom) & empty, 2 * G::Push, 0);
  AddPinnedPawnTargets(b, w, G::PushSet(pinnedSingles & doubleFrom) & empty, 2 * G::Push, 0, ksq);

  // Remaining pawn moves.
  AddPawnTargets(b, w, freeSingles, G::Push, G::LastRank);
  AddPawnTargets(b, w, G::HSet(freePawns) & enemy, G::TowardsH, G::LastRank);
  AddPawnTargets(b, w, G::ASet(freePawns) & enemy, G::TowardsA, G::LastRank);
  if (pinnedPawns) {
    AddPinnedPawnTargets(b, w, pinnedSingles, G::Push, G::LastRank, ksq);
    AddPinnedPawnTargets(b, w, G::HSet(pinnedPawns) & enemy, G::TowardsH, G::LastRank, ksq);
    AddPinnedPawnTargets(b, w, G::ASet(pinnedPawns) & enemy, G::TowardsA, G::LastRank, ksq);
  }

  // Pieces.
  const uint64_t targets = ~own;
  AddPieceMoves<Knight>(b, w, b.pieces[Knight] & own & ~pinned, targets, false, ksq);
  AddPieceMoves<Bishop>(b, w, b.pieces[Bishop] & own & ~pinned, targets, false, ksq);
  AddPieceMoves<Bishop>(b, w, b.pieces[Bishop] & own & pinned, targets, true, ksq);
  AddPieceMoves<Rook>(b, w, b.pieces[Rook] & own & ~pinned, targets, false, ksq);
  AddPieceMoves<Rook>(b, w, b.pieces[Rook] & own & pinned, targets, true, ksq);
  AddPieceMoves<Queen>(b, w, b.pieces[Queen] & own & ~pinned, targets, false, ksq);
  AddPieceMoves<Queen>(b, w, b.pieces[Queen] & own & pinned, targets, true, ksq);

  // King.
  AddKingMoves<Us>(b, w, AttackTables.kingAttacks[ksq] & targets);
  list.count = uint32_t(w.cursor - list.moves);
}

// Captures, promotions and, when asked, direct checks by knights, bishops, rooks and queens. It
// does not look for checkers, so the caller must know that the side to move is not in check.
template <int Us>
void Captures(const Board &b, MoveList &list, bool withChecks) {
  using G = PawnGeometry<Us>;
  const int them = Us ^ 1;
  const int ksq = b.kingSquare[Us];
  Writer w{list.moves};
  const uint64_t own = b.colour[Us];
  const uint64_t enemy = b.colour[them];
  const uint64_t empty = ~b.occupied;
  const uint64_t pinned = ComputePinned(b, Us, ksq);

  AddEnPassant<Us>(b, w, pinned, true);

  // Unpinned pawns: captures (a black capture onto rank 1 only promotes to a
  // queen), then pushes to the last rank.
  const uint64_t pawns = b.pieces[Pawn] & own;
  const uint64_t freePawns = pawns & ~pinned, pinnedPawns = pawns & pinned;
  const uint64_t captureLast = Us == White ? G::LastRank : 0;
  // Captures towards the h-file come before those towards the a-file.
  for (int dir = 0; dir < 2; ++dir) {
    const int delta = dir == 0 ? G::TowardsH : G::TowardsA;
    uint64_t targets = (dir == 0 ? G::HSet(freePawns) : G::ASet(freePawns)) & enemy;
    if (Us == White) {
      AddPawnTargets(b, w, targets, delta, captureLast);
    } else {
      for (; targets; targets = ClearLowest(targets)) {
        const int to = LowestSquare(targets);
        Move m = Compose(b, to - delta, to, Pawn);
        // NoPiece is cleared before Queen goes in, as in AddPromotions.
        if (AttackTables.bitMask[to] & G::LastRank) m = (m & ~(7u << 18)) | Queen << 18;
        w.Add(m);
      }
    }
  }
  // Quiet promotions. Pinned pawns need no such call: on a pin along the file, the square in front
  // of a pawn one step from the last rank holds the king or the pinning piece.
  AddPawnTargets(b, w, G::PushSet(freePawns) & empty & G::LastRank, G::Push, G::LastRank);

  // Pinned pawns: captures on the pin line, four promotions for either colour.
  if (pinnedPawns) {
    AddPinnedPawnTargets(b, w, G::HSet(pinnedPawns) & enemy, G::TowardsH, G::LastRank, ksq);
    AddPinnedPawnTargets(b, w, G::ASet(pinnedPawns) & enemy, G::TowardsA, G::LastRank, ksq);
  }

  // Pieces onto enemy pieces, plus direct checks when asked.
  uint64_t targets[5] = {0, enemy, enemy, enemy, enemy};
  if (withChecks) {
    const int eksq = b.kingSquare[them];
    // A bishop gives check from just those squares that a bishop on the enemy king's square would
    // reach, so one lookup from there serves all origins. Own pieces at the ray ends are masked
    // out. A move that checks by uncovering another piece is not looked for.
    const uint64_t diagonalChecks = BishopAttacks(eksq, b.occupied) & ~own;
    const uint64_t straightChecks = RookAttacks(eksq, b.occupied) & ~own;
    targets[Knight] |= AttackTables.knightAttacks[eksq] & ~own;
    targets[Bishop] |= diagonalChecks;
    targets[Rook] |= straightChecks;
    targets[Queen] |= diagonalChecks | straightChecks;
  }
  AddPieceMoves<Knight>(b, w, b.pieces[Knight] & own & ~pinned, targets[Knight], false, ksq);
  AddPieceMoves<Bishop>(b, w, b.pieces[Bishop] & own & ~pinned, targets[Bishop], false, ksq);
  AddPieceMoves<Bishop>(b, w, b.pieces[Bishop] & own & pinned, targets[Bishop], true, ksq);
  AddPieceMoves<Rook>(b, w, b.pieces[Rook] & own & ~pinned, targets[Rook], false, ksq);
  AddPieceMoves<Rook>(b, w, b.pieces[Rook] & own & pinned, targets[Rook], true, ksq);
  AddPieceMoves<Queen>(b, w, b.pieces[Queen] & own & ~pinned, targets[Queen], false, ksq);
  AddPieceMoves<Queen>(b, w, b.pieces[Queen] & own & pinned, targets[Queen], true, ksq);

  // King captures.
  AddKingMoves<Us>(b, w, AttackTables.kingAttacks[ksq] & enemy);
  list.count = uint32_t(w.cursor - list.moves);
}

}  // namespace

// The pins are those of the side to move, so call this before the move is made.
uint64_t PinnedPieces(const Board &board) {
  return ComputePinned(board, board.side, board.kingSquare[board.side]);
}

void GenerateLegal(const Board &board, MoveList &list) {
  if (board.side == White)
    Legal<White>(board, list);
  else
    Legal<Black>(board, list);
}

// The checkers are taken from the caller and not recomputed, so they must belong to this board and
// this side.
void GenerateEvasions(const Board &board, MoveList &list, uint64_t checkers) {
  if (board.side == White)
    Evasions<White>(board, list, checkers);
  else
    Evasions<Black>(board, list, checkers);
}

void GenerateCaptures(const Board &board, MoveList &list) {
  if (board.side == White)
    Captures<White>(board, list, false);
  else
    Captures<Black>(board, list, false);
}

void GenerateCapturesAndChecks(const Board &board, MoveList &list) {
  if (board.side == White)
    Captures<White>(board, list, true);
  else
    Captures<Black>(board, list, true);
}
