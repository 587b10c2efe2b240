// Reading heap rows: current and visible images across transactions, key
// comparison and the unique and foreign-key checks over index positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_heap_fixture.h"
#include "storage/heap_txn_calls.h"
#include "txn/lock.h"
#include "zp_raised.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace heap_read_test {

using heap_test::HeapEnv;

// Finds column 0 with heap_col_place and copies eight bytes out of the image with memcpy, since
// the offset need not be aligned for an int64_t. It fits rows whose first column is eight bytes
// wide, as row_ints builds them.
int64_t col0(const ZPVar &v) {
  int off, len;
  EXPECT_TRUE(heap_col_place(var_data(&v), 0, off, len));
  int64_t x;
  std::memcpy(&x, var_data(&v) + off, 8);
  return x;
}

class HeapReadEnv : public HeapEnv {
 protected:
  void TearDown() override {
    // v_ can still hold the image of the last read, so it is freed before the base class cleans
    // the transactions and closes the environment.
    var_free(&v_);
    HeapEnv::TearDown();
  }
  // Begins a reading command of b (a new snapshot at read committed).
  void read_as(TransCtl *b) {
    bind_trans(b);
    // A command still open is ended first, so that begin_command starts a fresh one. Tests that
    // want a reader to keep its earlier snapshot call bind_trans alone instead.
    if (b->active) tx_model->end_command();
    tx_model->begin_command(true);
  }
  ZPVar v_{};
};

TEST_F(HeapReadEnv, AnInsertIsInvisibleUntilItsWriterCommits) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({11}), 0, id, 0), 0);
  copy_vi_row(s, 0, 0, &v_);
  EXPECT_FALSE(var_is_null(&v_)) << "the writer sees its own row";
  // The reader is set up by hand because begin() would start a writing command. Listing it in
  // blocks_ lets TearDown clean it.
  TransCtl *r = take_trans_ctl();
  r->iso_level = 1;
  blocks_.push_back(r);
  read_as(r);
  copy_vi_row(s, 0, 0, &v_);
  EXPECT_TRUE(var_is_null(&v_)) << "the undo pointer is all ones: no earlier version";
  commit(w);
  // The reader's first snapshot dates from when w was active. Without a new command here the
  // commit would stay unseen.
  read_as(r);
  copy_vi_row(s, 0, 0, &v_);
  ASSERT_FALSE(var_is_null(&v_));
  EXPECT_EQ(col0(v_), 11);
  // Block 0 holds one row, in slot 0. A slot beyond it gives NULL here, whereas copy_ai_row raises
  // error 20 for such a slot.
  copy_vi_row(s, 0, 9, &v_);
  EXPECT_TRUE(var_is_null(&v_)) << "no row in the slot";
}

TEST_F(HeapReadEnv, ARowDeletedByACommittedTransactionDependsOnTheReadersSnapshot) {
  Store *s = store();
  TransCtl *c = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({21}), 0, id, 0), 0);
  commit(c);
  TransCtl *old_reader = take_trans_ctl();
  old_reader->iso_level = 2;
  blocks_.push_back(old_reader);
  // This snapshot must be taken after the insert commits and before the delete starts, as the two
  // readers differ just in which side of the delete they stand on.
  read_as(old_reader);
  TransCtl *d = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  commit(d);
  TransCtl *new_reader = take_trans_ctl();
  new_reader->iso_level = 1;
  blocks_.push_back(new_reader);
  read_as(new_reader);
  copy_vi_row(s, 0, 0, &v_);
  EXPECT_TRUE(var_is_null(&v_)) << "the delete is seen";
  // Binding without read_as keeps the command and snapshot begun before the delete. The row in the
  // block is marked deleted by now, so the version returned has to be the earlier one, with the
  // mark absent.
  bind_trans(old_reader);
  copy_vi_row(s, 0, 0, &v_);
  ASSERT_FALSE(var_is_null(&v_)) << "the delete is not seen: the image before it";
  EXPECT_EQ(col0(v_), 21);
  EXPECT_FALSE(row_flags(var_data(&v_)) & ROW_DELETED) << "a live version";
}

