// Opening book: the flat file of position statistics and the probe that draws
// a book move from it.
//
// Book file: a sequence of 32-byte records with no header, sorted by key in
// ascending order (keys compared as unsigned 64-bit numbers), each key at most
// once. Every field is an unsigned 64-bit little-endian number:
//   offset  0  key    position key after a move was made
//   offset  8  games  times the position was reached
//   offset 16  wins   games won by the side that made the move into it
//   offset 24  draws  drawn games
// The record count is the file size / 32; a partial record at the end is
// ignored. Records are encoded and decoded byte by byte, so every build writes
// and reads the same bytes whatever its word size or byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"

// ---------------------------------------------------------------------------
// Book records

struct BookRecord {
  uint64_t key;
  uint64_t games;
  uint64_t wins;
  uint64_t draws;
};

constexpr size_t BookRecordSize = 32;

// Writes record into bytes[0..31] little-endian.
void EncodeBookRecord(const BookRecord &record, uint8_t *bytes);
// Reads a record from bytes[0..31] little-endian.
BookRecord DecodeBookRecord(const uint8_t *bytes);

// ---------------------------------------------------------------------------
// Probing
//
// A book file is either of this engine's format (above) or a Polyglot book
// (book/polyglot.h); which one is told by the content, not by the name.

enum BookFormat : uint8_t { BookFormatNone = 0, BookFormatKelvo, BookFormatPolyglot };

// The format of the named file: an empty file counts as a book of this
// engine's format with nothing in it. BookFormatNone, with the reason
// ("cannot open NAME", "NAME is neither ..."), when it cannot be opened or
// reads as neither format.
BookFormat BookFileFormat(const char *fileName, std::string *reason);

// A message buffer of this size holds every text ProbeBookFile writes (the
// longest move list included); longer texts are cut at the buffer's end.
constexpr size_t BookMessageSize = 4096;

// Picks a book move for board from the book file fileName (either format).
// Returns the move, or 0 for no book move. When message is not null (it must
// hold messageSize bytes) it receives one of:
//   ""                       at first;
//   "<file> not found"       when the book file cannot be opened;
//   "book move unnecessary"  when the position has fewer than two legal moves;
//   "no book move"           when no successor position is in the book, or
//                            every one found has weight 0 (only lost games);
//   the list of book moves in SAN with percentages, highest first, e.g.
//                            "e4(52%) d4(31%) Nf3(17%)".
// The random draw uses the standard generator (rand), seeded at start-up.
// The file is opened, searched record by record and closed in every call.
// The protocol probes the book file of its settings (ProbeBook in
// protocol/protocol.h). A corrupt file (unsorted, absurd counts, cut short) never makes it
// read outside the file; at worst it answers no book move or a poor one.
Move ProbeBookFile(const Board &board, const char *fileName, char *message,
                   size_t messageSize = BookMessageSize);
