// Slot operations of slotted blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame/error.h"
#include "storage/block.h"

namespace {

// An empty formatted slotted block of kind 1 with the backup mark set.
std::vector<char> empty_block() {
  // Sized by the global g_blk_size at call time, so the block follows whatever size the fixture
  // has set.
  std::vector<char> b(static_cast<size_t>(g_blk_size), 0);
  // Kind and backup mark share this one byte.
  b[BLK_OFF_TYPE] = static_cast<char>(BLK_BACKUP_MARK | 1);
  blk_set_u16(b.data(), BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE));
  return b;
}

// Reads through the slot entry without looking at its deleted flag, so ask it for live slots only.
// The comparison covers the slot's whole length, not just the bytes last written.
std::string tuple_of(const char *b, int n) {
  uint32_t e = blk_slot(b, n);
  return std::string(b + slot_offset(e), static_cast<size_t>(slot_length(e)));
}

// Returns the error number of a ZPEx, or 0 when f finishes normally. Any other exception passes
// through and fails the test.
int raised(const std::function<void()> &f) {
  try {
    f();
  } catch (ZPEx &e) {
    return e.number;
  }
  return 0;
}

// The invariant of a slotted block: the free size plus the directory plus
// the live tuples fill the block, and every tuple lies in the tuple area.
void expect_consistent(const char *b) {
  int sum = 0;
  for (int i = 0; i < blk_tup_num(b); i++) {
    uint32_t e = blk_slot(b, i);
    // A deleted slot holds no tuple bytes, but its 4-byte entry still counts, because blk_tup_num
    // includes it in the sum below.
    if (e & SLOT_DELETED) continue;
    sum += slot_length(e);
    EXPECT_GE(slot_offset(e), BLK_HEAD_SIZE);
    EXPECT_LE(slot_offset(e) + slot_length(e), blk_data_end(b));
  }
  // Example: three slots with the first deleted and live tuples of 6 and 2 bytes leave g_blk_size
  // - 24 - 12 - 8 free.
  EXPECT_EQ(blk_free_size(b), g_blk_size - BLK_HEAD_SIZE - 4 * blk_tup_num(b) - sum);
}

// Runs each test once per block size. The size is a global, so TearDown must put the default back
// or later tests would run with the wrong one.
class BlockSizes : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(set_blk_size(GetParam())); }
  void TearDown() override { set_blk_size(BLK_SIZE_DEF); }
};

TEST_P(BlockSizes, FullBlockInsertFitsExactlyAndOneMoreByteDoesNot) {
  auto b = empty_block();
  std::vector<char> big(static_cast<size_t>(g_blk_size), 'x');
  auto c = b;
  // A lone tuple costs the 24-byte header plus a 4-byte directory entry, so g_blk_size - 28 is the
  // largest that fits. The refused insert works on the copy c, which keeps b empty for the exact
  // fit.
  EXPECT_EQ(raised([&] { blk_insert_tup(c.data(), big.data(), static_cast<int16_t>(g_blk_size - 27)); }), ERR_ROW_SIZE);
  EXPECT_EQ(c, b) << "a refused insert leaves the block unchanged";
  EXPECT_EQ(blk_insert_tup(b.data(), big.data(), static_cast<int16_t>(g_blk_size - 28)), 0);
  EXPECT_EQ(blk_free_size(b.data()), 0);
  EXPECT_EQ(blk_tup_num(b.data()), 1);
  expect_consistent(b.data());
}

