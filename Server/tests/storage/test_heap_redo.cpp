// Heap redo records and undo items: record layouts, idempotent replay, the
// store change number under out-of-order replay, and rollback through the
// undo dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_heap_fixture.h"

namespace heap_redo_test {

using heap_test::HeapEnv;
using heap_test::Rec;

// The record's type picks its replay function, which gets the whole record with its head. The
// result is 1 when the record was applied or rightly skipped and 0 when replay failed.
int replay(const Rec &r) { return xredo_fn_tab[r.type](r.bytes.data()); }

std::vector<Rec> of_type(const std::vector<Rec> &v, int type) {
  std::vector<Rec> out;
  for (auto &r : v)
    if (r.type == type) out.push_back(r);
  return out;
}

// The used part of a block: header fields, tuples and slot directory; with
// mask_lock the row lock ids of the rows are left out.
std::vector<char> used(std::vector<char> b, bool mask_lock = false) {
  // row_stamp puts the six writer bytes at 8 to 13 of the row and the three lock id bytes at 14 to
  // 16, so this clears the lock id and leaves the writer. b is a copy, so the block itself is not
  // changed.
  if (mask_lock)
    for (int i = 0; i < blk_tup_num(b.data()); i++)
      if (blk_slot_has_row(b.data(), i)) std::memset(blk_slot_ptr(b.data(), i) + 14, 0, 3);
  // Of the header, bytes 14 to 19 are compared and the rest is left out. The free space between
  // the tuples and the slot directory is skipped too, since leftover bytes there do not matter.
  std::vector<char> v(b.begin() + 14, b.begin() + 20);
  int n = blk_tup_num(b.data());
  int end = blk_data_end(b.data());
  v.insert(v.end(), b.begin() + BLK_HEAD_SIZE, b.begin() + end);
  // The slot directory grows from the block's end at four bytes a slot: five rows take the last 20
  // bytes.
  v.insert(v.end(), b.end() - 4 * n, b.end());
  return v;
}

TEST_F(HeapEnv, InsertRecordIsTheImagePlus32BytesAndReplaysOnce) {
  Store *s = store();
  begin();
  uint64_t p0 = xlog_put_pos;
  Row *row = row_of(300);
  // 300 data bytes make S = 323, so the record is 355 bytes long: 26 bytes of head, the image at
  // 26 to 348 and 6 bytes after it.
  int S = heap_row_space(row_bytes(row));
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row, 0, id, 0), 0);
  auto recs = records(p0);
  auto ins = of_type(recs, 22);
  ASSERT_EQ(of_type(recs, 19).size(), 1u);
  ASSERT_EQ(ins.size(), 1u);
  const Rec &r = ins[0];
  EXPECT_EQ(r.bytes.size(), static_cast<size_t>(S + 32));
  EXPECT_EQ(r.at<uint16_t>(24), S);
  EXPECT_EQ(r.at<uint32_t>(16), s->sto_no);
  EXPECT_EQ(r.at<int16_t>(20), 0);
  EXPECT_EQ(r.at<int16_t>(22), 0);
  EXPECT_EQ(r.at<uint64_t>(8), s->lsn);
  auto blk = sblk(s, 0);
  EXPECT_EQ(std::memcmp(r.bytes.data() + 26, blk.data() + BLK_HEAD_SIZE, static_cast<size_t>(S)), 0);
  // The block lost (formatted again by 19), then 22 replayed twice.
  auto before = used(blk);
  // Formatting empties the block, so the row found afterwards can come from the insert record
  // alone.
  ASSERT_EQ(replay(of_type(recs, 19)[0]), 1);
  EXPECT_EQ(blk_tup_num(sblk(s, 0).data()), 0);
  ASSERT_EQ(replay(r), 1);
  // The second replay finds the change already in the block. It must report success and add no
  // second tuple.
  ASSERT_EQ(replay(r), 1);
  auto after = sblk(s, 0);
  EXPECT_EQ(blk_tup_num(after.data()), 1);
  EXPECT_EQ(used(after), before);
}