TEST_F(HeapReadEnv, AnUpdatedRowShowsItsEarlierValueToAnOlderSnapshot) {
  Store *s = store();
  TransCtl *c = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 2}), 0, id, 0), 0);
  commit(c);
  TransCtl *old_reader = take_trans_ctl();
  old_reader->iso_level = 2;
  blocks_.push_back(old_reader);
  read_as(old_reader);
  // This writer stays uncommitted and bound, so the next read is its own and shows 5, while the
  // older snapshot still gets 1.
  begin();
  Record *r = rec_ints({5, 0});
  // Column 0 carries bit 0x02 of flags2 along with its new value; column 1 is set to null and goes
  // without the bit.
  r->cols[0].flags2 |= 0x02;
  var_set_null(&r->cols[1]);
  ASSERT_EQ(update_heap_row(s, 0, 0, r, HEAP_F_SAME_SIZE), 0);
  copy_vi_row(s, 0, 0, &v_);
  EXPECT_EQ(col0(v_), 5);
  bind_trans(old_reader);
  copy_vi_row(s, 0, 0, &v_);
  ASSERT_FALSE(var_is_null(&v_));
  EXPECT_EQ(col0(v_), 1);
}

// A reader whose version is gone from the undo log gets 565, never the
// NULL of a row that did not exist for it; the block is released.
TEST_F(HeapReadEnv, AVisibleImageLostFromTheUndoLogRaises565) {
  Store *s = store();
  TransCtl *c = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({31}), 0, id, 0), 0);
  commit(c);
  TransCtl *old_reader = take_trans_ctl();
  old_reader->iso_level = 2;
  blocks_.push_back(old_reader);
  read_as(old_reader);
  TransCtl *d = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  commit(d);
  bind_trans(old_reader);
  const auto saved = heap_txn_calls.read_bi_row;
  // The stub reports -1 for every earlier version, which stands for an undo log that no longer has
  // it. raised() hands back the error number instead of letting the exception pass, so the saved
  // function is put back before any check runs.
  heap_txn_calls.read_bi_row = [](uint64_t, uint64_t, ZPVar *) { return -1; };
  int level = 0;
  const int err = zp_test::raised([&] { copy_vi_row(s, 0, 0, &v_); }, &level);
  heap_txn_calls.read_bi_row = saved;
  EXPECT_EQ(err, 565);
  EXPECT_EQ(level, 3);
  EXPECT_TRUE(var_is_null(&v_));
  // An exclusive lock could not be had here if the failed read had kept its hold on the block.
  Buffer *x = lock_store_blk(s, 0, BUF_X);
  unlock_buff(x, 1, false);
  copy_vi_row(s, 0, 0, &v_);
  ASSERT_FALSE(var_is_null(&v_)) << "with the undo log readable the version is there";
  EXPECT_EQ(col0(v_), 31);
}

TEST_F(HeapReadEnv, AfterImageOfASlotWithoutARowRaises20) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1}), 0, id, 0), 0);
  Buffer *b = lock_store_blk(s, 0, BUF_S);
  try {
    // The caller passes in a block it has locked, and copy_ai_row gives up that lock when it
    // raises. That is why b is not unlocked in this test.
    copy_ai_row(s, b, 3, &v_);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 20);
    EXPECT_EQ(e.level, 7);
  }
  // The block was released: it can be taken exclusively.
  Buffer *x = lock_store_blk(s, 0, BUF_X);
  unlock_buff(x, 1, false);
}

// ---- key checks ------------------------------------------------------------------------------

class HeapKeyEnv : public HeapReadEnv {
 protected:
  void SetUp() override {
    HeapReadEnv::SetUp();
    if (HasFatalFailure()) return;
    // The type table has to be up before any key check, because values are compared through the
    // type named in the key column. The key is one allocation: the Key head followed by room for
    // one KeyCol.
    init_dtype_tab();
    key_ = static_cast<Key *>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyCol)));
    key_->n = 1;
  }
  void TearDown() override {
    dtype_tab_reset();
    HeapReadEnv::TearDown();
  }
  void set_key(int64_t v) {
    // Falls back to type 100 when SysTypeI8 is not set. The value is eight bytes wide like the
    // columns of row_ints, and VAR_NOTNULL is needed because a null key value matches nothing.
    key_col(key_, 0)->type = SysTypeI8 ? SysTypeI8->type_id : 100;
    var_set_bytes(&key_col(key_, 0)->val, &v, 8);
    key_col(key_, 0)->val.flags |= VAR_NOTNULL;
  }
  Key *key_ = nullptr;
  // Entry i names the row column that key column i is compared with. For the row {7, 8} and key 7,
  // {0} matches and {1} compares 7 with 8 and fails.
  int cols_[1] = {0};
  XVector1K<long long> pos_;
};

