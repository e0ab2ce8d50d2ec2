// 64-bit file offsets on the i386 build too.
#define _FILE_OFFSET_BITS 64

#include "book/polyglot.h"

#include <sys/types.h>

#include "board/movegen.h"

namespace {

// Folds the bytes in from the most significant down, so 0x12 0x34 gives 0x1234; count may be at
// most 8, or the leading bytes shift out of the value.
uint64_t GetBigEndian(const uint8_t *bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; i++) value = value << 8 | bytes[i];
  return value;
}

void PutBigEndian(uint64_t value, uint8_t *bytes, int count) {
  // Runs from the last byte back, since the low byte of value belongs at the end; bits above count
  // bytes are dropped.
  for (int i = count - 1; i >= 0; i--) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

bool ReadEntry(FILE *file, int64_t index, PolyglotEntry &entry) {
  uint8_t bytes[PolyglotEntrySize];
  // Both factors are widened to off_t before multiplying, so the offset isn't computed in a
  // narrower type.
  if (fseeko(file, off_t(index) * off_t(PolyglotEntrySize), SEEK_SET) != 0) return false;
  // A short read fails before entry is assigned, so the caller's entry keeps its old contents.
  if (fread(bytes, 1, PolyglotEntrySize, file) != PolyglotEntrySize) return false;
  entry = DecodePolyglotEntry(bytes);
  return true;
}

// Polyglot's piece kinds: black pawn 0, white pawn 1, ... white king 11.
int PieceKind(int piece, int colour) { return 2 * piece + (colour == White ? 1 : 0); }

}  // namespace

PolyglotEntry DecodePolyglotEntry(const uint8_t *bytes) {
  PolyglotEntry entry;
  entry.key = GetBigEndian(bytes, 8);
  entry.move = static_cast<uint16_t>(GetBigEndian(bytes + 8, 2));
  entry.weight = static_cast<uint16_t>(GetBigEndian(bytes + 10, 2));
  entry.learn = static_cast<uint32_t>(GetBigEndian(bytes + 12, 4));
  return entry;
}

void EncodePolyglotEntry(const PolyglotEntry &entry, uint8_t *bytes) {
  PutBigEndian(entry.key, bytes, 8);
  PutBigEndian(entry.move, bytes + 8, 2);
  PutBigEndian(entry.weight, bytes + 10, 2);
  PutBigEndian(entry.learn, bytes + 12, 4);
}

uint64_t PolyglotKey(const Board &board) {
  uint64_t key = 0;
  for (int sq = 0; sq < 64; sq++) {
    const int piece = board.mailbox[sq];
    if (piece == NoPiece) continue;
    const int colour = (board.colour[White] >> sq) & 1 ? White : Black;
    // Piece numbers fill indices 0 to 767: a white pawn on e2 is kind 1, square 12, index 64 + 12
    // = 76.
    key ^= PolyglotRandom[64 * PieceKind(piece, colour) + sq];
  }
  // The order of this array is part of the key: right i uses number 768 + i.
  static const uint8_t rights[4] = {WhiteKingSide, WhiteQueenSide, BlackKingSide, BlackQueenSide};
  for (int i = 0; i < 4; i++) {
    if (board.castling & rights[i]) key ^= PolyglotRandom[768 + i];
  }
  // Square 0 (a1) can never be an en-passant square, so 0 means none.
  if (board.epSquare) {
    // The pawn that advanced stands behind the square; a pawn of the side to
    // move beside it could take.
    const int file = SquareFile(board.epSquare);
    // Ranks count from 0. With Black to move after e2e4, rank is 3 and the squares tested are d4
    // and f4.
    const int rank = board.side == White ? 4 : 3;
    const uint64_t ours = board.pieces[Pawn] & board.colour[board.side];
    bool capturer = false;
    // The file limits keep the test from wrapping round to a square on a neighbouring rank.
    if (file > 0 && (ours >> (rank * 8 + file - 1) & 1)) capturer = true;
    if (file < 7 && (ours >> (rank * 8 + file + 1) & 1)) capturer = true;
    if (capturer) key ^= PolyglotRandom[772 + file];
  }
  if (board.side == White) key ^= PolyglotRandom[780];
  return key;
}

uint16_t PolyglotMove(const Board &board, Move move) {
  uint32_t from, to, promotion = 0;
  if (MoveIsCastle(move)) {
    from = board.kingSquare[board.side];
    const uint32_t rank = board.side == White ? 0 : 56;
    to = rank + ((move & MoveBits) == CastleKingSide ? 7 : 0);
  } else {
    from = MoveFrom(move);
    to = MoveTo(move);
    // Knight 1 .. Queen 4, as Polyglot counts them; NoPiece for none.
    const uint32_t piece = MovePromotion(move);
    if (piece >= Knight && piece <= Queen) promotion = piece;
  }
  // For example e2e4 is 28 | 12 << 6 = 796, and White's king-side castling is 7 | 4 << 6 = 263.
  return static_cast<uint16_t>(to | from << 6 | promotion << 12);
}

// A binary search finds where the key's run of entries starts, then the run is walked forward. A
// failed read during the search returns 0, just as when no move is found.
uint32_t FindPolyglotMoves(FILE *file, int64_t count, const Board &board, PolyglotChoice *choices,
                           uint32_t max) {
  const uint64_t key = PolyglotKey(board);
  // The first entry with a key not below the position's.
  int64_t lo = 0, hi = count;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    PolyglotEntry entry;
    if (!ReadEntry(file, mid, entry)) return 0;
    if (entry.key < key) {
      lo = mid + 1;
    } else {
      // Keeps mid in range even when its key is equal, so the search ends on the first of several
      // entries with the same key.
      hi = mid;
    }
  }
  MoveList list;
  GenerateLegal(board, list);
  uint32_t found = 0;
  PolyglotEntry entry;
  // The test on found comes before the read and bounds the writes to choices, which needs room for
  // max elements.
  for (int64_t i = lo; i < count && found < max && ReadEntry(file, i, entry) && entry.key == key;
       i++) {
    for (uint32_t m = 0; m < list.count; m++) {
      // Entries are matched by encoding each legal move rather than decoding the book's word, so a
      // word naming no legal move simply matches nothing.
      const Move move = list.moves[m].move & MoveBits;
      if (PolyglotMove(board, move) != entry.move) continue;
      // A move named twice counts once, with its weights added.
      uint32_t j = 0;
      while (j < found && choices[j].move != move) j++;
      // A new move starts at weight 0, so the addition below serves both new and repeated moves.
      if (j == found) choices[found++] = PolyglotChoice{move, 0};
      choices[j].weight += entry.weight;
      break;
    }
  }
  return found;
}

bool LooksLikePolyglot(FILE *file, int64_t size) {
  if (size <= 0 || size % int64_t(PolyglotEntrySize) != 0) return false;
  const int64_t count = size / int64_t(PolyglotEntrySize);
  const int64_t sample = count < 4096 ? count : 4096;
  uint64_t previous = 0;
  for (int64_t i = 0; i < sample; i++) {
    PolyglotEntry entry;
    if (!ReadEntry(file, i, entry)) return false;
    const uint32_t from = (entry.move >> 6) & 63, to = entry.move & 63;
    // Equal neighbouring keys pass, as one position may have several entries. The shift leaves
    // four bits, so a set top bit gives at least 8 and is rejected too.
    if (entry.key < previous || from == to || (entry.move >> 12) > 4) return false;
    previous = entry.key;
  }
  return true;
}