TEST_F(HeapEnv, ReplayingTheLogOverAFilledBlockEmptiesAndRefillsIt) {
  Store *s = store();
  begin();
  uint64_t p0 = xlog_put_pos;
  ROWID id{};
  // The rows carry 200 to 400 data bytes, under 2 KB together, so all five land in block 0 and one
  // format record covers them.
  for (int i = 0; i < 5; i++) ASSERT_EQ(insert_heap_row(s, row_of(200 + 50 * i, static_cast<char>('a' + i)), 0, id, 0), 0);
  auto want = used(sblk(s, 0));
  int n = 0;
  for (auto &r : records(p0)) {
    // The stream also holds records of other kinds, such as those of the undo log; just the heap
    // and overflow types that have a replay function are run.
    if (!xredo_fn_tab[r.type] || !((r.type >= 19 && r.type <= 33) || r.type == 78)) continue;
    ASSERT_EQ(replay(r), 1) << r.type;
    if (r.type == 19) {
      EXPECT_EQ(blk_tup_num(sblk(s, 0).data()), 0);
    }
    n++;
  }
  // One format record and five inserts.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(used(sblk(s, 0)), want);
}

TEST_F(HeapEnv, PartialUpdateRecordWithoutColumnsIsAFailedReplay) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 2}), 0, id, 0), 0);
  std::vector<char> rec(56, 0);
  XPartUpdate h{};
  h.r.h.type = 25;
  // The number lies above the block's, so the record cannot pass as one already applied. What
  // makes the replay fail is the column count of 0.
  h.r.h.chg_no = s->lsn + 5;
  h.r.sto_no = s->sto_no;
  h.col_num = 0;
  std::memcpy(rec.data(), &h, 46);
  EXPECT_EQ(xredo_fn_tab[25](rec.data()), 0);
  EXPECT_EQ(blk_chg_no(sblk(s, 0).data()), s->lsn) << "the block is untouched";
}

TEST_F(HeapEnv, ReplayOfAMissingStoreIsReportedAndOfAnInvalidCopyIsSkipped) {
  Store *s = store();
  begin();
  uint64_t p0 = xlog_put_pos;
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  Rec r = of_type(records(p0), 22)[0];
  uint32_t missing = 0xBFFFFF00u;
  // Bytes 16 to 19 hold the store number. A number that names no store is a failure, result 0,
  // unlike a store whose copy is merely invalid.
  std::memcpy(r.bytes.data() + 16, &missing, 4);
  EXPECT_EQ(replay(r), 0);
  Rec r2 = of_type(records(p0), 22)[0];
  // The raised number makes the record look newer than the block, so the copy's state is the
  // reason it is skipped. A skip counts as success and leaves both the tuple count and the store's
  // number as they were.
  uint64_t big = s->lsn + 10;
  std::memcpy(r2.bytes.data() + 8, &big, 8);
  store_set_state(s, 3);
  EXPECT_EQ(replay(r2), 1);
  EXPECT_EQ(blk_tup_num(sblk(s, 0).data()), 1);
  EXPECT_LT(s->lsn, big);
  store_set_state(s, 1);
}

// Records of one store can reach the log out of change-number order; the
// store's number then stays at the larger one.
TEST_F(HeapEnv, ReplayInTheOrderNPlus2ThenNPlus1LeavesTheStoreAtNPlus2) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  // Taken after the first insert, so the one insert record read back below is the N + 2 one.
  uint64_t p0 = xlog_put_pos;
  uint64_t n = s->lsn;
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);  // N + 1
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);  // N + 2
  auto recs = records(p0);
  Rec del = of_type(recs, 26)[0], ins = of_type(recs, 22)[0];
  ASSERT_EQ(del.at<uint64_t>(8), n + 1);
  ASSERT_EQ(ins.at<uint64_t>(8), n + 2);
  // Just the store's number is set back; the block keeps both changes. Replaying the insert lifts
  // the store from N to N + 2, and the delete with N + 1 must not pull it down again.
  s->lsn = n;
  ASSERT_EQ(replay(ins), 1);
  ASSERT_EQ(replay(del), 1);
  EXPECT_EQ(s->lsn, n + 2);
}

TEST_F(HeapEnv, DeleteRecordCarriesTheTransactionAndReplaysTheMark) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  auto fresh = sblk(s, 0);
  uint64_t p0 = xlog_put_pos;
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  auto recs = records(p0);
  ASSERT_EQ(of_type(recs, 26).size(), 1u);
  Rec d = of_type(recs, 26)[0];
  EXPECT_EQ(d.bytes.size(), 36u);
  // The transaction id is at 24 and the command id at 32, which ends the record at 36 bytes.
  EXPECT_EQ(d.at<uint64_t>(24), t->trans_id);
  EXPECT_EQ(d.at<uint32_t>(32), static_cast<uint32_t>(t->cmd_id));
  // Put the block back as it was before the delete and replay it.
  Buffer *b = lock_store_blk(s, 0, BUF_X);
  // The whole block is copied back, its change number included. With the later number left in
  // place, replay would take the delete as already done.
  std::memcpy(b->data, fresh.data(), fresh.size());
  unlock_buff(b, 1, false);
  ASSERT_EQ(replay(d), 1);
  auto blk = sblk(s, 0);
  const char *row = blk.data() + BLK_HEAD_SIZE;
  EXPECT_TRUE(row_flags(row) & ROW_DELETED);
  EXPECT_EQ(row_writer(row), t->trans_id);
}