TEST_F(HeapKeyEnv, CheckKeyComparesNonNullColumnsByType) {
  set_key(7);
  Row *row = row_ints({7, 8});
  EXPECT_TRUE(check_key(row_bytes(row), key_, cols_));
  int other[1] = {1};
  EXPECT_FALSE(check_key(row_bytes(row), key_, other));
  Record *r = rec_ints({7});
  var_set_null(&r->cols[0]);
  // The length is set to 8 after the null, so the column is as wide as the key value and yet null.
  r->cols[0].len = 8;
  EXPECT_FALSE(check_key(row_bytes(make_heap_row(curr_mem(), r, false)), key_, cols_)) << "NULL never matches";
  var_set_null(&key_col(key_, 0)->val);
  EXPECT_FALSE(check_key(row_bytes(row), key_, cols_));
}

// The limit of 99 waits is shared by the whole call, not given to each row: three held rows cost
// 99 waits, not 297. When it is used up, each row still held counts as a conflict whatever its
// key, so key 100 yields 3 although one row carries it.
TEST_F(HeapKeyEnv, UniqueCheckWaits99TimesInAllThenCountsHeldRowsAsConflicts) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(insert_heap_row(s, row_ints({100 + i}), 0, id, 0), 0);
    pos_.add(static_cast<long long>(id.pos));
  }
  // The writer stays active but lets its transaction lock go, so that each
  // wait returns at once and is counted.
  unlock(trans_lock_id(static_cast<int64_t>(w->trans_id)), LOCK_X);
  begin();
  set_key(100);
  uint64_t w0 = heap_key_waits.load();
  EXPECT_EQ(heap_check_ukey(s, pos_, 0, 3, key_, cols_), 3);
  EXPECT_EQ(heap_key_waits.load() - w0, 99u);
  // Once the writer ended, only the row with the key counts.
  commit(w);
  // commit() left w bound to the thread; the checking transaction, the last one in blocks_, has to
  // be bound again.
  bind_trans(blocks_.back());
  w0 = heap_key_waits.load();
  EXPECT_EQ(heap_check_ukey(s, pos_, 0, 3, key_, cols_), 1);
  // 102 sits at the last position, so this shows that an end of 3 takes in positions 0 to 2.
  set_key(102);
  EXPECT_EQ(heap_check_ukey(s, pos_, 0, 3, key_, cols_), 1);
  set_key(5);
  EXPECT_EQ(heap_check_ukey(s, pos_, 0, 3, key_, cols_), 0);
  EXPECT_EQ(heap_key_waits.load(), w0);
}

TEST_F(HeapKeyEnv, ForeignKeyCheckStopsAtTheFirstLiveRowWithTheKey) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  for (int64_t v : {7, 9, 7, 7}) {
    ASSERT_EQ(insert_heap_row(s, row_ints({v}), 0, id, 0), 0);
    pos_.add(static_cast<long long>(id.pos));
  }
  // The deleted row keeps its place in pos_, so the checks still come across it and must pass over
  // it by its mark.
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  commit(w);
  // The last position holds a row of a writer still active: examining it
  // would mean waiting.
  TransCtl *held = begin();
  ASSERT_EQ(insert_heap_row(s, row_ints({7}), 0, id, 0), 0);
  pos_.add(static_cast<long long>(id.pos));
  // With the lock let go, a check that did reach this row would show up in heap_key_waits rather
  // than hang the test.
  unlock(trans_lock_id(static_cast<int64_t>(held->trans_id)), LOCK_X);
  begin();
  set_key(7);
  uint64_t w0 = heap_key_waits.load();
  EXPECT_NE(heap_check_fkey(s, pos_, 0, 5, key_, cols_), 0) << "position 2 is the first live row with 7";
  EXPECT_EQ(heap_key_waits.load(), w0) << "the positions after it are not examined";
  EXPECT_EQ(heap_check_fkey(s, pos_, 0, 2, key_, cols_), 0) << "position 0 is deleted, 1 carries 9";
  // Positions 0 to 3 hold 7 (deleted), 9, 7 and 7, which makes two live matches. The held row at
  // position 4 is outside the range, so no wait arises.
  EXPECT_EQ(heap_check_ukey(s, pos_, 0, 4, key_, cols_), 2);
}

}  // namespace heap_read_test
