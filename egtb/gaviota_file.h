// Gaviota table files: what a file name says (material, compression, index
// size) and the check that a file is sound before the Gaviota library may
// open it.
//
// A compressed table file ("kqkr.gtb.cp4") holds a 40-byte header of ten
// 32-bit little-endian words (word 2: entries per block, always 16384; word
// 8: the offset of the first block, right after the block index), the block
// index (one 32-bit file offset per block and one for the end of the last
// block) and the compressed blocks: those of White to move, then those of
// Black to move, one byte per position. Each block starts with one byte the
// library skips, then the compressed data.
//
// The library trusts all of it: it takes the block count from the header,
// looks block numbers up in the index without a bound, reads a block into a
// fixed 64 KiB buffer, and its Huffman decoder (cp1) writes as many bytes as
// the block says and reads past the block's end if the bits say so. So a
// damaged file makes probes read and write outside the file's data. The
// check below accepts a file only when every block a probe can ask for lies
// inside the file and, for a Huffman file or a file of at most 4 MiB,
// decompresses to exactly its entry count with the library's own decoders
// (the other decoders stay inside their buffers whatever the data).
#pragma once

#include <cstdint>

// Compressions read: the digit N of ".gtb.cpN" (1 Huffman, 2 LZF, 3 zlib,
// 4 LZMA), the numbers the library's tb_init takes.
constexpr int32_t GaviotaSchemeFirst = 1;
constexpr int32_t GaviotaSchemeLast = 4;

// Entries per block, fixed by the library.
constexpr uint32_t GaviotaBlockEntries = 16384;

// What a table file name says.
struct GaviotaFileName {
  char stem[8];         // the name the library looks for, e.g. "kqkr"
  int8_t counts[2][5];  // pieces per side (White = the first 'k'), Pawn .. Queen
  int32_t men;          // kings included
  int32_t scheme;       // compression, GaviotaSchemeFirst .. GaviotaSchemeLast
  uint64_t positions;   // index size per side to move
};

// Reads a file name such as "kqkr.gtb.cp4". False when it names no table the
// library reads: another suffix or compression, more than five men, or
// material the library knows under another name (pieces strongest first,
// queen rook bishop knight pawn; the side with more pieces first, and with
// one piece each the stronger one first).
bool ParseGaviotaFileName(const char *fileName, GaviotaFileName *name);

// Checks the table file at path for the table and compression its name says
// (name as read by ParseGaviotaFileName from the path's last part). Null when
// the library can read every block of it; otherwise what is wrong.
const char *CheckGaviotaFile(const char *path, const GaviotaFileName &name);
// The same, reading the name from the path's last part.
const char *CheckGaviotaFile(const char *path);
