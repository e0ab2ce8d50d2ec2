// Gaviota table file names and the soundness check of a table file (the
// file layout is described in gaviota_file.h).
#include "egtb/gaviota_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "board/board.h"

// The block decoders of the Gaviota library, called as the library calls them
// for a block. The library exports them (they are declared in its source tree,
// compression/wrap.h), but Debian installs only gtb-probe.h. Each reads
// inLength bytes and writes at most outMax bytes, the count in *outLength.
extern "C" {
int lzf_decode(const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength,
               size_t outMax);
int zlib_decode(const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength,
                size_t outMax);
int lzma_decode(const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength,
                size_t outMax);
}

namespace {

constexpr uint32_t HeaderBytes = 40;
// The library reads a block into a buffer of this size and decodes into one
// of this size.
constexpr uint32_t MaxBlockBytes = 65536;

// Index sizes of the library's table shapes: the two kings with the board's
// symmetry taken out, two or three like pieces, and the pawn placements.
constexpr uint64_t KingPairs = 462;
constexpr uint64_t LikePair = 2016;
constexpr uint64_t LikeTriple = 41664;
constexpr uint64_t PawnFiles = 24;
constexpr uint64_t PawnPair = 576;
constexpr uint64_t PawnAgainstPawn = 1152;
constexpr uint64_t PawnPairBehind = 1128;
constexpr uint64_t PawnTriple = 8648;
constexpr uint64_t Squares = 64;

// Piece letters, strongest first: the order of the library's table names.
const char PieceLetters[] = "qrbnp";

int LetterRank(char letter) {
  const char *at = letter ? strchr(PieceLetters, letter) : nullptr;
  return at ? static_cast<int>(at - PieceLetters) : -1;
}

int PieceOfRank(int rank) {
  static const int pieces[5] = {Queen, Rook, Bishop, Knight, Pawn};
  return pieces[rank];
}

// Positions per side to move of the table whose stronger side has the pieces
// s[0..ns) and the other side w[0..nw), both strongest first (ranks of
// PieceLetters; 4 = pawn). The cases follow the library's table shapes.
uint64_t IndexSize(const int *s, int ns, const int *w, int nw) {
  const auto pawn = [](int rank) { return rank == 4; };
  const uint64_t s2 = Squares * Squares, s3 = s2 * Squares, s4 = s3 * Squares;
  if (ns == 1 && nw == 0) return pawn(s[0]) ? PawnFiles * s2 : KingPairs * Squares;
  if (ns == 1 && nw == 1) {
    if (pawn(s[0])) return PawnAgainstPawn * s2;
    return pawn(w[0]) ? PawnFiles * s3 : KingPairs * s2;
  }
  if (ns == 2 && nw == 0) {
    if (pawn(s[0])) return PawnPair * s2;
    if (pawn(s[1])) return PawnFiles * s3;
    return s[0] == s[1] ? KingPairs * LikePair : KingPairs * s2;
  }
  if (ns == 3) {
    if (pawn(s[0])) return PawnTriple * s2;
    if (pawn(s[1])) return PawnPair * s3;
    if (pawn(s[2])) return s[0] == s[1] ? PawnFiles * LikePair * s2 : PawnFiles * s4;
    if (s[0] == s[2]) return KingPairs * LikeTriple;
    return s[0] == s[1] || s[1] == s[2] ? KingPairs * LikePair * Squares : KingPairs * s3;
  }
  // Two pieces against one.
  if (pawn(s[0])) return pawn(w[0]) ? PawnFiles * PawnPairBehind * s2 : PawnPair * s3;
  if (pawn(s[1])) return pawn(w[0]) ? PawnAgainstPawn * s3 : PawnFiles * s4;
  if (pawn(w[0])) return s[0] == s[1] ? PawnFiles * LikePair * s2 : PawnFiles * s4;
  return s[0] == s[1] ? KingPairs * LikePair * Squares : KingPairs * s3;
}

uint32_t Word(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(int fd, uint8_t *buffer, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The library's Huffman block (cp1): the entry count in 4 bytes, then a bit
// stream, lowest bit of each byte first. The code tree comes first, in
// pre-order: 1 = leaf followed by its 8-bit value, 0 = inner node followed
// by its left and right subtrees; at most 512 nodes. Then one code per entry:
// from the root, 0 = left, 1 = right, until a leaf (a tree that is a single
// leaf takes one bit per entry). The library's decoder checks neither the
// count nor the end of the stream; this walk reads the same bits and fails
// where the library would go beyond the block.
struct BitStream {
  const uint8_t *data;
  size_t bits;
  size_t at;
};

bool NextBit(BitStream &stream, uint32_t *bit) {
  if (stream.at >= stream.bits) return false;
  *bit = (stream.data[stream.at >> 3] >> (stream.at & 7)) & 1u;
  stream.at++;
  return true;
}

struct HuffmanNode {
  bool leaf;
  int32_t left;
  int32_t right;
};
constexpr int32_t MaxHuffmanNodes = 512;

// Reads one subtree; its node number, or -1 when the tree is malformed.
int32_t ReadHuffmanTree(BitStream &stream, HuffmanNode *nodes, int32_t *count) {
  uint32_t bit = 0;
  if (!NextBit(stream, &bit)) return -1;
  const int32_t self = (*count)++;
  if (self >= MaxHuffmanNodes) return -1;
  if (bit == 1) {
    for (int i = 0; i < 8; ++i) {
      if (!NextBit(stream, &bit)) return -1;
    }
    nodes[self] = HuffmanNode{true, 0, 0};
    return self;
  }
  const int32_t left = ReadHuffmanTree(stream, nodes, count);
  if (left < 0) return -1;
  const int32_t right = ReadHuffmanTree(stream, nodes, count);
  if (right < 0) return -1;
  nodes[self] = HuffmanNode{false, left, right};
  return self;
}

bool HuffmanBlockDecodes(const uint8_t *data, size_t length, uint32_t entries) {
  if (length < 4 || Word(data) != entries) return false;
  BitStream stream{data + 4, (length - 4) * 8, 0};
  HuffmanNode nodes[MaxHuffmanNodes];
  int32_t count = 0;
  const int32_t root = ReadHuffmanTree(stream, nodes, &count);
  if (root < 0) return false;
  for (uint32_t n = 0; n < entries; ++n) {
    int32_t at = root;
    for (;;) {
      uint32_t bit = 0;
      if (!NextBit(stream, &bit)) return false;
      const int32_t next = bit ? nodes[at].right : nodes[at].left;
      if (nodes[next].leaf) break;
      at = next;
    }
  }
  return true;
}

// Whether a block (its first byte, which the library skips, included)
// decodes to exactly `entries` bytes the way the library decodes it.
bool BlockDecodes(int32_t scheme, const uint8_t *block, size_t length, uint32_t entries,
                  uint8_t *out) {
  const uint8_t *data = block + 1;
  const size_t dataLength = length - 1;
  size_t produced = 0;
  int ok = 0;
  switch (scheme) {
    case 1:
      return HuffmanBlockDecodes(data, dataLength, entries);
    case 2:
      ok = lzf_decode(data, dataLength, out, &produced, MaxBlockBytes);
      break;
    case 3:
      ok = zlib_decode(data, dataLength, out, &produced, MaxBlockBytes);
      break;
    case 4:
      // The library gives the LZMA decoder the exact entry count as its limit.
      ok = lzma_decode(data, dataLength, out, &produced, entries);
      break;
    default:
      return false;
  }
  return ok && produced == entries;
}

// Largest LZF, zlib or LZMA file whose blocks are all decompressed by the
// check (every 3-men file, most 4-men ones).
constexpr uint64_t FullCheckBytes = 4u << 20;

const char *CheckOpenTable(int fd, const GaviotaFileName &name) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  uint8_t header[HeaderBytes];
  if (size < HeaderBytes || !ReadAt(fd, header, HeaderBytes, 0)) {
    return "shorter than its header";
  }
  if (Word(header + 8) != GaviotaBlockEntries) return "the header's block size is not 16384";
  // The library takes the block count from the header's index offset and the
  // block numbers from the table's index size: the two must agree.
  const uint64_t perSide = (name.positions + GaviotaBlockEntries - 1) / GaviotaBlockEntries;
  const uint64_t blocks = 2 * perSide;
  const uint64_t indexEnd = HeaderBytes + 4 * (blocks + 1);
  if (Word(header + 32) != indexEnd) return "the header does not give the table's block count";
  if (size < indexEnd) return "the file ends inside its block index";

  std::vector<uint8_t> index(static_cast<size_t>(indexEnd - HeaderBytes));
  if (!ReadAt(fd, index.data(), index.size(), HeaderBytes)) return "the block index cannot be read";
  std::vector<uint64_t> offsets(static_cast<size_t>(blocks + 1));
  for (size_t b = 0; b < offsets.size(); ++b) offsets[b] = Word(&index[4 * b]);
  if (offsets[0] != indexEnd) return "the first block does not follow the block index";
  for (size_t b = 0; b < blocks; ++b) {
    if (offsets[b + 1] <= offsets[b]) return "the block index is out of order";
    if (offsets[b + 1] - offsets[b] < 2) return "a block holds no data";
    if (offsets[b + 1] - offsets[b] > MaxBlockBytes) return "a block is longer than 64 KiB";
  }
  if (offsets[blocks] > size) return "the file ends before its last block";

  // With the header and the index sound, every read the library makes lies
  // inside the file, and the LZF, zlib and LZMA decoders write no further
  // than the block buffer. Their blocks are decompressed here only in files
  // small enough to do so at once (a whole 5-men set would take minutes);
  // the Huffman decoder overruns on bad bits, so its blocks are always walked.
  if (name.scheme != 1 && size > FullCheckBytes) return nullptr;
  std::vector<uint8_t> block(MaxBlockBytes);
  std::vector<uint8_t> out(MaxBlockBytes);
  const uint64_t tail = name.positions - (perSide - 1) * GaviotaBlockEntries;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t length = static_cast<size_t>(offsets[b + 1] - offsets[b]);
    const uint32_t entries =
        static_cast<uint32_t>(b % perSide == perSide - 1 ? tail : GaviotaBlockEntries);
    if (!ReadAt(fd, block.data(), length, offsets[b])) return "a block cannot be read";
    if (!BlockDecodes(name.scheme, block.data(), length, entries, out.data())) {
      return "a block does not decompress to its size";
    }
  }
  return nullptr;
}

}  // namespace

