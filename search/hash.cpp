#include "search/hash.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "board/notation.h"
#include "game/game.h"

HashTable hashTable = {nullptr, 0, 0, {0, 0, 0, -1}};

namespace {

// Slots are shared between the search thread (the only writer) and readers on
// the main thread. Every field is read and written as one relaxed atomic word;
// a reader that catches a slot half written fails the XOR check.
inline void ReadSlot(const HashEntry *slot, HashEntry *out) {
  out->lock = __atomic_load_n(&slot->lock, __ATOMIC_RELAXED);
  out->data = __atomic_load_n(&slot->data, __ATOMIC_RELAXED);
  out->score = __atomic_load_n(&slot->score, __ATOMIC_RELAXED);
  out->depth = __atomic_load_n(&slot->depth, __ATOMIC_RELAXED);
}

// Writes in the order lock, depth, score, data.
inline void WriteSlot(HashEntry *slot, const HashEntry &e) {
  __atomic_store_n(&slot->lock, e.lock, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->depth, e.depth, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->score, e.score, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->data, e.data, __ATOMIC_RELAXED);
}

// (key + k) mod count from h = key mod count, for k = 1 or 2, without a
// second division; the sum wraps at 2^64 as the unsigned addition does.
// count is at least 3, so one subtraction brings h + k back into range.
inline uint32_t PlusMod(uint64_t key, uint32_t h, uint32_t k, uint32_t count) {
  if (key > ~0ull - k) return (uint32_t)((key + k) % count);
  const uint32_t r = h + k;
  return r >= count ? r - count : r;
}

const HashEntry EmptySlot = {NoPonderKey, 0, 0, -1};
const HashEntry EmptyCache = {0, 0, 0, -1};

bool IsPrime(uint32_t n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (uint32_t d = 3; d <= n / d; d += 2)
    if (n % d == 0) return false;
  return true;
}

// Largest prime not above n (n >= 3), by odd steps downwards.
uint32_t PrimeAtMost(uint32_t n) {
  if (n % 2 == 0) n -= 1;
  while (!IsPrime(n)) n -= 2;
  return n;
}

HashEntry MakeEntry(uint64_t key, Move move, int score, int depth, int bound) {
  HashEntry e;
  e.data = (move & 0x07FFFFFFu) | ((uint32_t)bound << 27) | (hashTable.generation << 29);
  e.score = (int16_t)score;
  e.depth = (int16_t)depth;
  e.lock = HashLock(key, e.data, e.score, e.depth);
  return e;
}

// Whether slot index s lies in the two-slot window of the key its entry
// decodes to (entries written there by their own key's store).
bool SlotIsValid(uint32_t s, const HashEntry &e) {
  const uint64_t decoded = HashEntryKey(e);
  const uint32_t count = hashTable.count;
  const uint32_t h = (uint32_t)(decoded % count);
  const uint32_t end = PlusMod(decoded, h, 2, count);
  if (h < end) return h <= s && s < end;
  return s >= h || s < end;
}

// Replacement priority: age part (7 for the current generation) above the depth.
uint32_t Priority(const HashEntry &e) {
  const uint32_t a = HashEntryGeneration(e);
  const uint32_t g = hashTable.generation;
  const uint32_t d = g <= a ? a - g : a + 7 - g;
  return (7 - d) * 65536u + (uint32_t)(e.depth > 0 ? e.depth : 0);
}

void StoreEntry(uint64_t key, const HashEntry &e) {
  const uint32_t count = hashTable.count;
  if (count == 0) return;
  const uint32_t first = (uint32_t)(key % count);
  const uint32_t index[2] = {first, PlusMod(key, first, 1, count)};
  HashEntry old[2];
  for (int i = 0; i < 2; i++) {
    ReadSlot(&hashTable.slots[index[i]], &old[i]);
    // The key's own entry is overwritten whatever its depth.
    if (HashEntryKey(old[i]) == key) {
      WriteSlot(&hashTable.slots[index[i]], e);
      return;
    }
  }
  int victim = -1;
  uint32_t victimPriority = 0;
  for (int i = 0; i < 2 && victim < 0; i++)
    if (!SlotIsValid(index[i], old[i])) victim = i;
  if (victim < 0) {
    const uint32_t p0 = Priority(old[0]), p1 = Priority(old[1]);
    victim = p1 < p0 ? 1 : 0;
    victimPriority = p1 < p0 ? p1 : p0;
  }
  const uint32_t newPriority = 7 * 65536u + (uint32_t)(e.depth > 0 ? e.depth : 0);
  if (newPriority >= victimPriority) WriteSlot(&hashTable.slots[index[victim]], e);
}

bool LookupSlots(uint64_t key, const HashEntry &cache, HashEntry *entry) {
  if (cache.lock == key && (cache.data & 0x07FFFFFFu) != 0) {
    *entry = cache;
    entry->lock = HashLock(key, cache.data, cache.score, cache.depth);
    return true;
  }
  const uint32_t count = hashTable.count;
  if (count == 0) return false;
  const uint32_t first = (uint32_t)(key % count);
  const uint32_t index[2] = {first, PlusMod(key, first, 1, count)};
  for (int i = 0; i < 2; i++) {
    HashEntry e;
    ReadSlot(&hashTable.slots[index[i]], &e);
    if (HashEntryKey(e) == key && HashEntryMove(e) != 0) {
      *entry = e;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Whether a block of bytes can be had; it is given back at once. Nothing is
// written to it, so a large block costs address space only.
bool CanAllocate(size_t bytes) {
  void *block = std::malloc(bytes);
  std::free(block);
  return block != nullptr;
}

// Room a table found by AllocateLargestHash leaves beside it, in mebibytes
// (at most half of what could be had): the search threads' stacks and the
// tablebase cache are allocated after the table.
constexpr uint32_t FallbackRoomMiB = 64;

}  // namespace

bool AllocateHash(uint32_t sizeBytes) {
  const uint32_t n = sizeBytes / 16;
  const uint32_t count = n <= 2 ? 0 : PrimeAtMost(n);
  // The new slots are had before the old ones are given up: when they cannot
  // be, the old table stays as it is, entries and all.
  HashEntry *slots = nullptr;
  if (count > 0) {
    slots = (HashEntry *)std::malloc((size_t)count * sizeof(HashEntry));
    if (slots == nullptr) return false;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(TableLock);
    hashTable.cache = EmptyCache;
  }
  std::free(hashTable.slots);
  hashTable.slots = slots;
  hashTable.count = count;
  ClearHash();
  return true;
}

uint32_t AllocateLargestHash(uint32_t sizeBytes) {
  if (AllocateHash(sizeBytes)) return sizeBytes;
  // The largest whole number of mebibytes below the size asked that can be
  // had: good is known to fit, bad not.
  constexpr uint32_t MiB = 1u << 20;
  uint32_t good = 0, bad = (uint32_t)(((uint64_t)sizeBytes + MiB - 1) / MiB);
  while (bad - good > 1) {
    const uint32_t middle = good + (bad - good) / 2;
    if (CanAllocate((size_t)middle * MiB))
      good = middle;
    else
      bad = middle;
  }
  // Less the room for what comes after the table; should memory go meanwhile,
  // halve until a size holds.
  uint32_t size = good - (good / 2 < FallbackRoomMiB ? good / 2 : FallbackRoomMiB);
  for (; size > 0; size /= 2)
    if (AllocateHash(size * MiB)) return size * MiB;
  return 0;
}

void ClearHash() {
  // No search runs while the table is cleared, so plain block copies do:
  // one empty slot, then doubling the emptied run.
  if (hashTable.count > 0) {
    hashTable.slots[0] = EmptySlot;
    for (size_t done = 1; done < hashTable.count;) {
      const size_t n = done < hashTable.count - done ? done : hashTable.count - done;
      memcpy(&hashTable.slots[done], &hashTable.slots[0], n * sizeof(HashEntry));
      done += n;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(TableLock);
    hashTable.cache = EmptyCache;
  }
  hashTable.generation = 0;
}

uint32_t HashFullPermille() {
  const uint32_t count = hashTable.count;
  const uint32_t sample = count < 1000 ? count : 1000;
  if (sample == 0) return 0;
  const uint32_t generation = hashTable.generation;
  uint32_t used = 0;
  for (uint32_t s = 0; s < sample; s++) {
    HashEntry e;
    ReadSlot(&hashTable.slots[s], &e);
    if (e.depth >= 0 && SlotIsValid(s, e) && HashEntryGeneration(e) == generation) used++;
  }
  return used * 1000 / sample;
}

void NewSearchGeneration() { hashTable.generation = (hashTable.generation + 1) & 7; }

bool LookupHash(uint64_t key, HashEntry *entry) {
  HashEntry cache;
  {
    std::lock_guard<std::recursive_mutex> guard(TableLock);
    cache = hashTable.cache;
  }
  return LookupSlots(key, cache, entry);
}

bool ProbeHash(uint64_t key, HashEntry *entry) { return LookupSlots(key, hashTable.cache, entry); }

bool ProbeHashSlots(uint64_t key, HashEntry *entry) { return LookupSlots(key, EmptyCache, entry); }

void StoreHash(uint64_t key, Move move, int score, int depth, int bound) {
  StoreEntry(key, MakeEntry(key, move, score, depth, bound));
}

void StoreRootHash(uint64_t key, Move move, int alpha, int beta, int score, int depth) {
  // Without slots the cache stays empty too, so that every lookup misses.
  if (hashTable.count == 0) return;
  const int bound = score >= beta ? BoundLower : score <= alpha ? BoundUpper : BoundExact;
  const HashEntry e = MakeEntry(key, move, score, depth, bound);
  StoreEntry(key, e);
  std::lock_guard<std::recursive_mutex> guard(TableLock);
  HashEntry &cache = hashTable.cache;
  // A higher lower bound of the same position and depth stays.
  if (cache.lock == key && cache.depth == e.depth && bound == BoundLower && e.score < cache.score)
    return;
  cache = e;
  cache.lock = key;
}

const char *BoundName(int bound) {
  if (bound == BoundExact) return "Exact";
  if (bound == BoundUpper) return "Upper";
  return "Lower";
}

int ParseHashRequest(const char *size, uint32_t *bytes) {
  const char *p = size;
  while (isspace((unsigned char)*p)) p++;
  if (*p == '+' && isdigit((unsigned char)p[1])) p++;
  // A negative number would wrap to a huge size.
  if (*p == '-' && isdigit((unsigned char)p[1])) return HashRequestTooLarge;
  if (!isdigit((unsigned char)*p)) return HashRequestMissing;
  errno = 0;
  char *end;
  const unsigned long long number = strtoull(p, &end, 10);
  if (errno == ERANGE || number > 0xFFFFFFFFull) return HashRequestTooLarge;
  p = end;
  while (isspace((unsigned char)*p)) p++;
  // The unit word's first letter; any other unit is refused rather than read
  // as mebibytes.
  uint64_t unit;
  switch (*p) {
    case '\0':
    case 'm':
    case 'M':
      unit = 1048576;
      break;
    case 'k':
    case 'K':
      unit = 1024;
      break;
    case 'g':
    case 'G':
      unit = 1073741824;
      break;
    default:
      return HashRequestBadUnit;
  }
  const uint64_t product = number * unit;
  if (product > 0xFFFFFFFFull) return HashRequestTooLarge;
  *bytes = (uint32_t)product;
  return HashRequestOk;
}