// ---- rollback -----------------------------------------------------------------------------

TEST_F(HeapEnv, ARolledBackInsertLeavesADeletedRowOfWriterOne) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  // The insert leaves one heap undo item, of type 104. Undoing it keeps the row in its slot and
  // marks it deleted, with writer 1 in place of the transaction.
  EXPECT_EQ(undo_types(t), std::vector<int>{104});
  uint64_t p0 = xlog_put_pos;
  auto before = sblk(s, 0);
  uint32_t lock_no = row_lock_no(before.data() + BLK_HEAD_SIZE);
  rollback(t);
  auto blk = sblk(s, 0);
  const char *row = blk.data() + BLK_HEAD_SIZE;
  EXPECT_TRUE(row_flags(row) & ROW_DELETED);
  EXPECT_EQ(row_writer(row), 1u);
  // row_stamp writes writer and lock id together, so stamping writer 1 would have made the lock id
  // 1 as well. The rollback therefore changes the writer without it.
  EXPECT_EQ(row_lock_no(row), lock_no) << "the row lock id stays";
  EXPECT_EQ(row_undo_pos(row), ROW_UNDO_NONE);
  auto del = of_type(records(p0), 26);
  // The rollback is logged as an ordinary delete record, with 1 as the transaction and 0 as the
  // command, so replay gives the same row.
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].at<uint64_t>(24), 1u);
  EXPECT_EQ(del[0].at<uint32_t>(32), 0u);
}

TEST_F(HeapEnv, RollbackRestoresDeletedAndUpdatedRows) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({10, 20, 30}), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, row_ints({40, 50, 60}), 0, id, 0), 0);
  commit(t);
  // Lock ids are masked because rollback leaves those of u in the rows, and a plain comparison
  // would fail on them.
  auto committed = used(sblk(s, 0), true);
  TransCtl *u = begin();
  Record *r = rec_ints({0, 99, 0});
  r->cols[1].flags2 |= 0x02;
  var_set_null(&r->cols[0]);
  var_set_null(&r->cols[2]);
  ASSERT_EQ(update_heap_row(s, 0, 0, r, HEAP_F_SAME_SIZE), 0);
  ASSERT_EQ(delete_heap_row(s, 0, 1, 0), 0);
  // The chain is read newest first: 107 belongs to the delete, which came last, and 106 to the
  // update.
  EXPECT_EQ(undo_types(u), (std::vector<int>{107, 106}));
  // Makes sure the two changes did alter the block; otherwise the comparison after the rollback
  // would prove nothing.
  EXPECT_NE(used(sblk(s, 0), true), committed);
  rollback(u);
  EXPECT_EQ(used(sblk(s, 0), true), committed) << "columns, undo pointers, writers and marks are back";
}

TEST_F(HeapEnv, RollingBackAPartialUpdateOfAnUnloggedStoreKeepsItsChangeNumber) {
  Store *s = store();
  // Bit 1 of flag1 makes the store unlogged: its changes write no redo but still raise the change
  // number.
  s->flag1 |= 1;
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({10, 20}), 0, id, 0), 0);
  commit(t);
  TransCtl *u = begin();
  Record *r = rec_ints({0, 7});
  r->cols[1].flags2 |= 0x02;
  var_set_null(&r->cols[0]);
  ASSERT_EQ(update_heap_row(s, 0, 0, r, HEAP_F_SAME_SIZE), 0);
  // Read after the update, so it already counts the insert and the update. Undoing the update puts
  // 20 back into column 1 without raising the number again.
  uint64_t n = s->lsn;
  rollback(u);
  EXPECT_EQ(s->lsn, n);
  int off, len;
  auto blk = sblk(s, 0);
  const char *row = blk.data() + BLK_HEAD_SIZE;
  ASSERT_TRUE(heap_col_place(row, 1, off, len));
  int64_t v;
  std::memcpy(&v, row + off, 8);
  EXPECT_EQ(v, 20);
}

}  // namespace heap_redo_test
