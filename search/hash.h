// Transposition table: one process-wide array of 16-byte slots whose count is
// a prime, two neighbouring slots per key, each slot guarded by an XOR lock,
// and a one-entry cache in front of it holding the last root result.
#pragma once

#include <cstdint>

#include "board/board.h"

// Key value meaning "no position": no expected ponder position, and the lock
// of an empty slot.
constexpr uint64_t NoPonderKey = 0x1234567890abcdefULL;

// Bound types kept in bits 27-28 of the data word.
enum : int { BoundExact = 0, BoundLower = 1, BoundUpper = 2 };

// Scores of this magnitude or more are mate scores (32000 less the deepest ply).
constexpr int MateBound = 31872;

// One slot. lock = key ^ (data << 32) ^ (score << 16) ^ depth, all on 64 bits
// with score and depth sign-extended first.
struct HashEntry {
  uint64_t lock;
  uint32_t data;  // bits 0-26 move, 27-28 bound, 29-31 generation
  int16_t score;
  int16_t depth;  // -1 in an empty slot
};
static_assert(sizeof(HashEntry) == 16, "a slot is 16 bytes");

struct HashTable {
  HashEntry *slots;     // count entries, or null when there is no table
  uint32_t count;       // 0 when there is no table: lookups miss, stores do nothing
  uint32_t generation;  // 0..7, advanced once per search
  HashEntry cache;      // last root store; its first field holds the key itself
};

// The one table. Slots are read and written with single-word atomic accesses
// (the search thread writes while the main thread may read); the cache only
// under TableLock.
extern HashTable hashTable;

// Fields of an entry.
inline Move HashEntryMove(const HashEntry &e) { return e.data & 0x07FFFFFFu; }
inline int HashEntryBound(const HashEntry &e) { return (e.data >> 27) & 3; }
inline uint32_t HashEntryGeneration(const HashEntry &e) { return e.data >> 29; }

// The lock of an entry for key, and the key an entry decodes to.
inline uint64_t HashLock(uint64_t key, uint32_t data, int score, int depth) {
  return key ^ ((uint64_t)data << 32) ^ ((uint64_t)(int64_t)score << 16) ^ (uint64_t)(int64_t)depth;
}
inline uint64_t HashEntryKey(const HashEntry &e) {
  return HashLock(e.lock, e.data, e.score, e.depth);
}

// Mate scores are stored relative to the node: further from mate by ply.
inline int ScoreToHash(int score, int ply) {
  if (score >= MateBound) return score + ply;
  if (score <= -MateBound) return score - ply;
  return score;
}
inline int ScoreFromHash(int score, int ply) {
  if (score >= MateBound) return score - ply;
  if (score <= -MateBound) return score + ply;
  return score;
}

// Allocates the largest prime count of slots that fits sizeBytes, then frees
// the old slots and clears the new table. Returns false, with the old table
// left as it was, when the new slots cannot be had. Below 48 bytes there is
// no table, and that is not a failure. Only while no search runs.
bool AllocateHash(uint32_t sizeBytes);

// AllocateHash with sizeBytes; when that cannot be had, with the largest
// whole number of mebibytes below it that can, less room for the allocations
// that follow (64 MiB, or half when less than 128 MiB can be had). Returns
// the size allocated, 0 when not even one mebibyte could be (the old table is
// then kept).
uint32_t AllocateLargestHash(uint32_t sizeBytes);

// Empties every slot and the cache, generation 0. Only while no search runs.
void ClearHash();

// generation = (generation + 1) mod 8, once at the start of every search.
void NewSearchGeneration();

// Cache first (read under TableLock), then the key's two slots. Entries with
// move 0 are never found. Safe on any thread.
bool LookupHash(uint64_t key, HashEntry *entry);

// The same rule for the thread that runs the search, the only writer of the
// cache, so it reads the cache without taking the lock.
bool ProbeHash(uint64_t key, HashEntry *entry);

// The key's two slots only, for the helper threads of a search: they leave
// the cache to the main search.
bool ProbeHashSlots(uint64_t key, HashEntry *entry);

// The search's store; score is already mate-adjusted by the caller.
void StoreHash(uint64_t key, Move move, int score, int depth, int bound);

// The root store: bound from the window, stored like StoreHash, and the cache
// updated under TableLock.
void StoreRootHash(uint64_t key, Move move, int alpha, int beta, int score, int depth);

// Per mille of the table in use by the current generation's entries,
// counted over the first thousand slots (0 without a table). For the search's
// own threads (its thinking output), which see the generation it set.
uint32_t HashFullPermille();

// Display name of a bound: "Exact", "Upper", anything else "Lower".
const char *BoundName(int bound);

// Reads the size of a "hash <n> [unit]" line, given the text after the
// command word, into bytes: unit word starting with k/K kibibytes, m/M (or
// none) mebibytes, g/G gibibytes; any other unit is refused.
enum : int {
  HashRequestOk = 0,
  HashRequestMissing = 1,
  HashRequestTooLarge = 2,
  HashRequestBadUnit = 3
};
int ParseHashRequest(const char *size, uint32_t *bytes);
