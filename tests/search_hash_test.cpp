// Transposition table: sizing, the XOR lock, the two-slot window, replacement
// by priority and generation, mate-score adjustment, the root store and its
// cache, and the "hash"/"hashinfo" commands.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/command_line.h"
#include "base/locks.h"
#include "board/fen.h"
#include "board/tables.h"
#include "console/console.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/threads.h"
#include "tests/test_support.h"

namespace {

// Puts the table the test found back when the test ends.
struct KeepTable {
  uint32_t count = hashTable.count;
  ~KeepTable() { AllocateHash(count * 16); }
};

// Raw copy of slot i.
HashEntry Slot(uint32_t i) { return hashTable.slots[i]; }

// Restores the default table after each test so other tests see the usual size.
// A small table of 61 slots for the test; the table in place before the test
// comes back afterwards (a prime count of slots asks for itself again).
class HashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousCount = hashTable.count;
    ASSERT_TRUE(AllocateHash(1024));
  }
  void TearDown() override { AllocateHash(previousCount * 16); }
  uint32_t previousCount = 0;
};

}  // namespace

TEST(HashSizing, LargestPrimeSlotCount) {
  KeepTable keep;
  struct Case {
    uint32_t bytes;
    uint32_t count;
  };
  const Case cases[] = {
      {64u << 20, 4194301},
      {16u << 20, 1048573},
      {1u << 20, 65521},
      {535552, 33469},
      {3072, 191},
      {1024, 61},
      {64, 3},
      {48, 3},
      {47, 0},
      {32, 0},
      {0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_TRUE(AllocateHash(c.bytes));
    EXPECT_EQ(hashTable.count, c.count);
    EXPECT_EQ(hashTable.slots == nullptr, c.count == 0);
  }
}

TEST(HashSizing, NoSlotsMeansMissesAndNoStores) {
  KeepTable keep;
  for (uint32_t bytes : {47u, 0u}) {
    ASSERT_TRUE(AllocateHash(bytes));
    ASSERT_EQ(hashTable.count, 0u);
    StoreHash(12345, 0x186395, 10, 3, BoundExact);
    StoreRootHash(12345, 0x186395, -32000, 32000, 10, 3);
    HashEntry e;
    EXPECT_FALSE(LookupHash(12345, &e));
    EXPECT_FALSE(ProbeHash(12345, &e));
    EXPECT_FALSE(LookupHash(0, &e));
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Caps the address space of the death-test child at 256 MB.
static void CapAddressSpace() {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 256u << 20;
  setrlimit(RLIMIT_AS, &limit);
}

// Runs in the death-test child: with a small table holding an entry, caps the
// address space, asks for 1 GB and exits 0 when the failure is reported and
// the old table is still in place, entry and all, and still takes stores.
static void AllocateUnderCappedAddressSpace() {
  if (!AllocateHash(1024)) std::_Exit(2);
  StoreHash(99, 0x186395, 1, 1, BoundExact);
  const HashEntry *slots = hashTable.slots;
  CapAddressSpace();
  const bool ok = AllocateHash(1024u << 20);
  HashEntry e;
  const bool kept = LookupHash(99, &e) && HashEntryMove(e) == 0x186395;
  StoreRootHash(98, 0x186395, -32000, 32000, 1, 1);
  const bool stores = LookupHash(98, &e);
  std::_Exit(!ok && hashTable.count == 61 && hashTable.slots == slots && kept && stores ? 0 : 1);
}

TEST(HashSizingDeathTest, FailedAllocationKeepsTheOldTable) {
  EXPECT_EXIT(AllocateUnderCappedAddressSpace(), ::testing::ExitedWithCode(0), "");
}

// Runs in the death-test child: under the cap, a 1 GB request falls back to
// a whole number of mebibytes within 72 MiB of the largest block that can be
// had, leaves room beside it (64 MiB, or as much as the table when it is
// smaller), and that table is in use.
static void LargestTableUnderCappedAddressSpace() {
  if (!AllocateHash(1024)) std::_Exit(2);
  CapAddressSpace();
  const uint32_t got = AllocateLargestHash(1024u << 20);
  if (got == 0 || got % (1u << 20) != 0 || got > (192u << 20)) std::_Exit(3);
  if (hashTable.count * 16ull > got || hashTable.count * 16ull + 16384 < got) std::_Exit(4);
  void *beyond = std::malloc(got + (72u << 20));
  void *room = std::malloc(got < (64u << 20) ? got : (64u << 20));
  if (beyond != nullptr || room == nullptr) std::_Exit(5);
  std::free(room);
  StoreRootHash(98, 0x186395, -32000, 32000, 1, 1);
  HashEntry e;
  std::_Exit(LookupHash(98, &e) ? 0 : 1);
}

TEST(HashSizingDeathTest, LargestTableThatFitsUnderACap) {
  EXPECT_EXIT(LargestTableUnderCappedAddressSpace(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(HashLock, XorWithSignExtension) {
  struct Case {
    uint64_t key;
    uint32_t data;
    int score, depth;
    uint64_t lock;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0x1111, 0, 0, 0, 0x1111},
      {0, 0x186395, 0, 0, 0x0018639500000000ull},
      {0, 0, 1, 0, 0x10000},
      {0, 0, -1, 0, 0xFFFFFFFFFFFF0000ull},           // negative score flips the upper bits
      {0, 0, 0, -1, 0xFFFFFFFFFFFFFFFFull},           // so does a negative depth
      {0, 0xF0000000u, 0, 0, 0xF000000000000000ull},  // data is zero-extended
      {NoPonderKey, 0, 0, -1, 0xedcba9876f543210ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HashLock(c.key, c.data, c.score, c.depth), c.lock) << std::hex << c.key;
    HashEntry e = {c.lock, c.data, (int16_t)c.score, (int16_t)c.depth};
    EXPECT_EQ(HashEntryKey(e), c.key);
  }
}

// The per mille in use counts the current generation's entries only, over
// the first thousand slots (here all 61).
TEST_F(HashTest, HashFullCountsTheCurrentGeneration) {
  EXPECT_EQ(HashFullPermille(), 0u);
  // Keys 0..29 land in slots 0..29, one each.
  for (uint64_t key = 0; key < 30; key++) StoreHash(key, 0x186395, 1, 2, BoundExact);
  EXPECT_EQ(HashFullPermille(), 30u * 1000 / 61);
  NewSearchGeneration();
  EXPECT_EQ(HashFullPermille(), 0u);
  for (uint64_t key = 61; key < 61 + 10; key++) StoreHash(key, 0x186395, 1, 2, BoundExact);
  EXPECT_EQ(HashFullPermille(), 10u * 1000 / 61);
  ClearHash();
  EXPECT_EQ(HashFullPermille(), 0u);
  // Without a table there is nothing to count.
  ASSERT_TRUE(AllocateHash(0));
  EXPECT_EQ(HashFullPermille(), 0u);
  ASSERT_TRUE(AllocateHash(1024));
}

TEST_F(HashTest, StoredSlotHoldsFieldsAndLock) {
  const uint64_t key = 0x0123456789abcdefull;
  hashTable.generation = 5;
  StoreHash(key, 0x186395 | MoveFlagCheck, -250, -2, BoundUpper);
  const HashEntry s = Slot(key % 61);
  const uint32_t data = 0x186395u | (2u << 27) | (5u << 29);  // flag bit masked off
  EXPECT_EQ(s.data, data);
  EXPECT_EQ(s.score, -250);
  EXPECT_EQ(s.depth, -2);
  EXPECT_EQ(s.lock,
            key ^ ((uint64_t)data << 32) ^ ((uint64_t)(int64_t)-250 << 16) ^ (uint64_t)(int64_t)-2);
  HashEntry e;
  ASSERT_TRUE(LookupHash(key, &e));
  EXPECT_EQ(HashEntryMove(e), 0x186395u);
  EXPECT_EQ(HashEntryBound(e), BoundUpper);
  EXPECT_EQ(HashEntryGeneration(e), 5u);
}

TEST_F(HashTest, ClearedTableMissesEveryKeyIncludingTheEmptySlotsOwn) {
  StoreHash(77, 0x186395, 1, 1, BoundExact);
  StoreRootHash(78, 0x186395, -32000, 32000, 1, 1);
  hashTable.generation = 3;
  ClearHash();
  EXPECT_EQ(hashTable.generation, 0u);
  for (uint32_t i = 0; i < hashTable.count; i++) {
    EXPECT_EQ(Slot(i).lock, NoPonderKey);
    EXPECT_EQ(Slot(i).depth, -1);
  }
  HashEntry e;
  for (uint64_t key :
       {(uint64_t)77, (uint64_t)78, (uint64_t)0, NoPonderKey, (uint64_t)0xedcba9876f543210ull}) {
    EXPECT_FALSE(LookupHash(key, &e)) << std::hex << key;
  }
}

TEST_F(HashTest, MoveZeroTakesASlotButIsNeverFound) {
  const uint64_t key = 500;
  StoreHash(key, 0, -40, 6, BoundUpper);
  EXPECT_EQ(HashEntryKey(Slot(key % 61)), key);
  HashEntry e;
  EXPECT_FALSE(LookupHash(key, &e));
  EXPECT_FALSE(ProbeHash(key, &e));
}

TEST_F(HashTest, TwoSlotWindowWrapsPastTheEnd) {
  // Keys 60, 121 and 182 all start at the last slot; the second slot is 0.
  StoreHash(60, 0x1001, 1, 4, BoundExact);
  StoreHash(121, 0x1002, 2, 4, BoundExact);
  EXPECT_EQ(HashEntryKey(Slot(60)), 60u);
  EXPECT_EQ(HashEntryKey(Slot(0)), 121u);
  HashEntry e;
  ASSERT_TRUE(LookupHash(121, &e));
  EXPECT_EQ(e.score, 2);
  // The entry in slot 0 is valid there (its window wraps), so a third key
  // competes by priority instead of taking slot 0 for free.
  StoreHash(182, 0x1003, 3, 2, BoundExact);
  EXPECT_TRUE(LookupHash(60, &e));
  EXPECT_TRUE(LookupHash(121, &e));
  EXPECT_FALSE(LookupHash(182, &e));
  // The largest key: key + 1 wraps to 0.
  const uint64_t top = ~0ull;
  StoreHash(top, 0x1004, 4, 9, BoundExact);
  ASSERT_TRUE(LookupHash(top, &e));
  EXPECT_EQ(e.score, 4);
}

TEST_F(HashTest, OwnKeyIsOverwrittenWhateverTheDepth) {
  const uint64_t key = 10;
  StoreHash(key, 0x1001, 100, 20, BoundExact);
  StoreHash(key, 0x1002, -5, 1, BoundLower);
  HashEntry e;
  ASSERT_TRUE(LookupHash(key, &e));
  EXPECT_EQ(e.depth, 1);
  EXPECT_EQ(e.score, -5);
  EXPECT_EQ(HashEntryMove(e), 0x1002u);
  // Also when the key's entry sits in its second slot: key 72 takes slot 11
  // first, so key 11 lands in slot 12, and is then overwritten there.
  StoreHash(72, 0x1003, 0, 50, BoundExact);
  StoreHash(11, 0x1004, 7, 30, BoundExact);
  ASSERT_EQ(HashEntryKey(Slot(12)), 11u);
  StoreHash(11, 0x1005, 8, 2, BoundExact);
  EXPECT_EQ(HashEntryKey(Slot(11)), 72u);
  ASSERT_TRUE(LookupHash(11, &e));
  EXPECT_EQ(e.score, 8);
}

// Both slots of key 10 (slots 10 and 11) hold entries of keys 71 and 132,
// which share the same first slot, stored at chosen generations and depths;
// then a new key 193 of the same slots is stored at generation G.
TEST_F(HashTest, ReplacementByPriorityAndGeneration) {
  struct Case {
    const char *what;
    uint32_t gen1;
    int depth1;
    uint32_t gen2;
    int depth2;
    uint32_t current;
    int newDepth;
    int replaced;  // 1 first slot, 2 second slot, 0 nothing stored
  };
  const Case cases[] = {
      {"current generation: the shallower slot, if not deeper than the new", 0, 5, 0, 3, 0, 4, 2},
      {"current generation: new entry shallower than both", 0, 5, 0, 3, 0, 2, 0},
      {"equal priorities: the first slot", 0, 3, 0, 3, 0, 3, 1},
      {"generation 1 when G = 0 has age part 6", 1, 50, 0, 1, 0, 0, 1},
      {"generation 7 when G = 0 has age part 0", 7, 100, 1, 0, 0, 0, 1},
      {"generation 0 when G = 7 counts as current", 0, 5, 7, 6, 7, 4, 0},
      {"generation 0 when G = 7, new entry as deep", 0, 5, 7, 6, 7, 5, 1},
      {"older second slot loses to the new entry", 3, 2, 2, 90, 3, 0, 2},
      {"negative depths count as 0", 0, 2, 0, -1, 0, -3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearHash();
    hashTable.generation = c.gen1;
    StoreHash(71, 0x1001, 1, c.depth1, BoundExact);
    hashTable.generation = c.gen2;
    StoreHash(132, 0x1002, 2, c.depth2, BoundExact);
    ASSERT_EQ(HashEntryKey(Slot(10)), 71u);
    ASSERT_EQ(HashEntryKey(Slot(11)), 132u);
    hashTable.generation = c.current;
    StoreHash(193, 0x1003, 3, c.newDepth, BoundExact);
    EXPECT_EQ(HashEntryKey(Slot(10)), c.replaced == 1 ? 193u : 71u);
    EXPECT_EQ(HashEntryKey(Slot(11)), c.replaced == 2 ? 193u : 132u);
  }
}

TEST_F(HashTest, InvalidSlotIsTakenWhateverTheOthersPriority) {
  // Slot 10 holds a current entry of depth 0, slot 11 is empty. By priority
  // alone the first slot would lose (equal priorities); the empty slot is
  // invalid and is taken first.
  StoreHash(71, 0x1001, 1, 0, BoundExact);
  StoreHash(132, 0x1002, 2, 0, BoundExact);
  EXPECT_EQ(HashEntryKey(Slot(10)), 71u);
  EXPECT_EQ(HashEntryKey(Slot(11)), 132u);
  // A torn slot fails the XOR check: it is a miss and counts as invalid.
  ClearHash();
  StoreHash(71, 0x1001, 1, 40, BoundExact);   // slot 10
  StoreHash(132, 0x1002, 2, 40, BoundExact);  // slot 11
  hashTable.slots[11].score ^= 0x100;         // half-written
  HashEntry e;
  EXPECT_FALSE(LookupHash(132, &e));
  StoreHash(193, 0x1003, 3, 0, BoundExact);
  EXPECT_EQ(HashEntryKey(Slot(10)), 71u);
  EXPECT_EQ(HashEntryKey(Slot(11)), 193u);
}

TEST(HashMateScores, AdjustedByPly) {
  struct Case {
    int score, ply, stored;
  };
  const Case cases[] = {
      {31990, 5, 31995}, {-31990, 5, -31995}, {31872, 3, 31875}, {-31872, 3, -31875},
      {31871, 3, 31871}, {-31871, 3, -31871}, {0, 9, 0},         {150, 9, 150},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ScoreToHash(c.score, c.ply), c.stored) << c.score;
    EXPECT_EQ(ScoreFromHash(c.stored, c.ply), c.score) << c.score;
  }
  // Stored at ply 5 and met again at ply 7: two plies further from the mate.
  EXPECT_EQ(ScoreFromHash(ScoreToHash(31990, 5), 7), 31988);
  EXPECT_EQ(ScoreFromHash(ScoreToHash(-31990, 5), 7), -31988);
}

TEST_F(HashTest, RootStoreBoundsAndCache) {
  struct Case {
    int alpha, beta, score, bound;
  };
  const Case cases[] = {
      {-100, 100, 100, BoundLower},  {-100, 100, 150, BoundLower}, {-100, 100, -100, BoundUpper},
      {-100, 100, -300, BoundUpper}, {-100, 100, 0, BoundExact},   {-32000, -31999, 5, BoundLower},
  };
  for (const Case &c : cases) {
    ClearHash();
    StoreRootHash(4242, 0x1001, c.alpha, c.beta, c.score, 3);
    HashEntry e;
    ASSERT_TRUE(LookupHash(4242, &e));
    EXPECT_EQ(HashEntryBound(e), c.bound) << c.score;
    EXPECT_EQ(e.score, c.score);
    EXPECT_EQ(HashEntryKey(e), 4242u);
    EXPECT_EQ(hashTable.cache.lock, 4242u);  // the cache holds the key itself
    EXPECT_EQ(HashEntryKey(Slot(4242 % 61)), 4242u);
  }
}

TEST_F(HashTest, RootCacheKeepsTheHigherLowerBoundAtTheSameDepth) {
  const uint64_t key = 4242;
  HashEntry e;
  StoreRootHash(key, 0x1001, -32000, -31999, 80, 5);  // lower bound 80
  StoreRootHash(key, 0x1002, -32000, -31999, 30, 5);  // lower bound 30: cache stays
  EXPECT_EQ(hashTable.cache.score, 80);
  EXPECT_EQ(hashTable.cache.data & MoveBits, 0x1001u);
  ASSERT_TRUE(LookupHash(key, &e));
  EXPECT_EQ(HashEntryMove(e), 0x1001u);                // served from the cache before the slot
  StoreRootHash(key, 0x1003, -32000, -31999, 120, 5);  // higher lower bound replaces
  EXPECT_EQ(hashTable.cache.score, 120);
  StoreRootHash(key, 0x1004, -32000, 32000, 10, 5);  // exact always replaces
  EXPECT_EQ(hashTable.cache.score, 10);
  StoreRootHash(key, 0x1005, -32000, -31999, -50, 6);  // other depth replaces
  EXPECT_EQ(hashTable.cache.score, -50);
  StoreRootHash(key + 1, 0x1006, -32000, -31999, -90, 6);  // other key replaces
  EXPECT_EQ(hashTable.cache.lock, key + 1);
}

TEST_F(HashTest, CacheAnswersWhenTheSlotsWereOverwritten) {
  StoreRootHash(10, 0x1001, -32000, 32000, 33, 4);
  // Another key overwrites... its own slots only; wreck both of key 10's slots.
  hashTable.slots[10].lock ^= 1;
  hashTable.slots[11].lock ^= 1;
  HashEntry e;
  ASSERT_TRUE(LookupHash(10, &e));
  EXPECT_EQ(e.score, 33);
  EXPECT_EQ(e.depth, 4);
  ASSERT_TRUE(ProbeHash(10, &e));
  EXPECT_EQ(HashEntryMove(e), 0x1001u);
}

TEST_F(HashTest, GenerationAdvancesModuloEight) {
  for (uint32_t i = 1; i <= 9; i++) {
    NewSearchGeneration();
    EXPECT_EQ(hashTable.generation, i % 8);
  }
}

// A reader on another thread never takes a slot written for another key, or a
// half-written one, for a hit: every entry found matches its key.
TEST_F(HashTest, ConcurrentReaderSeesOnlyWholeEntries) {
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> hits{0};
  std::thread reader([&] {
    HashEntry e;
    for (uint64_t n = 0; !stop.load(); n++) {
      const uint64_t key = (n * 7919) % 500;
      if (LookupHash(key, &e)) {
        hits++;
        if (HashEntryMove(e) != (uint32_t)(key + 1) || e.score != (int16_t)(key * 3) ||
            e.depth != (int16_t)(key % 40))
          mismatches++;
      }
    }
  });
  // On a machine with few cores the reader may get its first time slice only
  // after 400 rounds: keep storing (within a bound) until it has read.
  for (int round = 0; round < 400 || (hits.load() == 0 && round < 400000); round++)
    for (uint64_t key = 0; key < 500; key++) {
      StoreHash(key, (Move)(key + 1), (int)(key * 3), (int)(key % 40), BoundExact);
      if (key % 50 == 0)
        StoreRootHash(key, (Move)(key + 1), -32000, 32000, (int)(key * 3), (int)(key % 40));
    }
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(hits.load(), 0);
}

TEST(HashCommand, ParsesSizeAndUnit) {
  struct Case {
    const char *line;
    int result;
    uint32_t bytes;
  };
  const Case cases[] = {
      {"hash 64\n", HashRequestOk, 64u << 20},
      {"hash 523 kb\n", HashRequestOk, 535552},
      {"hash 1 g\n", HashRequestOk, 1073741824},
      {"hash 3 G\n", HashRequestOk, 3221225472u},
      {"hash 2 M\n", HashRequestOk, 2u << 20},
      {"hash 7mb\n", HashRequestOk, 7u << 20},
      // Units other than k, m and g are refused, not read as mebibytes.
      {"hash 100 bytes\n", HashRequestBadUnit, 0},
      {"hash 1 t\n", HashRequestBadUnit, 0},
      {"hash 1 TB\n", HashRequestBadUnit, 0},
      {"hash 64x\n", HashRequestBadUnit, 0},
      {"hash 64 %\n", HashRequestBadUnit, 0},
      {"hash 3 k\n", HashRequestOk, 3072},
      {"hash 5 mb\n", HashRequestOk, 5u << 20},
      {"hash 0\n", HashRequestOk, 0},
      {"hash\n", HashRequestMissing, 0},
      {"hash mb\n", HashRequestMissing, 0},
      {"hash 4 g\n", HashRequestTooLarge, 0},
      {"hash 4096\n", HashRequestTooLarge, 0},
      {"hash 4194303 k\n", HashRequestOk, 4294966272u},
      {"hash 4194304 k\n", HashRequestTooLarge, 0},
      {"hash 99999999999999999999\n", HashRequestTooLarge, 0},
      {"hash -1\n", HashRequestTooLarge, 0},
  };
  for (const Case &c : cases) {
    uint32_t bytes = 0;
    EXPECT_EQ(ParseHashRequest(ParseCommandLine(c.line).rest, &bytes), c.result) << c.line;
    if (c.result == HashRequestOk) {
      EXPECT_EQ(bytes, c.bytes) << c.line;
    }
  }
}

TEST(HashCommand, ResizesOrRefuses) {
  KeepTable keep;
  struct Case {
    const char *line;
    const char *output;
    uint32_t count;
  };
  const Case cases[] = {
      {"hash 3 k\n", "", 191},
      {"hash 523 kb\n", "", 33469},
      {"hash 0\n", "Error (please allocate at least 64 bytes): hash 0\n", 33469},
      {"hash\n", "Error (missing parameter): hash\n", 33469},
      {"hash 8 g\n", "Error (bad argument): hash 8 g\n", 33469},
      {"hash 1 t\n", "Error (unknown unit): hash 1 t\n", 33469},
      {"hash 1\n", "", 65521},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStdout();
    CmdHash(ParseCommandLine(c.line));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.output), std::string::npos) << c.line << out;
    if (!*c.output) {
      EXPECT_EQ(out, "") << c.line;
    }
    EXPECT_EQ(hashTable.count, c.count) << c.line;
  }
}

// While a search runs, "hash" is refused and the table stays; clearing search
// memory stops the search first and leaves everything empty.
TEST(HashCommand, RefusedWhileSearchingAndResetStopsTheSearch) {
  KeepTable keep;
  InitTestTables();
  ASSERT_TRUE(AllocateHash(1u << 20));
  StopSearch();
  ResetProtocolState();
  XboardState.engineSide = NoSide;  // analysis-like: never plays a move
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  Board board;
  uint32_t ply = 2;
  ASSERT_TRUE(ParseFenBoard("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
                            board, ply));
  {
    std::lock_guard<std::recursive_mutex> guard(GameLock);
    GameHistory.boards[0] = board;
    GameHistory.current = 0;
    GameHistory.searchRoot = 0;
  }
  Search.infinite = true;
  StartSearch(NewSearchJob(board, MaxSearchDepth));
  HashEntry e;
  for (int i = 0; i < 5000 && !(Search.running.load() && LookupHash(board.key, &e)); i++)
    usleep(1000);
  ASSERT_TRUE(Search.running.load());
  ASSERT_TRUE(LookupHash(board.key, &e));

  ::testing::internal::CaptureStdout();
  CmdHash(ParseCommandLine("hash 2\n"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error (command not legal now): hash 2\n\n");
  EXPECT_EQ(hashTable.count, 65521u);
  EXPECT_TRUE(Search.running.load());

  StopSearch();
  ClearSearchMemory();
  EXPECT_FALSE(Search.running.load());
  EXPECT_FALSE(LookupHash(board.key, &e));
  EXPECT_EQ(hashTable.generation, 0u);
  for (int p = 0; p < 6; p++)
    for (int c = 0; c < 2; c++)
      for (int sq = 0; sq < 64; sq++) {
        EXPECT_EQ(MainWorker().tables.historyScore[p][c][sq].load(), 0);
        EXPECT_EQ(MainWorker().tables.historyTried[p][c][sq].load(), 1);
        EXPECT_EQ(MainWorker().tables.historyCuts[p][c][sq].load(), 0);
      }
  for (int i = 0; i < KillerPlies; i++)
    EXPECT_EQ(MainWorker().tables.killer1[i].load() | MainWorker().tables.killer2[i].load(), 0u);

  ResetProtocolState();
  NewGame();
}

// A whole search without a table: nothing can be stored or found, so the
// search ends with the error line and plays the first legal move.
TEST(HashWithoutSlots, SearchFallsBackToTheFirstLegalMove) {
  KeepTable keep;
  InitTestTables();
  StopSearch();
  ResetProtocolState();
  XboardState.post = false;
  XboardState.ponderEnabled = false;
  Search.expectedPonderKey = NoPonderKey;
  ASSERT_TRUE(AllocateHash(40));
  ASSERT_EQ(hashTable.count, 0u);
  Board board;
  uint32_t ply = 2;
  ASSERT_TRUE(
      ParseFenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", board, ply));
  SetGame(board);
  XboardState.engineSide = White;
  Search.infinite = true;
  ::testing::internal::CaptureStdout();
  StartSearch(NewSearchJob(board, 3));
  WaitForSearchThreads();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error (no move in hash table): search 364\nmove a2a4\n");
  EXPECT_GT(MainWorker().nodes.load(), 20u);  // it did search
  EXPECT_EQ(GameHistory.current.load(), 1u);
  ResetProtocolState();
  NewGame();
}