// Tuples of a full block grow one after another, in an order unlike their
// order in the block: slots were inserted at the front and in the middle
// and some deleted (and some of those given a tuple again), so directory
// order and offset order differ. After every step each live tuple still
// reads back as the model holds it and the block stays consistent.
TEST_P(BlockSizes, GrowingTuplesInAnyOrderKeepsEveryOtherTuple) {
  auto b = empty_block();
  std::vector<std::string> model;  // by slot; empty: deleted
  std::mt19937 rng(7);
  auto text = [&](int n, char c) { return std::string(static_cast<size_t>(n), c); };
  // The longest tuple is 23 bytes and its entry takes 4, so with more than 60 bytes free every
  // insert fits. At least 34 bytes remain at the end for growing.
  for (int i = 0; blk_free_size(b.data()) > 60; i++) {
    const std::string t = text(4 + static_cast<int>(rng() % 20), static_cast<char>('a' + i % 26));
    // Cycles through front, middle and end. The model's vector insert shifts later elements just
    // as the directory shifts later slots.
    const int at = i % 3 == 0 ? 0 : i % 3 == 1 ? static_cast<int>(model.size() / 2) : static_cast<int>(model.size());
    blk_insert_nth_tup_i(b.data(), at, t.data(), static_cast<int>(t.size()));
    model.insert(model.begin() + at, t);
  }
  // This delete keeps slot numbers, so the model clears the string instead of erasing it; erasing
  // would shift every later index.
  for (size_t i = 3; i < model.size(); i += 7) {
    blk_delete_nth_tup(b.data(), static_cast<int>(i));
    model[i].clear();
  }
  // A failed ASSERT leaves only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  auto check = [&] {
    for (size_t i = 0; i < model.size(); i++) {
      if (!model[i].empty()) {
        ASSERT_EQ(tuple_of(b.data(), static_cast<int>(i)), model[i]) << "slot " << i;
      }
    }
    expect_consistent(b.data());
  };
  ASSERT_NO_FATAL_FAILURE(check());
  std::vector<int> order(model.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), rng);
  int grown = 0;
  for (int n : order) {
    // For a deleted slot the model string is empty, so the slot comes back to life with 1 to 9
    // letters G.
    const std::string t = model[n] + text(1 + static_cast<int>(rng() % 9), 'G');
    // Only the added bytes need room, since the directory entry already exists: 10 bytes growing
    // to 15 need 5.
    if (static_cast<int>(t.size()) - static_cast<int>(model[n].size()) > blk_free_size(b.data())) continue;
    blk_replace_nth_tup(b.data(), n, t.data(), static_cast<int16_t>(t.size()));
    model[n] = t;
    grown++;
    ASSERT_NO_FATAL_FAILURE(check()) << "after growing slot " << n;
  }
  // Keeps the test from passing when nearly every growth was skipped for lack of room.
  EXPECT_GT(grown, static_cast<int>(model.size()) / 4);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, BlockSizes, ::testing::Values(2048, 4096, 8192, 16384));

TEST(Block, BlockSizeAcceptsOnlyTheListedSizes) {
  EXPECT_FALSE(set_blk_size(1000));
  EXPECT_FALSE(set_blk_size(32768));
  // The refused calls must leave the current size as it was.
  EXPECT_EQ(g_blk_size, BLK_SIZE_DEF);
}

TEST(Block, DeleteKeepsSlotNumbersAndCompactsTuples) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "aaaa", 4);
  blk_insert_tup(b.data(), "bbbbbb", 6);
  blk_insert_tup(b.data(), "cc", 2);
  int free0 = blk_free_size(b.data());
  blk_delete_nth_tup(b.data(), 0);
  EXPECT_EQ(blk_tup_num(b.data()), 3);
  EXPECT_TRUE(blk_slot(b.data(), 0) & SLOT_DELETED);
  EXPECT_EQ(tuple_of(b.data(), 1), "bbbbbb");
  EXPECT_EQ(tuple_of(b.data(), 2), "cc");
  // Only the 4 tuple bytes come back; the directory entry stays in use.
  EXPECT_EQ(blk_free_size(b.data()), free0 + 4);
  // The tuples filled 12 bytes after the header and now fill 8, so the byte at offset 8, once part
  // of "bbbbbb", must be zero.
  EXPECT_EQ(b[BLK_HEAD_SIZE + 8], 0) << "freed bytes below the old data end are zeroed";
  expect_consistent(b.data());
}

TEST(Block, DeleteWithDirectoryCloseRenumbersLaterSlots) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "aaaa", 4);
  blk_insert_tup(b.data(), "bbbbbb", 6);
  blk_insert_tup(b.data(), "cc", 2);
  int free0 = blk_free_size(b.data());
  blk_delete_nth_tup_i(b.data(), 0);
  EXPECT_EQ(blk_tup_num(b.data()), 2);
  EXPECT_EQ(tuple_of(b.data(), 0), "bbbbbb");
  EXPECT_EQ(tuple_of(b.data(), 1), "cc");
  // 4 bytes of tuple plus the 4 bytes of its closed directory entry.
  EXPECT_EQ(blk_free_size(b.data()), free0 + 4 + 4);
  EXPECT_EQ(blk_slot(b.data(), 2), 0u) << "the vacated entry is cleared";
  expect_consistent(b.data());
}