bool ParseGaviotaFileName(const char *fileName, GaviotaFileName *name) {
  static const char suffix[] = ".gtb.cp";
  const char *end = strstr(fileName, suffix);
  if (!end) return false;
  const char digit = end[sizeof(suffix) - 1];
  if (digit < '0' + GaviotaSchemeFirst || digit > '0' + GaviotaSchemeLast) return false;
  if (end[sizeof(suffix)] != '\0') return false;
  const size_t stemLength = static_cast<size_t>(end - fileName);
  if (stemLength < 3 || stemLength > 5 || fileName[0] != 'k') return false;

  // Ranks of the pieces of each side, in the name's order.
  int ranks[2][3];
  int counts[2] = {0, 0};
  int side = 0;
  for (size_t i = 1; i < stemLength; ++i) {
    const char c = fileName[i];
    if (c == 'k') {
      if (side == 1) return false;
      side = 1;
      continue;
    }
    const int rank = LetterRank(c);
    if (rank < 0 || counts[side] == 3) return false;
    // Strongest first within a side.
    if (counts[side] > 0 && rank < ranks[side][counts[side] - 1]) return false;
    ranks[side][counts[side]++] = rank;
  }
  if (side != 1 || counts[0] == 0 || counts[0] < counts[1]) return false;
  if (counts[0] == counts[1] && ranks[0][0] > ranks[1][0]) return false;

  memset(name, 0, sizeof(*name));
  memcpy(name->stem, fileName, stemLength);
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < counts[s]; ++i) name->counts[s][PieceOfRank(ranks[s][i])]++;
  }
  name->men = 2 + counts[0] + counts[1];
  name->scheme = digit - '0';
  name->positions = IndexSize(ranks[0], counts[0], ranks[1], counts[1]);
  return true;
}

const char *CheckGaviotaFile(const char *path, const GaviotaFileName &name) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be opened";
  const char *fault = CheckOpenTable(fd, name);
  close(fd);
  return fault;
}

const char *CheckGaviotaFile(const char *path) {
  const char *slash = strrchr(path, '/');
  GaviotaFileName name;
  if (!ParseGaviotaFileName(slash ? slash + 1 : path, &name)) return "not a Gaviota table name";
  return CheckGaviotaFile(path, name);
}
