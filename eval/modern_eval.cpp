/*
 * Turns a position into one number for the side to move. ModernEvaluatePartsWith first builds the
 * pawn attack sets of both colours, because EvaluateSide needs the opponent's set as well as its
 * own, then runs EvaluateSide once per colour and subtracts Black's totals from White's. The
 * result stays in White's view through tempo and end-game scaling; ModernEvaluate blends the two
 * phases and flips the sign for Black at the end. Weights come from a table filled by
 * DefaultWeights, and the geometry from AttackTables, which must be set up before the first call.
 */
#include "eval/modern_eval.h"

#include "board/tables.h"
#include "egtb/egtb.h"
#include "eval/eval.h"

namespace {

constexpr uint64_t FileA = 0x0101010101010101ull;
constexpr uint64_t FileH = FileA << 7;

// The square must be 0 to 63, since a shift by 64 is undefined. Callers that pass a pawn's stop
// square rely on pawns standing on neither end rank.
inline uint64_t Bit(int sq) { return 1ull << sq; }

// Doubling shifts reach 1, 3 and then 7 ranks, so three steps fill the file. The starting squares
// stay in the result, and bits pushed past the last rank drop out.
inline uint64_t FillNorth(uint64_t b) {
  b |= b << 8;
  b |= b << 16;
  b |= b << 32;
  return b;
}
inline uint64_t FillSouth(uint64_t b) {
  b |= b >> 8;
  b |= b >> 16;
  b |= b >> 32;
  return b;
}
// Edge files are masked off before the shift, or attacks would wrap round the board: a pawn on a2
// (8) shifted by 7 would land on h2 (15).
inline uint64_t PawnAttackSet(uint64_t pawns, int c) {
  return c == White ? ((pawns & ~FileA) << 7) | ((pawns & ~FileH) << 9)
                    : ((pawns & ~FileA) >> 9) | ((pawns & ~FileH) >> 7);
}
// Squares in front of the pawns of side c on their own files.
inline uint64_t FrontSpans(uint64_t pawns, int c) {
  // Shifting one rank before filling keeps the pawn's own square out of its span: for a white pawn
  // on e4 the result is e5 to e8.
  return c == White ? FillNorth(pawns << 8) : FillSouth(pawns >> 8);
}
// Works on whole files, spans or single squares alike; the masks stop a file from wrapping to the
// other edge.
inline uint64_t AdjacentFiles(uint64_t files) {
  return ((files & ~FileA) >> 1) | ((files & ~FileH) << 1);
}
// Ranks count from the side's own back rank, 0 to 7, so a black pawn on e7 has relative rank 1, as
// a white one on e2.
inline int RelativeRank(int c, int sq) { return c == White ? SquareRank(sq) : 7 - SquareRank(sq); }

// Mobility: the value of n safe squares for a piece whose typical count is
// base, per square w (middle game) and v (end game), flattening beyond base.
EvalPair MobilityValue(int n, int base, int w, int v) {
  const int d = n - base;
  // Counts below base are penalised in full, those above it gain less and less. A queen with 27
  // squares has d = 15 and 225 / 56 = 4, so shaped is 11 and the pair is {22, 44}.
  const int shaped = d <= 0 ? d : d - d * d / (4 * base + 8);
  return {w * shaped, v * shaped};
}

ModernWeightTable DefaultWeights() {
  ModernWeightTable t = {};
  t.material[Pawn] = {90, 120};
  t.material[Knight] = {390, 390};
  t.material[Bishop] = {410, 420};
  t.material[Rook] = {560, 640};
  t.material[Queen] = {1180, 1240};
  // The classic tables as the starting placement, both phases.
  for (int sq = 0; sq < 64; sq++) {
    const int d = sq ^ 56;  // the classic tables list rank 8 first
    t.pieceSquare[Pawn][sq] = {PawnTable[0][d], PawnTable[1][d]};
    t.pieceSquare[Knight][sq] = {KnightTable[0][d], KnightTable[1][d]};
    t.pieceSquare[Bishop][sq] = {BishopTable[0][d], BishopTable[1][d]};
    t.pieceSquare[Rook][sq] = {RookTable[d] / 2, 0};
    const int f = SquareFile(sq), r = SquareRank(sq);
    // Steps from the rim, 0 in a corner to 6 on the four centre squares, so the queen gets {-3,
    // -6} on a1 and {3, 6} on d4.
    const int centre = (f < 4 ? f : 7 - f) + (r < 4 ? r : 7 - r);
    t.pieceSquare[Queen][sq] = {centre - 3, 2 * centre - 6};
    t.pieceSquare[King][sq] = {KingTable[0][d], KingTable[1][d]};
  }
  // The highest reachable counts are 8, 13, 14 and 27 for knight, bishop, rook and queen; the
  // entries past them stay zero.
  for (int n = 0; n < 28; n++) {
    t.mobility[0][n] = n <= 8 ? MobilityValue(n, 4, 6, 6) : EvalPair{0, 0};
    t.mobility[1][n] = n <= 13 ? MobilityValue(n, 6, 6, 6) : EvalPair{0, 0};
    t.mobility[2][n] = n <= 14 ? MobilityValue(n, 6, 3, 6) : EvalPair{0, 0};
    t.mobility[3][n] = MobilityValue(n, 12, 2, 4);
  }
  // The first and last entries are zero because no pawn stands on those ranks.
  const int passedMg[8] = {0, 0, 5, 10, 25, 50, 90, 0};
  const int passedEg[8] = {0, 10, 15, 25, 45, 80, 130, 0};
  for (int r = 0; r < 8; r++) t.passed[r] = {passedMg[r], passedEg[r]};
  t.passedFreePath = {0, 4};
  t.passedKingDistance = {0, 2};
  t.doubled = {-10, -20};
  t.isolated = {-12, -12};
  t.backward = {-8, -8};
  const int connected[8] = {0, 3, 5, 8, 14, 24, 40, 0};
  for (int r = 0; r < 8; r++) t.connected[r] = {connected[r], connected[r]};
  t.bishopPair = {30, 55};
  t.rookOpenFile = {30, 10};
  t.rookHalfOpenFile = {12, 8};
  t.rookSeventh = {5, 20};
  t.threatByPawn = {50, 40};
  t.threatByMinor = {30, 25};
  t.threatByRook = {30, 20};
  t.hanging = {20, 15};
  t.kingShelter = {12, 0};
  t.kingOpenFile = {-20, 0};
  t.kingAttackUnit = {6, 1};
  t.tempo = {12, 6};
  return t;
}

// Attack weights of the pieces that reach the enemy king's zone.
constexpr int32_t KingAttackWeight[6] = {0, 2, 2, 3, 5, 0};

struct Totals {
  int32_t mg = 0, eg = 0;
  // The multiplier may be negative, as when the enemy king is the nearer one to a passed pawn.
  void Add(const EvalPair &p, int32_t times = 1) {
    mg += p.mg * times;
    eg += p.eg * times;
  }
};

// Adds up the terms of side c as gains for c, whatever its colour; the caller does the
// subtraction. Making the colour a template argument settles the direction tests when compiling.
template <int c>
void EvaluateSide(const ModernWeightTable &w, const Board &board, Totals &s,
                  const uint64_t *pawnAttacks) {
  constexpr int them = c ^ 1;
  const uint64_t occupied = board.occupied;
  const uint64_t own = board.colour[c];
  const uint64_t enemy = board.colour[them];
  const uint64_t ownPawns = own & board.pieces[Pawn];
  const uint64_t enemyPawns = enemy & board.pieces[Pawn];
  const int enemyKing = board.kingSquare[them];
  const uint64_t kingZone = AttackTables.kingAttacks[enemyKing] | Bit(enemyKing);
  // Squares held by own pieces other than pawns and king still count, so guarding a piece is worth
  // as much as reaching an empty square.
  const uint64_t mobilityArea =
      ~(own & (board.pieces[Pawn] | board.pieces[King])) & ~pawnAttacks[them];
  // Starts with pawn and king attacks and grows in the piece loop below; the hanging term reads
  // it, so it must come after that loop.
  uint64_t attacked = pawnAttacks[c] | AttackTables.kingAttacks[board.kingSquare[c]];
  int32_t attackUnits = 0, attackers = 0;

  // Material, placement and pawn structure.
  for (uint64_t b = ownPawns; b; b = ClearLowest(b)) {
    const int sq = LowestSquare(b);
    // Flipping the rank bits lets Black use the tables written from White's view: e7 (52) becomes
    // e2 (12).
    const int rsq = c == White ? sq : sq ^ 56;
    const int r = RelativeRank(c, sq);
    s.Add(w.material[Pawn]);
    s.Add(w.pieceSquare[Pawn][rsq]);
    const uint64_t file = FileA << SquareFile(sq);
    const uint64_t neighbours = AdjacentFiles(file);
    const uint64_t front = FrontSpans(Bit(sq), c);
    // Charged to the pawn behind, so two pawns on a file cost one penalty and three cost two.
    if (front & ownPawns) s.Add(w.doubled);
    const bool phalanx = (neighbours & ownPawns & (0xFFull << (8 * SquareRank(sq)))) != 0;
    const bool defended = (pawnAttacks[c] & Bit(sq)) != 0;
    // The three cases exclude one another: a connected pawn is neither isolated nor backward, and
    // backward is tried only when a neighbouring file holds an own pawn.
    if (phalanx || defended) {
      s.Add(w.connected[r]);
    } else if (!(neighbours & ownPawns)) {
      s.Add(w.isolated);
    } else {
      // Backward: no own pawn beside or behind, and the stop square is
      // attacked by an enemy pawn.
      const uint64_t behind = c == White ? FillSouth(Bit(sq)) : FillNorth(Bit(sq));
      const uint64_t support = AdjacentFiles(behind & file) | AdjacentFiles(Bit(sq));
      const int stop = c == White ? sq + 8 : sq - 8;
      if (!(support & ownPawns) && (pawnAttacks[them] & Bit(stop))) s.Add(w.backward);
    }
    // Passed: no enemy pawn in front on its own or a neighbouring file.
    const uint64_t span = front | AdjacentFiles(front);
    // The second condition gives the bonus to the foremost of doubled pawns alone.
    if (!(span & enemyPawns) && !(front & ownPawns)) {
      s.Add(w.passed[r]);
      if (!(front & occupied)) s.Add(w.passedFreePath, r);
      const int stop = c == White ? sq + 8 : sq - 8;
      // Positive when our king is closer to the stop square. With distances 5 and 2 and relative
      // rank 4 the factor is 12, worth 24 in the end game at the default weight.
      const int32_t distance =
          AttackTables.distance[enemyKing][stop] - AttackTables.distance[board.kingSquare[c]][stop];
      s.Add(w.passedKingDistance, distance * r);
    }
  }

  // The piece codes from Knight to Queen must be consecutive, as piece - Knight indexes the four
  // mobility rows.
  for (int piece = Knight; piece <= Queen; piece++) {
    for (uint64_t b = own & board.pieces[piece]; b; b = ClearLowest(b)) {
      const int sq = LowestSquare(b);
      const int rsq = c == White ? sq : sq ^ 56;
      s.Add(w.material[piece]);
      s.Add(w.pieceSquare[piece][rsq]);
      const uint64_t reach = PieceAttacks(piece, sq, occupied);
      attacked |= reach;
      s.Add(w.mobility[piece - Knight][PopCount(reach & mobilityArea)]);
      const uint64_t zone = reach & kingZone;
      if (zone) {
        attackers++;
        attackUnits += KingAttackWeight[piece] * PopCount(zone);
      }
      // Threats on the enemy's heavier pieces.
      if (piece <= Bishop) {
        s.Add(w.threatByMinor,
              PopCount(reach & enemy & (board.pieces[Rook] | board.pieces[Queen])));
      } else if (piece == Rook) {
        s.Add(w.threatByRook, PopCount(reach & enemy & board.pieces[Queen]));
      }
      if (piece == Rook) {
        const uint64_t file = FileA << SquareFile(sq);
        // An own pawn anywhere on the file, even behind the rook, rules out both bonuses.
        if (!(file & ownPawns)) s.Add(file & enemyPawns ? w.rookHalfOpenFile : w.rookOpenFile);
        if (RelativeRank(c, sq) == 6) s.Add(w.rookSeventh);
      }
    }
  }
  s.Add(w.pieceSquare[King][c == White ? board.kingSquare[c] : board.kingSquare[c] ^ 56]);
  if (MaterialCount(board.material[c], Bishop) >= 2) s.Add(w.bishopPair);

  // Pawns that attack enemy pieces, pieces left hanging.
  const uint64_t enemyPieces = enemy & ~board.pieces[Pawn] & ~board.pieces[King];
  // Counts attacked pieces, not attacking pawns: a knight hit by two pawns scores once.
  s.Add(w.threatByPawn, PopCount(pawnAttacks[c] & enemyPieces));
  // Only protection by a pawn cancels this term; a piece guarded by another piece still counts.
  s.Add(w.hanging, PopCount(attacked & enemyPieces & ~pawnAttacks[them]));

  // Attack on the enemy king: counted for us, from two attackers on.
  if (attackers >= 2 && MaterialCount(board.material[c], Queen) > 0) {
    // Squaring makes joint attacks grow fast. A queen on three zone squares and a knight on two
    // give 15 + 4 = 19 units, and 361 / 16 = 22 times the weight.
    s.Add(w.kingAttackUnit, attackUnits * attackUnits / 16);
  }

  // Own king's shelter: a pawn on the king's file or beside it one or two
  // ranks in front, or no pawn of ours at all on that file.
  const int king = board.kingSquare[c];
  const int kf = SquareFile(king), kr = SquareRank(king);
  uint64_t ahead = 0;
  // The rank tests keep the shift within 0 to 56; a king near the far edge simply has fewer ranks
  // ahead.
  if (c == White) {
    if (kr < 7) ahead |= 0xFFull << (8 * (kr + 1));
    if (kr < 6) ahead |= 0xFFull << (8 * (kr + 2));
  } else {
    if (kr > 0) ahead |= 0xFFull << (8 * (kr - 1));
    if (kr > 1) ahead |= 0xFFull << (8 * (kr - 2));
  }
  // A king on the a or h file has two files to look at instead of three. A pawn further up the
  // file brings neither bonus nor penalty.
  for (int f = kf > 0 ? kf - 1 : 0; f <= (kf < 7 ? kf + 1 : 7); f++) {
    const uint64_t file = FileA << f;
    if (file & ownPawns & ahead)
      s.Add(w.kingShelter);
    else if (!(file & ownPawns))
      s.Add(w.kingOpenFile);
  }
}

}  // namespace