TEST(Block, ReplaceShrinksInPlaceAndGrowsByMovingLaterTuples) {
  auto b = empty_block();
  std::string t20(20, 'p'), t12(12, 'q'), t30(30, 'r');
  blk_insert_tup(b.data(), t20.data(), 20);
  blk_insert_tup(b.data(), "tail", 4);
  int free0 = blk_free_size(b.data());
  EXPECT_EQ(blk_replace_nth_tup(b.data(), 0, t12.data(), 12), 1);
  // A shorter replacement keeps the slot length at 20, so no space is freed and the last 8 old
  // bytes still read back after the 12 new ones.
  EXPECT_EQ(slot_length(blk_slot(b.data(), 0)), 20);
  EXPECT_EQ(blk_free_size(b.data()), free0);
  EXPECT_EQ(tuple_of(b.data(), 0), t12 + std::string(8, 'p'));
  int tail_off = slot_offset(blk_slot(b.data(), 1));
  blk_replace_nth_tup(b.data(), 0, t30.data(), 30);
  EXPECT_EQ(tuple_of(b.data(), 0), t30);
  // Growth counts from the slot length of 20, not from the 12 bytes last written, so the later
  // tuple moves by 30 - 20 = 10.
  EXPECT_EQ(slot_offset(blk_slot(b.data(), 1)), tail_off + 10);
  EXPECT_EQ(tuple_of(b.data(), 1), "tail");
  EXPECT_EQ(blk_free_size(b.data()), free0 - 10);
  expect_consistent(b.data());
}

// A deleted slot keeps an offset that the next live tuple takes over once
// the deleted tuple's bytes are gone; giving that slot a new tuple must move
// the live one too.
TEST(Block, ReplacingADeletedSlotKeepsTheTupleThatSharesItsOffset) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "first", 5);
  blk_insert_tup(b.data(), "second", 6);
  blk_delete_nth_tup(b.data(), 0);
  // The case under test exists only while both slots share an offset. Moving just the tuples at
  // greater offsets would leave "second" in place to be overwritten.
  ASSERT_EQ(slot_offset(blk_slot(b.data(), 0)), slot_offset(blk_slot(b.data(), 1)));
  blk_replace_nth_tup(b.data(), 0, "again", 5);
  EXPECT_EQ(tuple_of(b.data(), 0), "again");
  EXPECT_EQ(tuple_of(b.data(), 1), "second");
  expect_consistent(b.data());
}

TEST(Block, InsertAtPositionShiftsLaterSlots) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "b", 1);
  blk_insert_tup(b.data(), "c", 1);
  // The result is the tuple count before the insert, here 2, and not the position: the new tuple
  // itself sits in slot 0.
  EXPECT_EQ(blk_insert_nth_tup_i(b.data(), 0, "a", 1), 2);
  EXPECT_EQ(blk_insert_nth_tup_i(b.data(), 3, "d", 1), 3);
  EXPECT_EQ(blk_insert_nth_tup_i(b.data(), 99, "e", 1), 4) << "a position past the end appends";
  std::string order;
  for (int i = 0; i < blk_tup_num(b.data()); i++) order += tuple_of(b.data(), i);
  EXPECT_EQ(order, "abcde");
  expect_consistent(b.data());
}

TEST(Block, OverflowTupleReusesADeletedSlotOrAppends) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "row0", 4);
  blk_insert_tup(b.data(), "row1", 4);
  blk_delete_nth_tup(b.data(), 0);
  int free0 = blk_free_size(b.data());
  // Reusing the deleted slot costs only the 2 tuple bytes.
  EXPECT_EQ(blk_insert_ov_tup(b.data(), 0, "ov", 2), 0);
  EXPECT_TRUE(blk_slot(b.data(), 0) & SLOT_OVERFLOW);
  EXPECT_EQ(blk_free_size(b.data()), free0 - 2);
  // Slot 2 equals the tuple count, so this appends and also pays 4 bytes for a new entry.
  EXPECT_EQ(blk_insert_ov_tup(b.data(), 2, "ov2", 3), 2);
  EXPECT_EQ(blk_tup_num(b.data()), 3);
  EXPECT_EQ(blk_free_size(b.data()), free0 - 2 - 3 - 4);
}

