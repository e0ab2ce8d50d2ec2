// Syzygy table files: the generator's checksum and the material check (the
// file layout is described in syzygy_file.h).
#include "egtb/syzygy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// CityHash, the functions the checksum takes: the 256-bit CRC hash of a
// piece and the 128-bit hash of the piece hashes.

constexpr uint64_t K0 = 0xc3a5c85c97cb3127ull;
constexpr uint64_t K1 = 0xb492b66fbe98f273ull;
constexpr uint64_t K2 = 0x9ae16a3b2f90404full;
constexpr uint64_t K3 = 0xc949d7c7509e6557ull;
constexpr uint64_t MurmurMultiplier = 0x9ddfea08eb382d69ull;

// Little-endian words, whatever the host.
inline uint64_t Word64(const uint8_t *p) {
  // The loop runs from the top byte down, so p[0] ends in the low eight bits: bytes 01 02 followed
  // by six zeros give 0x0201. Reading byte by byte also means p needs no alignment.
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
// The result is 64 bits wide so that HashUpTo16 can shift it left by 3 without losing its top
// bits.
inline uint64_t Word32(const uint8_t *p) {
  return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}

inline uint64_t RotateRight(uint64_t v, int shift) {
  // A zero shift is handled apart because v << 64 is undefined in C++. For the same reason shift
  // must stay within 0 to 63.
  return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}
// Multiplication carries bits only upward; folding the top 17 bits onto the bottom lets them
// affect the low half of a later product.
inline uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

// Two words to one (Murmur-style).
inline uint64_t Mix(uint64_t low, uint64_t high) {
  // The argument order matters: high enters twice and low once, so swapping the two generally
  // gives another hash.
  uint64_t a = (low ^ high) * MurmurMultiplier;
  a ^= a >> 47;
  uint64_t b = (high ^ a) * MurmurMultiplier;
  b ^= b >> 47;
  return b * MurmurMultiplier;
}

struct WordPair {
  uint64_t first;
  uint64_t second;
};

uint64_t HashUpTo16(const uint8_t *s, size_t len) {
  if (len > 8) {
    const uint64_t a = Word64(s);
    // The two words overlap when len is below 16: for 9 bytes they start at 0 and 1. Together they
    // cover the whole input without reading past its end.
    const uint64_t b = Word64(s + len - 8);
    return Mix(a, RotateRight(b + len, int(len))) ^ b;
  }
  if (len >= 4) {
    const uint64_t a = Word32(s);
    // Same overlap with 32-bit words: for 5 bytes they start at 0 and 1. The length is added in,
    // so inputs of different lengths with the same words still differ.
    return Mix(len + (a << 3), Word32(s + len - 4));
  }
  if (len > 0) {
    // The three picks, at 0, len / 2 and len - 1, cover each byte of 1 to 3: for length 2 they are
    // 0, 1, 1, and for length 3 they are 0, 1, 2.
    const uint32_t y = uint32_t(s[0]) + (uint32_t(s[len >> 1]) << 8);
    const uint32_t z = uint32_t(len) + (uint32_t(s[len - 1]) << 2);
    return ShiftMix(y * K2 ^ z * K3) * K2;
  }
  // Empty input gives a constant and s is not read, which lets Hash128 pass a null pointer with
  // length 0.
  return K2;
}

// 32 bytes and two seeds to two words.
WordPair Weak32(const uint8_t *s, uint64_t a, uint64_t b) {
  const uint64_t w = Word64(s), x = Word64(s + 8), y = Word64(s + 16), z = Word64(s + 24);
  a += w;
  b = RotateRight(b + a + z, 21);
  // Keeps a as it stands after the first word only; the second result needs this value, not the
  // final sum.
  const uint64_t c = a;
  a += x;
  a += y;
  b += RotateRight(a, 44);
  return {a + z, b + c};
}

// The 128-bit hash of fewer than 128 bytes with a seed.
WordPair Murmur128(const uint8_t *s, size_t len, WordPair seed) {
  uint64_t a = seed.first, b = seed.second, c = 0, d = 0;
  if (len <= 16) {
    a = ShiftMix(a * K1) * K1;
    c = b * K1 + HashUpTo16(s, len);
    // Below 8 bytes a whole word would run past the end of the input, so c, which already holds
    // the hash of those bytes, stands in.
    d = ShiftMix(a + (len >= 8 ? Word64(s) : c));
  } else {
    c = Mix(Word64(s + len - 8) + K1, a);
    d = Mix(b + len, c + Word64(s + len - 16));
    a += d;
    // The last 16 bytes were mixed in above, so the loop only has to reach them: 40 bytes give
    // left = 24, then 8, two passes over bytes 0 to 31. The counter is signed because it ends at
    // zero or below; an unsigned one would wrap and keep going.
    for (long left = long(len) - 16; left > 0; left -= 16, s += 16) {
      a ^= ShiftMix(Word64(s) * K1) * K1;
      a *= K1;
      b ^= a;
      c ^= ShiftMix(Word64(s + 8) * K1) * K1;
      c *= K1;
      d ^= c;
    }
  }
  a = Mix(a, c);
  b = Mix(d, b);
  return {a ^ b, Mix(b, a)};
}

// One 64-byte round of the long 128-bit hash.
inline void Round64(const uint8_t *s, uint64_t &x, uint64_t &y, uint64_t &z, WordPair &v,
                    WordPair &w) {
  x = RotateRight(x + y + v.first + Word64(s + 8), 37) * K1;
  y = RotateRight(y + v.second + Word64(s + 48), 42) * K1;
  x ^= w.second;
  y += v.first + Word64(s + 40);
  z = RotateRight(z + w.first, 33) * K1;
  // The order of these updates is part of the hash: v takes the new x and the old w, and w is then
  // built from the new z and y. Moving a line changes the checksum.
  v = Weak32(s, v.second * K1, x + w.first);
  w = Weak32(s + 32, z + w.second, y + Word64(s + 16));
  const uint64_t swap = z;
  z = x;
  x = swap;
}

WordPair Hash128Seeded(const uint8_t *s, size_t len, WordPair seed) {
  // The loop below takes 128 bytes before it tests the length, so shorter input must leave here or
  // len would wrap.
  if (len < 128) return Murmur128(s, len, seed);
  uint64_t x = seed.first, y = seed.second, z = len * K1;
  WordPair v, w;
  v.first = RotateRight(y ^ K1, 49) * K1 + Word64(s);
  v.second = RotateRight(v.first, 42) * K1 + Word64(s + 8);
  w.first = RotateRight(y + z, 35) * K1 + x;
  w.second = RotateRight(x + Word64(s + 88), 53) * K1;
  do {
    Round64(s, x, y, z, v, w);
    Round64(s + 64, x, y, z, v, w);
    s += 128;
    len -= 128;
  } while (len >= 128);
  x += RotateRight(v.first + z, 49) * K0;
  z += RotateRight(w.first, 37) * K0;
  // The last 1 to 127 bytes, 32 at a time from the end.
  for (size_t done = 0; done < len;) {
    // The blocks are counted back from the end, so the last one may start before s. With 40 bytes
    // left, the first covers 8 to 39 and the second -24 to 7. That stays inside the input because
    // at least 128 bytes were consumed before s.
    done += 32;
    y = RotateRight(x + y, 42) * K0 + v.second;
    w.first += Word64(s + len - done + 16);
    x = x * K0 + w.first;
    z += w.second + Word64(s + len - done);
    w.second += v.first;
    v = Weak32(s + len - done, v.first + z, v.second);
  }
  x = Mix(x, v.first);
  y = Mix(y + z, w.first);
  return {Mix(x + v.second, w.second) + y, Mix(x + w.second, y + v.second)};
}

WordPair Hash128(const uint8_t *s, size_t len) {
  // The first 16 bytes serve as the seed and are therefore left out of the hashed range.
  if (len >= 16) return Hash128Seeded(s + 16, len - 16, {Word64(s) ^ K3, Word64(s + 8)});
  // With 8 to 15 bytes, two overlapping words hold the whole input and go into the seed, leaving
  // nothing to hash.
  if (len >= 8)
    return Hash128Seeded(nullptr, 0, {Word64(s) ^ (len * K0), Word64(s + len - 8) ^ K1});
  return Hash128Seeded(s, len, {K0, K1});
}

// CRC-32C (the Castagnoli polynomial, reflected) of the eight bytes of a
// word, little-endian, continuing from crc with no inversion: the x86
// crc32 instruction's step.
struct SoftwareCrc {
  static const uint32_t *Tables() {
    // Built on first use; C++ makes the initialization of a local static safe when several threads
    // arrive together.
    static const std::vector<uint32_t> tables = [] {
      std::vector<uint32_t> t(8 * 256);
      for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Row 0 holds the CRC of each single byte value, worked out bit by bit.
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82f63b78u : c >> 1;
        t[n] = c;
      }
      for (uint32_t n = 0; n < 256; ++n) {
        // Row k is row k - 1 carried on over one more zero byte, so it tells what a byte
        // contributes when k more bytes follow it. Each row needs the one before it complete.
        for (int k = 1; k < 8; ++k)
          t[256 * k + n] = (t[256 * (k - 1) + n] >> 8) ^ t[t[256 * (k - 1) + n] & 0xff];
      }
      return t;
    }();
    return tables.data();
  }
  static uint64_t Step(uint64_t crc, uint64_t word) {
    static const uint32_t *t = Tables();
    // Only the low 32 bits of crc count, as with the instruction. They are folded onto the first
    // four bytes of the word.
    const uint64_t x = (crc & 0xffffffffu) ^ word;
    // The lowest byte comes first and has seven bytes after it, hence row 7; the top byte has none
    // after it and uses row 0.
    return t[7 * 256 + (x & 0xff)] ^ t[6 * 256 + ((x >> 8) & 0xff)] ^
           t[5 * 256 + ((x >> 16) & 0xff)] ^ t[4 * 256 + ((x >> 24) & 0xff)] ^
           t[3 * 256 + ((x >> 32) & 0xff)] ^ t[2 * 256 + ((x >> 40) & 0xff)] ^
           t[1 * 256 + ((x >> 48) & 0xff)] ^ t[(x >> 56) & 0xff];
  }
};

