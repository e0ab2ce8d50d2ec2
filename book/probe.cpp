// Opening book: record coding and the probe.

// 64-bit file offsets on the i386 build too (books over 2 GB probe alike).
#define _FILE_OFFSET_BITS 64

#include "book/probe.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/polyglot.h"

// ---------------------------------------------------------------------------
// Records

namespace {

void PutLittleEndian(uint64_t value, uint8_t *bytes) {
  for (int i = 0; i < 8; i++) bytes[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t *bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

void EncodeBookRecord(const BookRecord &record, uint8_t *bytes) {
  PutLittleEndian(record.key, bytes);
  PutLittleEndian(record.games, bytes + 8);
  PutLittleEndian(record.wins, bytes + 16);
  PutLittleEndian(record.draws, bytes + 24);
}

BookRecord DecodeBookRecord(const uint8_t *bytes) {
  BookRecord record;
  record.key = GetLittleEndian(bytes);
  record.games = GetLittleEndian(bytes + 8);
  record.wins = GetLittleEndian(bytes + 16);
  record.draws = GetLittleEndian(bytes + 24);
  return record;
}

// ---------------------------------------------------------------------------
// Probing

namespace {

// One candidate of a probe: the move, the record of the position after it
// (all zero when not found) and its weight.
struct BookCandidate {
  Move move;
  BookRecord record;
  double weight;
};

// Reads record index of the open book; false when it cannot be read whole.
bool ReadBookRecord(FILE *file, int64_t index, BookRecord &record) {
  uint8_t bytes[BookRecordSize];
  if (fseeko(file, off_t(index) * off_t(BookRecordSize), SEEK_SET) != 0) return false;
  if (fread(bytes, 1, BookRecordSize, file) != BookRecordSize) return false;
  record = DecodeBookRecord(bytes);
  return true;
}

// Binary search of records 0 .. count - 1 for key, one seek and read per
// step. A file whose records are not sorted may hide a key; the search still
// ends after at most log2(count) + 1 reads and stays inside the file.
bool FindBookRecord(FILE *file, int64_t count, uint64_t key, BookRecord &found) {
  int64_t lo = 0;
  int64_t hi = count - 1;
  int64_t mid = (count - 1) / 2;
  while (lo <= hi) {
    BookRecord record;
    if (!ReadBookRecord(file, mid, record)) return false;
    if (key > record.key) {
      lo = mid + 1;
    } else if (key < record.key) {
      hi = mid - 1;
    } else {
      found = record;
      return true;
    }
    mid = (lo + hi) / 2;
  }
  return false;
}

// Appends formatted text to message without overrunning it.
void AppendMessage(char *message, size_t size, const char *text) {
  size_t used = strlen(message);
  if (used + 1 >= size) return;
  snprintf(message + used, size - used, "%s", text);
}

}  // namespace

namespace {

// Whether the first records of the open file read as a book of this
// engine's format: keys strictly rising, counts that add up.
bool LooksLikeKelvoBook(FILE *file, int64_t size) {
  const int64_t count = size / int64_t(BookRecordSize);
  const int64_t sample = count < 4096 ? count : 4096;
  BookRecord previous = {0, 0, 0, 0};
  for (int64_t i = 0; i < sample; i++) {
    BookRecord record;
    if (!ReadBookRecord(file, i, record)) return false;
    if (record.games == 0 || record.wins > record.games ||
        record.draws > record.games - record.wins || (i > 0 && previous.key >= record.key))
      return false;
    previous = record;
  }
  return true;
}

int64_t FileSize(FILE *file) {
  if (fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(file);
  return size > 0 ? int64_t(size) : 0;
}

BookFormat FormatOf(FILE *file, int64_t size) {
  if (size == 0 || LooksLikeKelvoBook(file, size)) return BookFormatKelvo;
  if (LooksLikePolyglot(file, size)) return BookFormatPolyglot;
  return BookFormatNone;
}

}  // namespace

BookFormat BookFileFormat(const char *fileName, std::string *reason) {
  FILE *file = fopen(fileName, "rb");
  if (file == nullptr) {
    *reason = std::string("cannot open ") + fileName;
    return BookFormatNone;
  }
  const BookFormat format = FormatOf(file, FileSize(file));
  fclose(file);
  if (format == BookFormatNone) {
    *reason = std::string(fileName) + " is neither a Kelvo book nor a Polyglot book";
  }
  return format;
}

Move ProbeBookFile(const Board &board, const char *fileName, char *message, size_t messageSize) {
  if (message == nullptr) messageSize = 0;
  if (messageSize > 0) message[0] = '\0';

  // Open the book and count its whole records.
  FILE *file = fopen(fileName, "rb");
  if (file == nullptr) {
    if (messageSize > 0) snprintf(message, messageSize, "%s not found", fileName);
    return 0;
  }
  const int64_t size = FileSize(file);
  // A file of neither kind is read as this engine's own: at worst it has no
  // book move.
  const bool polyglot = FormatOf(file, size) == BookFormatPolyglot;
  const int64_t count = size / int64_t(polyglot ? PolyglotEntrySize : BookRecordSize);

  // A forced or impossible move needs no book.
  MoveList list;
  GenerateLegal(board, list);
  if (list.count < 2) {
    if (messageSize > 0) snprintf(message, messageSize, "book move unnecessary");
    fclose(file);
    return 0;
  }

  // The book's moves: in a Polyglot book the entries of the position with
  // their weights; in this engine's own the position after every legal move,
  // weighted wins + half the draws.
  BookCandidate candidates[256];
  uint32_t moves = 0;
  if (polyglot) {
    PolyglotChoice choices[256];
    moves = FindPolyglotMoves(file, count, board, choices, 256);
    for (uint32_t i = 0; i < moves; i++) {
      candidates[i].move = choices[i].move;
      candidates[i].record = BookRecord{0, 1, 0, 0};
      candidates[i].weight = double(choices[i].weight);
    }
  } else {
    // Every legal move is a candidate; a record with games 0 counts as none.
    bool anyFound = false;
    for (uint32_t i = 0; i < list.count; i++) {
      BookCandidate &c = candidates[moves++];
      c.move = list.moves[i].move;
      c.record = BookRecord{0, 0, 0, 0};
      c.weight = 0.0;
      Board next = board;
      MakeMove(next, c.move);
      BookRecord record;
      if (!FindBookRecord(file, count, next.key, record)) continue;
      c.record = record;
      anyFound = true;
      if (record.games != 0) c.weight = double(record.wins) + 0.5 * double(record.draws);
    }
    if (!anyFound) moves = 0;
  }

  // The file has been read.
  fclose(file);
  if (moves == 0) {
    if (messageSize > 0) snprintf(message, messageSize, "no book move");
    return 0;
  }

  // The weights, normalised. When every found move has weight 0 (only
  // lost games) there is nothing worth playing: no book move.
  double sum = 0.0;
  for (uint32_t i = 0; i < moves; i++) sum += candidates[i].weight;
  if (!(sum > 0.0)) {
    if (messageSize > 0) snprintf(message, messageSize, "no book move");
    return 0;
  }
  for (uint32_t i = 0; i < moves; i++) candidates[i].weight /= sum;

  // Stable bubble sort, highest weight first.
  for (uint32_t pass = 0; pass + 1 < moves; pass++) {
    for (uint32_t i = 0; i + 1 < moves - pass; i++) {
      if (candidates[i + 1].weight > candidates[i].weight) {
        BookCandidate swap = candidates[i];
        candidates[i] = candidates[i + 1];
        candidates[i + 1] = swap;
      }
    }
  }

  // The list of the moves with games in SAN with their percentages, up to
  // the first without.
  if (messageSize > 0) {
    for (uint32_t i = 0; i < moves && candidates[i].record.games != 0; i++) {
      char san[16];
      char entry[48];
      MoveToSan(board, candidates[i].move, san);
      snprintf(entry, sizeof entry, "%s%s(%0.f%%)", i == 0 ? "" : " ", san,
               100.0 * candidates[i].weight);
      AppendMessage(message, messageSize, entry);
    }
  }

  // Draw r in [0, 1) and take the first move whose running sum reaches it.
  // Rounding may leave the total a hair below r; the last move with weight
  // then takes the draw.
  double r = double(rand()) * (1.0 / 2147483648.0);
  double running = 0.0;
  Move chosen = 0;
  for (uint32_t i = 0; i < moves; i++) {
    if (candidates[i].weight <= 0.0) continue;
    chosen = candidates[i].move;
    running += candidates[i].weight;
    if (running >= r) break;
  }
  return chosen;
}