TEST(Block, BadSlotNumbersAndDamagedEntriesRaiseBeforeAnyChange) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "only", 4);
  auto before = b;
  struct Case {
    std::function<void()> op;
    int err;
  } cases[] = {
      {[&] { blk_delete_nth_tup(b.data(), 1); }, ERR_ROW_NO},
      {[&] { blk_delete_nth_tup_i(b.data(), -1); }, ERR_ROW_NO},
      {[&] { blk_replace_nth_tup(b.data(), 5, "x", 1); }, ERR_ROW_NO},
      {[&] { blk_insert_ov_tup(b.data(), 3, "x", 1); }, ERR_ROW_NO},
      {[&] { blk_insert_nth_tup_i(b.data(), -2, "x", 1); }, ERR_ROW_NO},
      {[&] {
         std::string big(static_cast<size_t>(g_blk_size), 'z');
         // The slot has its entry already, yet the length exceeds even the whole area after the
         // 24-byte header.
         blk_replace_nth_tup(b.data(), 0, big.data(), static_cast<int16_t>(g_blk_size - 20));
       },
       ERR_ROW_SIZE},
  };
  // The cases share one block, so the comparison with before also proves that each starts from an
  // unchanged block.
  for (auto &c : cases) {
    EXPECT_EQ(raised(c.op), c.err);
    EXPECT_EQ(b, before);
  }
  // An entry pointing past the data end marks a damaged block.
  blk_set_u32(b.data(), g_blk_size - 4, (4u << 16) | static_cast<uint32_t>(g_blk_size - 100));
  // Taken again because the damage itself changed the block.
  before = b;
  EXPECT_EQ(raised([&] { blk_delete_nth_tup(b.data(), 0); }), ERR_REP_TUP_SIZE);
  EXPECT_EQ(b, before);
}

TEST(Block, BackupMarkSurvivesChangesOfKindAndTuples) {
  auto b = empty_block();
  // The kind is written into the byte that also holds the mark, so setting it must preserve that
  // bit.
  blk_set_kind(b.data(), 4);
  EXPECT_EQ(blk_kind(b.data()), 4);
  EXPECT_TRUE(blk_backup_mark(b.data()));
  blk_insert_tup(b.data(), "abc", 3);
  blk_replace_nth_tup(b.data(), 0, "abcdef", 6);
  blk_delete_nth_tup_i(b.data(), 0);
  EXPECT_TRUE(blk_backup_mark(b.data()));
  EXPECT_EQ(blk_kind(b.data()), 4);
}

TEST(Block, CheckBlockRepairsFreeSizeAndBadEntries) {
  auto b = empty_block();
  blk_insert_tup(b.data(), "abcd", 4);
  blk_insert_tup(b.data(), "efgh", 4);
  EXPECT_EQ(check_block(1, 2, 3, b.data()), 0) << "a sound block is left alone";
  // The true value is g_blk_size - 24 - 8 - 8; check_block returns 1 when it had to repair
  // something.
  blk_set_u16(b.data(), BLK_OFF_FREE_SIZE, 5);
  EXPECT_EQ(check_block(1, 2, 3, b.data()), 1);
  expect_consistent(b.data());
  // An entry running into the directory is dropped.
  blk_set_u32(b.data(), g_blk_size - 8, (200u << 16) | static_cast<uint32_t>(g_blk_size - 50));
  // 200 bytes starting 50 before the block's end would run 150 past it, so slot 1 is marked
  // deleted while slot 0 stays readable.
  EXPECT_EQ(check_block(1, 2, 3, b.data()), 1);
  EXPECT_TRUE(blk_slot(b.data(), 1) & SLOT_DELETED);
  EXPECT_EQ(tuple_of(b.data(), 0), "abcd");
  // No entries at all: the block is reset.
  auto z = empty_block();
  blk_set_u16(z.data(), BLK_OFF_FREE_SIZE, 0);
  EXPECT_EQ(check_block(1, 2, 3, z.data()), 1);
  EXPECT_EQ(blk_free_size(z.data()), g_blk_size - BLK_HEAD_SIZE);
}

}  // namespace