#if defined(__x86_64__) || defined(__i386__)
#define KELVO_HARDWARE_CRC 1
struct HardwareCrc {
  // The target attribute lets this one function use the instruction in a build for older
  // processors. It may run only where HasCrcInstruction holds.
  __attribute__((target("sse4.2"))) static uint64_t Step(uint64_t crc, uint64_t word) {
#if defined(__x86_64__)
    return _mm_crc32_u64(crc, word);
#else
    // A 32-bit build has no 64-bit form of the instruction. The low half goes first, since it
    // holds the earlier bytes.
    const uint32_t low = _mm_crc32_u32(uint32_t(crc), uint32_t(word));
    return _mm_crc32_u32(low, uint32_t(word >> 32));
#endif
  }
};
#endif

// The 256-bit hash of at least 240 bytes.
template <typename Crc>
inline __attribute__((always_inline)) void Crc256Long(const uint8_t *s, size_t len, uint32_t seed,
                                                      uint64_t *result) {
  uint64_t a = Word64(s + 56) + K0;
  uint64_t b = Word64(s + 96) + K0;
  // The first two result words double as working state: both starting values are read again in the
  // final mixing, so result must not overlap the input.
  uint64_t c = result[0] = Mix(b, len);
  uint64_t d = result[1] = Word64(s + 120) * K0 + len;
  uint64_t e = Word64(s + 184) + seed;
  uint64_t f = seed, g = 0, h = 0, i = 0, j = 0;
  uint64_t t = c + d;
  // One 40-byte step: five words in, each lane's CRC on.
  auto step = [&](uint64_t multiplier, int z) {
    // The five words move round by one place at each step; the old a is saved because it becomes t
    // after a has been overwritten.
    const uint64_t oldA = a;
    a = RotateRight(b, 41 ^ z) * multiplier + Word64(s);
    b = RotateRight(c, 27 ^ z) * multiplier + Word64(s + 8);
    c = RotateRight(d, 41 ^ z) * multiplier + Word64(s + 16);
    d = RotateRight(e, 33 ^ z) * multiplier + Word64(s + 24);
    e = RotateRight(t, 25 ^ z) * multiplier + Word64(s + 32);
    t = oldA;
    f = Crc::Step(f, a);
    g = Crc::Step(g, b);
    h = Crc::Step(h, c);
    i = Crc::Step(i, d);
    j = Crc::Step(j, e);
    s += 40;
  };
  // The caller must pass at least 240 bytes: with zero rounds the do loop would still run once and
  // --rounds would then wrap.
  size_t rounds = len / 240;
  len -= rounds * 240;
  do {
    step(1, 1);
    step(K0, 0);
    step(1, 1);
    step(K0, 0);
    step(1, 1);
    step(K0, 0);
  } while (--rounds > 0);
  while (len >= 40) {
    step(K0, 0);
    len -= 40;
  }
  if (len > 0) {
    // The final step rereads the last 40 bytes, overlapping some already taken. For 250 bytes, s
    // stands at 240 with len = 10, so it moves back to 210 and covers 210 to 249.
    s = s + len - 40;
    step(K0, 0);
  }
  // The CRC lanes are 32 bits wide, so shifting one up by 32 packs two into a word without
  // overlap.
  j += i << 32;
  a = Mix(a, j);
  h += g << 32;
  b += h;
  c = Mix(c, f) + i;
  d = Mix(d, e + result[0]);
  j += e;
  i += Mix(h, t);
  e = Mix(a, d) + j;
  f = Mix(b, c) + a;
  g = Mix(j, i) + c;
  result[0] = e + f + g + h;
  a = ShiftMix((a + g) * K0) * K0 + b;
  // Adds to the starting value of result[1] set at the top, and takes in the new result[0]. The
  // statements from here on depend on their order.
  result[1] += a + result[0];
  a = ShiftMix(a * K0) * K0 + c;
  result[2] = a + result[1];
  a = ShiftMix((a + e) * K0) * K0;
  result[3] = a + result[2];
}

