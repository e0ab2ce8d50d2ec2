/*
 * Builds the two constant boards: the initial position starts as the empty one and adds pieces,
 * rights and a key of its own.
 */
#include "board/board.h"

namespace {

constexpr Board MakeEmptyBoard() {
  Board b{};
  // A zeroed square would read as Pawn, which is 0.
  for (int s = 0; s < 64; ++s) b.mailbox[s] = NoPiece;
  b.key = ~0ull;
  b.kingSquare[White] = E1;
  b.kingSquare[Black] = E8;
  b.side = White;
  b.xside = Black;
  b.castleRook[0] = H1;
  b.castleRook[1] = A1;
  b.castleRook[2] = H8;
  b.castleRook[3] = A8;
  return b;
}

constexpr Board MakeInitialBoard() {
  // King squares, side to move and castling rooks are kept from the empty board, already right for
  // this position.
  Board b = MakeEmptyBoard();
  constexpr uint8_t backRank[8] = {Rook, Knight, Bishop, Queen, King, Bishop, Knight, Rook};
  for (int file = 0; file < 8; ++file) {
    const int whiteBack = file, whitePawn = 8 + file, blackPawn = 48 + file, blackBack = 56 + file;
    b.mailbox[whiteBack] = backRank[file];
    b.mailbox[blackBack] = backRank[file];
    b.mailbox[whitePawn] = Pawn;
    b.mailbox[blackPawn] = Pawn;
    b.pieces[backRank[file]] |= 1ull << whiteBack | 1ull << blackBack;
    b.pieces[Pawn] |= 1ull << whitePawn | 1ull << blackPawn;
  }
  b.colour[White] = 0x000000000000FFFFull;
  b.colour[Black] = 0xFFFF000000000000ull;
  b.occupied = b.colour[White] | b.colour[Black];
  // Six bits per piece type, Pawn lowest: 8 + (2 << 6) + (2 << 12) + (2 << 18) + (1 << 24).
  b.material[White] = b.material[Black] = 0x01082088u;
  b.castling = WhiteKingSide | WhiteQueenSide | BlackKingSide | BlackQueenSide;
  b.key = 0;
  return b;
}

}  // namespace

// Both are constant-initialised, so they are valid before any start-up code runs.
const Board InitialBoard = MakeInitialBoard();
const Board EmptyBoard = MakeEmptyBoard();
