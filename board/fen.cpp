#include "board/fen.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/output.h"
#include "board/notation.h"
#include "board/tables.h"

namespace {

// Indexed by piece type; the blank at index 6 is what the diagram shows for NoPiece.
const char WhiteLetters[8] = "PNBRQK ";
const char BlackLetters[8] = "pnbrqk ";

// Puts a piece on a square, replacing whatever stood there, so that every
// bitboard and the mailbox stay consistent.
void PutPiece(Board &b, int square, int colour, int piece) {
  // The piece must be Pawn to King, as NoPiece would index past pieces[5].
  const uint64_t bit = AttackTables.bitMask[square];
  // The old piece may be of either colour, so the bit leaves both sets; occupied keeps it because
  // the new piece stands there.
  if (b.mailbox[square] != NoPiece) {
    b.pieces[b.mailbox[square]] &= ~bit;
    b.colour[White] &= ~bit;
    b.colour[Black] &= ~bit;
  }
  b.mailbox[square] = uint8_t(piece);
  b.pieces[piece] |= bit;
  b.colour[colour] |= bit;
  b.occupied |= bit;
  if (piece == King) b.kingSquare[colour] = uint8_t(square);
}

void ClearSquare(Board &b, int square) {
  const uint64_t bit = ~AttackTables.bitMask[square];
  b.mailbox[square] = NoPiece;
  b.occupied &= bit;
  b.colour[White] &= bit;
  b.colour[Black] &= bit;
  for (int t = Pawn; t <= King; ++t) b.pieces[t] &= bit;
}

bool PieceOn(const Board &b, int square, int colour, int piece) {
  return b.mailbox[square] == piece && (b.colour[colour] & AttackTables.bitMask[square]);
}

// Castling rights allowed by the placement, restricted to the given mask.
uint8_t ReadyRights(const Board &b, uint8_t wanted) {
  uint8_t rights = 0;
  // Only kingSquare is tested for the king. An empty board has E1 and E8 there too, but
  // ValidatePosition later refuses a side with no king.
  const bool whiteKing = b.kingSquare[White] == E1, blackKing = b.kingSquare[Black] == E8;
  if ((wanted & WhiteKingSide) && whiteKing && PieceOn(b, H1, White, Rook)) rights |= WhiteKingSide;
  if ((wanted & WhiteQueenSide) && whiteKing && PieceOn(b, A1, White, Rook))
    rights |= WhiteQueenSide;
  if ((wanted & BlackKingSide) && blackKing && PieceOn(b, H8, Black, Rook)) rights |= BlackKingSide;
  if ((wanted & BlackQueenSide) && blackKing && PieceOn(b, A8, Black, Rook))
    rights |= BlackQueenSide;
  return rights;
}

// Adds one unit per piece, six bits a type, kings left out. AcceptPosition calls this after
// validation, when at most 62 pieces besides the kings remain, so no count can carry into the next
// field.
MaterialSignature CountMaterial(const Board &b, int colour) {
  MaterialSignature m = 0;
  for (int t = Pawn; t <= Queen; ++t)
    m += MaterialUnit(t) * uint32_t(PopCount(b.pieces[t] & b.colour[colour]));
  return m;
}

// Writes the rejection text into reason (when the caller wants it).
void SetReason(char *reason, const char *text) {
  if (reason) snprintf(reason, FenReasonSize, "%s", text);
}

// Validates; on success draws the key and the material words, on failure
// gives the rejection in reason and puts EmptyBoard in place.
bool AcceptPosition(Board &b, char *reason) {
  if (const char *why = ValidatePosition(b)) {
    SetReason(reason, why);
    b = EmptyBoard;
    return false;
  }
  // The key is drawn, not computed from the pieces. MakeMove only XORs or inverts it from here on,
  // so two separate reads of one position need not share a key.
  b.key = Random64();
  b.material[White] = CountMaterial(b, White);
  b.material[Black] = CountMaterial(b, Black);
  b.nullMoveMade = 0;
  return true;
}

bool IsFenSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool Refuse(Board &b, char *reason, const char *text) {
  SetReason(reason, text);
  b = EmptyBoard;
  return false;
}

constexpr int MaxHalfmoveClock = 150;
constexpr int MaxFullmoveNumber = 9999;

// A counter field: decimal digits only, at most limit.
bool ReadCounter(const char *field, long limit, long *value) {
  if (!*field || strlen(field) > 6) return false;
  for (const char *p = field; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  *value = strtol(field, nullptr, 10);
  return *value <= limit;
}

// Rook square of a castling right given by its letter: K/Q (k/q) the
// outermost rook of that side of the king, a file letter (Shredder-FEN, A-H
// for White, a-h for Black) the rook on that file; -1 when no such rook
// stands on the king's back rank.
int CastlingRook(const Board &b, int colour, char letter, int *right) {
  const int base = colour == White ? 0 : 56;
  const int king = b.kingSquare[colour];
  if ((b.pieces[King] & b.colour[colour] & AttackTables.bitMask[king]) == 0 || king - base > 7 ||
      king < base)
    return -1;
  const char upper = char(letter & ~0x20);
  int rook = -1;
  if (upper == 'K') {
    for (int f = 7; f > SquareFile(king) && rook < 0; --f)
      if (PieceOn(b, base + f, colour, Rook)) rook = base + f;
  } else if (upper == 'Q') {
    for (int f = 0; f < SquareFile(king) && rook < 0; ++f)
      if (PieceOn(b, base + f, colour, Rook)) rook = base + f;
  } else {
    const int f = upper - 'A';
    if (f != SquareFile(king) && PieceOn(b, base + f, colour, Rook)) rook = base + f;
  }
  if (rook >= 0) *right = 2 * colour + (SquareFile(rook) > SquareFile(king) ? 0 : 1);
  return rook;
}

// Reads the castling field: "-" or letters KQkq and A-Ha-h. A right whose
// king and rook are not in place is dropped; in standard chess only the
// standard set-up (king on e1/e8, rooks in the corners) gives rights. Two
// different rooks claimed for one right are refused.
const char *ReadCastling(Board &b, const char *field) {
  if (strcmp(field, "-") == 0) return nullptr;
  if (!*field) return "The castling field is empty";
  const bool chess960 = IsChess960();
  uint8_t rights = 0;
  for (const char *p = field; *p; ++p) {
    const char c = *p;
    const bool white = (c >= 'A' && c <= 'H') || c == 'K' || c == 'Q';
    const bool black = (c >= 'a' && c <= 'h') || c == 'k' || c == 'q';
    if (!white && !black) return "The castling field has a letter other than KQkq, A-H, a-h";
    const int colour = white ? White : Black;
    int right = 0;
    const int rook = CastlingRook(b, colour, c, &right);
    if (rook < 0) continue;
    const int base = colour == White ? 0 : 56;
    if (!chess960 && (b.kingSquare[colour] != base + 4 || (rook != base && rook != base + 7)))
      continue;
    if ((rights & (1 << right)) && b.castleRook[right] != rook)
      return "The castling field gives two rooks one castling right";
    rights |= uint8_t(1 << right);
    b.castleRook[right] = uint8_t(rook);
    if (b.kingSquare[colour] != base + 4 || rook != base + ((right & 1) ? 0 : 7))
      b.chess960Rights |= uint8_t(1 << right);
  }
  b.castling = rights;
  return nullptr;
}

// X-FEN letter of a held right: K/Q (k/q) when its rook is the outermost
// rook on that side of the king, else the rook's file (upper case for
// White), which every Shredder-FEN reader understands as well.
char CastlingLetter(const Board &b, int right) {
  const int colour = right >> 1;
  const int rook = b.castleRook[right];
  const int base = colour == White ? 0 : 56;
  const bool kingSide = (right & 1) == 0;
  bool outermost = true;
  for (int f = SquareFile(rook) + (kingSide ? 1 : -1); f >= 0 && f < 8; f += kingSide ? 1 : -1)
    if (PieceOn(b, base + f, colour, Rook)) outermost = false;
  const char letter = outermost ? (kingSide ? 'K' : 'Q') : char('A' + SquareFile(rook));
  return colour == White ? letter : char(letter | 0x20);
}

}  // namespace

// Reads at most two characters: "e3" gives (3 - 1) * 8 + 4 = 20. One-letter text fails the rank
// test on its terminator, so nothing past it is read.
int ParseSquare(const char *text) {
  if (!text) return -1;
  int file;
  if (text[0] >= 'a' && text[0] <= 'h')
    file = text[0] - 'a';
  else if (text[0] >= 'A' && text[0] <= 'H')
    file = text[0] - 'A';
  else
    return -1;
  if (text[1] < '1' || text[1] > '8') return -1;
  return (text[1] - '1') * 8 + file;
}

int PieceFromLetter(char letter) {
  switch (letter) {
    case 'p':
    case 'P':
      return Pawn;
    case 'n':
    case 'N':
      return Knight;
    case 'b':
    case 'B':
      return Bishop;
    case 'r':
    case 'R':
      return Rook;
    case 'q':
    case 'Q':
      return Queen;
    case 'k':
    case 'K':
      return King;
    default:
      return NoPiece;
  }
}

// The first failing test decides the text. ClearLowest leaves something only when there is a
// second king, and the king counts come before the check test so that LowestSquare has exactly one
// king to find there.
const char *ValidatePosition(const Board &b) {
  const uint64_t whiteKings = b.pieces[King] & b.colour[White];
  const uint64_t blackKings = b.pieces[King] & b.colour[Black];
  if (!whiteKings) return "No kings for white";
  if (!blackKings) return "No kings for black";
  if (ClearLowest(whiteKings)) return "Too many kings for white";
  if (ClearLowest(blackKings)) return "Too many kings for black";
  if (AttackersOf(b, LowestSquare(b.colour[b.xside] & b.pieces[King]), b.side, b.occupied))
    return "The side not on move is in check";
  const uint64_t pawns = b.pieces[Pawn];
  if (pawns & 0x00000000000000FFull) return "There are pawns on the first rank";
  if (pawns & 0xFF00000000000000ull) return "There are pawns on the eighth rank";
  return nullptr;
}

bool ParseFenBoard(const char *text, Board &b, uint32_t &plyCounter, char *reason) {
  // Fields as "%s %s %s %s %s %s" would find them, cut out of a private copy
  // so that no field length can overflow anything.
  std::string copy(text ? text : "");
  char *fields[6] = {};
  int n = 0;
  for (size_t i = 0; i < copy.size() && n < 6;) {
    while (i < copy.size() && IsFenSpace(copy[i])) ++i;
    if (i >= copy.size()) break;
    fields[n++] = &copy[i];
    while (i < copy.size() && !IsFenSpace(copy[i])) ++i;
    if (i < copy.size()) copy[i++] = '\0';
  }

  plyCounter = 0;
  b = EmptyBoard;
  if (n < 1) return Refuse(b, reason, "No piece placement data");
  if (n < 2) return Refuse(b, reason, "No activeColor data");

  // Placement, from rank 8 down: eight ranks of eight squares each.
  int rankBase = 56, file = 0;
  for (const char *p = fields[0];; ++p) {
    const char c = *p;
    const int rankNumber = rankBase / 8 + 1;
    if (c == '/' || c == '\\' || c == '\0') {
      if (file < 8) {
        if (reason)
          snprintf(reason, FenReasonSize, "The inputs for rank %d cover %d squares, not 8",
                   rankNumber, file);
        b = EmptyBoard;
        return false;
      }
      if (c == '\0') {
        if (rankBase != 0) {
          if (reason)
            snprintf(reason, FenReasonSize, "The piece placement has %d ranks, not 8",
                     8 - rankBase / 8);
          b = EmptyBoard;
          return false;
        }
        break;
      }
      if (rankBase == 0) return Refuse(b, reason, "The piece placement has more than 8 ranks");
      rankBase -= 8;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
      if (file > 8) {
        if (reason)
          snprintf(reason, FenReasonSize, "The inputs for rank %d exceeds 8 squares", rankNumber);
        b = EmptyBoard;
        return false;
      }
    } else if (strchr("BKNPQRbknpqr", c)) {
      if (file >= 8) {
        if (reason)
          snprintf(reason, FenReasonSize, "The inputs for rank %d exceeds 8 squares", rankNumber);
        b = EmptyBoard;
        return false;
      }
      PutPiece(b, rankBase + file, (c >= 'a') ? Black : White, PieceFromLetter(c));
      ++file;
    } else {
      if (reason)
        snprintf(reason, FenReasonSize,
                 "Unrecognized charecter %c in rank %d of the piece placement data", c, rankNumber);
      b = EmptyBoard;
      return false;
    }
  }

  // Active colour: one letter, w or b (d, for dark, also reads as black).
  const char colourLetter = fields[1][1] == '\0' ? fields[1][0] : '\0';
  if (colourLetter == 'b' || colourLetter == 'B' || colourLetter == 'd' || colourLetter == 'D') {
    b.side = Black;
    b.xside = White;
  } else if (colourLetter != 'w' && colourLetter != 'W') {
    if (reason) snprintf(reason, FenReasonSize, "The active colour %.16s is not w or b", fields[1]);
    b = EmptyBoard;
    return false;
  }

  // Castling rights whose king and rook stand ready.
  if (n > 2) {
    const char *why = ReadCastling(b, fields[2]);
    if (why) return Refuse(b, reason, why);
  }

  // En-passant square: "-" or the square behind a pawn that has just made
  // its double step (rank 6 with White to move, rank 3 with Black).
  if (n > 3 && strcmp(fields[3], "-") != 0) {
    const int square = ParseSquare(fields[3]);
    if (square < 0 || fields[3][2] != '\0')
      return Refuse(b, reason, "The en-passant field is not - or a square");
    if (SquareRank(square) != (b.side == White ? 5 : 2))
      return Refuse(b, reason, "The en-passant square is not on the rank behind a double step");
    b.epSquare = uint8_t(square);
  }

  // Half-move clock and full-move number. The clock is at most 150 (the game
  // ends there under the 75-move rule); the move number at most 9999, more
  // than any game can reach under that rule.
  if (n > 4) {
    long value = 0;
    if (!ReadCounter(fields[4], MaxHalfmoveClock, &value)) {
      if (reason)
        snprintf(reason, FenReasonSize, "The half-move clock %.16s is not a number from 0 to %d",
                 fields[4], MaxHalfmoveClock);
      b = EmptyBoard;
      return false;
    }
    b.fifty = uint8_t(value);
    plyCounter = 2;
  }
  if (n > 5) {
    long value = 0;
    if (!ReadCounter(fields[5], MaxFullmoveNumber, &value)) {
      if (reason)
        snprintf(reason, FenReasonSize, "The move number %.16s is not a number from 0 to %d",
                 fields[5], MaxFullmoveNumber);
      b = EmptyBoard;
      plyCounter = 0;
      return false;
    }
    plyCounter = 2 * uint32_t(value) + (b.side == Black ? 1 : 0);
  }

  return AcceptPosition(b, reason);
}

bool EditLine(EditSession &s, const char *text) {
  // The line without its line end.
  char line[2048];
  size_t length = 0;
  while (text[length] && length < sizeof line - 1) {
    line[length] = text[length];
    ++length;
  }
  while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  line[length] = '\0';

  Board &b = *s.board;
  const char c = line[0];
  switch (c) {
    case '\0':
      break;
    case '#': {
      // Clearing the pieces must not change whose turn it is, so the side is carried over
      // EmptyBoard, which has White to move.
      const uint8_t side = b.side;
      b = EmptyBoard;
      b.side = side;
      b.xside = uint8_t(side ^ 1);
      s.plyCounter = 2;
      break;
    }
    case '.':
      return false;
    case 'P':
    case 'N':
    case 'B':
    case 'R':
    case 'Q':
    case 'K':
    case 'p':
    case 'n':
    case 'b':
    case 'r':
    case 'q':
    case 'k': {
      // The letter's case does not pick the colour; s.colour does, so "Pe4" and "pe4" place the
      // same piece. A bad square is reported and the dialogue goes on.
      const int square = ParseSquare(line + 1);
      if (square < 0)
        ReportError("bad coordinate", line);
      else
        PutPiece(b, square, s.colour, PieceFromLetter(c));
      break;
    }
    case 'x':
    case 'X': {
      const int square = ParseSquare(line + 1);
      if (square >= 0) ClearSquare(b, square);
      break;
    }
    case 'c':
      s.colour ^= 1;
      break;
    default:
      ReportError("unknown command", line);
      break;
  }
  return true;
}

bool EditFinishBoard(EditSession &s, char *reason) {
  Board &b = *s.board;
  b.epSquare = 0;
  b.fifty = 0;
  // A king covered by another piece, or removed with 'x', leaves its old
  // square in kingSquare while the colour may have a king elsewhere: take the
  // kings' squares from the placement itself.
  for (int colour = White; colour <= Black; ++colour) {
    const uint64_t kings = b.pieces[King] & b.colour[colour];
    if (kings) b.kingSquare[colour] = uint8_t(LowestSquare(kings));
  }
  b.castling = ReadyRights(b, WhiteKingSide | WhiteQueenSide | BlackKingSide | BlackQueenSide);
  for (int right = 0; right < 4; ++right) b.castleRook[right] = EmptyBoard.castleRook[right];
  b.chess960Rights = 0;
  return AcceptPosition(b, reason);
}

void BoardToFenPly(const Board &b, uint32_t plyCounter, char *out) {
  char *p = out;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int square = rank * 8 + file;
      const int piece = b.mailbox[square];
      if (piece == NoPiece) {
        ++empty;
        continue;
      }
      if (empty) *p++ = char('0' + empty);
      empty = 0;
      *p++ = (b.colour[Black] & AttackTables.bitMask[square]) ? BlackLetters[piece]
                                                              : WhiteLetters[piece];
    }
    if (empty) *p++ = char('0' + empty);
    if (rank) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = b.side == White ? 'w' : 'b';
  *p++ = ' ';
  for (int right = 0; right < 4; ++right)
    if (b.castling & (1 << right)) *p++ = CastlingLetter(b, right);
  if (!(b.castling & 15)) *p++ = '-';
  *p++ = ' ';
  if (b.epSquare) {
    *p++ = char('a' + SquareFile(b.epSquare));
    *p++ = char('1' + SquareRank(b.epSquare));
    *p++ = ' ';
  } else {
    *p++ = '-';
    *p++ = ' ';
  }
  snprintf(p, 32, "%d %d\n", int(b.fifty), int(plyCounter / 2));
}