void Crc256LongSoftware(const uint8_t *s, size_t len, uint32_t seed, uint64_t *result) {
  Crc256Long<SoftwareCrc>(s, len, seed, result);
}

#ifdef KELVO_HARDWARE_CRC
// flatten asks the compiler to inline the whole call tree here, so that the CRC step is compiled
// in a function that has SSE 4.2 enabled and costs no call per word.
__attribute__((target("sse4.2"), flatten)) void Crc256LongHardware(const uint8_t *s, size_t len,
                                                                   uint32_t seed,
                                                                   uint64_t *result) {
  Crc256Long<HardwareCrc>(s, len, seed, result);
}
#endif

bool HasCrcInstruction() {
#ifdef KELVO_HARDWARE_CRC
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

void Crc256LongBest(const uint8_t *s, size_t len, uint32_t seed, uint64_t *result) {
#ifdef KELVO_HARDWARE_CRC
  // Both paths give the same hash, so the flag affects only speed. It must not be true on a
  // processor without SSE 4.2, where the instruction would trap.
  if (SyzygyCrcInstruction) {
    Crc256LongHardware(s, len, seed, result);
    return;
  }
#endif
  Crc256LongSoftware(s, len, seed, result);
}

void Crc256(const uint8_t *s, size_t len, uint64_t result[4]) {
  if (len >= 240) {
    Crc256LongBest(s, len, 0, result);
    return;
  }
  // Shorter input: zero-padded to 240 bytes, its length in the seed.
  uint8_t padded[240] = {};
  if (len > 0) memcpy(padded, s, len);
  // The length in the seed tells an input from the same input followed by zero bytes, which would
  // pad to the same 240 bytes. Length 0 gives the seed 0xffffffff.
  Crc256LongBest(padded, 240, ~uint32_t(len), result);
}

void Crc128(const uint8_t *s, size_t len, uint64_t result[2]) {
  // The input here is 32 bytes per piece, so up to 28 pieces (896 bytes) take the plain hash and
  // 29 (928 bytes) take the CRC hash.
  if (len <= 900) {
    const WordPair hash = Hash128(s, len);
    result[0] = hash.first;
    result[1] = hash.second;
    return;
  }
  uint64_t wide[4];
  Crc256(s, len, wide);
  result[0] = wide[2];
  result[1] = wide[3];
}

// ---------------------------------------------------------------------------
// The header.

constexpr uint32_t WdlMagic = 0x5d23e871u;
constexpr uint32_t DtzMagic = 0xa50c66d7u;
constexpr size_t ChecksumBytes = 16;
constexpr int MaxMen = 7;

// Piece codes of a name's men ("KQvKR": 6 5 14 12), counted by code; the
// number of men, 0 when the name is malformed.
int MaterialCodes(const char *material, int counts[16], bool *pawns, bool *bothPawns) {
  static const char letters[] = "PNBRQK";
  memset(counts, 0, 16 * sizeof(int));
  int men = 0, side = 0;
  bool pawnOf[2] = {false, false};
  for (const char *p = material; *p; ++p) {
    if (*p == 'v') {
      if (side == 1) return 0;
      side = 1;
      continue;
    }
    const char *at = strchr(letters, *p);
    if (!at || ++men > MaxMen) return 0;
    // The index in letters plus 1 gives 1 to 6 for the first side, and 8 more gives 9 to 14 for
    // the second. R at index 3 becomes 4, or 12 after the 'v'.
    const int code = int(at - letters) + 1 + 8 * side;
    counts[code]++;
    if (code % 8 == 1) pawnOf[side] = true;
  }
  // A name needs its 'v' and exactly one king on each side; "KQ" and "KQvR" are both refused.
  if (side != 1 || counts[6] != 1 || counts[14] != 1) return 0;
  *pawns = pawnOf[0] || pawnOf[1];
  *bothPawns = pawnOf[0] && pawnOf[1];
  return men;
}

// Whether the `men` codes at p (their low halves, or their high halves) are
// the counted material.
bool SameMaterial(const uint8_t *p, int men, bool high, const int expected[16]) {
  int counts[16] = {};
  // Counting ignores the order of the men, which a table may choose freely. A code that stands for
  // no man, such as 0 or 7, lands in a slot where expected is 0 and so fails the comparison.
  for (int i = 0; i < men; ++i) counts[high ? p[i] >> 4 : p[i] & 15]++;
  return memcmp(counts, expected, sizeof counts) == 0;
}

// Why the header (at least its first `available` bytes of data) is not the
// named table's, or nullptr.
const char *HeaderFault(const uint8_t *data, size_t available, const char *material, bool dtz) {
  // The length test comes first because the magic takes four bytes and the flags are read from
  // data[4].
  if (available < 5 || uint32_t(Word32(data)) != (dtz ? DtzMagic : WdlMagic)) {
    return "not a Syzygy table of its kind";
  }
  int expected[16];
  bool pawns = false, bothPawns = false;
  const int men = MaterialCodes(material, expected, &pawns, &bothPawns);
  if (men == 0) return "not a Syzygy table name";
  if (((data[4] & 2) != 0) != pawns) return "holds another table than its name says";
  // Each list is preceded by two order bytes when both sides have pawns, else by one. KQvKR is one
  // list ending at 5 + 1 + 4 = 10 bytes; KPvK is four lists ending at 5 + 4 * (1 + 3) = 21.
  const size_t orderBytes = bothPawns ? 2 : 1;
  const int lists = pawns ? 4 : 1;
  size_t at = 5;
  for (int l = 0; l < lists; ++l) {
    at += orderBytes;
    // Checked for each list before its men are read, so a short header gives a fault instead of a
    // read past the data.
    if (at + size_t(men) > available) return "holds another table than its name says";
    if (!SameMaterial(data + at, men, false, expected))
      return "holds another table than its name says";
    // A WDL file with a table per side to move lists the men of the second
    // side to move in the high halves (the library reads them only then).
    const bool split = (data[4] & 1) != 0;
    if (!dtz && split && !SameMaterial(data + at, men, true, expected))
      return "holds another table than its name says";
    at += size_t(men);
  }
  return nullptr;
}

const char *SizeFault(uint64_t size) {
  // A sound size is a multiple of 64 plus the 16 checksum bytes: 80 and 144 pass, 128 does not.
  // The lower bound also keeps size - ChecksumBytes from wrapping in the callers.
  if (size < 64 + ChecksumBytes || size % 64 != ChecksumBytes) return "incomplete file";
  return nullptr;
}

const char *ChecksumFault(const uint64_t computed[2], const uint8_t stored[ChecksumBytes]) {
  if (computed[0] != Word64(stored) || computed[1] != Word64(stored + 8)) {
    return "damaged: its checksum does not match";
  }
  return nullptr;
}

bool ReadFully(int fd, uint8_t *buffer, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t got = pread(fd, buffer, length, off_t(offset));
    // pread may return less than asked, so the loop carries on from where it stopped. End of file
    // (0) counts as failure just like an error (-1).
    if (got <= 0) return false;
    buffer += got;
    length -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

}  // namespace

// Set during start-up; until then it is false, as globals start out zero, and hashing takes the
// software path.
bool SyzygyCrcInstruction = HasCrcInstruction();

// Frees nothing, so it is for a new sum or one already finished; on a sum in progress it would
// leak the piece hashes.
void StartSyzygyChecksum(SyzygyChecksum *sum) { *sum = SyzygyChecksum{nullptr, 0, 0}; }

// Pieces must come in file order, cut at the same boundaries as the generator's, since each is
// hashed on its own and the hashes are then hashed in sequence.
bool AddSyzygyChecksumPiece(SyzygyChecksum *sum, const uint8_t *data, size_t length) {
  if (sum->pieces == sum->capacity) {
    const size_t capacity = sum->capacity ? 2 * sum->capacity : 16;
    void *grown = realloc(sum->pieceHashes, capacity * 4 * sizeof(uint64_t));
    // A failed realloc leaves the old block allocated and still held by sum, so the caller must
    // call FinishSyzygyChecksum even after false.
    if (!grown) return false;
    sum->pieceHashes = static_cast<uint64_t *>(grown);
    sum->capacity = capacity;
  }
  Crc256(data, length, sum->pieceHashes + 4 * sum->pieces);
  sum->pieces++;
  return true;
}

void FinishSyzygyChecksum(SyzygyChecksum *sum, uint64_t out[2]) {
  // The piece hashes as the generator lays them out: four little-endian
  // words each.
  std::vector<uint8_t> bytes(32 * sum->pieces);
  for (size_t w = 0; w < 4 * sum->pieces; ++w) {
    for (int b = 0; b < 8; ++b) bytes[8 * w + size_t(b)] = uint8_t(sum->pieceHashes[w] >> (8 * b));
  }
  Crc128(bytes.data(), bytes.size(), out);
  // Finishing releases the hashes and resets the sum, which may then be used again.
  free(sum->pieceHashes);
  StartSyzygyChecksum(sum);
}

const char *CheckSyzygyData(const uint8_t *data, size_t size, const char *material, bool dtz) {
  if (const char *fault = SizeFault(size)) return fault;
  const size_t length = size - ChecksumBytes;
  // The header is checked before the checksum, so a misnamed table is refused without hashing all
  // its data.
  if (const char *fault = HeaderFault(data, length, material, dtz)) return fault;
  SyzygyChecksum sum;
  StartSyzygyChecksum(&sum);
  for (size_t at = 0; at < length; at += SyzygyChecksumPiece) {
    const size_t piece = length - at < SyzygyChecksumPiece ? length - at : SyzygyChecksumPiece;
    if (!AddSyzygyChecksumPiece(&sum, data + at, piece)) {
      uint64_t ignored[2];
      // Called only to free the piece hashes; the sum of an incomplete run is discarded.
      FinishSyzygyChecksum(&sum, ignored);
      return "cannot be checked: out of memory";
    }
  }
  uint64_t computed[2];
  FinishSyzygyChecksum(&sum, computed);
  return ChecksumFault(computed, data + length);
}

const char *CheckSyzygyFile(const char *path, const char *material, bool dtz) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be read";
  struct stat info;
  const char *fault = nullptr;
  // fstat is tested first, because info holds nothing usable when it fails.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) fault = "not a regular file";
  const uint64_t size = fault ? 0 : uint64_t(info.st_size);
  if (!fault) fault = SizeFault(size);
  std::vector<uint8_t> buffer;
  if (!fault) {
    const uint64_t length = size - ChecksumBytes;
    // One buffer of at most a piece is reused for the whole file, so memory use does not grow with
    // the table's size.
    buffer.resize(length < SyzygyChecksumPiece ? size_t(length) : SyzygyChecksumPiece);
    SyzygyChecksum sum;
    StartSyzygyChecksum(&sum);
    for (uint64_t at = 0; at < length && !fault; at += SyzygyChecksumPiece) {
      const size_t piece =
          length - at < SyzygyChecksumPiece ? size_t(length - at) : SyzygyChecksumPiece;
      if (!ReadFully(fd, buffer.data(), piece, at)) {
        fault = "cannot be read";
      } else if (at == 0) {
        // The first piece is enough for the header: the lists end at 5 + 4 * (2 + 7) = 41 bytes at
        // most, and SizeFault has ensured at least 64 bytes of data.
        fault = HeaderFault(buffer.data(), piece, material, dtz);
      }
      if (!fault && !AddSyzygyChecksumPiece(&sum, buffer.data(), piece)) {
        fault = "cannot be checked: out of memory";
      }
    }
    uint64_t computed[2];
    // Runs after a fault too, since it frees the piece hashes; computed is then left unused, as
    // the first fault is the one reported.
    FinishSyzygyChecksum(&sum, computed);
    uint8_t stored[ChecksumBytes];
    if (!fault && !ReadFully(fd, stored, ChecksumBytes, length)) fault = "cannot be read";
    if (!fault) fault = ChecksumFault(computed, stored);
  }
  // Once the file is open, each fault is recorded rather than returned, so control reaches this
  // one close.
  close(fd);
  return fault;
}
