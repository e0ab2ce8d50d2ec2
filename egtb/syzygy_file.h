// Syzygy table files: the check that a file is whole and holds the table its
// name says, before the probing library may open it.
//
// A table file ("KQvKR.rtbw" for win/draw/loss, ".rtbz" for distance to
// zeroing) is its data, padded to a multiple of 64 bytes, and a 16-byte
// checksum appended by the generator. The checksum is the CRC variant of
// CityHash: the data cut into 16 MiB pieces, each hashed to
// 256 bits with CityHashCrc256, and the concatenated piece hashes hashed to
// 128 bits with CityHashCrc128, stored as two 64-bit little-endian words.
//
// The data starts with a 32-bit magic number (one for each kind), a byte of
// flags (bit 0: a table per side to move, bit 1: pawns) and then, once for a
// pawnless table and once for each of the four pawn files otherwise, an
// order byte (two when both sides have pawns) and one byte per man, the
// man's piece code (1 pawn, 2 knight, 3 bishop, 4 rook, 5 queen, 6 king; 8
// added for the second side of the name) in the low half, and for a WDL
// file with a table per side to move the same men in the order of the other
// side to move in the high half.
//
// The library trusts all of it: a changed byte anywhere can make a probe read
// outside the file or answer wrong, and a whole table under another table's
// name is probed with the wrong men. So a file is used only when its size has
// the form above, the magic number is its kind's, every list of men is the
// name's material and the checksum matches the data.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the checksum uses the processor's CRC-32C instruction: true from
// the start where the processor has one. Off, the portable code computes
// the same values (a test compares the two).
extern bool SyzygyCrcInstruction;

// Bytes of data hashed as one piece of the checksum.
constexpr size_t SyzygyChecksumPiece = size_t(1) << 24;

// The running checksum of a file's data, fed piece by piece: every piece but
// the last exactly SyzygyChecksumPiece bytes.
struct SyzygyChecksum {
  uint64_t *pieceHashes;  // four words a piece, grown as pieces come
  size_t pieces;
  size_t capacity;
};

void StartSyzygyChecksum(SyzygyChecksum *sum);
// Hashes one piece; false when no memory could be had for its hash.
bool AddSyzygyChecksumPiece(SyzygyChecksum *sum, const uint8_t *data, size_t length);
// The checksum of every piece added (two words, as the file stores them);
// frees what the running checksum held.
void FinishSyzygyChecksum(SyzygyChecksum *sum, uint64_t out[2]);

// Why the file at path cannot be used as the table `material` ("KQvKR") of
// its kind (dtz: ".rtbz", else ".rtbw"), or nullptr when it is sound.
const char *CheckSyzygyFile(const char *path, const char *material, bool dtz);

// The same for a file's whole contents held in memory.
const char *CheckSyzygyData(const uint8_t *data, size_t size, const char *material, bool dtz);