void PrintBoard(const Board &b) {
  // The whole diagram is one block, written with one call.
  OutputLine out;
  if (b.occupied == 0)
    LineAppend(out, "\t  \t  Illegal Position!\n");
  else if (b.side == White)
    LineAppend(out, "\t  \t    White to Move\n");
  else
    LineAppend(out, "\t  \t    Black to Move\n");
  auto frame = [&out] {
    LineAppend(out, "\t  %c", '+');
    for (int i = 0; i < 7; ++i) LineAppend(out, "%c%c%c%c", '-', '-', '-', '+');
    LineAppend(out, "%c%c%c%c\n", '-', '-', '-', '+');
  };
  frame();
  for (int rank = 7; rank >= 0; --rank) {
    LineAppend(out, "\t%c %c ", '1' + rank, '|');
    for (int file = 0; file < 8; ++file) {
      const int square = rank * 8 + file;
      // A value above NoPiece is shown as a blank, since it could index past the letters.
      const int piece = b.mailbox[square] <= NoPiece ? int(b.mailbox[square]) : int(NoPiece);
      const char letter = (b.colour[Black] & AttackTables.bitMask[square]) ? BlackLetters[piece]
                                                                           : WhiteLetters[piece];
      LineAppend(out, "%c %c ", letter, '|');
    }
    LineAppend(out, "\n");
    if (rank) frame();
  }
  frame();
  LineAppend(out, "\t   ");
  for (int file = 0; file < 8; ++file) LineAppend(out, " %c  ", 'a' + file);
  LineAppend(out, "\n");
  PrintLine(out);
}

void PrintKey(uint64_t key) { Print("%016" PRIX64, key); }