ModernWeightTable ModernWeights = DefaultWeights();

// The starting position gives 12 per side, 24 in all; the cap matters when promotions add more
// pieces.
int32_t ModernPhase(const Board &board) {
  int32_t phase = 0;
  for (int c = 0; c < 2; c++) {
    const MaterialSignature m = board.material[c];
    phase += MaterialCount(m, Knight) + MaterialCount(m, Bishop) + 2 * MaterialCount(m, Rook) +
             4 * MaterialCount(m, Queen);
  }
  return phase < ModernPhaseMax ? phase : ModernPhaseMax;
}

void ModernEvaluateParts(const Board &board, int32_t *mg, int32_t *eg, int32_t *scale) {
  ModernEvaluatePartsWith(ModernWeights, board, mg, eg, scale);
}

void ModernEvaluatePartsWith(const ModernWeightTable &w, const Board &board, int32_t *mg,
                             int32_t *eg, int32_t *scale) {
  const uint64_t pawnAttacks[2] = {PawnAttackSet(board.pieces[Pawn] & board.colour[White], White),
                                   PawnAttackSet(board.pieces[Pawn] & board.colour[Black], Black)};
  Totals white, black;
  EvaluateSide<White>(w, board, white, pawnAttacks);
  EvaluateSide<Black>(w, board, black, pawnAttacks);
  *mg = white.mg - black.mg;
  *eg = white.eg - black.eg;
  const int sign = board.side == White ? 1 : -1;
  *mg += sign * w.tempo.mg;
  *eg += sign * w.tempo.eg;
  // Scale of the end game: the side ahead without pawns and at most a minor
  // piece up wins rarely; opposite bishops alone draw often.
  *scale = 64;
  // A total of exactly zero makes Black the strong side here.
  const int strong = *eg > 0 ? White : Black;
  const MaterialSignature sm = board.material[strong], wm = board.material[strong ^ 1];
  if (MaterialCount(sm, Pawn) == 0) {
    const int32_t pieces = [](MaterialSignature m) {
      return 3 * (int32_t)(MaterialCount(m, Knight) + MaterialCount(m, Bishop)) +
             5 * (int32_t)MaterialCount(m, Rook) + 9 * (int32_t)MaterialCount(m, Queen);
    }(sm) - [](MaterialSignature m) {
      return 3 * (int32_t)(MaterialCount(m, Knight) + MaterialCount(m, Bishop)) +
             5 * (int32_t)MaterialCount(m, Rook) + 9 * (int32_t)MaterialCount(m, Queen);
    }(wm);
    // A lone bishop against a bare king has a lead of 3 and gets 16, or 8 if the weaker side has a
    // pawn. A lone rook leads by 5 and keeps 64.
    if (pieces <= 3) *scale = MaterialCount(wm, Pawn) ? 8 : 16;
  }
  const uint64_t bishops = board.pieces[Bishop];
  const uint64_t dark = 0xAA55AA55AA55AA55ull;
  // Above the low six bits, each signature must hold exactly one bishop. With one bishop a side,
  // finding bishops on both square colours means they are opposite. The minimum keeps a smaller
  // scale set above.
  if (sm == (MaterialUnit(Bishop) | (sm & 63)) && wm == (MaterialUnit(Bishop) | (wm & 63)) &&
      (bishops & dark) && (bishops & ~dark))
    *scale = *scale < 32 ? *scale : 32;
}

int32_t ModernEvaluate(const Board &board) {
  // Very small endings: the bitbase answer when there is one.
  if (Bitbases.loaded.load(std::memory_order_relaxed) && PopCount(board.occupied) <= 5) {
    const int32_t answer = ProbeBitbases(board);
    if (answer != BitbaseNoAnswer) return answer;
  }
  int32_t mg, eg, scale;
  ModernEvaluateParts(board, &mg, &eg, &scale);
  const int32_t phase = ModernPhase(board);
  // The end-game part is scaled before blending. With mg 40, eg 64, scale 32 and phase 12 this is
  // (480 + 32 * 12) / 24 = 36.
  const int32_t score = (mg * phase + eg * scale / 64 * (ModernPhaseMax - phase)) / ModernPhaseMax;
  // The weaker strength levels move every score by the position's offset.
  return (board.side == White ? score : -score) + EvaluationNoiseOffset(board.key);
}
